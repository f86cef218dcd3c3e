// Tests of the one reading of decimal fields: the parts of a field, the
// plain reading a declared size must pass, the unsigned reading that
// matches the C library's, and the 32-bit reading of file times.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "tools/decimal_field.h"

namespace {

// Fields as remotes write them, well and badly.
const char *const fields[] = {
    "0", "5", "1000", "12x", "x12", "", "+", "-", "+5", "-5", "--5", "+-5", "-+5", " 7", "\t7",
    " -7", "  +7x", "0x10", "007", "18446744073709551615", "18446744073709551616",
    "-18446744073709551615", "-18446744073709551616", "99999999999999999999999",
    "00000000000000000005", "000000000000000000005", "4294967296", "-2147483649", "1 2",
};

// The C library's reading sets the rule for odd input too: "-5" wraps to 2^64 - 5, a number past
// 64 bits gives the largest value, and "0x10" stops at the x and gives 0.
TEST(DecimalField, UnsignedReadingIsTheCLibrarys)
{
    for (const char *text : fields) {
        SCOPED_TRACE(text);
        EXPECT_EQ(read_decimal_field(text).as_unsigned(), std::strtoull(text, nullptr, 10));
    }
}

TEST(DecimalField, NumberEndsAtTheFirstOtherCharacterAZeroByteIncluded)
{
    using namespace std::string_view_literals;
    // The literal is split because "\034" would be read as one octal escape; the sv suffix keeps
    // the length at five, so the bytes after the zero count and the field is not whole.
    decimal_field f = read_decimal_field("12\0" "34"sv);
    EXPECT_EQ(f.as_unsigned(), 12u);
    EXPECT_FALSE(f.whole);
    EXPECT_FALSE(f.plain());
}

// value is compared only when plain is true; the refused rows hold 0 as filler.
struct plain_case {
    const char *text;
    bool plain;
    uint64_t value;
};

// Length counts as well as value: 5 padded to 20 digits is plain, padded to 21 it is refused.
TEST(DecimalField, PlainIsDigitsAloneWithinSixtyFourBits)
{
    const plain_case cases[] = {
        {"0", true, 0},
        {"5", true, 5},
        {"18446744073709551615", true, UINT64_MAX},
        {"00000000000000000005", true, 5},
        {"000000000000000000005", false, 0},
        {"18446744073709551616", false, 0},
        {"", false, 0},
        {"+5", false, 0},
        {"-0", false, 0},
        {" 5", false, 0},
        {"5 ", false, 0},
        {"5x", false, 0},
    };
    for (const plain_case &c : cases) {
        SCOPED_TRACE(c.text);
        std::optional<uint64_t> v = read_decimal_field(c.text).plain();
        // ASSERT, not EXPECT: an empty optional must end the test before *v is read.
        ASSERT_EQ(v.has_value(), c.plain);
        if (c.plain) {
            EXPECT_EQ(*v, c.value);
        }
    }
}

struct range_case {
    const char *text;
    long value;
    const char *error;
};

// A minus in first place selects the signed range, clamped at -2147483648. After a space the
// reading is unsigned, so " -5" wraps to 4294967296 - 5 = 4294967291, while " -4294967296" has a
// magnitude beyond 32 bits and clamps to 4294967295.
TEST(DecimalField, ThirtyTwoBitReadingSignedOnlyForALeadingMinus)
{
    const range_case cases[] = {
        {"1000", 1000, nullptr},
        {"-2147483648", -2147483648L, nullptr},
        {"-2147483649", -2147483648L, "Out of range: number too small"},
        {"-99999999999999999999999", -2147483648L, "Out of range: number too small"},
        {"4294967295", 4294967295L, nullptr},
        {"4294967296", 4294967295L, "Out of range: number too big"},
        {"-18446744073709551616x", -2147483648L, "Out of range: number too small"},
        {" -5", 4294967291L, nullptr},
        {" -4294967296", 4294967295L, "Out of range: number too big"},
        {"--5", 0, nullptr},
        {"-", 0, nullptr},
        {"abc", 0, nullptr},
    };
    for (const range_case &c : cases) {
        SCOPED_TRACE(c.text);
        // Null again for each case, so a message from an earlier row cannot satisfy a later one.
        const char *error = nullptr;
        EXPECT_EQ(read_decimal_field(c.text).within_32_bits(&error), c.value);
        if (c.error)
            EXPECT_STREQ(error, c.error);
        else
            EXPECT_EQ(error, nullptr);
    }
}

} // namespace
