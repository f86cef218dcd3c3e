// Busy flags: exclusive claims, release of our own flags only, a flag
// replaced behind our back, directory clean-up with deletedirs (never the
// outbound itself), refresh at most once a minute, unknown domains, a flag
// in a twin directory of another case, the age of a flag ahead of the
// clock, our own flag never taken for stale, a stale flag in a claim's way
// removed by the scans' rule, and a flag that cannot be made reported once.
#include <sys/stat.h>
#include <utime.h>

#include <filesystem>
#include <fstream>

#include "ftn/outbound_names.h"
#include "outbound/busy_flags.h"
#include "binkp/session_fixture.h"

using namespace sessiontest;
namespace fs = std::filesystem;

namespace {

class BusyFlags : public SessionFixture {
protected:
    fido_address node = make_fido_address(2, 5020, 2, 0, "fidonet");
    fido_address point = make_fido_address(3, 100, 2, 5, "fidonet");

    void TearDown() override
    {
        bsy_remove_all(cfg);
        SessionFixture::TearDown();
    }

    std::string flag(const fido_address &a, int kind = 'b') { return bsy_flag_path(a, kind, cfg); }

    static std::time_t mtime(const std::string &path)
    {
        struct stat st{};
        return ::stat(path.c_str(), &st) == 0 ? st.st_mtime : 0;
    }

