// Tests of the temp-inbound partial pairs: finding a pair by name, size,
// time and address, the busy-address refusal, duplicate and old pairs,
// pair names (derived from the wire name, drawn when those are taken), the
// do-not-create lookup, a pair made by another session after this one read
// the directory, the opening of a data file with its free-space check
// (a refused new offer leaves no pair), pairs kept to the security of the
// session that made them, and whole pairs that nothing removes.
#include <sys/stat.h>
#include <utime.h>

#include <algorithm>
#include <filesystem>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <vector>

#include "binkp/transfer/partial_pairs.h"
#include "tools/time_helpers.h"
#include "binkp/session_fixture.h"

using namespace sessiontest;
namespace fs = std::filesystem;

namespace {

constexpr std::time_t T = 1700000000;

class PartialPairs : public SessionFixture {
protected:
    // 2:5020/2 has a password: the secure session below may be its session.
    std::string extra_config() override { return "node 2:5020/2@fidonet - secret\n" + extra; }
    std::string extra;
    std::string tmp;

    void SetUp() override
    {
        SessionFixture::SetUp();
        open_session();
        tmp = dir + "/tmp";
        s.inbound = dir + "/in";
        s.security = security_secure;
        s.remote_akas = {make_fido_address(2, 5020, 2, 0, "fidonet"),
                         make_fido_address(2, 5020, 3, 0, "fidonet")};
        s.remote_aka_count = 1;  // 2:5020/3 is busy in another session
    }

    void offer(std::string_view name, uint64_t size, std::time_t mtime)
    {
        s.recv_file.clear();
        s.recv_file.netname = std::string(name);
        s.recv_file.size = size;
        s.recv_file.mtime = mtime;
    }

    void pair(const std::string &base, const std::string &line, const std::string &data,
              std::time_t age = 0)
    {
        std::ofstream(tmp + "/" + base + ".hr") << line;
        if (!data.empty() || age)
            std::ofstream(tmp + "/" + base + ".dt") << data;
        if (age) {
            std::time_t when = std::time(nullptr) - age;
            utimbuf u{when, when};
            ::utime((tmp + "/" + base + ".hr").c_str(), &u);
            ::utime((tmp + "/" + base + ".dt").c_str(), &u);
        }
    }

    bool exists(const std::string &name) const { return fs::exists(tmp + "/" + name); }

