// Free space and the idle wait of the single-task program: the block
// arithmetic, a real file system, an unknown path, and the wait's passes
// over a scripted clock (forward, set back, a stop signal in the middle).
#include <gtest/gtest.h>
#include <sys/statvfs.h>
#include <sys/time.h>

#include <csignal>
#include <ctime>

#include <cstdint>
#include <limits>
#include <vector>

#include "daemon/platform.h"
#include "daemon/process_model.h"
#include "dos/single_task.h"
#include "dos_fixture.h"
#include "tools/process_flags.h"

namespace {

constexpr std::uint32_t unknown = std::numeric_limits<std::uint32_t>::max();

TEST(FreeSpaceArithmetic, BlocksToKilobytes)
{
    struct row {
        std::uint64_t available, block;
        std::uint32_t kb;
    } rows[] = {
        {100, 512, 50},            // small blocks are counted in whole kilobytes
        {100, 4096, 400},
        {7, 1024, 7},
        {3, 256, 0},               // less than one kilobyte is none
        {5, 256, 1},
        {101, 512, 50},            // never more than is really free
        {1, 65536, 64},
        {10, 0, 0},                // a file system that reports no block size
        {std::uint64_t(1) << 40, 4096, unknown - 1},  // beyond 32 bits: the largest real answer
        {std::numeric_limits<std::uint64_t>::max(), std::uint64_t(1) << 20, unknown - 1},
    };
    for (const row &r : rows)
        EXPECT_EQ(free_kb_from_blocks(r.available, r.block), r.kb)
            << r.available << " blocks of " << r.block;
}

class FreeSpace : public dostest::LoggedTest {};

TEST_F(FreeSpace, ExistingDirectoryIsMeasured)
{
    // Other tests write to the same file system meanwhile, and its figure
    // can move and move back between the two readings: a measurement counts
    // when the figure held still around it, and one of them must match.
    bool matched = false;
    std::uint32_t kb = 0, was = 0;
    for (int attempt = 0; attempt < 100 && !matched; ++attempt) {
        struct statvfs before {}, after {};
        ASSERT_EQ(::statvfs(dir.c_str(), &before), 0);
        kb = get_free_space_kb(dir);
        ASSERT_EQ(::statvfs(dir.c_str(), &after), 0);
        EXPECT_NE(kb, unknown);
        was = free_kb_from_blocks(before.f_bavail, before.f_frsize);
        matched = was == free_kb_from_blocks(after.f_bavail, after.f_frsize) && kb == was;
    }
    EXPECT_TRUE(matched) << "measured " << kb << " KB where the file system says " << was;
    EXPECT_EQ(log_text().find("error"), std::string::npos);
}

TEST_F(FreeSpace, UnknownPathLogsAndLetsTheCheckPass)
{
    EXPECT_EQ(get_free_space_kb(dir + "/no/such/dir"), unknown);
    EXPECT_NE(log_text().find("? "), std::string::npos);
    EXPECT_NE(log_text().find("_dos_gwtdiskfree error: return code = 2"), std::string::npos)
        << log_text();
}

// A scripted clock: each slice moves it to the next value of the script.
struct scripted_clock {
    std::vector<std::int64_t> script;   // the clock after each slice
    std::size_t next = 0;
    std::int64_t now = 0;
    std::vector<std::int64_t> asked;    // the time left each slice was given
    int stop_at_slice = -1;             // a stop signal arrives during this slice
};
scripted_clock clock_state;

std::int64_t scripted_now() { return clock_state.now; }

void scripted_slice(std::int64_t left_ms)
{
    clock_state.asked.push_back(left_ms);
    if (static_cast<int>(clock_state.asked.size()) == clock_state.stop_at_slice)
        exit_flag = 1;
    if (clock_state.next < clock_state.script.size())
        clock_state.now = clock_state.script[clock_state.next++];
    else
        clock_state.now += 1000;   // a script that ran out: time goes on
}

TEST(IdleWait, PassesOverAScriptedClock)
{
    struct row {
        const char *name;
        unsigned seconds;
        std::int64_t start;
        std::vector<std::int64_t> script;
        int stop_at_slice;
        unsigned passes;
        std::vector<std::int64_t> asked;
    } rows[] = {
        {"zero seconds still gives one slice", 0, 5000, {5000}, -1, 1, {0}},
        {"clock that does not move keeps waiting", 1, 0, {0, 0, 400, 1000}, -1, 4,
         {1000, 1000, 1000, 600}},
        {"three seconds", 3, 10000, {11000, 12000, 13000}, -1, 3, {3000, 2000, 1000}},
        {"a slice that overshoots ends the wait", 3, 10000, {14500}, -1, 1, {3000}},
        {"clock set back: the full time from that point", 3, 10000,
         {11000, 5000, 6000, 7000, 8000}, -1, 5, {3000, 2000, 3000, 2000, 1000}},
        {"a stop signal does not cut the wait short", 3, 0, {1000, 2000, 3000}, 1, 3,
         {3000, 2000, 1000}},
    };
    for (const row &r : rows) {
        clock_state = scripted_clock{r.script, 0, r.start, {}, r.stop_at_slice};
        exit_flag = 0;
        idle_host host{scripted_now, scripted_slice};
        EXPECT_EQ(idle_wait(r.seconds, host), r.passes) << r.name;
        EXPECT_EQ(clock_state.asked, r.asked) << r.name;
        EXPECT_EQ(exit_flag != 0, r.stop_at_slice > 0) << r.name;
    }
    exit_flag = 0;
}

class IdleSleep : public dostest::LoggedTest {};

// now_ms - the system clock in milliseconds.
std::int64_t now_ms()
{
    timespec t{};
    ::clock_gettime(CLOCK_REALTIME, &t);
    return static_cast<std::int64_t>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

TEST_F(IdleSleep, SignalIsLoggedButTheWaitRunsOut)
{
    // The stop handler on a timer signal that fires early in the wait.
    struct sigaction action {}, before {};
    action.sa_handler = on_exit_signal;
    sigemptyset(&action.sa_mask);
    ASSERT_EQ(::sigaction(SIGALRM, &action, &before), 0);
    itimerval timer{};
    timer.it_value.tv_usec = 100000;
    exit_flag = 0;
    std::int64_t start = now_ms();
    ASSERT_EQ(::setitimer(ITIMER_REAL, &timer, nullptr), 0);
    idle_sleep(1);
    std::int64_t waited = now_ms() - start;
    ::sigaction(SIGALRM, &before, nullptr);
    EXPECT_GE(waited, 1000);
    EXPECT_EQ(exit_flag, 1);
    EXPECT_NE(log_text().find("got signal #14."), std::string::npos) << log_text();
    exit_flag = 0;
}

TEST_F(IdleSleep, ZeroSecondsReturns)
{
    idle_sleep(0);
    EXPECT_EQ(log_text(), "");
}

} // namespace
