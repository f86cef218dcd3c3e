// text - bounded copies, ASCII case helpers and small text tools.
//
// Offers copies into fixed buffers that always stay terminated, case
// folding and comparison fixed to ASCII letters (the C locale, whatever the
// environment says), the "\xHH" escape format for unusual bytes in file
// names, in-place file-name sanitising, case-insensitive replacement and
// the exact-count word splitter.  Only `split_words` logs (an input error).
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// bounded_assign - store text in out, cut to at most max characters.
inline void bounded_assign(std::string &out, std::string_view text, std::size_t max)
{
    out.assign(text.substr(0, max));
}
// copy_text_bounded - copy at most size-1 bytes of src, zero-fill the rest of dest[size]; returns dest.
char *copy_text_bounded(char *dest, std::string_view src, std::size_t size);
// append_text_bounded - append src to the text in dest[size]; returns the start of the
// appended part, or dest unchanged when the buffer is already full.
char *append_text_bounded(char *dest, std::string_view src, std::size_t size);

// ascii_lower / ascii_upper - fold one byte; only A-Z / a-z change.
constexpr char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }
constexpr char ascii_upper(char c) { return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c; }
// ascii_is_alpha / ascii_is_digit / ascii_is_alnum / ascii_is_space / ascii_is_cntrl / ascii_is_xdigit - C-locale classes.
constexpr bool ascii_is_alpha(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
constexpr bool ascii_is_digit(char c) { return c >= '0' && c <= '9'; }
constexpr bool ascii_is_alnum(char c) { return ascii_is_alpha(c) || ascii_is_digit(c); }
constexpr bool ascii_is_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
constexpr bool ascii_is_cntrl(char c) { return (c >= 0 && c < 32) || c == 127; }
constexpr bool ascii_is_xdigit(char c)
{
    return ascii_is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// hex_digit_value - the value of a hexadecimal digit of either case, or -1.
constexpr int hex_digit_value(char c)
{
    if (ascii_is_digit(c))
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}
// ascii_iequal - equal without regard to ASCII case.
constexpr bool ascii_iequal(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (ascii_lower(a[i]) != ascii_lower(b[i]))
            return false;
    return true;
}

// lowercase_in_place - A-Z to a-z in place; returns the text.
char *lowercase_in_place(char *text);
std::string &lowercase_in_place(std::string &text);
// uppercase_in_place - a-z to A-Z in place; returns the text.
char *uppercase_in_place(char *text);
std::string &uppercase_in_place(std::string &text);
// str_case_compare - compare after folding to lower case; difference of the first differing bytes.
int str_case_compare(std::string_view a, std::string_view b);
// strn_case_compare - the same for at most n bytes.
int strn_case_compare(std::string_view a, std::string_view b, std::size_t n);

// Flags of escape_text.
constexpr int escape_control = 1; // control characters
constexpr int escape_space = 2;   // white space
constexpr int escape_high = 4;    // bytes above 126
// escape_text - '\' always, and the flagged classes, written as "\x%02x".
std::string escape_text(std::string_view text, int flags);
// unescape_text - "\xHH" and "\HH" become their byte; any other backslash stays.
std::string unescape_text(std::string_view text);
// sanitize_file_name - control characters, '\', '/' and ':' become '_' in place.
char *sanitize_file_name(char *name);
std::string &sanitize_file_name(std::string &name);
// replace_all_nocase - every ASCII case-insensitive occurrence of pattern replaced;
// the inserted text is never searched again; an empty pattern leaves text as it is.
std::string replace_all_nocase(std::string_view text, std::string_view pattern,
                               std::string_view replacement);
// blank_separated_words - the words of text between runs of white space; no empty words.
std::vector<std::string_view> blank_separated_words(std::string_view text);
// split_words - exactly words.size() words separated by white space; returns the rest
// after the last one, or nullopt (logging "%s: cannot parse args" with what).
std::optional<std::string_view> split_words(std::span<std::string_view> words, std::string_view line,
                                            std::string_view what);
