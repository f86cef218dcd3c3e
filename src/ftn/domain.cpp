// domain - the domain list: lookups by name and zone, alias chains and the
// `domain` line.
//
// An alias entry only names another entry.  Wherever a domain's outbound
// path, default zone or DNS root is needed the alias is followed to the
// first entry that is not an alias; `domain_base_entry` is that one walk
// and refuses a chain that loops, and `domain_aliases_check` lets the
// loader refuse such a list with a clear message.
#include "ftn/domain.h"

#include <cstdio>
#include <limits>

#include "tools/log.h"
#include "tools/text.h"

namespace {

// Longest alias chain followed; a longer one can only be a loop.
constexpr int alias_chain_max = 1024;

bool is_separator(char c) { return c == '/' || c == '\\'; }

// strip_trailing_separators - the text without its trailing '/' and '\'.
std::string_view strip_trailing_separators(std::string_view s)
{
    while (!s.empty() && is_separator(s.back()))
        s.remove_suffix(1);
    return s;
}

// parse_zone_word - decimal digits, optionally followed by white space, value above 0 and
// within int; nullopt otherwise.
std::optional<int32_t> parse_zone_word(std::string_view word)
{
    std::size_t i = 0;
    int64_t v = 0;
    while (i < word.size() && word[i] >= '0' && word[i] <= '9') {
        v = v * 10 + (word[i] - '0');
        if (v > std::numeric_limits<int32_t>::max())
            return std::nullopt;
        ++i;
    }
    if (i == 0)
        return std::nullopt;
    for (; i < word.size(); ++i)
        if (!ascii_is_space(word[i]))
            return std::nullopt;
    if (v <= 0)
        return std::nullopt;
    return static_cast<int32_t>(v);
}

std::string format_message(const char *fmt, std::string_view word)
{
    char buf[512];
    std::snprintf(buf, sizeof buf, fmt, std::string(word).c_str());
    return buf;
}

} // namespace

// find_domain - first entry of that name, any ASCII case, aliases included.
const domain_entry *find_domain(std::string_view name, const domain_list *domains)
{
    if (domains == nullptr)
        return nullptr;
    std::string key(name);
    for (const auto &e : domains->entries)
        if (str_case_compare(e->name.c_str(), key.c_str()) == 0)
            return e.get();
    return nullptr;
}

// domain_base_entry - follow an alias to the entry that has an outbound.
const domain_entry *domain_base_entry(const domain_entry *entry)
{
    for (int steps = 0; entry != nullptr && steps <= alias_chain_max; ++steps) {
        if (!entry->is_alias())
            return entry;
        entry = entry->alias_for;
    }
    return nullptr;
}

// domain_aliases_check - refuse alias chains that never reach a real domain.
int domain_aliases_check(const domain_list &domains, std::string &message)
{
    for (const auto &e : domains.entries) {
        if (e->is_alias() && domain_base_entry(e.get()) == nullptr) {
            message = format_message("%s: alias-for chain does not end at a domain with an outbound",
                                     e->name);
            return 0;
        }
    }
    return 1;
}

// domain_for_zone - choose a domain name for a zone.
std::string domain_for_zone(int32_t zone, std::span<const fido_address> akas,
                            const domain_list *domains)
{
    if (domains != nullptr)
        for (const auto &e : domains->entries)
            if (!e->is_alias() && e->defzone == zone)
                return e->name;
    for (const fido_address &a : akas)
        if (a.zone == zone)
            return std::string(a.domain_text());
    std::string guess;
    if (!akas.empty())
        guess = akas.front().domain_text();
    else if (domains != nullptr && domains->first() != nullptr)
        guess = domains->first()->name;
    log_msg(1, "Cannot find domain for zone %d, assuming '%s'", static_cast<int>(zone),
            guess.c_str());
    return guess;
}

// domain_line_parse - read one `domain` line into a new entry.
int domain_line_parse(std::span<const std::string_view> args, domain_list &domains,
                      std::string &message)
{
    if (args.size() != 3 && args.size() != 4) {
        message = "3 or 4 arguments required";
        return 0;
    }
    // The name is cut before the duplicate test, so two long names that
    // differ only after the cut are caught as the duplicates they become.
    std::string_view name = args[0].substr(0, std::min(args[0].size(), fido_domain_max));
    if (find_domain(name, &domains) != nullptr) {
        message = format_message("%s: duplicate domain", args[0]);
        return 0;
    }
    auto entry = std::make_unique<domain_entry>();
    entry->name.assign(name);

    if (str_case_compare(std::string(args[1]).c_str(), "alias-for") == 0) {
        const domain_entry *target = find_domain(args[2], &domains);
        if (target == nullptr) {
            message = format_message("%s: undefined domain", args[2]);
            return 0;
        }
        if (args.size() != 3) {
            message = "3 argument(s) required";
            return 0;
        }
        entry->alias_for = target;
        domains.entries.push_back(std::move(entry));
        return 1;
    }

    std::optional<int32_t> zone = parse_zone_word(args[2]);
    if (!zone) {
        message = format_message("%s: invalid zone", args[2]);
        return 0;
    }
    std::string_view path = strip_trailing_separators(args[1]);
    std::size_t cut = path.find_last_of("/\\");
    std::string_view dir;
    if (cut == std::string_view::npos) {
        entry->path.assign(1, '.');  // not = ".": GCC 12 warns falsely (-Wrestrict)
        dir = path;
    } else {
        // "/outbound" leaves an empty path: the outbound lies in the root.
        entry->path.assign(strip_trailing_separators(path.substr(0, cut)));
        dir = path.substr(cut + 1);
    }
    if (dir.empty()) {
        message = format_message("%s: incorrect directory", args[1]);
        return 0;
    }
    if (dir.find('.') != std::string_view::npos) {
        message = "there should be no extension for the base outbound name";
        return 0;
    }
    entry->dir.assign(dir);
    entry->defzone = *zone;
    if (args.size() == 4)
        entry->root_domain.emplace(args[3]);
    domains.entries.push_back(std::move(entry));
    return 1;
}

// domain_outbound_root - "path/dir" of a real domain's default-zone outbound.
std::string domain_outbound_root(const domain_entry &entry)
{
    return entry.path + "/" + entry.dir;
}
