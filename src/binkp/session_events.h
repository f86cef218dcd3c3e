// session_events - the exec rules of received files and the events held
// back until the session has ended.
//
// Offers the two calls the session core makes; command failures are
// logged by the event code itself.
#pragma once

#include <string_view>

#include "binkp/session_state.h"

// check_exec_rules - run the exec rules for a received file's final path;
// the queue, extended by SRIF responses.
outbound_entry *check_exec_rules(outbound_entry *queue, std::string_view path, int run_srif_now,
                                 session_state &session, config_record *config);

// run_delayed_events - create the flags and run the commands of the list, then free it.
void run_delayed_events(delayed_event *events);