    // expect_new_empty_pair - the offer opens a data file that starts empty.
    void expect_new_empty_pair()
    {
        transfer_stream f = open_partial_file(s, cfg);
        ASSERT_TRUE(f.is_open()) << read_log();
        struct stat st{};
        ASSERT_EQ(::fstat(f.fd(), &st), 0);
        EXPECT_EQ(st.st_size, 0);
        EXPECT_EQ(f.close(), 0);
    }
};

TEST_F(PartialPairs, PairNames)
{
    struct {
        const char *name;
        bool pair;
    } cases[] = {
        {"0123abcd.hr", true}, {"0123ABCD.HR", true}, {"0123abcd.Hr", true},
        {"0123abcg.hr", false}, {"0123abc.hr", false}, {"0123abcd.hr~", false},
        {"0123abcd.hrx", false}, {"0123abcd.dt", false}, {"x0123abcd.hr", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(is_pair_name(c.name), c.pair) << c.name;
}

TEST_F(PartialPairs, NewPairHoldsTheOfferLine)
{
    offer("file.zip", 1234, T);
    std::string path;
    ASSERT_EQ(find_tmp_name(path, &s.recv_file, s, cfg), tmp_created) << read_log();
    ASSERT_EQ(path.substr(path.size() - 3), ".dt");
    std::string hr = path.substr(0, path.size() - 2) + "hr";
    EXPECT_EQ(slurp(hr), "file.zip 1234 1700000000 2:5020/2@fidonet\n");
    EXPECT_EQ(path.rfind(tmp + "/", 0), 0u);
    // The same offer finds it again.
    std::string again;
    EXPECT_EQ(find_tmp_name(again, &s.recv_file, s, cfg), tmp_found);
    EXPECT_EQ(again, path);
}

TEST_F(PartialPairs, NewPairIgnoresAStrayDataFile)
{
    // A ".dt" left without its ".hr" under the name about to be taken must
    // not pass for resume data of the new offer.
    std::string stray = tmp + "/" + pair_base_name("new.bin", 0) + ".dt";
    std::ofstream(stray) << "foreign bytes";
    offer("new.bin", 100, T);
    expect_new_empty_pair();
    EXPECT_TRUE(fs::exists(stray.substr(0, stray.size() - 2) + "hr"));
    EXPECT_EQ(fs::file_size(stray), 0u);
}

TEST_F(PartialPairs, NewPairsTakeDerivedNamesThenDrawnOnes)
{
    // Every derived name of the wire name is taken by pairs of other files.
    for (int k = 0; k < pair_name_candidates; ++k)
        pair(pair_base_name("crowd.zip", k), "other" + std::to_string(k) +
                                                ".zip 1 1700000000 2:5020/9@fidonet\n", "x");
    // Stray ".dt" files under the names about to be drawn are no resume data either.
    random_tag();  // seeded: the next draws follow srand below
    std::srand(4242);
    int next = std::rand();
    std::srand(4242);
    std::time_t now = std::time(nullptr);
    std::vector<std::string> strays;
    for (std::time_t t = now; t <= now + 2; ++t) {
        char name[16];
        std::snprintf(name, sizeof name, "%08lx.dt",
                      static_cast<unsigned long>(static_cast<uint32_t>(t + next)));
        strays.push_back(tmp + "/" + name);
        std::ofstream(strays.back()) << "foreign bytes";
    }
    offer("crowd.zip", 10, T);
    expect_new_empty_pair();
    int adopted = 0;
    for (const std::string &stray : strays)
        if (fs::exists(stray.substr(0, stray.size() - 2) + "hr")) {
            ++adopted;
            EXPECT_EQ(fs::file_size(stray), 0u);
        }
    EXPECT_EQ(adopted, 1);  // the drawn name was one of them
    std::string path;
    ASSERT_EQ(find_tmp_name(path, &s.recv_file, s, cfg), tmp_found);
    std::string base = fs::path(path).stem().string();
    for (int k = 0; k < pair_name_candidates; ++k)
        EXPECT_NE(base, pair_base_name("crowd.zip", k));
}

TEST_F(PartialPairs, PairOfAnotherSessionIsFoundAfterTheScan)
{
    // This session has read the temp inbound already; then another session
    // (holding the same address after its flags went stale) makes a pair.
    offer("first.zip", 10, T);
    std::string path;
    ASSERT_EQ(find_tmp_name(path, &s.recv_file, s, cfg), tmp_created);
    session_state other;
    other.security = security_secure;
    other.inbound = s.inbound;
    other.remote_akas = s.remote_akas;
    other.remote_aka_count = 1;
    other.recv_file.netname = "late.zip";
    other.recv_file.size = 20;
    other.recv_file.mtime = T;
    std::string theirs;
    ASSERT_EQ(find_tmp_name(theirs, &other.recv_file, other, cfg), tmp_created);
    offer("late.zip", 20, T);
    EXPECT_EQ(find_tmp_name(path, &s.recv_file, s, cfg), tmp_found);
    EXPECT_EQ(path, theirs);
}

TEST_F(PartialPairs, RefusedNewOfferLeavesNoPair)
{
    pair("0000000b", "kept.zip 100 1700000000 2:5020/2@fidonet\n", "with data");
    s.security = security_nonsecure;
    cfg->minfree_nonsecure = 2000000000;
    offer("huge.bin", 1000, T);
    EXPECT_FALSE(open_partial_file(s, cfg).is_open());
    // The line waits with the offer's until the refused offer's round ends.
    EXPECT_FALSE(logged("no enough free space in"));
    s.recv_lines.end(s.offer_log, offer_notice);
    EXPECT_TRUE(logged("no enough free space in"));
    std::vector<std::string> left;
    for (const auto &e : fs::directory_iterator(tmp))
        left.push_back(e.path().filename().string());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"0000000b.dt", "0000000b.hr"}));
    // A pair with data that does not fit stays for a later resume.
    offer("kept.zip", 100, T);
    EXPECT_FALSE(open_partial_file(s, cfg).is_open());
    EXPECT_TRUE(exists("0000000b.dt"));
    EXPECT_TRUE(exists("0000000b.hr"));
}

