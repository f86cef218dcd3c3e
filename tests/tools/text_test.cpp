// Bounded copies, ASCII case helpers, escapes, replacement and word splitting.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>

#include "tools/heap.h"
#include "tools/text.h"

namespace {

TEST(CopyTextBounded, CutsAndZeroFillsTheWholeTail)
{
    std::array<char, 8> buf;
    // The filler shows up wherever the copy fails to write.
    buf.fill('#');
    EXPECT_EQ(copy_text_bounded(buf.data(), "abc", buf.size()), buf.data());
    // Compares all 8 bytes, three letters and five zeros; a string comparison would stop at the
    // first zero.
    EXPECT_EQ(std::memcmp(buf.data(), "abc\0\0\0\0\0", 8), 0);

    // Ten characters into 8 bytes: seven are kept and the last byte holds the terminator.
    buf.fill('#');
    copy_text_bounded(buf.data(), "0123456789", buf.size());
    EXPECT_STREQ(buf.data(), "0123456");

    char one = '#';
    copy_text_bounded(&one, "abc", 1);
    EXPECT_EQ(one, '\0');
}

TEST(AppendTextBounded, ReturnsAppendedPartOrDestinationWhenFull)
{
    char buf[8] = "abc";
    // The size is that of the whole buffer, not the free part: 8 - 3 - 1 leaves room for the four
    // letters "defg".
    char *tail = append_text_bounded(buf, "defghij", sizeof buf);
    EXPECT_EQ(tail, buf + 3);
    EXPECT_STREQ(buf, "abcdefg");
    // Full: nothing changes and the destination itself comes back.
    char full[4] = {'x', 'y', 'z', 'w'};
    // This array has no terminator, so the search for its end must stop at the given size.
    EXPECT_EQ(append_text_bounded(full, "q", sizeof full), full);
    EXPECT_EQ(std::memcmp(full, "xyzw", 4), 0);
    // One byte left: the appended part is empty.
    char edge[4] = "xyz";
    EXPECT_EQ(append_text_bounded(edge, "q", sizeof edge), edge + 3);
    EXPECT_STREQ(edge, "xyz");
}

TEST(CaseHelpers, FoldAsciiOnly)
{
    std::string s = "Ab\xc4z-9";
    EXPECT_EQ(lowercase_in_place(s), "ab\xc4z-9");
    EXPECT_EQ(uppercase_in_place(s), "AB\xc4Z-9");
    char c_text[] = "MiXeD";
    EXPECT_STREQ(lowercase_in_place(c_text), "mixed");

    // In the last row 0xC4 and 0xE4 differ by 0x20, as ASCII case pairs do, yet must not compare
    // equal.
    struct {
        const char *a, *b;
        int sign;
    } cases[] = {{"abc", "ABC", 0}, {"abc", "abd", -1}, {"b", "A", 1},
                 {"ab", "abc", -1}, {"", "", 0},        {"\xc4", "\xe4", -1}};
    for (auto &c : cases) {
        SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
        int r = str_case_compare(c.a, c.b);
        // Reduces the result to -1, 0 or 1, as the table fixes the sign alone.
        EXPECT_EQ((r > 0) - (r < 0), c.sign);
    }
    // The difference is taken after folding: 1, not the 33 of 'b' - 'A'.
    EXPECT_EQ(str_case_compare("b", "A"), 'b' - 'a');
    EXPECT_EQ(strn_case_compare("abcX", "ABCy", 3), 0);
    EXPECT_NE(strn_case_compare("abcX", "ABCy", 4), 0);
}

TEST(EscapeText, EscapesBackslashAlwaysAndFlaggedClasses)
{
    EXPECT_EQ(escape_text("a b\\", escape_space), "a\\x20b\\x5c");
    EXPECT_EQ(escape_text("a b\\", 0), "a b\\x5c");
    // 0x01 and 0x7F count as control characters, 0xFF does not.
    EXPECT_EQ(escape_text("x\x01\x7f\xff", escape_control), "x\\x01\\x7f\xff");
    EXPECT_EQ(escape_text("\t", escape_control | escape_space), "\\x09");
    EXPECT_EQ(escape_text("\t", 0), "\t");
    // The high class begins at 0x7F, so '~' (0x7E) stays as it is.
    EXPECT_EQ(escape_text("~\x7f\x80\xff", escape_high), "~\\x7f\\x80\\xff");
}

TEST(UnescapeText, DecodesBothFormsAndLeavesOthers)
{
    // An escape is a backslash, an optional x or X and two hex digits: \41 is 'A', not octal.
    // Incomplete or non-hex sequences stay unchanged.
    struct {
        const char *in, *out;
    } cases[] = {{"a\\x20b\\x5c", "a b\\"}, {"\\41\\4a", "AJ"}, {"\\X4A", "J"},
                 {"\\zz", "\\zz"},          {"\\x4", "\\x4"},   {"end\\", "end\\"},
                 {"\\xg1", "\\xg1"}};
    for (auto &c : cases)
        EXPECT_EQ(unescape_text(c.in), c.out) << c.in;
    // Holds a backslash of its own; the round trip works because escaping turns that into \x5c as
    // well.
    std::string weird = "a b\\\x01";
    EXPECT_EQ(unescape_text(escape_text(weird, escape_control | escape_space)), weird);
}

TEST(SanitizeFileName, ReplacesPathAndControlCharacters)
{
    // The literal is split before "d", which would otherwise be read as another digit of the hex
    // escape.
    std::string name = "..\\a/b:c\x01\x7f" "d";
    EXPECT_EQ(sanitize_file_name(name), ".._a_b_c__d");
}

TEST(ReplaceAllNocase, ReplacesWithoutRescanning)
{
    // Matching goes on after the replaced part: "aaa" grows to six letters and stops, and "abab"
    // loses its first three letters to "aba", leaving "b". An empty pattern changes nothing.
    struct {
        const char *text, *pattern, *replacement, *out;
    } cases[] = {
        {"xAbx", "ab", "ABAB", "xABABx"}, {"aaa", "a", "aa", "aaaaaa"}, {"abc", "", "x", "abc"},
        {"aab", "ab", "-", "a-"},         {"AbAB", "ab", "", ""},       {"abc", "abcd", "x", "abc"},
        {"abab", "aba", "x", "xb"},
    };
    for (auto &c : cases)
        EXPECT_EQ(replace_all_nocase(c.text, c.pattern, c.replacement), c.out)
            << c.text << " / " << c.pattern;
}

TEST(SplitWords, ExactCountAndRest)
{
    // The array size sets how many words are required.
    std::array<std::string_view, 2> w;
    auto rest = split_words(w, "  one two three four", "test");
    ASSERT_TRUE(rest.has_value());
    EXPECT_EQ(w[0], "one");
    EXPECT_EQ(w[1], "two");
    EXPECT_EQ(*rest, "three four");

    // Exactly enough words is a success with an empty rest; one word too few gives no value and a
    // message on stderr.
    rest = split_words(w, "one two", "test");
    ASSERT_TRUE(rest.has_value());
    EXPECT_EQ(*rest, "");

    testing::internal::CaptureStderr();
    rest = split_words(w, "one", "M_FILE");
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(rest.has_value());
    EXPECT_NE(err.find("M_FILE: cannot parse args"), std::string::npos) << err;
}

TEST(Heap, NewBlocksReadAsEEAndTextsGrow)
{
    // Unsigned, because 0xEE in a signed char would be negative and never equal 0xEE.
    auto *block = static_cast<unsigned char *>(heap_alloc(32));
    for (int i = 0; i < 32; ++i)
        ASSERT_EQ(block[i], 0xEE) << i;
    heap_free(block);
    heap_free(nullptr);

    char *text = heap_strdup("abc");
    // Takes the pointer's address so that it can be updated if the block moves; `text` is the one
    // to use and free afterwards.
    EXPECT_STREQ(heap_append(&text, "def"), "abcdef");
    EXPECT_STREQ(text, "abcdef");
    heap_free(text);
}

} // namespace
