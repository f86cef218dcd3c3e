// Tests of list-file line reading, ftrans mapping and record matching.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>
#include <vector>

#include "binkp/session_state.h"
#include "binkp/transfer/list_file_lines.h"
#include "tools/log.h"

namespace {

// temp_list - a list file in a fresh temp dir, removed with the fixture.
class temp_list {
public:
    // Binary mode keeps CR LF and control bytes exactly as given, so a byte offset in the file is
    // also an index into content. The unnamed stream is destroyed at the end of its statement,
    // which flushes and closes the file before a test opens it.
    explicit temp_list(const std::string &content)
    {
        // mkdtemp writes the chosen name over the X characters, so the template has to be a
        // writable array.
        char tmpl[] = "/tmp/narvo_flo_XXXXXX";
        dir_ = mkdtemp(tmpl);
        path_ = dir_ + "/00010002.flo";
        std::ofstream(path_, std::ios::binary) << content;
    }
    // The list goes first because rmdir refuses a directory that still holds anything; a test that
    // puts another file beside the list has to unlink it before this runs.
    ~temp_list()
    {
        unlink(path_.c_str());
        rmdir(dir_.c_str());
    }
    const std::string &path() const { return path_; }
    std::string content() const
    {
        std::ifstream f(path_, std::ios::binary);
        return {std::istreambuf_iterator<char>(f), {}};
    }

private:
    std::string dir_, path_;
};

// One expected or actual line without its offset; action is 't', 'd', or 0 for a line with neither
// prefix.
struct line_result {
    std::string path;
    int action;
    bool operator==(const line_result &) const = default;
};

// gtest picks this up when a comparison fails. Action 0 is shown as the digit '0', since a NUL
// byte would be unreadable in the message.
std::ostream &operator<<(std::ostream &os, const line_result &r)
{
    return os << "{\"" << r.path << "\", " << (r.action ? char(r.action) : '0') << "}";
}

// Reads until the first empty result and drops the offsets, so the table cases check paths and
// actions only.
std::vector<line_result> read_all(const std::string &content)
{
    temp_list list(content);
    std::FILE *f = std::fopen(list.path().c_str(), "rb");
    std::vector<line_result> out;
    while (auto line = read_flo_line(f)) {
        // The offset points at the line's first character, prefix included.
        std::fseek(f, 0, SEEK_CUR);
        out.push_back({line->path, line->action});
    }
    std::fclose(f);
    return out;
}

} // namespace

