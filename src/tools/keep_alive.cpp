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

// set_keep_alive_slice - change it; never below one second.
void set_keep_alive_slice(std::time_t seconds) { slice = seconds < 1 ? 1 : seconds; }

// poll_keep_alive - one long wait cut into slices with a liveness call between them.
int poll_keep_alive(pollfd *fds, nfds_t count, int timeout_ms)
{
    timespec start{};
    ::clock_gettime(CLOCK_MONOTONIC, &start);
    for (;;) {
        long long left = -1;
        if (timeout_ms >= 0) {
            timespec now{};
            ::clock_gettime(CLOCK_MONOTONIC, &now);
            long long spent = (now.tv_sec - start.tv_sec) * 1000LL +
                              (now.tv_nsec - start.tv_nsec) / 1000000;
            left = timeout_ms - spent;
            if (left < 0)
                left = 0;
        }
        const long long slice_ms = static_cast<long long>(slice) * 1000;
        bool sliced = left < 0 || left > slice_ms;
        int n = ::poll(fds, count, static_cast<int>(sliced ? slice_ms : left));
        if (n != 0)
            return n;
        keep_alive();
        if (!sliced)
            return 0;
    }
}
