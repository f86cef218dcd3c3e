// rate_limit - per-direction rate limits of file data.
//
// The limiter measures on the wall clock (a clock that steps back resets
// the measurement rather than giving a negative interval) and keeps a
// sliding average over at most ten seconds; all products are taken in
// 64 bits or in double so that fast links cannot overflow them.
#include "binkp/transfer/rate_limit.h"

#include <algorithm>
#include <cstdint>
#include <string>

#include "config/config_record.h"
#include "perlhooks/perl_hooks.h"
#include "tools/log.h"
#include "tools/wildcard.h"

namespace {

constexpr int64_t default_rate = -100; // 100 % of the session rate

// min_wait - lower timeout to usec microseconds when that is shorter.
void min_wait(timeval &timeout, uint64_t usec)
{
    long sec = static_cast<long>(usec / 1000000);
    long rest = static_cast<long>(usec % 1000000);
    if (timeout.tv_sec > sec || (timeout.tv_sec == sec && timeout.tv_usec > rest)) {
        timeout.tv_sec = sec;
        timeout.tv_usec = rest;
    }
}

} // namespace

// setup_rate_limit - the first matching limit-rate rule, scaled by the node's session limits.
void setup_rate_limit(session_state &s, config_record *config, rate_limiter &limiter,
                      std::string_view file_name)
{
    int64_t rule = default_rate;
    int cls = session_class(s);
    for (const rate_rule &r : config->limit_rate) {
        if ((r.type & cls) == 0 || !wildcard_match(r.mask, file_name, true))
            continue;
        log_msg(7, "%s matches rate limit mask %s", std::string(file_name).c_str(),
                r.mask.c_str());
        rule = r.rate;
        break;
    }
    uint64_t rate = 0;
    if (rule > 0) {
        rate = static_cast<uint64_t>(rule);
        if (limiter.session_percent)
            rate = rate * limiter.session_percent / 100;
    } else if (rule < 0) {
        rate = limiter.session_rate ? static_cast<uint64_t>(-rule) * limiter.session_rate / 100 : 0;
    }
    if (rate > UINT32_MAX)
        rate = UINT32_MAX;
    long hook_rate = static_cast<long>(rate);
    perl_setup_rlimit(&s, hook_rate, file_name);
    limiter.rate = hook_rate < 0 ? 0 : static_cast<uint32_t>(std::min<long>(hook_rate, UINT32_MAX));
    if (limiter.rate)
        log_msg(3, "rate limit for %s is %d cps", std::string(file_name).c_str(),
                static_cast<int>(limiter.rate));
    else
        log_msg(5, "rate for %s is unlimited", std::string(file_name).c_str());
    limiter.last_sec = 0;
    limiter.last_usec = 0;
}

// check_rate_limit - update the average; 1 (and a shorter timeout) when above the rate.
int check_rate_limit(rate_limiter &limiter, timeval &timeout)
{
    if (limiter.rate == 0)
        return 0;
    timeval now{};
    ::gettimeofday(&now, nullptr);
    auto since_last = [&]() {
        return (static_cast<int64_t>(now.tv_sec) - limiter.last_sec) * 1000000 +
               (static_cast<int64_t>(now.tv_usec) - limiter.last_usec);
    };
    bool started = limiter.last_sec != 0 || limiter.last_usec != 0;
    if (started && since_last() < 0) {
        log_msg(3, "System time steps back, reset rate-limiting");
        started = false;
    }
    if (!started) {
        limiter.last_sec = static_cast<int64_t>(now.tv_sec);
        limiter.last_usec = static_cast<int64_t>(now.tv_usec);
        limiter.avg_cps = 0;
        limiter.window = 0;
        return 0;
    }
    int64_t dt = since_last();
    if (dt == 0) {
        if (limiter.bytes > limiter.rate) {
            min_wait(timeout, 100000);
            return 1;
        }
        return 0;
    }
    double cps = 1e6 * static_cast<double>(limiter.bytes) / static_cast<double>(dt);
    limiter.last_sec = static_cast<int64_t>(now.tv_sec);
    limiter.last_usec = static_cast<int64_t>(now.tv_usec);
    limiter.bytes = 0;
    double ddt = static_cast<double>(dt);
    if (limiter.window < rate_window_max_usec) {
        double w = static_cast<double>(limiter.window);
        limiter.avg_cps = (limiter.avg_cps * w + cps * ddt) / (w + ddt);
        uint64_t grown = static_cast<uint64_t>(limiter.window) + static_cast<uint64_t>(dt);
        limiter.window = static_cast<uint32_t>(std::min<uint64_t>(grown, rate_window_max_usec));
    } else if (dt >= static_cast<int64_t>(rate_window_max_usec)) {
        limiter.avg_cps = cps;
    } else {
        double full = static_cast<double>(rate_window_max_usec);
        limiter.avg_cps = (cps * ddt + limiter.avg_cps * (full - ddt)) / full;
    }
    log_msg(9, "current cps is %u, avg. cps is %u", static_cast<unsigned>(cps),
            static_cast<unsigned>(limiter.avg_cps));
    if (static_cast<double>(limiter.rate) < limiter.avg_cps) {
        double wait = static_cast<double>(limiter.window) *
                          (limiter.avg_cps / static_cast<double>(limiter.rate) - 1) +
                      1000;
        min_wait(timeout, static_cast<uint64_t>(wait));
        return 1;
    }
    return 0;
}
