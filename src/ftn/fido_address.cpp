// fido_address - FTN address grammar, printing, completion, order and DNS name.
//
// The parser reads a fixed window of ten tokens and matches the accepted
// forms zone:net/node[.point][@domain], net/node[.point], node[.point],
// /node[.point] and .point against it; it never logs.  Numbers wrap into
// 32 bits as the address texts of other FTN software do, without undefined
// behaviour.  Completion fills missing parts from the main (first) own
// address and reports "no own address yet" to its caller instead of
// stopping the process, so a reload can keep the running configuration.
#include "ftn/fido_address.h"

#include <algorithm>
#include <array>
#include <cstdio>

#include "ftn/domain.h"
#include "tools/build_profile.h"
#include "tools/text.h"
#include "tools/wildcard.h"

namespace {

// Tokens in one parse window; the longest accepted form has nine.
constexpr std::size_t parse_window = 10;

bool name_char(char c) { return ascii_is_alnum(c) || c == '-' || c == '.' || c == '_'; }

bool is_number(const address_token_value &t) { return t.kind == address_token_value::number; }
bool is_delim(const address_token_value &t, char d)
{
    return t.kind == address_token_value::delimiter && t.delim == d;
}

// sign_of - -1, 0 or 1 for an int comparison result.
int sign_of(int v) { return (v > 0) - (v < 0); }

} // namespace

// fido_address::set_domain - store a domain name cut to its limit.
void fido_address::set_domain(std::string_view name)
{
    std::size_t n = std::min(name.size(), fido_domain_max);
    std::copy_n(name.data(), n, domain);
    domain[n] = '\0';
}

// empty_fido_address - the template a parse starts from.
fido_address empty_fido_address() { return fido_address{}; }

// make_fido_address - build an address from its parts.
fido_address make_fido_address(int32_t zone, int32_t net, int32_t node, int32_t point,
                               std::string_view domain)
{
    fido_address a;
    a.zone = zone;
    a.net = net;
    a.node = node;
    a.point = point;
    a.set_domain(domain);
    return a;
}

// address_token - classify and consume the next token of an address text.
int address_token(address_token_value &token, std::string_view text, std::size_t &cursor)
{
    token = address_token_value{};
    if (cursor >= text.size() || text[cursor] == '\0') {
        token.kind = address_token_value::end;
        return 0;
    }
    char c = text[cursor];
    if (c == ':' || c == '/' || c == '.' || c == '@') {
        token.kind = address_token_value::delimiter;
        token.delim = c;
        ++cursor;
        return 1;
    }
    if (ascii_is_digit(c)) {
        uint32_t v = 0; // unsigned so that overlong numbers wrap instead of overflowing
        while (cursor < text.size() && ascii_is_digit(text[cursor]))
            v = v * 10u + static_cast<uint32_t>(text[cursor++] - '0');
        token.kind = address_token_value::number;
        token.value = static_cast<int32_t>(v);
        return 1;
    }
    if (ascii_is_alpha(c)) {
        std::size_t start = cursor;
        while (cursor < text.size() && cursor - start < fido_domain_max && name_char(text[cursor]))
            ++cursor;
        token.kind = address_token_value::name;
        token.text.assign(text.substr(start, cursor - start));
        return 1;
    }
    return -1;
}

// parse_fido_address - parse a C text (null gives 0 and the empty template).
int parse_fido_address(const char *text, fido_address &out, const domain_list *domains)
{
    if (text == nullptr) {
        out = empty_fido_address();
        return 0;
    }
    return parse_fido_address(std::string_view(text), out, domains);
}

// parse_fido_address - parse an address text into out; 1 on success, 0 otherwise.
int parse_fido_address(std::string_view text, fido_address &out, const domain_list *domains)
{
    out = empty_fido_address();
    std::array<address_token_value, parse_window> tok;
    std::size_t cursor = 0;
    for (auto &t : tok)
        if (address_token(t, text, cursor) < 0)
            return 0;

    auto at = [&](std::size_t j) -> const address_token_value & {
        static const address_token_value end_token{};
        return j < tok.size() ? tok[j] : end_token;
    };
    std::size_t j = 0;
    if (is_number(at(j)) && is_delim(at(j + 1), ':')) {
        out.zone = at(j).value;
        j += 2;
    }
    if (is_number(at(j)) && is_delim(at(j + 1), '/')) {
        out.net = at(j).value;
        j += 1; // the '/' is taken by the next step
    }
    if (is_delim(at(j), '/'))
        j += 1;
    if (is_number(at(j))) {
        out.node = at(j).value;
        j += 1;
    } else if (!is_delim(at(j), '.')) {
        return 0;
    }
    if (is_delim(at(j), '.')) {
        if (!is_number(at(j + 1)))
            return 0;
        out.point = at(j + 1).value;
        j += 2;
    }
    if (is_delim(at(j), '@')) {
        if (at(j + 1).kind != address_token_value::name)
            return 0;
        const std::string &name = at(j + 1).text;
        const domain_entry *d = find_domain(name, domains);
        if (d == nullptr)
            out.set_domain(name);
        else if (d->is_alias())
            out.set_domain(d->alias_for->name);
        else
            out.set_domain(d->name);
        j += 2;
    }
    if (at(j).kind != address_token_value::end)
        return 0;
    if (out.node == -1 && out.point == -1)
        return 0;
    if (out.domain[0] != '\0') {
        if (out.zone == -1 || out.net == -1 || out.node == -1)
            return 0;
    } else {
        if (out.zone != -1 && (out.net == -1 || out.node == -1))
            return 0;
        if (out.net != -1 && out.node == -1)
            return 0;
    }
    if (out.point == -1)
        out.point = 0;
    return 1;
}

