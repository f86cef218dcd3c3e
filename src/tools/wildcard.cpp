// wildcard - mask matching and the FTN file-name classes.
//
// Every mask of the configuration (file masks, address masks, nolog masks)
// goes through here with case folding on.  Folding touches ASCII letters
// only and never applies inside a set, so "[a-c]" means exactly those bytes.
#include "tools/wildcard.h"

#include <cstddef>

#include "tools/text.h"

namespace {

constexpr std::size_t npos = std::string_view::npos;

// fold - the comparison form of a byte.
unsigned char fold(char c, bool nocase)
{
    return static_cast<unsigned char>(nocase ? ascii_upper(c) : c);
}

// set_end - index of the ']' closing the set opened at mask[open], or npos.
std::size_t set_end(std::string_view mask, std::size_t open)
{
    std::size_t j = open + 1;
    if (j < mask.size() && mask[j] == '!')
        ++j;
    if (j >= mask.size())
        return npos;
    j += mask[j] == '\\' ? 2 : 1; // the first member may itself be ']'
    while (j < mask.size()) {
        if (mask[j] == '\\') {
            j += 2;
            continue;
        }
        if (mask[j] == ']')
            return j;
        ++j;
    }
    return npos;
}

// set_matches - whether byte c is in the set mask[first, end).
bool set_matches(std::string_view mask, std::size_t first, std::size_t end, unsigned char c)
{
    std::size_t k = first;
    while (k < end) {
        if (mask[k] == '\\' && k + 1 < end)
            ++k;
        unsigned char lo = static_cast<unsigned char>(mask[k++]);
        if (k + 1 < end && mask[k] == '-') {
            ++k;
            if (mask[k] == '\\' && k + 1 < end)
                ++k;
            unsigned char hi = static_cast<unsigned char>(mask[k++]);
            if (lo <= c && c <= hi)
                return true;
        } else if (c == lo) {
            return true;
        }
    }
    return false;
}

// token - one element of the mask: what it matches and where the next one starts.
struct token {
    enum kind_t { star, one, set, exact, folded, end_of_text } kind;
    std::size_t next;  // mask index of the following token
    std::size_t first; // set: first member; exact/folded: index of the character
    bool negated;      // set: "[!"
};

// token_at - the token that starts at mask[m]; m < mask.size().
token token_at(std::string_view mask, std::size_t m)
{
    char mc = mask[m];
    if (mc == '*')
        return {token::star, m + 1, 0, false};
    if (mc == '?')
        return {token::one, m + 1, 0, false};
    if (mc == '[') {
        std::size_t end = set_end(mask, m);
        if (end != npos) {
            std::size_t first = m + 1;
            bool negated = mask[first] == '!';
            return {token::set, end + 1, negated ? first + 1 : first, negated};
        }
        // no closing bracket: an ordinary character
    } else if (mc == '\\') {
        if (m + 1 >= mask.size())
            return {token::end_of_text, m + 1, 0, false};
        return {token::exact, m + 2, m + 1, false};
    }
    return {token::folded, m + 1, m, false};
}

// token_matches - whether a single-character token takes text byte c.
bool token_matches(std::string_view mask, const token &tk, char c, bool nocase)
{
    switch (tk.kind) {
    case token::one:
        return true;
    case token::set:
        return set_matches(mask, tk.first, tk.next - 1, static_cast<unsigned char>(c)) !=
               tk.negated;
    case token::exact:
        return c == mask[tk.first];
    case token::folded:
        return fold(c, nocase) == fold(mask[tk.first], nocase);
    default:
        return false;
    }
}

// match_whole - whether the whole text matches the whole mask.
//
// Masks come from the configuration but texts come from remotes, so a mask
// with many '*' must not let a chosen name cost exponential time.  Every
// token other than '*' takes exactly one character (a trailing '\' takes
// none and only fits the end of the text, like the end of the mask), so
// when a later '*' is reached every earlier one may keep the shortest run
// it has: only the last '*' seen is ever widened.  That bounds the work by
// mask length times text length.
bool match_whole(std::string_view mask, std::string_view text, bool nocase)
{
    std::size_t m = 0, t = 0;
    std::size_t star_next = npos; // mask index after the last '*' seen
    std::size_t star_text = 0;    // text index that '*' run currently ends at
    for (;;) {
        if (m < mask.size()) {
            token tk = token_at(mask, m);
            if (tk.kind == token::star) {
                star_next = tk.next;
                star_text = t;
                m = tk.next;
                continue;
            }
            if (tk.kind == token::end_of_text) {
                if (t >= text.size())
                    return true;
            } else if (t < text.size() && token_matches(mask, tk, text[t], nocase)) {
                m = tk.next;
                ++t;
                continue;
            }
        } else if (t >= text.size()) {
            return true;
        }
        // Mismatch: widen the last '*' by one character and retry behind it.
        if (star_next == npos || star_text >= text.size())
            return false;
        m = star_next;
        t = ++star_text;
    }
}

} // namespace

// wildcard_match - 1 when the whole text matches mask.
int wildcard_match(std::string_view mask, std::string_view text, bool nocase)
{
    return match_whole(mask, text, nocase) ? 1 : 0;
}

// is_packet_name - a netmail or echomail packet.
int is_packet_name(std::string_view name) { return wildcard_match("*.pkt", name, true); }

// is_request_name - a file request.
int is_request_name(std::string_view name) { return wildcard_match("*.req", name, true); }

// is_tic_name - a file-echo ticket.
int is_tic_name(std::string_view name) { return wildcard_match("*.?ic", name, true); }

// is_arcmail_name - a bundle named for its day of the week.
int is_arcmail_name(std::string_view name)
{
    static constexpr std::string_view masks[] = {"*.su?", "*.mo?", "*.tu?", "*.we?",
                                                 "*.th?", "*.fr?", "*.sa?"};
    for (std::string_view mask : masks)
        if (wildcard_match(mask, name, true))
            return 1;
    return 0;
}
