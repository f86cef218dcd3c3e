// keep_alive - the process-wide liveness call of long waits.
#include "tools/keep_alive.h"

namespace {

keep_alive_fn installed = nullptr;
std::time_t slice = 60;

} // namespace

// set_keep_alive - install the liveness function.
void set_keep_alive(keep_alive_fn fn) { installed = fn; }

// keep_alive - one liveness call.
void keep_alive()
{
    if (installed != nullptr)
        installed();
}

// keep_alive_slice - the longest wait between two liveness calls.
std::time_t keep_alive_slice() { return slice; }

// set_keep_alive_slice - change it; never below one second.
void set_keep_alive_slice(std::time_t seconds) { slice = seconds < 1 ? 1 : seconds; }
