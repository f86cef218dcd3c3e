// rate_limit - per-direction rate limits of file data and the ND link
// status file.
//
// The limiter measures on the wall clock (a clock that steps back resets
// the measurement rather than giving a negative interval) and keeps a
// sliding average over at most ten seconds; all products are taken in
// 64 bits or in double so that fast links cannot overflow them.  The
// ".stc" status file is written whole and checked on close, and its
// directory is made when missing, so a caller can trust a result of 1.
#include "binkp/transfer/rate_limit.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "config/config_record.h"
#include "ftn/outbound_names.h"
#include "ftn/outbound_on_disk.h"
#include "perlhooks/perl_hooks.h"
#include "tools/file_helpers.h"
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

// ND_set_status - write or clear the ".stc" file of the address.
int ND_set_status(std::string_view status, const fido_address &address, session_state &s,
                  config_record *config)
{
    std::string text(status);
    if (address.zone == -1) {
        log_msg(8, "ND_set_status: unknown address for '%s'", text.c_str());
        return 0;
    }
    std::string path = outbound_path_on_disk(address, ".stc", &config->domains, config->aso != 0);
    if (path.empty())
        return 0;
    if (text.empty()) {
        if (::unlink(path.c_str()) == 0) {
            log_msg(5, "Clean link status for %u:%u/%u.%u", address.zone, address.net,
                    address.node, address.point);
            return 1;
        }
        if (errno == ENOENT)
            return 1;
        log_msg(1, "Can't unlink %s: %s!", path.c_str(), std::strerror(errno));
        return 0;
    }
    log_msg(5, "Set link status for %u:%u/%u.%u to '%s'", address.zone, address.net,
            address.node, address.point, text.c_str());
    // A point or zone directory may not exist yet when the status is the first file in it.
    make_dirs_for_file(path);
    std::FILE *f = std::fopen(path.c_str(), "we");
    if (f == nullptr) {
        log_msg(1, "Can't write to %s: %s", path.c_str(), std::strerror(errno));
        return 0;
    }
    bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    int err = errno;
    if (std::fclose(f) != 0) {
        err = errno;
        ok = false;
    }
    if (!ok) {
        log_msg(1, "Can't write to %s: %s", path.c_str(), std::strerror(err));
        return 0;
    }
    return 1;
}