TEST_F(PartialPairs, MatchingRules)
{
    struct {
        const char *line;
        int expect;
        const char *log;
    } cases[] = {
        {"a.zip 100 1700000000 2:5020/2@fidonet\n", tmp_found, nullptr},
        {"a.zip 100 1700000001 2:5020/2@fidonet\n", tmp_found, nullptr},  // lowest bit only
        {"a.zip 100 1700000002 2:5020/2@fidonet\n", tmp_created, nullptr},
        {"a.zip 101 1700000000 2:5020/2@fidonet\n", tmp_created, nullptr},
        {"A.ZIP 100 1700000000 2:5020/2@fidonet\n", tmp_created, nullptr},
        {"a.zip 100 1700000000 2:5020/9@fidonet\n", tmp_created, nullptr},
        {"a.zip 100 1700000000 2:5020/3@fidonet\n", tmp_none, "Skip partial file a.zip: aka 2:5020/3@fidonet busy"},
    };
    for (const auto &c : cases) {
        // Each case is a temp inbound of its own, seen by a session of its own.
        fs::remove_all(tmp);
        fs::create_directories(tmp);
        s.pairs.reset();
        clear_log();
        pair("00000001", c.line, "xyz");
        offer("a.zip", 100, T);
        std::string path;
        EXPECT_EQ(find_tmp_name(path, &s.recv_file, s, cfg), c.expect) << c.line;
        if (c.expect == tmp_found) {
            EXPECT_EQ(path, tmp + "/00000001.dt");
        }
        if (c.log) {
            EXPECT_TRUE(logged(c.log)) << read_log();
        }
    }
}

TEST_F(PartialPairs, LookupWithoutCreateLeavesNoStrayPair)
{
    offer("gone.zip", 10, T);
    EXPECT_EQ(remove_current_tmp(s, cfg), 0);
    EXPECT_TRUE(logged("missing tmp file for gone.zip!"));
    EXPECT_TRUE(fs::is_empty(tmp));
}

TEST_F(PartialPairs, OversizedPartialIsTruncated)
{
    pair("0000000a", "b.txt 4 1700000000 2:5020/2@fidonet\n", "far too long");
    offer("b.txt", 4, T);
    expect_new_empty_pair();
    EXPECT_TRUE(logged("Partial size 12 > 4 (file size), delete partial"));
}

TEST_F(PartialPairs, CleaningRemovesOnlyOwnAddressPairs)
{
    pair("00000001", "a.zip 100 1700000000 2:5020/2@fidonet\n", "aa");
    pair("00000002", "b.zip 100 1700000000 2:5020/3@fidonet\n", "bb");
    pair("00000003", "c.zip 100 1700000000 2:5020/9@fidonet\n", "cc");
    clean_tmp_inbound(s, cfg);
    EXPECT_FALSE(exists("00000001.hr"));
    EXPECT_FALSE(exists("00000001.dt"));
    EXPECT_TRUE(exists("00000002.hr"));
    EXPECT_TRUE(exists("00000003.hr"));
    EXPECT_TRUE(logged("partial file a.zip removed"));
}

TEST_F(PartialPairs, CleaningKeepsPairsAfterARefusal)
{
    pair("00000001", "a.zip 100 1700000000 2:5020/2@fidonet\n", "aa");
    s.inbound_refused = 1;
    clean_tmp_inbound(s, cfg);
    EXPECT_TRUE(exists("00000001.hr"));
}

// A session with a protected address (2:5020/2) and an open one (2:5020/5),
// in the order given, whose usable addresses are both.
class PairSecurity : public PartialPairs {
protected:
    void SetUp() override
    {
        PartialPairs::SetUp();
        s.remote_akas = {make_fido_address(2, 5020, 5, 0, "fidonet"),
                         make_fido_address(2, 5020, 2, 0, "fidonet")};
        s.remote_aka_count = 2;
    }
};

TEST_F(PairSecurity, NewPairNamesAnAddressOfTheSessionsSecurity)
{
    struct {
        int security;
        const char *owner;
    } cases[] = {
        {security_secure, "2:5020/2@fidonet"},    // the protected one, though listed second
        {security_nonsecure, "2:5020/5@fidonet"},
    };
    for (const auto &c : cases) {
        s.security = c.security;
        s.pairs.reset();
        offer(c.security == security_secure ? "sec.zip" : "open.zip", 10, T);
        std::string path;
        ASSERT_EQ(find_tmp_name(path, &s.recv_file, s, cfg), tmp_created);
        std::string hr = path.substr(0, path.size() - 2) + "hr";
        EXPECT_EQ(slurp(hr), s.recv_file.netname + " 10 1700000000 " + c.owner + "\n");
    }
}

