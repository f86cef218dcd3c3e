// ftn_keywords - the `address` and `domain` keywords and the address helpers
// that every configuration keyword uses.
//
// The handlers fill config_work, the record being read.  Every failure goes
// through config_error, so it is reported with its file and line and ends
// the load; in a reload the running configuration then stays in force.
#include "ftn/ftn_keywords.h"

#include <string>
#include <string_view>
#include <vector>

#include "config/config_record.h"
#include "config/keyword_table.h"
#include "ftn/domain.h"
#include "ftn/fido_address.h"
#include "tools/log.h"

// config_parse_address - parse a configuration word over the domains read so far.
int config_parse_address(std::string_view text, fido_address &out)
{
    if (!parse_fido_address(text, out, &config_work.domains)) {
        std::string word(text);
        return config_error("%s: the address cannot be parsed", word.c_str());
    }
    return 1;
}

// config_complete_address - complete over the own addresses read so far.
int config_complete_address(fido_address &a)
{
    if (!complete_fido_address(a, config_work.akas, &config_work.domains))
        return config_error("%s", std::string(no_own_address_message).c_str());
    return 1;
}

// kw_address - declare the own addresses, main address first.
int kw_address(const keyword_row *row, int argc, char **argv)
{
    if (argc < 1)
        return config_syntax_error(row);
    for (int i = 0; i < argc; ++i) {
        const char *word = argv[i];
        fido_address a;
        if (!config_parse_address(word, a))
            return 0;
        if (a.zone == -1 || a.net == -1 || a.node == -1)
            return config_error("%s: must be at least a 4D address", word);
        if (a.domain[0] == '\0') {
            if (config_work.domains.empty())
                return config_error("at least one domain must be defined first");
            a.set_domain(domain_for_zone(a.zone, config_work.akas, &config_work.domains));
        }
        bool duplicate = false;
        for (const fido_address &known : config_work.akas)
            if (compare_fido_address(known, a) == 0)
                duplicate = true;
        if (duplicate) {
            log_msg(2, "Duplicate address %s in config ignored", word);
            continue;
        }
        config_work.akas.push_back(a);
    }
    return 1;
}

// kw_domain - one domain, or an alias of a domain defined before.
int kw_domain(const keyword_row *row, int argc, char **argv)
{
    std::vector<std::string_view> args;
    for (int i = 0; i < argc; ++i)
        args.emplace_back(argv[i]);
    std::string message;
    if (!domain_line_parse(args, config_work.domains, message))
        return config_error("%s", message.c_str());
    return 1;
}
