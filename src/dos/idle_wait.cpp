// idle_wait - every pause of the single-task daemon: the client manager's
// waits and the second after a failed start of a call or session.
//
// The daemon has nothing to do while it waits, so it gives the processor
// back in slices instead of spinning, and reads the clock after each one.
// A clock set back during the wait moves the start with it, so the wait
// still lasts its full time from that point.  A stop signal does not
// shorten the wait (the managers see exit_flag when it has run out), but
// its log line is written as soon as the slice it ended is over.
#include "daemon/platform.h"
#include "dos/single_task.h"

#include <sched.h>

#include <algorithm>
#include <cerrno>
#include <ctime>

#include "daemon/process_model.h"

namespace {

// Longest single slice: the clock is looked at again at least this often.
constexpr std::int64_t max_slice_ms = 1000;

// realtime_ms - the system clock (the one a sysop may set back), in milliseconds.
std::int64_t realtime_ms()
{
    timespec t{};
    ::clock_gettime(CLOCK_REALTIME, &t);
    return static_cast<std::int64_t>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

// yield_and_nap - give up the processor, then sleep out the slice; a signal ends the nap.
void yield_and_nap(std::int64_t left_ms)
{
    ::sched_yield();
    std::int64_t ms = std::clamp<std::int64_t>(left_ms, 0, max_slice_ms);
    if (ms == 0)
        return;
    timespec nap{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000};
    ::nanosleep(&nap, nullptr);
    // A stop signal that ended the nap is reported now, not when the wait is over.
    report_stop_signal();
}

const idle_host system_host{realtime_ms, yield_and_nap};

} // namespace

// idle_wait - at least one pass; ends once seconds have passed since the (moved) start.
unsigned idle_wait(unsigned seconds, const idle_host &host)
{
    const std::int64_t length = static_cast<std::int64_t>(seconds) * 1000;
    std::int64_t start = host.now_ms();
    std::int64_t now = start;
    unsigned passes = 0;
    for (;;) {
        host.give_time_slice(start + length - now);
        ++passes;
        now = host.now_ms();
        if (now < start)
            start = now;
        if (start + length <= now)
            return passes;
    }
}

// idle_sleep - the daemon's pause: the system clock and real time slices.
void idle_sleep(unsigned seconds)
{
    idle_wait(seconds, system_host);
}
