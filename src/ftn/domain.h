// domain - FTN domains: one entry per `domain` line, lookup by name and by
// zone, and the alias chains between them.
//
// Offers: `domain_entry`, the ordered `domain_list` that the configuration
// record owns, `find_domain`, `domain_for_zone`, `domain_base_entry` (an
// alias followed to the entry that really has an outbound), the load-time
// alias check, and the `domain` keyword's line parser.  Lookups never log,
// except `domain_for_zone` when it has to guess.  Line errors come back as
// message texts so that the keyword handler reports them through the
// configuration's error report.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ftn/fido_address.h"

struct domain_entry {
    std::string name;                       // as written, at most fido_domain_max characters
    std::string path;                       // directory holding the outbound ("." when none); "" = root
    std::string dir;                        // outbound directory of the default zone
    int32_t defzone = 0;                    // above 0; 0 for an alias
    std::optional<std::string> root_domain; // DNS root of "*" host entries
    const domain_entry *alias_for = nullptr; // for an alias line: the entry it names

    bool is_alias() const { return alias_for != nullptr; }
};

// The domains in the order of their lines.  Entries are heap records so
// that alias links and pointers handed out stay valid as the list grows.
struct domain_list {
    std::vector<std::unique_ptr<domain_entry>> entries;

    bool empty() const { return entries.empty(); }
    const domain_entry *first() const { return entries.empty() ? nullptr : entries.front().get(); }
};

// find_domain - first entry whose name equals name without regard to ASCII case, aliases included.
const domain_entry *find_domain(std::string_view name, const domain_list *domains);

// domain_base_entry - follow alias links to the first entry that is not an alias;
// null for null or when the chain loops.
const domain_entry *domain_base_entry(const domain_entry *entry);

// domain_aliases_check - 1 when every alias chain ends at a real domain; else 0 with a message.
int domain_aliases_check(const domain_list &domains, std::string &message);

// domain_for_zone - a domain name for the zone: a real domain with that default zone, else the
// domain of the first own address in that zone, else a guess that is logged at level 1.
std::string domain_for_zone(int32_t zone, std::span<const fido_address> akas,
                            const domain_list *domains);

// domain_line_parse - the `domain` keyword over its arguments; on success appends the new
// entry to domains and returns 1, else returns 0 with the error message to report.
int domain_line_parse(std::span<const std::string_view> args, domain_list &domains,
                      std::string &message);

// domain_outbound_root - the entry's outbound directory text "path/dir" (path "" gives "/dir").
std::string domain_outbound_root(const domain_entry &entry);
