// decimal_field - one decimal number of a protocol field, read once.
//
// Offers `read_decimal_field`, which takes a field apart (the white space
// before it, its sign, its run of digits and whether anything follows),
// and the three readings the fields of the protocol and of the lists
// have: `plain`, only digits and within 64 bits (a declared file size);
// `as_unsigned`, as far as it is digits, a negative number wrapped and an
// overflow held at the largest value (sizes and offsets a remote names);
// and `within_32_bits`, a negative number within the signed 32-bit range
// and any other within the unsigned one (file times), with an error text
// when it lies outside.  Nothing here logs; the caller decides what a
// malformed field costs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

// Digits of the largest 64-bit number: a plain field holds no more.
constexpr std::size_t decimal_digits_max = 20;

// decimal_field - the parts of a field as read.
struct decimal_field {
    std::size_t lead = 0;     // white space before the sign
    char sign = 0;            // '+', '-' or 0
    std::size_t digits = 0;   // digits after the sign
    uint64_t magnitude = 0;   // their value; UINT64_MAX once it overflows
    bool overflow = false;    // the digits do not fit 64 bits
    bool whole = false;       // nothing follows the digits

    // plain - the value of a field of only digits, at most decimal_digits_max of them,
    // within 64 bits; none otherwise.
    std::optional<uint64_t> plain() const;
    // as_unsigned - the digits after white space and sign: 0 without any,
    // UINT64_MAX after an overflow, a negative value wrapped to 64 bits.
    uint64_t as_unsigned() const;
    // within_32_bits - a field that starts with '-' within the signed 32-bit
    // range, any other as_unsigned within the unsigned one, wrapped to 32
    // bits when negative; outside them the range's end, with *error (when
    // not null) set to the reason.
    long within_32_bits(const char **error) const;
};

// read_decimal_field - the parts of text.
decimal_field read_decimal_field(std::string_view text);
