// Wildcard matching and the FTN file-name classes.
#include <gtest/gtest.h>

#include <string>

#include "tools/wildcard.h"

namespace {

struct match_case {
    const char *mask;
    const char *text;
    bool nocase;
    int expected;
};

class WildcardMatch : public ::testing::TestWithParam<match_case> {};

TEST_P(WildcardMatch, AgreesWithTheRules)
{
    const match_case &c = GetParam();
    EXPECT_EQ(wildcard_match(c.mask, c.text, c.nocase), c.expected)
        << "mask '" << c.mask << "' text '" << c.text << "' nocase " << c.nocase;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WildcardMatch,
    ::testing::Values(
        match_case{"*.pkt", "0000FFFF.PKT", true, 1}, match_case{"*.pkt", "0000FFFF.PKT", false, 0},
        match_case{"*.pkt", "a.b.pkt", true, 1},      match_case{"*.pkt", "a.pkt.x", true, 0},
        match_case{"*", "", true, 1},                 match_case{"?", "", true, 0},
        match_case{"?", "x", true, 1},                match_case{"a*b*c", "aXbYbZc", true, 1},
        match_case{"a*b*c", "aXbYbZ", true, 0},       match_case{"**x", "ax", true, 1},
        match_case{"*?", "", true, 0},                match_case{"*[x]", "aax", true, 1},
        match_case{"[a-c]x", "bx", true, 1},          match_case{"[a-c]x", "Bx", true, 0},
        match_case{"[!a-c]x", "dx", true, 1},         match_case{"[!a-c]x", "bx", true, 0},
        match_case{"[]]", "]", true, 1},              match_case{"[!]]", "a", true, 1},
        match_case{"[!]]", "]", true, 0},             match_case{"[abc", "[abc", true, 1},
        match_case{"[abc", "a", true, 0},             match_case{"[a-]", "-", true, 1},
        match_case{"[a-]", "b", true, 0},             match_case{"[\\]]", "]", true, 1},
        match_case{"[a\\-z]", "m", true, 0},          match_case{"[a\\-z]", "-", true, 1},
        match_case{"[a-\\z]", "m", true, 1},          match_case{"x[a-z]", "x", true, 0},
        match_case{"[!a]", "", true, 0},              match_case{"\\*", "*", true, 1},
        match_case{"\\*", "a", true, 0},              match_case{"\\a", "A", true, 0},
        match_case{"ab\\", "ab", true, 1},            match_case{"ab\\", "abc", true, 0},
        match_case{"abc", "ab", true, 0},             match_case{"ab", "abc", true, 0},
        match_case{"\xe4*", "\xc4x", true, 0},        match_case{"\xe4*", "\xe4x", true, 1},
        match_case{"2:5020/*", "2:5020/1.0", true, 1}, match_case{"*.Su?", "x.sU0", true, 1}),
    [](const auto &info) { return "case_" + std::to_string(info.index); });

struct class_case {
    const char *name;
    int packet, request, tic, arcmail;
};

TEST(FileNameClasses, SortNamesIntoTheFtnClasses)
{
    const class_case cases[] = {
        {"0000FFFF.PKT", 1, 0, 0, 0}, {"00010002.req", 0, 1, 0, 0}, {"a.tic", 0, 0, 1, 0},
        {"a.zic", 0, 0, 1, 0},        {"00010002.su0", 0, 0, 0, 1}, {"FILE.SUx", 0, 0, 0, 1},
        {"file.su", 0, 0, 0, 0},      {"x.mo1", 0, 0, 0, 1},        {"x.TU9", 0, 0, 0, 1},
        {"x.we0", 0, 0, 0, 1},        {"x.th0", 0, 0, 0, 1},        {"x.fr0", 0, 0, 0, 1},
        {"x.sa0", 0, 0, 0, 1},        {"x.zip", 0, 0, 0, 0},        {".pkt", 1, 0, 0, 0},
    };
    for (const class_case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(is_packet_name(c.name), c.packet);
        EXPECT_EQ(is_request_name(c.name), c.request);
        EXPECT_EQ(is_tic_name(c.name), c.tic);
        EXPECT_EQ(is_arcmail_name(c.name), c.arcmail);
    }
}

} // namespace