    static void age(const std::string &path, std::time_t when)
    {
        utimbuf t{when, when};
        ::utime(path.c_str(), &t);
    }
};

TEST_F(BusyFlags, SecondClaimFailsAndOneReleaseRemovesTheFlag)
{
    EXPECT_EQ(flag(node), dir + "/outbound/139c0002.bsy");
    EXPECT_EQ(bsy_is_free(node, 'b', cfg), 1);
    EXPECT_EQ(bsy_claim(node, 'b', cfg), 1);
    EXPECT_EQ(bsy_claim(node, 'b', cfg), 0);
    EXPECT_TRUE(logged("Can't create " + flag(node)));
    EXPECT_EQ(bsy_is_free(node, 'b', cfg), 0);
    EXPECT_EQ(bsy_is_free(node, 'c', cfg), 1);
    std::ifstream in(flag(node));
    unsigned pid = 0;
    in >> pid;
    EXPECT_EQ(pid, static_cast<unsigned>(getpid()));
    bsy_release(node, 'b', cfg);
    EXPECT_FALSE(fs::exists(flag(node)));
    EXPECT_EQ(bsy_held_count(), 0);
}

TEST_F(BusyFlags, UnknownDomainIsBusyAndCannotBeClaimed)
{
    fido_address other = make_fido_address(2, 5020, 2, 0, "othernet");
    EXPECT_EQ(bsy_is_free(other, 'b', cfg), 0);
    EXPECT_EQ(bsy_claim(other, 'b', cfg), 0);
}

TEST_F(BusyFlags, ForeignFlagIsLeftAlone)
{
    fs::create_directories(fs::path(flag(node)).parent_path());
    std::ofstream(flag(node)) << "99999\n";
    EXPECT_EQ(bsy_claim(node, 'b', cfg), 0);
    bsy_release(node, 'b', cfg);
    bsy_remove_all(cfg);
    EXPECT_TRUE(fs::exists(flag(node)));
}

TEST_F(BusyFlags, FlagReplacedByAnotherProcessIsNotRemoved)
{
    ASSERT_EQ(bsy_claim(node, 'b', cfg), 1);
    // Another process removed ours as stale and created its own.
    fs::remove(flag(node));
    std::ofstream(flag(node)) << "99999\n";
    bsy_release(node, 'b', cfg);
    EXPECT_TRUE(fs::exists(flag(node)));
    EXPECT_EQ(bsy_held_count(), 0);
}

TEST_F(BusyFlags, FlagInATwinOfAnotherCaseHoldsTheAddress)
{
    // (twin directory another mailer made, its flag, the address)
    struct Case {
        const char *twin_dir;
        const char *twin_flag;
        fido_address a;
    } cases[] = {
        {"/OUTBOUND", "/OUTBOUND/139C0002.BSY", node},
        {"/OUTBOUND", "/OUTBOUND/139c0002.bsy", node},
        {"/OUTBOUND.003", "/OUTBOUND.003/00640002.PNT/00000005.BSY", point},
    };
    for (const Case &c : cases) {
        fs::create_directories(dir + "/outbound.003/00640002.pnt");
        std::string twin = dir + c.twin_flag;
        fs::create_directories(fs::path(twin).parent_path());
        std::ofstream(twin) << "4242\n";
        std::string ours = flag(c.a);
        EXPECT_NE(ours, twin);
        EXPECT_EQ(bsy_is_free(c.a, 'b', cfg), 0) << twin;
        EXPECT_EQ(bsy_is_free(c.a, 'c', cfg), 1) << twin;
        EXPECT_EQ(bsy_claim(c.a, 'b', cfg), 0) << twin;
        EXPECT_FALSE(fs::exists(ours)) << twin;
        EXPECT_EQ(bsy_held_count(), 0);
        fs::remove(twin);
        EXPECT_EQ(bsy_is_free(c.a, 'b', cfg), 1) << twin;
        EXPECT_EQ(bsy_claim(c.a, 'b', cfg), 1) << twin;
        EXPECT_EQ(flag(c.a), ours);
        bsy_release(c.a, 'b', cfg);
        fs::remove_all(dir + c.twin_dir);
    }
}

TEST_F(BusyFlags, ReleasedEntryIsReused)
{
    ASSERT_EQ(bsy_claim(node, 'b', cfg), 1);
    bsy_release(node, 'b', cfg);
    ASSERT_EQ(bsy_claim(point, 'c', cfg), 1);
    EXPECT_EQ(bsy_held_count(), 1);
    EXPECT_TRUE(fs::exists(flag(point, 'c')));
    bsy_remove_all(cfg);
    EXPECT_FALSE(fs::exists(flag(point, 'c')));
    EXPECT_TRUE(logged("bsy_remove_all: done"));
}

TEST_F(BusyFlags, RefreshTouchesAtMostOncePerMinute)
{
    ASSERT_EQ(bsy_claim(node, 'b', cfg), 1);
    std::time_t t0 = 2000000000;
    bsy_refresh_all_at(cfg, t0);
    EXPECT_EQ(mtime(flag(node)), t0);
    age(flag(node), 1000);
    bsy_refresh_all_at(cfg, t0 + 60);
    EXPECT_EQ(mtime(flag(node)), 1000);
    bsy_refresh_all_at(cfg, t0 + 61);
    EXPECT_EQ(mtime(flag(node)), t0 + 61);
    EXPECT_TRUE(logged("touched " + flag(node)));
}

TEST_F(BusyFlags, RefreshComesWellWithinKillOldBsy)
{
    struct {
        int kill_old_bsy;
        std::time_t every;
    } rows[] = {{0, 60}, {1, 1}, {7, 1}, {20, 5}, {240, 60}, {100000, 60}};
    for (const auto &r : rows)
        EXPECT_EQ(bsy_refresh_every(r.kill_old_bsy), r.every) << r.kill_old_bsy;

    cfg->kill_old_bsy = 20;
    ASSERT_EQ(bsy_claim(node, 'b', cfg), 1);
    std::time_t t0 = 2050000000;
    bsy_refresh_all_at(cfg, t0);
    age(flag(node), 1000);
    bsy_refresh_all_at(cfg, t0 + 5);
    EXPECT_EQ(mtime(flag(node)), 1000);
    bsy_refresh_all_at(cfg, t0 + 6);
    EXPECT_EQ(mtime(flag(node)), t0 + 6);
}

TEST_F(BusyFlags, RefreshOfAFlagRemovedFromOutsideIsLogged)
{
    ASSERT_EQ(bsy_claim(node, 'b', cfg), 1);
    fs::remove(flag(node));
    bsy_refresh_all_at(cfg, 2100000000);
    EXPECT_TRUE(logged("touch " + flag(node) + ": "));
}

class BusyFlagsDeleteDirs : public BusyFlags {
protected:
    std::string extra_config() override { return "deletedirs\n"; }
};

TEST_F(BusyFlagsDeleteDirs, ReleaseRemovesEmptyPointAndZoneDirectories)
{
    ASSERT_EQ(bsy_claim(point, 'b', cfg), 1);
    std::string p = flag(point);
    EXPECT_EQ(p, dir + "/outbound.003/00640002.pnt/00000005.bsy");
    bsy_release(point, 'b', cfg);
    EXPECT_FALSE(fs::exists(dir + "/outbound.003/00640002.pnt"));
    EXPECT_FALSE(fs::exists(dir + "/outbound.003"));
    EXPECT_TRUE(fs::exists(dir + "/outbound"));
}

TEST_F(BusyFlagsDeleteDirs, DirectoryThatStillHoldsFilesStays)
{
    ASSERT_EQ(bsy_claim(point, 'b', cfg), 1);
    std::ofstream(dir + "/outbound.003/00640002.flo") << "";
    bsy_release(point, 'b', cfg);
    EXPECT_FALSE(fs::exists(dir + "/outbound.003/00640002.pnt"));
    EXPECT_TRUE(fs::exists(dir + "/outbound.003/00640002.flo"));
}

TEST_F(BusyFlagsDeleteDirs, DefaultZoneOutboundIsNeverRemoved)
{
    fido_address p2 = make_fido_address(2, 5020, 2, 7, "fidonet");
    ASSERT_EQ(bsy_claim(p2, 'b', cfg), 1);
    bsy_release(p2, 'b', cfg);
    EXPECT_FALSE(fs::exists(dir + "/outbound/139c0002.pnt"));
    EXPECT_TRUE(fs::exists(dir + "/outbound"));
}

class BusyFlagsAso : public BusyFlags {
protected:
    std::string extra_config() override { return "deletedirs\naso\n"; }
};

TEST_F(BusyFlagsAso, ReleaseNeverRemovesTheOutboundDirectory)
{
    fido_address p2 = make_fido_address(2, 5020, 2, 7, "fidonet");
    ASSERT_EQ(bsy_claim(p2, 'b', cfg), 1);
    EXPECT_EQ(flag(p2), dir + "/outbound/2.5020.2.7.bsy");
    bsy_release(p2, 'b', cfg);
    EXPECT_FALSE(fs::exists(flag(p2)));
    EXPECT_TRUE(fs::exists(dir + "/outbound"));
}

TEST_F(BusyFlagsAso, ReleaseNeverRemovesAnUpperCaseOutboundEither)
{
    fs::remove_all(dir + "/outbound");
    fs::create_directories(dir + "/OUTBOUND");
    fido_address p2 = make_fido_address(2, 5020, 2, 7, "fidonet");
    ASSERT_EQ(bsy_claim(p2, 'b', cfg), 1);
    EXPECT_EQ(flag(p2), dir + "/OUTBOUND/2.5020.2.7.bsy");
    bsy_release(p2, 'b', cfg);
    EXPECT_FALSE(fs::exists(dir + "/OUTBOUND/2.5020.2.7.bsy"));
    EXPECT_TRUE(fs::exists(dir + "/OUTBOUND"));
    EXPECT_FALSE(fs::exists(dir + "/outbound"));
}

} // namespace

