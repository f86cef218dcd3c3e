// Platform tag, command-line quoting and copying, received-name case,
// range-checked numbers, path parts and the time-zone offset.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "support/test_profile.h"
#include "tools/text_tools.h"

namespace {

TEST(OsTag, IsThePlatformTagOfTheProfile)
{
    install_build_profile(narvo_test_profile);
    EXPECT_STREQ(os_tag(), "/Linux");
}

TEST(JoinArgsQuoted, QuotesEmptyAndBlankArgumentsAndCuts)
{
    // The null pointer ends the list, as no count is passed.
    const char *argv[] = {"narvo", "-c", "", "a b", "x\ty", nullptr};
    char buf[128];
    join_args_quoted(buf, sizeof buf, argv);
    // A blank precedes each argument, the first included. The tab causes quoting but is itself
    // copied unchanged.
    EXPECT_STREQ(buf, " narvo -c \"\" \"a b\" \"x\ty\"");

    // Where char is signed these bytes are negative, so a signed comparison with 0x20 would
    // wrongly quote them.
    const char *high[] = {"\xe4\xf6", "!", nullptr}; // bytes above 0x20 are not quoted
    join_args_quoted(buf, sizeof buf, high);
    EXPECT_STREQ(buf, " \xe4\xf6 !");

    // Room for seven characters: the six of " narvo" and the blank before "-c".
    char small[8];
    join_args_quoted(small, sizeof small, argv);
    EXPECT_STREQ(small, " narvo ");

    const char *none[] = {nullptr};
    join_args_quoted(buf, sizeof buf, none);
    EXPECT_STREQ(buf, "");
}

TEST(JoinArgsQuotedDeathTest, TinyBufferIsAFatalAssertion)
{
    const char *argv[] = {"a", nullptr};
    // The assertion demands more than 5, so 6 is the smallest size accepted.
    char buf[5];
    // The call runs in a child process, so its exit does not end the test program; the pattern is
    // matched against the child's stderr.
    EXPECT_EXIT(join_args_quoted(buf, sizeof buf, argv), ::testing::ExitedWithCode(1),
                "text_tools.cpp: [0-9]+: sizeof_buf > 5: assertion failed");
}

TEST(CopyStringVector, CopiesAndTerminates)
{
    const char *argv[] = {"narvo", "-c", "cfg", nullptr};
    // A count of -1 means counting up to the null pointer, here 3.
    auto counted = copy_string_vector(-1, argv);
    ASSERT_NE(counted, nullptr);
    ASSERT_EQ(counted->argc(), 3);
    EXPECT_STREQ(counted->argv()[2], "cfg");
    EXPECT_EQ(counted->argv()[3], nullptr);
    EXPECT_NE(counted->argv()[0], argv[0]); // a copy, not the same text

    // A given count stops the copy before "cfg", and a null pointer still closes the shorter
    // vector.
    auto two = copy_string_vector(2, argv);
    ASSERT_EQ(two->argc(), 2);
    EXPECT_EQ(two->argv()[2], nullptr);
    EXPECT_EQ(copy_string_vector(3, nullptr), nullptr);
}

TEST(ApplyFileNameCase, EachModeAndItsLogLine)
{
    // Mode 1 raises, mode 2 lowers, and mode 3 capitalises each word; 0 and 7 leave the name
    // alone. In mode 3 '_' and '.' start a new word but a digit does not: "a1b" gives "A1b" and
    // "1ST" gives "1st".
    struct {
        const char *in;
        int mode;
        const char *out;
    } cases[] = {
        {"README.1ST", 3, "Readme.1st"}, {"my_file.txt", 3, "My_File.Txt"}, {"a1b", 3, "A1b"},
        {"", 3, ""},                     {"MiX.pkt", 1, "MIX.PKT"},         {"MiX.PKT", 2, "mix.pkt"},
        {"MiX.pkt", 0, "MiX.pkt"},       {"MiX.pkt", 7, "MiX.pkt"},         {"\xe4x", 1, "\xe4X"},
    };
    for (auto &c : cases) {
        std::string name = c.in;
        EXPECT_EQ(apply_file_name_case(name, c.mode), c.out) << c.in << " mode " << c.mode;
    }
}

TEST(ParseLongChecked, RangeErrorsAndTrailingText)
{
    // Values are clamped to -2147483648 through 4294967295, so 4294967296 yields the upper limit
    // plus an error. The table needs a 64-bit long. "abc" gives 0 without an error, so a caller
    // cannot tell it from "0".
    struct {
        const char *text;
        long value;
        const char *error;
    } cases[] = {
        {"12abc", 12, nullptr},
        {"-1", -1, nullptr},
        {"0", 0, nullptr},
        {"4294967295", 4294967295L, nullptr},
        {"4294967296", 4294967295L, "Out of range: number too big"},
        {"99999999999999999999999", 4294967295L, "Out of range: number too big"},
        {"-2147483648", -2147483648L, nullptr},
        {"-2147483649", -2147483648L, "Out of range: number too small"},
        {"-3000000000", -2147483648L, "Out of range: number too small"},
        {"  17", 17, nullptr},
        {"abc", 0, nullptr},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.text);
        // Reset for each row, so that an earlier message cannot carry over.
        const char *error = nullptr;
        EXPECT_EQ(parse_long_checked(c.text, &error), c.value);
        if (c.error)
            EXPECT_STREQ(error, c.error);
        else
            EXPECT_EQ(error, nullptr);
    }
    const char *error = nullptr;
    EXPECT_EQ(parse_long_checked(nullptr, &error), 0);
    EXPECT_STREQ(error, "Invalid argument (NULL instead string)");
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(parse_long_checked("5", nullptr), 5);
}

