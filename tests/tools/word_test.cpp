// Word extractor: quoting, escapes, comments, %ENV% and the separator rules
// of configuration lines and host lists.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "tools/word.h"

namespace {

// Checks extract_word, which returns the n-th word of a line, or nullopt when there is no such
// word. A table of cases runs through all_words with white space as both separator and skip set,
// while separate tests cover environment variables, other separator sets and a null line. The
// flags differ by case: 0 leaves percent signs as text, 1 expands variables, 3 also drops
// comments, and 4 keeps backslashes as they are.
constexpr std::string_view ws = word_white_space;
using words = std::vector<std::optional<std::string>>;

// all_words - words 1..count of a line, as extract_word gives them.
words all_words(std::string_view line, int count, int flags, std::string_view sep = ws,
                std::string_view skip = ws)
{
    words out;
    // Word numbers start at 1, and every call gets the whole line again, so no position is kept
    // between calls.
    for (int n = 1; n <= count; ++n)
        out.push_back(extract_word(line, n, flags, sep, skip));
    return out;
}

struct word_case {
    const char *name;
    // A std::string rather than a C string, so that a case can hold a NUL in mid-line.
    std::string line;
    int flags;
    words expected;
};

class ExtractWord : public ::testing::TestWithParam<word_case> {};

TEST_P(ExtractWord, GivesEachWordInTurn)
{
    const word_case &c = GetParam();
    // The length of the expected list sets how many words are requested, so a case proves that the
    // line has ended only if its list closes with none.
    EXPECT_EQ(all_words(c.line, static_cast<int>(c.expected.size()), c.flags), c.expected);
}

const std::optional<std::string> none;

// Octal digits accumulate and the low byte is kept: \1234 is 668, and 668 - 512 = 156, or 0x9c.
// The lambda's names must be unique and use only letters, digits and underscores, as gtest builds
// test names from them.
INSTANTIATE_TEST_SUITE_P(
    Cases, ExtractWord,
    ::testing::Values(
        word_case{"quoted_middle", "a  \"b c\"  d", 0, {"a", "b c", "d", none}},
        word_case{"comment_word", "x # y", 3, {"x", none}},
        word_case{"hash_inside_word", "x#y", 3, {"x#y", none}},
        word_case{"quoted_hash_is_no_comment", "\"#x\" y", 3, {"#x", "y"}},
        word_case{"empty_quotes", "\"\" z", 0, {"", "z", none}},
        word_case{"octal", "\\101", 0, {"A"}},
        word_case{"octal_takes_8_9_and_many_digits", "\\1234", 0, {"\x9c"}},
        word_case{"hex_two", "\\x41\\x4A", 0, {"AJ"}},
        word_case{"hex_letters", "ab\\xcd z", 0, {"ab\xcd", "z"}},
        word_case{"hex_without_digit_cuts_visible_text", "ab\\xgh z", 0, {"ab", "z"}},
        word_case{"lower_e_is_e", "\\e", 0, {"e"}},
        word_case{"upper_E_is_escape", "\\E", 0, {"\x1b"}},
        word_case{"other_escape_is_itself", "\\q", 0, {"q"}},
        word_case{"escaped_separator_joins", "a\\ b c", 0, {"a b", "c"}},
        word_case{"named_escapes", "\\a\\b\\f\\n\\r\\t", 0, {"\a\b\f\n\r\t"}},
        word_case{"trailing_backslash_dropped", "abc\\", 0, {"abc", none}},
        word_case{"escapes_off", "a\\101 b", 4, {"a\\101", "b"}},
        word_case{"line_end_ends_word_in_quotes", "\"a\nb\"", 0, {"a", "b"}},
        word_case{"quote_state_carries_over", "\"a\" \"b c", 0, {"a", "b c", none}},
        word_case{"percent_needs_flag", "%HOME%", 0, {"%HOME%"}},
        word_case{"double_percent", "100%%", 3, {"100%"}},
        word_case{"percent_then_space", "50% off", 3, {"50", "off", none}},
        word_case{"unset_variable", "%NARVO_TEST_UNSET%abc", 3, {"abc"}},
        word_case{"empty_line", "", 0, {none}},
        word_case{"only_spaces", "   \t ", 0, {none}},
        word_case{"nul_ends_text", std::string("a\0b", 3), 0, {"a", none}}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(ExtractWordEnv, ValueIsInsertedVerbatimAndNameFoldsToUpperCase)
{
    ::setenv("NARVO_TEST_HOME", "c:\\u \"q\"", 1);
    // Flags 3: the doubled backslash is one; the inserted value keeps its
    // backslash, space and quotes, and is not split.
    EXPECT_EQ(extract_word("%narvo_test_home%\\\\mail next", 1, 3, ws, ws), "c:\\u \"q\"\\mail");
    // The space inside the inserted value must not count as a separator, or word 2 would be the
    // quoted q.
    EXPECT_EQ(extract_word("%narvo_test_home%\\\\mail next", 2, 3, ws, ws), "next");
    // The name ends at white space, which then separates the words.
    EXPECT_EQ(extract_word("%NARVO_TEST_HOME rest", 1, 3, ws, ws), "c:\\u \"q\"");
    EXPECT_EQ(extract_word("%NARVO_TEST_HOME rest", 2, 3, ws, ws), "rest");
    // Expanded also inside quotes.
    EXPECT_EQ(extract_word("\"x %NARVO_TEST_HOME%\"", 1, 1, ws, ws), "x c:\\u \"q\"");
    ::unsetenv("NARVO_TEST_HOME");
}

TEST(ExtractWordEnv, OverlongNameIsCutAndTheRestIsText)
{
    // 257 characters is the longest name looked up: B and C fall past it and stay as text after V,
    // and the last percent sign adds nothing.
    std::string name(257, 'A');
    ::setenv(name.c_str(), "V", 1);
    EXPECT_EQ(extract_word("%" + name + "BC%", 1, 1, ws, ws), "VBC");
    ::unsetenv(name.c_str());
}

TEST(ExtractWordHostList, SeparatorsWithoutSkipSet)
{
    EXPECT_EQ(all_words("a.b,c.d;e.f", 4, 0, ",;", ""),
              (words{"a.b", "c.d", "e.f", none}));
    // With an empty skip set a leading separator yields an empty first word, and the space before
    // x is kept.
    EXPECT_EQ(all_words(", x", 3, 0, ",;", ""), (words{"", " x", none}));
}

TEST(ExtractWordNull, NullLineGivesNull)
{
    // The null must be caught before a string_view is built from it, since that constructor reads
    // up to the NUL.
    EXPECT_EQ(extract_word(static_cast<const char *>(nullptr), 1, 0, ws, ws), std::nullopt);
}

} // namespace