namespace {

class StaleFlags : public BusyFlags {};

TEST_F(StaleFlags, OnlyAnOldFlagIsRemoved)
{
    std::string p = flag(node);
    fs::create_directories(fs::path(p).parent_path());
    std::ofstream(p) << "1\n";
    std::time_t now = 2000000000;
    age(p, now - 100);
    EXPECT_EQ(bsy_remove_if_stale(p, 200, now), 0);
    EXPECT_TRUE(fs::exists(p));
    EXPECT_EQ(bsy_remove_if_stale(p, 60, now), 1);
    EXPECT_FALSE(fs::exists(p));
    EXPECT_EQ(bsy_remove_if_stale(p, 60, now), 0);
}

TEST(StaleFlagAge, AFlagALittleAheadOfTheClockIsFresh)
{
    const std::time_t now = 2000000000;
    struct {
        std::time_t mtime, max_age;
        bool stale;
    } cases[] = {
        {now - 100, 200, false},
        {now - 100, 60, true},
        {now - 60, 60, false},
        {now, 0, false},
        {now + 1, 0, false},   // stamped from a finer clock than time()
        {now + 2, 5, false},   // another program's flag two seconds ahead
        {now + bsy_future_slack, 5, false},
        {now + bsy_future_slack + 1, 5, true},
        {now + 86400, 3600, true},  // far ahead: the age says nothing
    };
    for (const auto &c : cases)
        EXPECT_EQ(bsy_is_stale(c.mtime, now, c.max_age), c.stale)
            << (c.mtime - now) << " s from now, max age " << c.max_age;
}

TEST_F(StaleFlags, OwnFlagIsNeverRemovedAsStale)
{
    ASSERT_EQ(bsy_claim(node, 'b', cfg), 1);
    EXPECT_TRUE(bsy_is_held(flag(node)));
    std::time_t now = std::time(nullptr);
    for (std::time_t when : {now - 100000, now + 2, now + 100000}) {
        age(flag(node), when);
        EXPECT_EQ(bsy_remove_if_stale(flag(node), 60, now), 0);
        EXPECT_TRUE(fs::exists(flag(node)));
    }
    bsy_release(node, 'b', cfg);
    EXPECT_FALSE(fs::exists(flag(node)));
    // Another's flag at the same path is no longer ours.
    std::ofstream(flag(node)) << "99999\n";
    EXPECT_FALSE(bsy_is_held(flag(node)));
    age(flag(node), now + 100000);
    EXPECT_EQ(bsy_remove_if_stale(flag(node), 60, now), 1);
}

TEST_F(StaleFlags, AClaimRemovesAFlagInItsWayByTheScansRule)
{
    // (where the flag in the way lies, seconds ago it was touched, kill-old-bsy, claimed)
    struct Case {
        const char *where;
        std::time_t ago;
        int kill_old_bsy;
        bool claimed;
    } cases[] = {
        {"/outbound/139c0002.bsy", 3600, 60, true},
        {"/outbound/139c0002.bsy", 3600, 0, false},
        {"/outbound/139c0002.bsy", 10, 60, false},
        {"/outbound/139c0002.bsy", -30, 60, false},     // a little ahead of the clock
        {"/outbound/139c0002.bsy", -86400, 60, true},   // far ahead
        {"/OUTBOUND/139C0002.BSY", 3600, 60, true},     // another mailer's twin
        {"/OUTBOUND/139C0002.BSY", 10, 60, false},
    };
    for (const Case &c : cases) {
        std::string in_the_way = dir + c.where;
        fs::create_directories(fs::path(in_the_way).parent_path());
        std::ofstream(in_the_way) << "99999\n";
        age(in_the_way, std::time(nullptr) - c.ago);
        cfg->kill_old_bsy = c.kill_old_bsy;
        clear_log();
        std::string what = std::string(c.where) + " " + std::to_string(c.ago) + "s ago";
        EXPECT_EQ(bsy_claim(node, 'b', cfg), c.claimed ? 1 : 0) << what;
        EXPECT_EQ(logged("found old "), c.claimed) << what;
        if (c.claimed) {
            EXPECT_TRUE(logged("found old " + fs::path(in_the_way).extension().string() +
                               " file for 2:5020/2@fidonet"))
                << what;
            // Ours now stands where the old one did, or beside the twin that went.
            EXPECT_TRUE(bsy_is_held(dir + "/outbound/139c0002.bsy")) << what;
            if (in_the_way != dir + "/outbound/139c0002.bsy")
                EXPECT_FALSE(fs::exists(in_the_way)) << what;
        } else {
            EXPECT_TRUE(fs::exists(in_the_way)) << what;
        }
        bsy_remove_all(cfg);
        fs::remove(in_the_way);
        fs::remove_all(dir + "/OUTBOUND");
    }
    // Our own flag is never in the way of a claim of ours: it is simply held.
    cfg->kill_old_bsy = 60;
    ASSERT_EQ(bsy_claim(node, 'b', cfg), 1);
    age(flag(node), std::time(nullptr) - 3600);
    EXPECT_EQ(bsy_claim(node, 'b', cfg), 0);
    EXPECT_TRUE(bsy_is_held(flag(node)));
}

TEST_F(StaleFlags, AFlagThatCannotBeMadeIsReportedOncePerSession)
{
    // A regular file where the zone's outbound directory belongs: no flag
    // can be made below it, whoever runs the program.
    std::ofstream(dir + "/outbound.003") << "not a directory\n";
    fido_address other = make_fido_address(3, 100, 7, 0, "fidonet");
    clear_log();
    bsy_new_session();
    EXPECT_EQ(bsy_claim(point, 'b', cfg), 0);
    EXPECT_EQ(bsy_claim(other, 'b', cfg), 0);
    EXPECT_EQ(bsy_claim(other, 'c', cfg), 0);
    std::string log = read_log();
    std::string line = "cannot create busy flag " + dir + "/outbound.003/00640002.pnt/00000005.bsy: " +
                       "Not a directory";
    std::size_t at = log.find(line);
    ASSERT_NE(at, std::string::npos) << log;
    std::size_t start = log.rfind('\n', at);
    EXPECT_EQ(log[start == std::string::npos ? 0 : start + 1], '?') << log;  // level 1
    EXPECT_EQ(log.find("cannot create busy flag", at + 1), std::string::npos) << log;
    bsy_new_session();
    EXPECT_EQ(bsy_claim(other, 'b', cfg), 0);
    EXPECT_TRUE(logged("cannot create busy flag " + dir + "/outbound.003/00640007.bsy"));
    // An existing flag is no fault: only the usual trace.
    fs::remove(dir + "/outbound.003");
    std::string live = flag(other);
    fs::create_directories(fs::path(live).parent_path());
    std::ofstream(live) << "99999\n";
    clear_log();
    bsy_new_session();
    EXPECT_EQ(bsy_claim(other, 'b', cfg), 0);
    EXPECT_FALSE(logged("cannot create busy flag"));
}

TEST_F(StaleFlags, FlagHeldAndRefreshedBySessionIsNotStale)
{
    ASSERT_EQ(bsy_claim(node, 'b', cfg), 1);
    std::time_t now = 2000000000;
    age(flag(node), now - 1000);
    bsy_refresh_all_at(cfg, now);
    EXPECT_EQ(bsy_remove_if_stale(flag(node), 120, now + 30), 0);
    EXPECT_TRUE(fs::exists(flag(node)));
}

} // namespace
