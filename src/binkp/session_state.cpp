// session_state - the record's own services: the session's address class
// and the try record of a failed call.
#include "binkp/session_state.h"

#include "config/config_record.h"
#include "ftn/node_table.h"
#include "outbound/try_file.h"

// session_class - listed 1 / unlisted 2, plus secure 4 / unsecure 8.
int session_class(const session_state &s)
{
    return (s.listed ? address_class_listed : address_class_unlisted) |
           (s.security == security_secure ? address_class_secure : address_class_unsecure);
}

// record_call_failure - a failed try on the called node's address (calling side only).
void record_call_failure(session_state &s, std::string_view text, int failure_class,
                         config_record *config)
{
    if (s.calling())
        try_record_failure(s.node->addr, text, failure_class, config);
}
