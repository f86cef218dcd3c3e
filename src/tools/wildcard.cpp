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

// match_from - whether text matches mask from the given positions on.
bool match_from(std::string_view mask, std::size_t m, std::string_view text, std::size_t t, bool nocase)
{
    while (m < mask.size()) {
        char mc = mask[m];
        if (mc == '?') {
            if (t >= text.size())
                return false;
            ++m;
            ++t;
            continue;
        }
        if (mc == '*') {
            ++m;
            if (m >= mask.size())
                return true;
            char next = mask[m];
            if (next != '\\' && next != '?' && next != '*' && next != '[') {
                while (t < text.size() && fold(text[t], nocase) != fold(next, nocase))
                    ++t;
                if (t >= text.size())
                    return false;
            }
            for (; t <= text.size(); ++t)
                if (match_from(mask, m, text, t, nocase))
                    return true;
            return false;
        }
        if (mc == '[') {
            std::size_t end = set_end(mask, m);
            if (end != npos) {
                if (t >= text.size())
                    return false;
                std::size_t first = m + 1;
                bool negated = mask[first] == '!';
                if (negated)
                    ++first;
                bool in = set_matches(mask, first, end, static_cast<unsigned char>(text[t]));
                if (in == negated)
                    return false;
                m = end + 1;
                ++t;
                continue;
            }
            // no closing bracket: an ordinary character
        } else if (mc == '\\') {
            if (m + 1 >= mask.size())
                return t >= text.size();
            if (t >= text.size() || text[t] != mask[m + 1])
                return false;
            m += 2;
            ++t;
            continue;
        }
        if (t >= text.size() || fold(text[t], nocase) != fold(mc, nocase))
            return false;
        ++m;
        ++t;
    }
    return t >= text.size();
}

} // namespace

// wildcard_match - 1 when the whole text matches mask.
int wildcard_match(std::string_view mask, std::string_view text, bool nocase)
{
    return match_from(mask, 0, text, 0, nocase) ? 1 : 0;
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