TEST(PathParts, SeparatorsAndDrive)
{
    // A drive colon ends the directory part just as a slash or backslash does, and a trailing
    // separator leaves an empty name.
    struct {
        const char *path, *name;
    } cases[] = {{"c:\\in\\a.pkt", "a.pkt"}, {"c:a.pkt", "a.pkt"}, {"a.pkt", "a.pkt"},
                 {"dir/", ""},               {"/x/y/z.bsy", "z.bsy"}, {"a\\b/c", "c"}};
    for (auto &c : cases)
        EXPECT_EQ(file_name_part(c.path), c.name) << c.path;
    // Both separators count and the last one wins: in "a/b\c" the backslash is at index 3.
    EXPECT_EQ(last_path_separator("a/b\\c"), 3u);
    EXPECT_EQ(last_path_separator("a/b/c"), 3u);
    EXPECT_EQ(last_path_separator("abc"), std::string_view::npos);
}

// with_tz - run fn with TZ set to zone.
template <class F> void with_tz(const char *zone, F fn)
{
    const char *old = std::getenv("TZ");
    // Copied because setenv may invalidate the text getenv returned; `old` is later tested for
    // null but not read.
    std::string saved = old ? old : "";
    ::setenv("TZ", zone, 1);
    ::tzset();
    fn();
    // A variable that was absent is removed again, since an empty TZ is not the same as none.
    if (old)
        ::setenv("TZ", saved.c_str(), 1);
    else
        ::unsetenv("TZ");
    ::tzset();
}

TEST(UtcOffsetMinutes, FixedAndAutomatic)
{
    std::time_t winter = 1736942400; // 2025-01-15 12:00 UTC
    std::time_t summer = 1752580800; // 2025-07-15 12:00 UTC
    with_tz("UTC", [&] {
        EXPECT_EQ(utc_offset_minutes(winter, 3600), 60);
        // Offsets are given in seconds and cut to whole minutes, so 90 gives 1; -1 asks for the
        // offset of the current TZ.
        EXPECT_EQ(utc_offset_minutes(winter, 90), 1);
        EXPECT_EQ(utc_offset_minutes(winter, -1), 0);
    });
    // POSIX zone strings count westward, so "EET-2" lies two hours east (+120) and "EST5" five
    // hours west (-300).
    with_tz("EET-2", [&] { EXPECT_EQ(utc_offset_minutes(winter, -1), 120); });
    with_tz("EST5", [&] { EXPECT_EQ(utc_offset_minutes(winter, -1), -300); });
    // Daylight saving in force at that time is part of the result.
    with_tz("CET-1CEST,M3.5.0,M10.5.0/3", [&] {
        EXPECT_EQ(utc_offset_minutes(winter, -1), 60);
        EXPECT_EQ(utc_offset_minutes(summer, -1), 120);
    });
}

} // namespace
