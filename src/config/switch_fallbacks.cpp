// switch_fallbacks - start values of the process switches the configuration
// code reads, for programs that link the configuration without start-up.
//
// The command line (src/main) and the process model (src/daemon) own these
// variables.  Unit-test programs of the lower folders link the
// configuration without them; these weak definitions keep them linkable
// with every switch off.  Where the owners' definitions are linked they
// take the place of these, so every part of a program sees one variable.
#include <csignal>

__attribute__((weak)) int opt_check_changes = 0;
__attribute__((weak)) int opt_quiet = 0;
__attribute__((weak)) int opt_verbose = 0;
__attribute__((weak)) volatile std::sig_atomic_t hup_count = 0;
// Set by the stop-signal handler: records released while shutting down are kept.
__attribute__((weak)) volatile std::sig_atomic_t exit_flag = 0;
