// session_deadline - a monotonic deadline of one session.
//
// The steady clock is used so that a change of the wall clock during a
// session neither ends it early nor lets it run on.
#include "binkp/session/session_deadline.h"

#include <time.h>

#include <algorithm>

namespace {

using clock_type = std::chrono::steady_clock;

// now - the monotonic clock (steady_clock's own), read here rather than
// through the C++ library: its first call there is bound lazily, a symbol
// search through every shared library in each new session process.
clock_type::time_point now()
{
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return clock_type::time_point(std::chrono::duration_cast<clock_type::duration>(
        std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec)));
}

} // namespace

// session_deadline - the clock starts now.
session_deadline::session_deadline(long limit_seconds) : limit_(limit_seconds)
{
    restart();
}

// restart - the end is the limit from now.
void session_deadline::restart()
{
    end_ = now() + std::chrono::seconds(std::max(0L, limit_));
}

// bound_wait - the smaller of wait_ms and the time left, rounded up to a millisecond.
int session_deadline::bound_wait(int wait_ms) const
{
    if (limit_ <= 0)
        return wait_ms;
    auto left = std::chrono::ceil<std::chrono::milliseconds>(end_ - now()).count();
    if (left <= 0)
        return 0;
    return left < wait_ms ? static_cast<int>(left) : wait_ms;
}

// passed - whether the deadline has come.
bool session_deadline::passed() const
{
    return limit_ > 0 && now() >= end_;
}
