// fido_address - FTN addresses: the record, its text grammar, printing,
// completion from the own addresses, the total order and the DNS name.
//
// Offers: the `fido_address` value type and the parse/print/compare helpers
// every subsystem uses for its own addresses, node entries, queue entries,
// busy flags and session address lists.  Parsing never logs: it returns 0
// and the output must then not be used.  Completion reports a missing own
// address by returning 0 so that the configuration reader can fail the load
// through its error report instead of ending the process.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

struct domain_list;
struct config_record;

// Longest domain name an address or a domain line keeps.
constexpr std::size_t fido_domain_max = 32;
// Longest printed address: four 11-character numbers, separators, a domain.
constexpr std::size_t fido_address_text_max = 80;

struct fido_address {
    char domain[fido_domain_max + 1] = {}; // "" = no domain; always terminated
    int32_t zone = -1;                     // -1 = not given
    int32_t net = -1;
    int32_t node = -1;
    int32_t point = -1;                    // a parsed address always has 0 or more

    // domain_text - the domain as a view.
    std::string_view domain_text() const { return std::string_view(domain); }
    // set_domain - store a domain name, cut to fido_domain_max characters.
    void set_domain(std::string_view name);
};

// empty_fido_address - the parse template: no domain, all four numbers -1.
fido_address empty_fido_address();

// make_fido_address - an address from its parts (tests and callers that build one).
fido_address make_fido_address(int32_t zone, int32_t net, int32_t node, int32_t point,
                               std::string_view domain = {});

// address_token - one token of the address grammar (used by the parser only).
struct address_token_value {
    enum kind_type { end, delimiter, number, name } kind = end;
    char delim = 0;        // for a delimiter: one of ":/.@"
    int32_t value = 0;     // for a number: wrapped into 32 bits, no range check
    std::string text;      // for a name: at most fido_domain_max characters
};
// address_token - read the next token at *cursor; 1 token, 0 end of text, -1 illegal character.
int address_token(address_token_value &token, std::string_view text, std::size_t &cursor);

// parse_fido_address - parse text into out, looking domain names up in domains (may be null); 1 or 0.
int parse_fido_address(const char *text, fido_address &out, const domain_list *domains);
int parse_fido_address(std::string_view text, fido_address &out, const domain_list *domains);

// fido_address_text - the text form; the point shows when not 0, when the node is -1, or when forced.
std::string fido_address_text(const fido_address &a, bool force_point = false);

// complete_fido_address - fill the parts not given from the domains and the own addresses.
// Returns 1, or 0 when there is no own address yet (akas empty); then a is unchanged and the
// caller reports no_own_address_message through its error report.
int complete_fido_address(fido_address &a, std::span<const fido_address> akas,
                          const domain_list *domains);
inline constexpr std::string_view no_own_address_message =
    "you should define your address right after domains";

// compare_fido_address - total order: domain (ASCII case-insensitive), zone, net, node, point.
// Returns -1, 0 or 1; a null address sorts before any address.
int compare_fido_address(const fido_address *a, const fido_address *b);
inline int compare_fido_address(const fido_address &a, const fido_address &b)
{
    return compare_fido_address(&a, &b);
}
inline bool operator==(const fido_address &a, const fido_address &b)
{
    return compare_fido_address(a, b) == 0;
}

// address_list_matches - 0 when any address, printed with its point, matches mask; -1 when none.
int address_list_matches(std::string_view mask, std::span<const fido_address> list);

// fido_dns_name - "[pP.]fN.nN.zZ." followed by the domain's root or default_root, bounded
// to the profile's longest host name (254 characters in narvo, 1024 in narvo-single).
std::string fido_dns_name(const fido_address &a, const domain_list *domains,
                          std::string_view default_root);

// config_parse_address - parse with the domains read so far; reports
// "%s: the address cannot be parsed" through config_error and returns 0 on failure.
int config_parse_address(std::string_view text, fido_address &out);

// config_complete_address - complete_fido_address over the configuration being read
// (config_work); reports the missing own address through config_error and returns 0, so
// the load fails and a reload keeps the running configuration.
int config_complete_address(fido_address &a);
