// poll_request - the polls asked for on the command line (-P address).
//
// The address is read over the configuration's domains and completed from
// the own addresses; a node the table does not know is added so that the
// client manager calls it.  An address that cannot be read is logged and
// the program goes on.
#include <string>

#include "config/config_record.h"
#include "ftn/node_table.h"
#include "outbound/poll_file.h"
#include "tools/log.h"

// request_poll - a poll of flavour 'd' for an address given on the command line.
int request_poll(std::string_view address_text, config_record *config)
{
    std::string text(address_text);
    fido_address a;
    if (!parse_fido_address(text, a, &config->domains)) {
        log_msg(1, "`%s' cannot be parsed as a Fido-style address", text.c_str());
        return 0;
    }
    if (!complete_fido_address(a, config->akas, &config->domains)) {
        log_msg(1, "%s", std::string(no_own_address_message).c_str());
        return 0;
    }
    log_msg(4, "creating a poll for %s (`%c' flavour)", fido_address_text(a).c_str(), 'd');
    node_table_lock();
    if (node_table_get_unlocked(a, config) == nullptr) {
        node_settings s;
        s.hosts = "*";
        node_table_add_unlocked(a, s, config);
    }
    node_table_unlock();
    return create_poll_file(a, 'd', config);
}
