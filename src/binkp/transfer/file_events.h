// file_events - the flag and exec rules of the files a session receives,
// as this session applies them.
//
// Offers the session's `exec_facts` (all the rules may know of it), the
// exec pass of one received file with the session's own event list and
// received list, the expansion of a command for the session's remote, and
// the pass at the end of a batch over the SRIF rules that waited for it.
#pragma once

#include <string_view>

#include "binkp/session_state.h"
#include "events/exec_rules.h"

// exec_facts_of - the remote's usable addresses, host, address text, sysop and class.
exec_facts exec_facts_of(const session_state &session);

// check_exec_rules - the exec rules of path for the session's remote; held commands
// join its delayed events, deferred SRIF rules its received list; the queue.
outbound_entry *check_exec_rules(outbound_entry *queue, std::string_view path, int run_srif_now,
                                 session_state &session, config_record *config);

// expand_exec_command - command expanded for path and the session's remote.
exec_expansion expand_exec_command(std::string_view command, std::string_view path,
                                   const session_state &session);

// process_received_list - run the exec rules held back for rcvd_list; the new queue.
outbound_entry *process_received_list(session_state &session, outbound_entry *queue,
                                      config_record *config);