TEST_F(PairSecurity, OnlyASessionOfTheSameSecurityTakesAPair)
{
    struct {
        int security;
        const char *owner;
        const char *data;
        int expect;     // the lookup of the offer
        bool kept;      // the pair is still there afterwards
    } cases[] = {
        {security_secure, "2:5020/2@fidonet", "half", tmp_found, true},
        {security_secure, "2:5020/5@fidonet", "half", tmp_created, false},
        {security_secure, "2:5020/5@fidonet", "0123456789", tmp_created, false},  // whole
        {security_nonsecure, "2:5020/5@fidonet", "half", tmp_found, true},
        {security_nonsecure, "2:5020/2@fidonet", "half", tmp_created, true},
        {security_nonsecure, "2:5020/2@fidonet", "0123456789", tmp_created, true},
    };
    for (const auto &c : cases) {
        fs::remove_all(tmp);
        fs::create_directories(tmp);
        s.pairs.reset();
        s.security = c.security;
        std::string line = std::string("doc.bin 10 1700000000 ") + c.owner + "\n";
        pair("00000001", line, c.data);
        offer("doc.bin", 10, T);
        std::string path;
        EXPECT_EQ(find_tmp_name(path, &s.recv_file, s, cfg), c.expect) << line;
        if (c.expect == tmp_found) {
            EXPECT_EQ(path, tmp + "/00000001.dt");
        } else {
            EXPECT_NE(path, tmp + "/00000001.dt");
            // The new pair is this session's own.
            const char *own = c.security == security_secure ? "2:5020/2" : "2:5020/5";
            EXPECT_EQ(slurp(path.substr(0, path.size() - 2) + "hr"),
                      std::string("doc.bin 10 1700000000 ") + own + "@fidonet\n");
        }
        EXPECT_EQ(exists("00000001.hr") && exists("00000001.dt"), c.kept) << line;
        if (c.kept) {
            EXPECT_EQ(slurp(tmp + "/00000001.dt"), c.data);
        }
    }
}

TEST_F(PairSecurity, CleaningKeepsWholePairsAndASecureSessionsPairs)
{
    struct {
        int security;
        const char *line;
        const char *data;
        bool kept;
    } cases[] = {
        {security_secure, "a.zip 10 1700000000 2:5020/2@fidonet\n", "part", false},
        {security_secure, "b.zip 10 1700000000 2:5020/5@fidonet\n", "part", false},
        {security_secure, "c.zip 4 1700000000 2:5020/2@fidonet\n", "done", true},
        {security_secure, "d.zip 4 1700000000 2:5020/5@fidonet\n", "done", true},
        {security_nonsecure, "e.zip 10 1700000000 2:5020/2@fidonet\n", "part", true},
        {security_nonsecure, "f.zip 10 1700000000 2:5020/5@fidonet\n", "part", false},
        {security_nonsecure, "g.zip 4 1700000000 2:5020/5@fidonet\n", "done", true},
    };
    for (const auto &c : cases) {
        fs::remove_all(tmp);
        fs::create_directories(tmp);
        s.security = c.security;
        pair("00000001", c.line, c.data);
        clean_tmp_inbound(s, cfg);
        EXPECT_EQ(exists("00000001.hr"), c.kept) << c.line;
        EXPECT_EQ(exists("00000001.dt"), c.kept) << c.line;
    }
}

TEST_F(PairSecurity, WholePairsOfTheSessionAreListed)
{
    s.security = security_secure;
    pair("00000001", "a.zip 4 1700000000 2:5020/2@fidonet\n", "done");  // listed
    pair("00000002", "b.zip 10 1700000000 2:5020/2@fidonet\n", "part");
    pair("00000003", "c.zip 4 1700000000 2:5020/5@fidonet\n", "done");  // an unsecure one's
    pair("00000004", "d.zip 4 1700000000 2:5020/9@fidonet\n", "done");  // another node's
    pair("00000005", "e.zip 4 1700000000 2:5020/3@fidonet\n", "done");  // a busy address's
    std::vector<whole_pair> found = whole_pairs(s, cfg);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].dt, tmp + "/00000001.dt");
    EXPECT_EQ(found[0].file.netname, "a.zip");
    EXPECT_EQ(found[0].file.size, 4u);
    EXPECT_EQ(found[0].file.mtime, T);
    s.security = security_nonsecure;
    found = whole_pairs(s, cfg);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].file.netname, "c.zip");
}

