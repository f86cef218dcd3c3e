// text - bounded copies, ASCII case helpers, escapes and small text tools.
//
// Case and character classes are fixed to ASCII so that a sysop's locale
// never changes how masks, addresses or file names compare.
#include "tools/text.h"

#include <cstring>

#include "tools/log.h"

// copy_text_bounded - copy into dest[size], zero-filling the tail.
char *copy_text_bounded(char *dest, std::string_view src, std::size_t size)
{
    if (size == 0)
        return dest;
    std::size_t n = std::min(src.size(), size - 1);
    // A source may hold a zero byte; the copy ends there like a C text would.
    const void *nul = std::memchr(src.data(), '\0', n);
    if (nul != nullptr)
        n = static_cast<std::size_t>(static_cast<const char *>(nul) - src.data());
    std::memcpy(dest, src.data(), n);
    std::memset(dest + n, 0, size - n);
    return dest;
}

// append_text_bounded - append within dest[size]; dest itself when full.
char *append_text_bounded(char *dest, std::string_view src, std::size_t size)
{
    std::size_t length = strnlen(dest, size);
    if (length >= size)
        return dest;
    return copy_text_bounded(dest + length, src, size - length);
}

// lowercase_in_place - fold A-Z to a-z.
char *lowercase_in_place(char *text)
{
    for (char *p = text; *p; ++p)
        *p = ascii_lower(*p);
    return text;
}
std::string &lowercase_in_place(std::string &text)
{
    for (char &c : text)
        c = ascii_lower(c);
    return text;
}

// uppercase_in_place - fold a-z to A-Z.
char *uppercase_in_place(char *text)
{
    for (char *p = text; *p; ++p)
        *p = ascii_upper(*p);
    return text;
}
std::string &uppercase_in_place(std::string &text)
{
    for (char &c : text)
        c = ascii_upper(c);
    return text;
}

namespace {
// byte_at - the byte at i as unsigned, 0 past the end (like a C text's terminator).
int byte_at(std::string_view s, std::size_t i)
{
    return i < s.size() ? static_cast<unsigned char>(ascii_lower(s[i])) : 0;
}
} // namespace

// strn_case_compare - folded comparison of at most n bytes.
int strn_case_compare(std::string_view a, std::string_view b, std::size_t n)
{
    for (std::size_t i = 0; i < n; ++i) {
        int ca = byte_at(a, i);
        int cb = byte_at(b, i);
        if (ca != cb)
            return ca - cb;
        if (ca == 0)
            return 0;
    }
    return 0;
}

// str_case_compare - folded comparison to the end.
int str_case_compare(std::string_view a, std::string_view b)
{
    return strn_case_compare(a, b, std::max(a.size(), b.size()) + 1);
}

// escape_text - "\x%02x" for '\' and the flagged classes.
std::string escape_text(std::string_view text, int flags)
{
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size() * 4);
    for (char c : text) {
        bool escape = c == '\\' || ((flags & escape_control) && ascii_is_cntrl(c)) ||
                      ((flags & escape_space) && ascii_is_space(c)) ||
                      ((flags & escape_high) && static_cast<unsigned char>(c) > 126);
        if (escape) {
            unsigned char u = static_cast<unsigned char>(c);
            out += '\\';
            out += 'x';
            out += hex[u >> 4];
            out += hex[u & 15];
        } else {
            out += c;
        }
    }
    return out;
}

// unescape_text - decode "\xHH" and "\HH"; other backslashes stay.
std::string unescape_text(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        if (text[i] == '\\') {
            std::string_view rest = text.substr(i + 1);
            if (rest.size() >= 3 && (rest[0] == 'x' || rest[0] == 'X') && ascii_is_xdigit(rest[1]) &&
                ascii_is_xdigit(rest[2])) {
                out += static_cast<char>(hex_digit_value(rest[1]) * 16 + hex_digit_value(rest[2]));
                i += 4;
                continue;
            }
            if (rest.size() >= 2 && ascii_is_xdigit(rest[0]) && ascii_is_xdigit(rest[1])) {
                out += static_cast<char>(hex_digit_value(rest[0]) * 16 + hex_digit_value(rest[1]));
                i += 3;
                continue;
            }
        }
        out += text[i++];
    }
    return out;
}

// sanitize_file_name - bytes that could leave a directory or confuse a shell become '_'.
char *sanitize_file_name(char *name)
{
    for (char *p = name; *p; ++p)
        if (ascii_is_cntrl(*p) || *p == '\\' || *p == '/' || *p == ':')
            *p = '_';
    return name;
}
std::string &sanitize_file_name(std::string &name)
{
    for (char &c : name)
        if (ascii_is_cntrl(c) || c == '\\' || c == '/' || c == ':')
            c = '_';
    return name;
}

// replace_all_nocase - replace every folded occurrence, never rescanning inserted text.
std::string replace_all_nocase(std::string_view text, std::string_view pattern,
                               std::string_view replacement)
{
    if (pattern.empty())
        return std::string(text);
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        if (text.size() - i >= pattern.size() &&
            strn_case_compare(text.substr(i, pattern.size()), pattern, pattern.size()) == 0) {
            out += replacement;
            i += pattern.size();
        } else {
            out += text[i++];
        }
    }
    return out;
}

// blank_separated_words - each run of non-blank characters, in order.
std::vector<std::string_view> blank_separated_words(std::string_view text)
{
    std::vector<std::string_view> words;
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && ascii_is_space(text[i]))
            ++i;
        std::size_t start = i;
        while (i < text.size() && !ascii_is_space(text[i]))
            ++i;
        if (i > start)
            words.push_back(text.substr(start, i - start));
    }
    return words;
}

// split_words - exactly words.size() white-space separated words and the rest.
std::optional<std::string_view> split_words(std::span<std::string_view> words, std::string_view line,
                                            std::string_view what)
{
    std::size_t i = 0;
    for (std::size_t w = 0; w < words.size(); ++w) {
        while (i < line.size() && ascii_is_space(line[i]))
            ++i;
        if (i >= line.size()) {
            log_msg(1, "%.*s: cannot parse args", static_cast<int>(what.size()), what.data());
            return std::nullopt;
        }
        std::size_t start = i;
        while (i < line.size() && !ascii_is_space(line[i]))
            ++i;
        words[w] = line.substr(start, i - start);
    }
    if (i < line.size())
        ++i; // the white space after the last word is used up
    return line.substr(i);
}
