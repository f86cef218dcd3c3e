// Tests of the rate limiter (the rate chosen per file from the rules and
// the node's session limits, the pause decision and its wait) and of the
// ND link status file (set, clear, missing directories, failures).
#include <sys/time.h>

#include <filesystem>
#include <fstream>

#include "binkp/transfer/link_status.h"
#include "binkp/transfer/rate_limit.h"
#include "binkp/session_fixture.h"

using namespace sessiontest;
namespace fs = std::filesystem;

namespace {

class RateRules : public SessionFixture {
protected:
    std::string extra_config() override
    {
        // "%%" is a literal percent sign on configuration lines.
        return "limit-rate all 50%% *.zip\n"
               "limit-rate all 8000 *.arc\n"
               "limit-rate all 0 *.free\n";
    }
};

TEST_F(RateRules, RateOfAFile)
{
    open_session();
    struct {
        uint32_t session_rate, session_percent;
        const char *name;
        uint32_t rate;
    } cases[] = {
        {0, 0, "a.txt", 0},          // no rule, no node rates: unlimited
        {10240, 0, "a.txt", 10240},  // -bw 10k: 100 % of the session rate
        {10240, 0, "a.zip", 5120},   // 50 % rule
        {0, 50, "a.arc", 4000},      // -bw 50% with a rule of 8000
        {0, 50, "a.txt", 0},         // a percentage without a session rate: unlimited
        {0, 0, "a.zip", 0},
        {10240, 0, "a.free", 0},
        {4000000000u, 0, "A.ZIP", 2000000000u},  // 64-bit products, masks without case
    };
    for (const auto &c : cases) {
        rate_limiter l;
        l.session_rate = c.session_rate;
        l.session_percent = c.session_percent;
        l.last_sec = 5;
        l.last_usec = 5;
        setup_rate_limit(s, cfg, l, c.name);
        EXPECT_EQ(l.rate, c.rate) << c.name << " " << c.session_rate << " " << c.session_percent;
        EXPECT_EQ(l.last_sec, 0);
        EXPECT_EQ(l.last_usec, 0);
    }
    EXPECT_TRUE(logged("rate for a.txt is unlimited"));
    EXPECT_TRUE(logged("rate limit for a.zip is 5120 cps"));
    EXPECT_TRUE(logged("a.zip matches rate limit mask *.zip"));
}

// started_at - a limiter whose last measurement lies usec microseconds back.
rate_limiter started_at(uint32_t rate, uint32_t bytes, int64_t usec)
{
    timeval now{};
    gettimeofday(&now, nullptr);
    int64_t t = static_cast<int64_t>(now.tv_sec) * 1000000 + now.tv_usec - usec;
    rate_limiter l;
    l.rate = rate;
    l.bytes = bytes;
    l.last_sec = static_cast<int64_t>(t / 1000000);
    l.last_usec = static_cast<int64_t>(t % 1000000);
    return l;
}

TEST(RateCheck, PausesWithTheWindowWait)
{
    // 4000 bytes in the first second at 1000 cps: about three seconds' pause.
    rate_limiter l = started_at(1000, 4000, 1000000);
    timeval tv{30, 0};
    EXPECT_EQ(check_rate_limit(l, tv), 1);
    EXPECT_EQ(l.bytes, 0u);
    EXPECT_GT(l.window, 999000u);
    EXPECT_NEAR(l.avg_cps, 4000, 50);
    double wait = tv.tv_sec + tv.tv_usec / 1e6;
    EXPECT_NEAR(wait, 3.001, 0.05);
}

TEST(RateCheck, ShorterTimeoutIsKept)
{
    // The pause only ever shortens the loop's timeout.
    rate_limiter l = started_at(1000, 4000, 1000000);
    timeval tv{0, 250000};
    EXPECT_EQ(check_rate_limit(l, tv), 1);
    EXPECT_EQ(tv.tv_sec, 0);
    EXPECT_EQ(tv.tv_usec, 250000);
}

TEST(RateCheck, GoesOnBelowTheRate)
{
    rate_limiter l = started_at(1000, 500, 1000000);
    timeval tv{30, 0};
    EXPECT_EQ(check_rate_limit(l, tv), 0);
    EXPECT_EQ(tv.tv_sec, 30);
}

TEST(RateCheck, UnlimitedAndFirstCheck)
{
    rate_limiter free_limiter;
    free_limiter.bytes = 1000000;
    timeval tv{30, 0};
    EXPECT_EQ(check_rate_limit(free_limiter, tv), 0);
    rate_limiter fresh;
    fresh.rate = 10;
    fresh.bytes = 1000;
    fresh.avg_cps = 99;
    fresh.window = 99;
    EXPECT_EQ(check_rate_limit(fresh, tv), 0);  // starts measuring
    EXPECT_NE(fresh.last_sec, 0);
    EXPECT_EQ(fresh.avg_cps, 0);
    EXPECT_EQ(fresh.window, 0u);
}

TEST(RateCheck, ClockSteppingBackResets)
{
    rate_limiter l = started_at(1000, 4000, -100000000);  // 100 s in the future
    timeval tv{30, 0};
    EXPECT_EQ(check_rate_limit(l, tv), 0);
    EXPECT_EQ(tv.tv_sec, 30);
    EXPECT_EQ(l.window, 0u);
}

TEST(RateCheck, FullWindowAverage)
{
    rate_limiter l = started_at(1000, 0, 2000000);
    l.window = rate_window_max_usec;
    l.avg_cps = 500;
    timeval tv{30, 0};
    EXPECT_EQ(check_rate_limit(l, tv), 0);
    EXPECT_NEAR(l.avg_cps, 400, 5);  // 0 cps for 2 s of a 10 s window
    EXPECT_EQ(l.window, rate_window_max_usec);
}

class LinkStatusFile : public SessionFixture {};

TEST_F(LinkStatusFile, SetClearAndDirectories)
{
    open_session();
    fido_address point = make_fido_address(2, 5020, 2, 1, "fidonet");
    std::string stc = dir + "/outbound/139c0002.pnt/00000001.stc";
    ASSERT_FALSE(fs::exists(dir + "/outbound/139c0002.pnt"));
    EXPECT_EQ(ND_set_status("", point, s, cfg), 1);  // nothing to clear
    EXPECT_EQ(ND_set_status("file.zip 100 1700000000", point, s, cfg), 1) << read_log();
    std::ifstream in(stc);
    std::string text((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(text, "file.zip 100 1700000000");  // no line end
    EXPECT_TRUE(logged("Set link status for 2:5020/2.1 to 'file.zip 100 1700000000'"));
    EXPECT_EQ(ND_set_status("", point, s, cfg), 1);
    EXPECT_FALSE(fs::exists(stc));
    EXPECT_TRUE(logged("Clean link status for 2:5020/2.1"));

    fido_address other_zone = make_fido_address(3, 1, 1, 0, "fidonet");
    EXPECT_EQ(ND_set_status("x 1 1", other_zone, s, cfg), 1) << read_log();
    EXPECT_TRUE(fs::exists(dir + "/outbound.003/00010001.stc"));
}

TEST_F(LinkStatusFile, FailuresAreReported)
{
    open_session();
    fido_address unset = empty_fido_address();
    EXPECT_EQ(ND_set_status("x 1 1", unset, s, cfg), 0);
    EXPECT_TRUE(logged("ND_set_status: unknown address for 'x 1 1'"));
    // A file where the point directory should be: the write cannot happen.
    std::ofstream(dir + "/outbound/139c0002.pnt") << "in the way";
    fido_address point = make_fido_address(2, 5020, 2, 1, "fidonet");
    EXPECT_EQ(ND_set_status("x 1 1", point, s, cfg), 0);
    EXPECT_TRUE(logged("Can't write to"));
}

} // namespace