// fido_address_text - print the parts that are given.
std::string fido_address_text(const fido_address &a, bool force_point)
{
    char buf[fido_address_text_max + 1];
    std::string s;
    if (a.zone != -1) {
        std::snprintf(buf, sizeof buf, "%d:", static_cast<int>(a.zone));
        s += buf;
    }
    if (a.net != -1) {
        std::snprintf(buf, sizeof buf, "%d", static_cast<int>(a.net));
        s += buf;
    }
    if (a.node != -1) {
        std::snprintf(buf, sizeof buf, "/%d", static_cast<int>(a.node));
        s += buf;
    }
    if (a.point != 0 || a.node == -1 || force_point) {
        std::snprintf(buf, sizeof buf, ".%d", static_cast<int>(a.point));
        s += buf;
    }
    if (a.domain[0] != '\0') {
        s += '@';
        s += a.domain_text();
    }
    return s;
}

// complete_fido_address - fill zone, net, node and domain from the own addresses.
int complete_fido_address(fido_address &a, std::span<const fido_address> akas,
                          const domain_list *domains)
{
    if (akas.empty())
        return 0;
    const fido_address &main = akas.front();
    if (a.zone == -1) {
        const domain_entry *d = find_domain(a.domain_text(), domains);
        const domain_entry *base = d ? domain_base_entry(d) : nullptr;
        a.zone = base ? base->defzone : main.zone;
    }
    if (a.net == -1)
        a.net = main.net;
    if (a.node == -1)
        a.node = main.node;
    if (a.domain[0] == '\0')
        a.set_domain(domain_for_zone(a.zone, akas, domains));
    return 1;
}

// compare_fido_address - order of two addresses, the sign only.
int compare_fido_address(const fido_address *a, const fido_address *b)
{
    if (a == nullptr || b == nullptr)
        return (a != nullptr) - (b != nullptr);
    int d = sign_of(str_case_compare(a->domain, b->domain));
    if (d != 0)
        return d;
    const int32_t av[] = {a->zone, a->net, a->node, a->point};
    const int32_t bv[] = {b->zone, b->net, b->node, b->point};
    for (std::size_t i = 0; i < 4; ++i)
        if (av[i] != bv[i])
            return av[i] < bv[i] ? -1 : 1;
    return 0;
}

// address_list_matches - 0 on the first address whose forced-point text matches mask.
int address_list_matches(std::string_view mask, std::span<const fido_address> list)
{
    for (const fido_address &a : list)
        if (wildcard_match(mask, fido_address_text(a, true), true))
            return 0;
    return -1;
}

// fido_dns_name - the DNS host name standing for an address.
std::string fido_dns_name(const fido_address &a, const domain_list *domains,
                          std::string_view default_root)
{
    char buf[4 * 16 + 8];
    if (a.point == 0)
        std::snprintf(buf, sizeof buf, "f%d.n%d.z%d.", static_cast<int>(a.node),
                      static_cast<int>(a.net), static_cast<int>(a.zone));
    else
        std::snprintf(buf, sizeof buf, "p%d.f%d.n%d.z%d.", static_cast<int>(a.point),
                      static_cast<int>(a.node), static_cast<int>(a.net), static_cast<int>(a.zone));
    std::string name = buf;
    const domain_entry *d = domain_base_entry(find_domain(a.domain_text(), domains));
    if (d != nullptr && d->root_domain && !d->root_domain->empty())
        name += *d->root_domain;
    else
        name += default_root;
    std::size_t limit = current_profile().dns_name_max;
    if (name.size() > limit)
        name.resize(limit);
    return name;
}