TEST(ReadFloLine, PrefixCharactersAndSkippedLines)
{
    struct {
        const char *what;
        std::string content;
        std::vector<line_result> expect;
    } cases[] = {
        {"sent, empty and trailing blanks", "~c:\\a\n\nc:\\b   \n", {{"c:\\b", 0}}},
        {"truncate", "#c:\\c\n", {{"c:\\c", 't'}}},
        {"delete", "^c:\\d\n", {{"c:\\d", 'd'}}},
        {"dollar stays in the path", "$c:\\e\n", {{"$c:\\e", 0}}},
        {"leading blank stays", " c:\\f\n", {{" c:\\f", 0}}},
        {"CR LF line ends", "^/out/a.zip\r\n#/out/b.txt\r\n", {{"/out/a.zip", 'd'}, {"/out/b.txt", 't'}}},
        {"trailing tab VT FF", "/x\t\v\f\n", {{"/x", 0}}},
        {"last line without a line end", "/a\n/b", {{"/a", 0}, {"/b", 0}}},
        {"blank-only lines", "   \n\t\r\n/c\n", {{"/c", 0}}},
        {"empty list", "", {}},
        {"only sent lines", "~/a\n~/b\n", {}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(read_all(c.content), c.expect) << c.what;
}

// The limit is 259 characters of path, with prefix and line end left out of the count: "#" plus
// p259 is 260 characters and still comes back with 't', while p260 is refused.
TEST(ReadFloLine, OverlongPathIsLeftUnsentNotSplit)
{
    std::string p259 = "/" + std::string(258, 'a');
    std::string p260 = "/" + std::string(259, 'b');
    std::string huge = "/" + std::string(10000, 'c');
    std::string content = p259 + "\n" + "#" + p259 + "\n" + p260 + "\n" + "^" + p260 + "\r\n" + huge +
                          "\n" + "~" + huge + "\n" + "/next\n";
    temp_list list(content);
    std::string log_path = list.path() + ".log";
    set_log_settings(10, -5, log_path, nullptr);
    std::FILE *f = std::fopen(list.path().c_str(), "rb");
    std::vector<line_result> got;
    int left_unsent = 0;
    // An overlong line gives no result of its own: the call that returns "/next" first steps over
    // all four lines before it and adds to the counter on the way.
    while (auto line = read_flo_line(f, &left_unsent))
        got.push_back({line->path, line->action});
    std::fclose(f);
    set_log_settings(10, -5, "", nullptr);
    // The three are p260, "^" with p260, and huge; "~" with huge is already sent and does not
    // count.
    EXPECT_EQ(left_unsent, 3);
    std::ifstream log_in(log_path);
    std::string log_text{std::istreambuf_iterator<char>(log_in), {}};
    // The log lies in the list's directory, so it must be gone before the fixture's rmdir.
    unlink(log_path.c_str());
    std::vector<line_result> expect = {{p259, 0}, {p259, 't'}, {"/next", 0}};
    EXPECT_EQ(got, expect);
    // Each unsent line is reported once; a line already marked sent is not.
    std::size_t reports = 0;
    // Stepping one past each hit keeps find from returning the same position forever.
    for (std::size_t at = 0; (at = log_text.find("left unsent", at)) != std::string::npos; ++at)
        ++reports;
    EXPECT_EQ(reports, 3u) << log_text;
    // Nothing of the too-long lines came back in pieces, and the list is untouched.
    EXPECT_EQ(list.content(), content);
}

// "~/done" and its line end fill offsets 0 to 6 and the empty line is 7, so the first result
// starts at 8, on its prefix, and the second at 17.
TEST(ReadFloLine, OffsetPointsAtTheLineToMark)
{
    std::string content = "~/done\n\n#/first\r\n/second\n";
    temp_list list(content);
    std::FILE *f = std::fopen(list.path().c_str(), "rb");
    auto a = read_flo_line(f);
    auto b = read_flo_line(f);
    EXPECT_FALSE(read_flo_line(f));
    std::fclose(f);
    // Stops the test here if either result is empty, as both are dereferenced below.
    ASSERT_TRUE(a && b);
    EXPECT_EQ(content[a->offset], '#');
    EXPECT_EQ(content.substr(b->offset, 7), "/second");
}

TEST(ReadFloLine, NullStreamIsTheEnd)
{
    EXPECT_FALSE(read_flo_line(nullptr));
}

// An empty rule list gives nullopt, whereas rules that match nothing give an unchanged copy. Each
// rule works on the result of the one before: "c:\files\a.zip" becomes "/x\files\a.zip", then
// "/x/files/a.zip".
TEST(ApplyPathMapping, FtransRules)
{
    auto rules = [](std::vector<std::pair<std::string, std::string>> v) {
        linked_list<ftrans_pair> l;
        for (auto &[from, to] : v)
            l.push_back(ftrans_pair{from, to});
        return l;
    };
    struct {
        const char *what;
        linked_list<ftrans_pair> rules;
        std::string path;
        std::optional<std::string> expect;
    } cases[] = {
        {"no rules", {}, "c:\\files\\a.zip", std::nullopt},
        {"no match is still a copy", rules({{"d:\\", "/srv/"}}), "c:\\files\\a.zip", "c:\\files\\a.zip"},
        {"case-insensitive", rules({{"C:\\FILES", "/srv/ftn/files"}}), "c:\\files\\a.zip", "/srv/ftn/files\\a.zip"},
        {"every occurrence", rules({{"\\", "/"}}), "c:\\files\\a.zip", "c:/files/a.zip"},
        {"in order", rules({{"c:", "/x"}, {"\\", "/"}}), "c:\\files\\a.zip", "/x/files/a.zip"},
        {"empty from changes nothing", rules({{"", "zz"}}), "/a", "/a"},
        {"replacement not searched again", rules({{"a", "aa"}}), "aaa", "aaaaaa"},
        {"cut to 259", rules({{"x", std::string(300, 'y')}}), "/x", "/" + std::string(258, 'y')},
    };
    for (const auto &c : cases)
        EXPECT_EQ(apply_path_mapping(c.path, c.rules), c.expect) << c.what;
}

// Each case differs from the record in one field at most, so the precedence between name, size and
// time is not covered. The result is positive when the record is the greater, as with size 1000
// against 999.
TEST(CompareFileRecord, NameSizeAndTime)
{
    transfer_record r;
    r.netname = "a\\x20b.zip";
    r.size = 1000;
    r.mtime = 1700000000;
    struct {
        std::string name;
        uint64_t size;
        time_t mtime;
        int sign;
    } cases[] = {
        {"a b.zip", 1000, 1700000000, 0},
        {"a\\x20b.zip", 1000, 1700000000, 0},
        {"a\\20b.zip", 1000, 1700000000, 0},
        {"A B.ZIP", 1000, 1700000000, 1},  // case-sensitive, and 'a' > 'A'
        {"a c.zip", 1000, 1700000000, -1},
        {"a b.zip", 999, 1700000000, 1},
        {"a b.zip", 5000000000ull, 1700000000, -1},
        {"a b.zip", 1000, 1699999999, 1},
        {"a b.zip", 1000, 1700000001, -1},
    };
    for (const auto &c : cases) {
        long got = compare_file_record(r, c.name, c.size, c.mtime);
        // Reduces the result to -1, 0 or 1, because only its sign is checked and not its
        // magnitude.
        EXPECT_EQ((got > 0) - (got < 0), c.sign) << c.name << " " << c.size << " " << c.mtime;
    }
}
