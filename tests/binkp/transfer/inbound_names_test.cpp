// Tests of the local names of received files: wire names made safe as a
// whole, duplicate-name candidates in the three styles (and that counting
// never reaches the directory part), the bad-packet extension, the
// "already in the inbound" test and the move that never replaces a file.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "binkp/transfer/inbound_names.h"
#include "tools/text_tools.h"

namespace fs = std::filesystem;

namespace {

// Escapes are decoded before the name is judged, in the forms \x2e and \2f alike, so "\x2e\x2e"
// ends up as "__" just as ".." does. A name made only of dots has them replaced, but in "../x" it
// is enough to replace the slash. Control characters and the colon become '_' too, and an empty
// name becomes "unnamed".
TEST(SafeLocalName, HostileNames)
{
    struct {
        const char *wire;
        int name_case;
        const char *local;
    } cases[] = {
        {"file.zip", name_case_save, "file.zip"},
        {"..", name_case_save, "__"},
        {".", name_case_save, "_"},
        {"", name_case_save, "unnamed"},
        {"\\x2e\\x2e", name_case_save, "__"},
        {"../x", name_case_save, ".._x"},
        {"\\x2e\\x2e\\x2fx", name_case_save, ".._x"},
        {"a\\x5cb", name_case_save, "a_b"},
        {"a\\2fb", name_case_save, "a_b"},
        {"nul\\x00x", name_case_save, "nul_x"},
        {"c:\\x0a", name_case_save, "c__"},
        {"\\x7f", name_case_save, "_"},
        {"with\\x20blank", name_case_save, "with blank"},
        {"README.TXT", name_case_lower, "readme.txt"},
        {"readme.txt", name_case_upper, "README.TXT"},
        {"\\x2E\\x2E", name_case_upper, "__"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(safe_local_name(c.wire, c.name_case), c.local) << c.wire;
}

// candidates - the first n candidates of a path (fewer when the style ends).
std::vector<std::string> candidates(std::string path, std::size_t name_start, int rename_style,
                                    int n, int *style_out = nullptr)
{
    dup_cursor c;
    // The style returned may differ from the one asked for, because the name itself can call for
    // packet counting. The same call prepares the cursor, so it must come before the first
    // next_dup_name().
    int style = dup_style_for(path, name_start, rename_style, c);
    if (style_out)
        *style_out = style;
    std::vector<std::string> out;
    // Each call changes the path in place and counts on from the previous candidate, so the calls
    // cannot be skipped or reordered. A false result means that the style has no further names.
    for (int i = 0; i < n && next_dup_name(path, c, style); ++i)
        out.push_back(path.substr(name_start));
    return out;
}

// Postfix appends a number, extension counts in the last character of the extension, and packet
// counts in the last character before the '.'. The names with .pkt, .su1, .tic and .req get packet
// counting whichever of the other two is asked for; the last two rows request it directly for
// extensions of another kind.
TEST(DupNames, FirstCandidatesOfEachStyle)
{
    struct {
        const char *name;
        int rename_style;
        int style;
        std::vector<std::string> first;
    } cases[] = {
        {"file.zip", dup_style_postfix, dup_style_postfix, {"file.zip.1", "file.zip.2", "file.zip.3"}},
        {"file.zip", dup_style_extension, dup_style_extension, {"file.zi0", "file.zi1", "file.zi2"}},
        {"0123abcd.pkt", dup_style_postfix, dup_style_packet, {"0123abc0.pkt", "0123abc1.pkt"}},
        {"0123abcd.pkt", dup_style_extension, dup_style_packet, {"0123abc0.pkt"}},
        {"0123abcd.su1", dup_style_postfix, dup_style_packet, {"0123abc0.su1"}},
        {"file.tic", dup_style_postfix, dup_style_packet, {"fil0.tic"}},
        {"x.req", dup_style_postfix, dup_style_packet, {"0.req"}},
        {"0123abcd.bad", dup_style_packet, dup_style_packet, {"0123abc0.bad"}},  // a bad packet
        {"0123abcd.xx", dup_style_packet, dup_style_packet, {"0123abc0.xx"}},
    };
    for (const auto &c : cases) {
        int style = -1;
        std::string dir = "/in/";
        // Asks for as many candidates as the row lists, so the whole vectors can be compared.
        auto got = candidates(dir + c.name, dir.size(), c.rename_style,
                              static_cast<int>(c.first.size()), &style);
        EXPECT_EQ(style, c.style) << c.name;
        EXPECT_EQ(got, c.first) << c.name;
    }
}

// The two counting styles differ in their digits. An extension runs through 0-9 and a-z, so the
// carry comes with the 37th name; a packet name is hexadecimal, so it comes with the 17th, when
// "0123abcf" is followed by "0123ab00".
TEST(DupNames, CountingCarries)
{
    auto ext = candidates("/in/file.zip", 4, dup_style_extension, 37);
    ASSERT_EQ(ext.size(), 37u);
    EXPECT_EQ(ext[9], "file.zi9");
    EXPECT_EQ(ext[10], "file.zia");
    EXPECT_EQ(ext[35], "file.ziz");
    // The last character falls back to '0' and the carry moves left to the 'i', which starts at
    // '0' instead of going on to 'j'.
    EXPECT_EQ(ext[36], "file.z00");  // a character not yet counted joins as '0'

    auto pkt = candidates("/in/0123abcd.pkt", 4, dup_style_postfix, 17);
    ASSERT_EQ(pkt.size(), 17u);
    EXPECT_EQ(pkt[15], "0123abcf.pkt");
    EXPECT_EQ(pkt[16], "0123ab00.pkt");
}

TEST(DupNames, StylesEnd)
{
    // Style 0 ends after .10001.
    auto post = candidates("/in/f", 4, dup_style_postfix, 20000);
    // Far more names are requested than exist, so the size shows where the style itself stops and
    // not where the helper gave up.
    ASSERT_EQ(post.size(), 10001u);
    EXPECT_EQ(post.back(), "f.10001");
    // Style 1 ends when the carry reaches the '.'.
    auto ext = candidates("/in/f.ab", 4, dup_style_extension, 5000);
    // First the 'b' is counted, f.a0 to f.az, which makes 36 names. The carry then takes in the
    // 'a', and f.00 to f.zz add 36 * 36, for 1332 in all.
    EXPECT_EQ(ext.size(), 36u * 36u + 36u);
    EXPECT_EQ(ext.back(), "f.zz");
}

TEST(DupNames, CountingStylesStopAtTheBound)
{
    // An 8-digit packet name has billions of candidates: only the bound's worth are tried.
    auto pkt = candidates("/in/0123abcd.pkt", 4, dup_style_postfix, 20000);
    ASSERT_EQ(pkt.size(), static_cast<std::size_t>(dup_candidates_max));
    // The bound changes only how many names are tried; their order is the same as in a short run.
    EXPECT_EQ(pkt[16], "0123ab00.pkt");
}

// The limit holds for the name with its number, so characters are dropped from the end of the base
// while the extension stays. With a limit of 12, "abcdefg.txt" gives up its 'g' to make room for
// ".1". "a.txt.1" needs 7 characters, and with a limit of 6 the one-letter base cannot shrink, so
// there is no candidate at all.
TEST(DupNames, PostfixFitsTheNameLimit)
{
    struct {
        std::string name;
        std::size_t limit;
        std::vector<std::string> first;
    } cases[] = {
        {"abcdef.txt", 12, {"abcdef.txt.1", "abcdef.txt.2"}},
        {"abcdefg.txt", 12, {"abcdef.txt.1"}},
        {"abcdefghi.txt", 12, {"abcdef.txt.1", "abcdef.txt.2"}},
        {"abcdefghijkl", 12, {"abcdefghij.1"}},
        {"a.txt", 6, {}},  // no base left to give way
    };
    for (const auto &c : cases) {
        std::string path = "/in/" + c.name;
        dup_cursor cur;
        int style = dup_style_for(path, 4, dup_style_postfix, cur, c.limit);
        std::vector<std::string> got;
        // Asks once even when no name is expected; otherwise the loop would not run for that row
        // and a wrong candidate would go unseen.
        for (std::size_t i = 0; i < c.first.size() + (c.first.empty() ? 1 : 0); ++i) {
            if (!next_dup_name(path, cur, style))
                break;
            got.push_back(path.substr(4));
        }
        EXPECT_EQ(got, c.first) << c.name;
    }
    // From .9 to .10 the base gives way once more.
    std::string path = "/in/abcdef.txt";
    dup_cursor cur;
    int style = dup_style_for(path, 4, dup_style_postfix, cur, 12);
    for (int i = 0; i < 10; ++i)
        ASSERT_TRUE(next_dup_name(path, cur, style));
    // "abcdef.txt.10" would have 13 characters. The number grew by one digit, so the 'f' is
    // dropped as well and the name is back at 12.
    EXPECT_EQ(path.substr(4), "abcde.txt.10");
}

// The base gives way first, but at least one character of it remains. When that is not enough the
// extension is cut: "a.verylongextension" becomes "a.verylong" for a limit of 10. A name without a
// '.' is simply cut at its end.
TEST(FitNameLimit, ShortensTheBaseKeepsTheExtension)
{
    struct {
        const char *name;
        std::size_t limit;
        const char *fitted;
    } cases[] = {
        {"short.txt", 255, "short.txt"},
        {"abcdefghij.txt", 10, "abcdef.txt"},
        {"abcdefghijkl", 10, "abcdefghij"},
        {"a.verylongextension", 10, "a.verylong"},
    };
    for (const auto &c : cases) {
        std::string path = std::string("/in/") + c.name;
        // The 4 is the length of "/in/": the limit applies to the name alone, and the directory
        // part does not count towards it.
        fit_name_limit(path, 4, c.limit);
        EXPECT_EQ(path.substr(4), c.fitted) << c.name;
    }
}

TEST(DupNames, NeverReachesTheDirectory)
{
    // Names without a '.' to stop at: counting stops at the directory.
    struct {
        const char *path;
        // Index of the first character after the last '/', the leftmost position that counting may
        // change.
        std::size_t name_start;
        int rename_style;
    } cases[] = {
        {"/in/ab", 4, dup_style_extension},
        {"/in/a.pkt", 4, dup_style_postfix},
        {"/in.dir/zz", 8, dup_style_extension},
        {"/i/x/.pkt", 5, dup_style_postfix},
    };
    // Steps through each style to its end and compares the directory after every step, since a
    // carry that ran too far could damage it at any point. The row with "/in.dir/" has its only
    // '.' in the directory, where it must not pass for the start of an extension, and "/i/x/.pkt"
    // has no base to count in.
    for (const auto &c : cases) {
        std::string dir = std::string(c.path).substr(0, c.name_start);
        std::string path = c.path;
        dup_cursor cur;
        int style = dup_style_for(path, c.name_start, c.rename_style, cur);
        int steps = 0;
        // The cap turns a style that never ends into a failed expectation below instead of a test
        // that hangs.
        while (next_dup_name(path, cur, style) && steps < 100000) {
            ASSERT_EQ(path.substr(0, c.name_start), dir) << c.path;
            ++steps;
        }
        EXPECT_LT(steps, 100000) << c.path;
    }
}

// The new extension is cut to the length of the old one, so "badpkt" over ".pkt" leaves ".bad",
// while a shorter "xx" is used as it is. A name without an extension is left alone.
TEST(BadExtension, LengthOfTheOldExtension)
{
    struct {
        const char *path;
        const char *bad;
        const char *result;
    } cases[] = {
        {"/in/0123abcd.pkt", "bad", "/in/0123abcd.bad"},
        {"/in/0123abcd.pkt", "xx", "/in/0123abcd.xx"},
        {"/in/0123abcd.pkt", "badpkt", "/in/0123abcd.bad"},
        {"/in/noext", "bad", "/in/noext"},
        {"/in.d/noext", "bad", "/in.d/noext"},
    };
    for (const auto &c : cases) {
        std::string path = c.path;
        // The start of the name is passed along so that the '.' in "/in.d/" is not mistaken for an
        // extension of "noext".
        std::size_t start = last_path_separator(path) + 1;
        replace_bad_extension(path, c.bad, start);
        EXPECT_EQ(path, c.result) << c.path;
    }
}

class InboundDir : public ::testing::Test {
protected:
    std::string dir;
    void SetUp() override
    {
        char tmpl[] = "/tmp/narvo-inbound-test-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
    }
    void TearDown() override { fs::remove_all(dir); }
    void put(const std::string &name, const std::string &data, std::time_t t)
    {
        // The stream is closed at the end of this statement, before the time is set; data written
        // later would replace that time with the current one.
        std::ofstream(dir + "/" + name) << data;
        // The fields are the access time and the modification time, in this order.
        utimbuf u{t, t};
        ::utime((dir + "/" + name).c_str(), &u);
    }
};

// A file counts as already received when its size and time both agree, and the search goes on
// through the numbered duplicates. For "b.zip" with 7 bytes, the plain name has 5 and ".1" has 3,
// so the answer is "b.zip.2". Times are compared without their lowest bit: 1700000001 equals
// 1700000000, but 1700000002 does not.
TEST_F(InboundDir, AlreadyHave)
{
    put("a.zip", "12345", 1700000001);
    put("b.zip", "12345", 1700000000);
    put("b.zip.1", "123", 1700000000);
    put("b.zip.2", "1234567", 1700000000);
    put("readme.txt", "x", 1700000000);
    struct {
        const char *name;
        uint64_t size;
        std::time_t t;
        int name_case;
        const char *found;
    } cases[] = {
        {"a.zip", 5, 1700000000, name_case_save, "a.zip"},  // the lowest time bit is ignored
        {"a.zip", 5, 1700000002, name_case_save, nullptr},
        {"a.zip", 4, 1700000000, name_case_save, nullptr},
        {"b.zip", 7, 1700000000, name_case_save, "b.zip.2"},
        {"b.zip", 9, 1700000000, name_case_save, nullptr},
        {"README.TXT", 1, 1700000000, name_case_lower, "readme.txt"},
    };
    for (const auto &c : cases) {
        std::string path;
        // The wire name goes in unchanged, and the search applies the case rule itself; that is
        // how "README.TXT" finds "readme.txt".
        int r = find_existing_inbound(c.name, c.size, c.t, dir, dup_style_postfix, c.name_case, path);
        EXPECT_EQ(r, c.found ? 1 : 0) << c.name << " " << c.size;
        if (c.found) {
            // The path is looked at only after a hit, as it has no expected value otherwise.
            EXPECT_EQ(path, dir + "/" + c.found);
        }
    }
}

// The failed move must leave both files as they were: "dst" still reads "old", and "src" is there
// for the second move to a free name.
TEST_F(InboundDir, MoveNeverReplaces)
{
    put("src", "new", 1);
    put("dst", "old", 1);
    EXPECT_EQ(rename_no_replace(dir + "/src", dir + "/dst"), -1);
    EXPECT_EQ(errno, EEXIST);
    // Retryable means that another name may help. This is so when the name is taken, but not for
    // EXDEV, since a target on another file system stays there under any name.
    EXPECT_TRUE(rename_error_retryable(EEXIST));
    std::ifstream in(dir + "/dst");
    std::string text((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(text, "old");
    EXPECT_EQ(rename_no_replace(dir + "/src", dir + "/free"), 0);
    EXPECT_TRUE(fs::exists(dir + "/free"));
    EXPECT_FALSE(fs::exists(dir + "/src"));
    EXPECT_FALSE(rename_error_retryable(EXDEV));
}

} // namespace
