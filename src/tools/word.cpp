// word - the word extractor: quotes, escapes, comments and %ENV%.
//
// The n-th word is found by reading every word before it by the same rules,
// so the quoting state of one word carries into the next exactly as the
// line is written.  Environment values are inserted verbatim: they are
// never read again for escapes, quotes or separators.
#include "tools/word.h"

#include <cstdlib>
#include <cstring>

#include "tools/text.h"

namespace {

// Longest environment name read after a '%'.
constexpr std::size_t env_name_max = 257;

struct word_reader {
    std::string_view line;
    int flags;
    std::string_view separators;
    std::string_view skip;
    std::size_t pos = 0;
    bool quoted = false;

    bool at_end() const { return pos >= line.size(); }
    char peek() const { return line[pos]; }
    static bool in(std::string_view set, char c) { return set.find(c) != std::string_view::npos; }

    // read_escape - one escape after a consumed '\'; false when the text ended.
    bool read_escape(std::string &word)
    {
        if (at_end())
            return false;
        char d = line[pos];
        if (ascii_is_digit(d)) {
            unsigned value = 0;
            while (!at_end() && ascii_is_digit(peek()))
                value = value * 8 + static_cast<unsigned>(line[pos++] - '0');
            word += static_cast<char>(value & 0xFF);
            return true;
        }
        ++pos;
        switch (d) {
        case 'x':
        case 'X': {
            unsigned value = 0;
            while (!at_end() && ascii_is_xdigit(peek())) {
                char h = line[pos++];
                value = value * 16 + static_cast<unsigned>(hex_digit_value(h));
            }
            word += static_cast<char>(value & 0xFF);
            return true;
        }
        case 'a': word += '\a'; return true;
        case 'b': word += '\b'; return true;
        case 'f': word += '\f'; return true;
        case 'n': word += '\n'; return true;
        case 'r': word += '\r'; return true;
        case 't': word += '\t'; return true;
        case 'E': word += '\x1b'; return true;
        default: word += d; return true;
        }
    }

    // read_env - one reference after a consumed '%'.
    void read_env(std::string &word)
    {
        if (!at_end() && peek() == '%') {
            ++pos;
            word += '%';
            return;
        }
        std::string name;
        while (!at_end() && name.size() < env_name_max && peek() != '%' && !ascii_is_space(peek()))
            name += ascii_upper(line[pos++]);
        if (!at_end() && peek() == '%')
            ++pos;
        if (const char *value = std::getenv(name.c_str()))
            word += value;
    }

    // read_word - one word from pos; returns it, pos at the character that ended it.
    std::string read_word()
    {
        std::string word;
        while (!at_end()) {
            char c = peek();
            if (!(flags & word_no_escapes) && c == '\\') {
                ++pos;
                if (!read_escape(word))
                    break;
                continue;
            }
            if (c == '\n' || c == '\r')
                break;
            if (c == '"') {
                quoted = !quoted;
                ++pos;
                continue;
            }
            if (!quoted && in(separators, c))
                break;
            if ((flags & word_expand_env) && c == '%') {
                ++pos;
                read_env(word);
                continue;
            }
            word += c;
            ++pos;
        }
        return word;
    }
};

} // namespace

// extract_word - the n-th word of line, or nullopt.
std::optional<std::string> extract_word(std::string_view line, int n, int flags,
                                        std::string_view separators, std::string_view skip)
{
    // A zero byte ends the text, as it would for a C text.
    if (std::size_t nul = line.find('\0'); nul != std::string_view::npos)
        line = line.substr(0, nul);
    word_reader reader{line, flags, separators, skip};
    for (int k = 1;; ++k) {
        while (!reader.at_end() && word_reader::in(skip, reader.peek()))
            ++reader.pos;
        if (reader.at_end())
            return std::nullopt;
        if ((flags & word_comments) && reader.peek() == '#')
            return std::nullopt;
        std::string word = reader.read_word();
        if (k >= n) {
            if (std::size_t nul = word.find('\0'); nul != std::string::npos)
                word.resize(nul);
            return word;
        }
        if (reader.at_end())
            return std::nullopt;
        if (word_reader::in(separators, reader.peek()))
            ++reader.pos;
    }
}

// extract_word - C-text form; null gives nullopt.
std::optional<std::string> extract_word(const char *line, int n, int flags,
                                        std::string_view separators, std::string_view skip)
{
    if (line == nullptr)
        return std::nullopt;
    return extract_word(std::string_view(line), n, flags, separators, skip);
}
