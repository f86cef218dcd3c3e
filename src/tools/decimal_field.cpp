// decimal_field - the one reading of the decimal fields of the protocol
// and of the lists.
//
// The readings keep what each field has always accepted: a remote that
// writes "+5" or "12abc" as an offset is read as it always was, and only
// the declared size of an offer must be plain.
#include "tools/decimal_field.h"

#include "tools/text.h"

// read_decimal_field - white space, sign, digits; the rest only noted.
decimal_field read_decimal_field(std::string_view text)
{
    decimal_field f;
    std::size_t i = 0;
    while (i < text.size() && ascii_is_space(text[i]))
        ++i;
    f.lead = i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        f.sign = text[i++];
    for (; i < text.size() && ascii_is_digit(text[i]); ++i) {
        uint64_t digit = static_cast<uint64_t>(text[i] - '0');
        ++f.digits;
        if (f.overflow)
            continue;
        if (f.magnitude > (UINT64_MAX - digit) / 10) {
            f.overflow = true;
            f.magnitude = UINT64_MAX;
        } else {
            f.magnitude = f.magnitude * 10 + digit;
        }
    }
    f.whole = i == text.size();
    return f;
}

// plain - digits alone, and no more of them than a 64-bit number has.
std::optional<uint64_t> decimal_field::plain() const
{
    if (lead != 0 || sign != 0 || digits == 0 || digits > decimal_digits_max || !whole ||
        overflow)
        return std::nullopt;
    return magnitude;
}

// as_unsigned - the unsigned reading of the C library's strtoull.
uint64_t decimal_field::as_unsigned() const
{
    if (digits == 0)
        return 0;
    if (overflow)
        return UINT64_MAX;
    return sign == '-' ? 0 - magnitude : magnitude;
}

// within_32_bits - signed only when the field starts with its '-'.
long decimal_field::within_32_bits(const char **error) const
{
    if (lead == 0 && sign == '-') {
        if (digits == 0)
            return 0;
        if (overflow || magnitude > static_cast<uint64_t>(INT32_MAX) + 1) {
            if (error)
                *error = "Out of range: number too small";
            return INT32_MIN;
        }
        return -static_cast<long>(magnitude);
    }
    if (digits == 0)
        return 0;
    if (overflow || magnitude > UINT32_MAX) {
        if (error)
            *error = "Out of range: number too big";
        return static_cast<long>(UINT32_MAX);
    }
    uint32_t value = static_cast<uint32_t>(magnitude);
    if (sign == '-')
        value = 0U - value;
    return static_cast<long>(value);
}