class OldPairs : public PartialPairs {
protected:
    void SetUp() override
    {
        extra = "kill-old-partial-files 3600\nkill-dup-partial-files\n";
        PartialPairs::SetUp();
    }
};

TEST_F(OldPairs, AgeAndDuplicates)
{
    pair("00000001", "old.zip 100 1700000000 2:5020/9@fidonet\n", "x", 7200);
    pair("00000002", "done.zip 3 1700000000 2:5020/9@fidonet\n", "xyz", 7200);   // complete
    pair("00000003", "young.zip 100 1700000000 2:5020/9@fidonet\n", "x", 60);
    pair("00000004", "", "", 7200);                                            // empty
    pair("00000005", "garbage\n", "", 7200);
    pair("00000006", "want.zip 100 1700000010 2:5020/2@fidonet\n", "x");      // dup of the offer
    pair("00000007", "want.zip 100 1700000010 2:5020/9@fidonet\n", "x");      // not this session's
    pair("00000008", "want.zip 100 1700000010 2:5020/3@fidonet\n", "x");      // another session's, live
    pair("00000009", "want.zip 3 1700000010 2:5020/2@fidonet\n", "xyz", 7200);  // whole dup
    offer("want.zip", 100, T);
    std::string path;
    EXPECT_EQ(find_tmp_name(path, &s.recv_file, s, cfg), tmp_created);
    EXPECT_FALSE(exists("00000001.hr"));
    EXPECT_TRUE(exists("00000002.hr"));
    EXPECT_TRUE(exists("00000003.hr"));
    EXPECT_FALSE(exists("00000004.hr"));
    EXPECT_FALSE(exists("00000005.hr"));
    EXPECT_FALSE(exists("00000006.hr"));
    EXPECT_TRUE(exists("00000007.hr"));
    EXPECT_TRUE(exists("00000008.hr"));  // the session that holds 2:5020/3 may be writing it
    EXPECT_TRUE(exists("00000008.dt"));
    EXPECT_TRUE(exists("00000009.dt"));  // a file this side may have confirmed
    EXPECT_TRUE(logged("old partial file old.zip removed"));
    EXPECT_TRUE(logged("old empty partial file 00000004.hr is removed"));
    EXPECT_TRUE(logged("old partial file 00000005.hr with garbage is removed"));
    EXPECT_TRUE(logged("dup partial file want.zip removed"));
}

TEST_F(PartialPairs, QuoteInNameReadsBack)
{
    offer("say\"hi\".txt", 10, T);
    std::string path;
    ASSERT_EQ(find_tmp_name(path, &s.recv_file, s, cfg), tmp_created);
    std::string again;
    EXPECT_EQ(find_tmp_name(again, &s.recv_file, s, cfg), tmp_found);
    EXPECT_EQ(again, path);
}

TEST_F(PartialPairs, MissingDirectoryStopsTheCreation)
{
    fs::remove_all(tmp);
    offer("a.zip", 1, T);
    std::string path;
    EXPECT_EQ(find_tmp_name(path, &s.recv_file, s, cfg), tmp_none);
    EXPECT_TRUE(logged("cannot opendir"));
}

class FreeSpace : public PartialPairs {
protected:
    void SetUp() override
    {
        extra = "minfree 2000000000\n";
        PartialPairs::SetUp();
    }
};

TEST_F(FreeSpace, ReserveByClassOfSession)
{
    EXPECT_GT(free_space_kb(tmp), 0u);
    EXPECT_EQ(free_space_kb(dir + "/no/such/dir"), UINT64_MAX);  // unknown: the check passes
    EXPECT_TRUE(logged("DosQueryFSInfo error: return code = "));
    offer("big.bin", 1000, T);
    EXPECT_FALSE(open_partial_file(s, cfg).is_open());  // 2 TB reserve for secure sessions
    s.recv_lines.end(s.offer_log, offer_notice);
    EXPECT_TRUE(logged("no enough free space in"));
    s.security = security_nonsecure;               // no check at all
    EXPECT_TRUE(open_partial_file(s, cfg).is_open());
}

} // namespace
