// receive_rules - the rules a received file meets: the skip rule of an
// offer and the check of a packet's header against the remote's addresses.
//
// Offers the two lookups the receiving half makes.  A failed header check
// is logged and renames the packet to the bad-packet extension; nothing
// here refuses the session.
#pragma once

#include <string>
#include <string_view>

#include "binkp/session_state.h"

struct skip_rule;

// find_skip_rule - the skip rule that applies to the offer in recv_file, or null.
const skip_rule *find_skip_rule(const session_state &session, const config_record *config);

// check_pkt_header - 1 passed or not checked, 0 failed (final_path then has the bad extension).
int check_pkt_header(session_state &session, std::string_view netname, std::string_view dt_path,
                     std::string &final_path, config_record *config);
