// Wildcard matching and the FTN file-name classes.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "tools/wildcard.h"

namespace {

struct match_case {
    const char *mask;
    const char *text;
    bool nocase;
    int expected;
};

// Empty on purpose: it just ties the parameter type to TEST_P, which reads each row through
// GetParam.
class WildcardMatch : public ::testing::TestWithParam<match_case> {};

TEST_P(WildcardMatch, AgreesWithTheRules)
{
    const match_case &c = GetParam();
    EXPECT_EQ(wildcard_match(c.mask, c.text, c.nocase), c.expected)
        << "mask '" << c.mask << "' text '" << c.text << "' nocase " << c.nocase;
}

// The rows pin down the corner cases. A ']' first in a set is a member, a '-' last or escaped is
// literal, and a set without its closing bracket is plain text. Sets and escaped characters
// compare exactly even with nocase: "[a-c]x" rejects "Bx" and "\a" rejects "A". A lone backslash
// at the end of a mask matches the end of the text. Case folding covers ASCII, so 0xE4 does not
// match 0xC4. Test names come from the row index, so a row inserted in the middle renames those
// after it.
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

// Masks with many '*' against long names a remote may choose: the answers
// must be right (and come back at all) however the stars fall.
TEST(WildcardMatcher, ManyStarsAgainstLongNames)
{
    const std::string a255(255, 'a');
    const std::string a254b = std::string(254, 'a') + "b";
    // Fifty "*a" and a final "*b" need at least fifty a's before a closing b. Trying every split
    // against 255 a's would not finish in practical time.
    std::string a50b;
    for (int i = 0; i < 50; ++i)
        a50b += "*a";
    a50b += "*b";
    // The same load with '?', and below with sets, so that each kind of element after a star is
    // exercised.
    std::string q50b;
    for (int i = 0; i < 50; ++i)
        q50b += "*?";
    q50b += "*b";
    std::string set50b;
    for (int i = 0; i < 50; ++i)
        set50b += "*[a]";
    set50b += "*b";
    struct long_case {
        std::string mask;
        const std::string &text;
        int expected;
    };
    // The temporary string in the last row lives as long as the array, because brace
    // initialisation of an aggregate extends it; giving long_case a constructor would leave the
    // reference dangling. That row fails since 40 a's cannot serve 50 stars with an 'a' each, and
    // a50b + "?" fails since nothing follows the b.
    const long_case cases[] = {
        {"*a*a*a*b", a255, 0},  {"*a*a*a*b", a254b, 1}, {a50b, a255, 0},
        {a50b, a254b, 1},       {q50b, a255, 0},        {q50b, a254b, 1},
        {set50b, a255, 0},      {set50b, a254b, 1},     {a50b + "?", a254b, 0},
        {"*a*a*a*\\B", a254b, 0}, {"*A*A*A*B", a254b, 1}, {a50b, std::string(40, 'a') + "b", 0},
    };
    for (const long_case &c : cases) {
        SCOPED_TRACE(c.mask);
        EXPECT_EQ(wildcard_match(c.mask, c.text, true), c.expected);
    }
}

// reference_match - the matcher written the slow obvious way, for masks
// without sets: '*' tries every split in turn.
bool reference_match(std::string_view mask, std::string_view text, bool nocase)
{
    // Raises ASCII letters; both sides go through it, so the direction of folding does not matter.
    auto fold = [nocase](char c) { return nocase && c >= 'a' && c <= 'z' ? c - 32 : c; };
    if (mask.empty())
        return text.empty();
    switch (mask[0]) {
    case '*':
        // Runs up to and including text.size(), so the star can take nothing or the whole text.
        for (std::size_t k = 0; k <= text.size(); ++k)
            if (reference_match(mask.substr(1), text.substr(k), nocase))
                return true;
        return false;
    case '?':
        return !text.empty() && reference_match(mask.substr(1), text.substr(1), nocase);
    case '\\':
        if (mask.size() == 1)
            return text.empty();
        // No folding here: an escaped letter must match exactly, whatever nocase says.
        return !text.empty() && text[0] == mask[1] &&
               reference_match(mask.substr(2), text.substr(1), nocase);
    // A '[' also ends up here as a plain character, which is right only while the mask has no
    // closing bracket.
    default:
        return !text.empty() && fold(text[0]) == fold(mask[0]) &&
               reference_match(mask.substr(1), text.substr(1), nocase);
    }
}

TEST(WildcardMatcher, AgreesWithTheObviousMatcherOnRandomMasks)
{
    // A fixed seed, with plain remainders instead of a library distribution, gives the same masks
    // on every run and platform.
    std::mt19937 rng(20261226);
    // Has '[' but no ']', so no set is ever complete and the reference matcher stays valid.
    const std::string mask_chars = "ab*?\\A[";
    const std::string text_chars = "abAB*\\[";
    auto pick = [&rng](const std::string &from, std::size_t max_len) {
        std::string out(rng() % (max_len + 1), ' ');
        for (char &c : out)
            c = from[rng() % from.size()];
        return out;
    };
    // Masks of at most 7 and texts of at most 8 characters keep the exponential reference matcher
    // affordable.
    for (int i = 0; i < 20000; ++i) {
        std::string mask = pick(mask_chars, 7);
        std::string text = pick(text_chars, 8);
        bool nocase = i % 2 == 0;
        ASSERT_EQ(wildcard_match(mask, text, nocase), reference_match(mask, text, nocase) ? 1 : 0)
            << "mask '" << mask << "' text '" << text << "' nocase " << nocase;
    }
}

struct class_case {
    const char *name;
    int packet, request, tic, arcmail;
};

TEST(FileNameClasses, SortNamesIntoTheFtnClasses)
{
    // Arcmail needs one more character after the day letters, and a letter will do: "FILE.SUx"
    // passes, "file.su" does not. An empty stem is accepted, as ".pkt" shows, and ".zic" counts as
    // a tic name.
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
