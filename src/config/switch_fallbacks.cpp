// switch_fallbacks - the start value of `exit_flag` for programs that link
// the configuration without the session engine.
//
// The process model's stop-signal handler sets `exit_flag` (defined with
// the session engine, binkp/process_flags.h).  Unit-test programs of the
// lower folders link the configuration without that folder; this weak
// definition keeps them linkable with the flag off.  Where the owner's
// definition is linked it takes the place of this one, so every part of a
// program sees one variable.
#include <csignal>

__attribute__((weak)) volatile std::sig_atomic_t exit_flag = 0;
