// exec_rules - the `flag` and `exec` rules applied to a received file.
//
// Offers the flag pass (`check_event_flags`), the exec pass
// (`check_exec_rules`, SRIF exchanges included), the expansion and run of
// one command (`run_exec_command`) and the checks that keep values chosen
// by the remote from changing what a command does.  A refused command is
// logged ("Security problem. Execution aborted...") and nothing runs;
// command exit statuses are logged by run_command and otherwise ignored.
#pragma once

#include <list>
#include <optional>
#include <string>
#include <string_view>

#include "binkp/session_state.h"
#include "events/delayed_events.h"

struct flag_exec_rule;
struct config_record;

// run-SRIF-now argument of check_exec_rules.
constexpr int srif_deferred = 0;  // SRIF rules wait for the batch end (rcvd_list)
constexpr int srif_now = 1;       // run every rule, SRIF exchanges at once
constexpr int srif_held = 2;      // the batch-end pass: only the SRIF rules, which waited


// exec_value_is_safe - the text is non-empty, does not start with '-' and
// holds only letters, digits and ".-_:/@".
bool exec_value_is_safe(std::string_view text);

// check_event_flags - apply the flag rules matching path (immediate now,
// others into events) and log the exec rules that match; 1 when an exec
// rule matched.
int check_event_flags(delayed_event *&events, std::string_view path,
                      const std::list<flag_exec_rule> &rules);

// check_exec_rules - run the exec rules matching path; run_srif_now is
// srif_deferred, srif_now or srif_held; the queue, extended by SRIF responses.
outbound_entry *check_exec_rules(outbound_entry *queue, std::string_view path, int run_srif_now,
                                 session_state &session, config_record *config);

// exec_expansion - a command with its placeholders replaced.
struct exec_expansion {
    std::string command;  // the expanded text
    bool refused = false; // a placeholder's value failed the safety check
};

// expand_exec_command - replace the placeholders of command for path and
// the session's remote; logs the refused file name.
exec_expansion expand_exec_command(std::string_view command, std::string_view path,
                                   const session_state &session);

// run_exec_command - expand command; run it now (immediate) or add it to
// events; the event list.  A refused expansion runs nothing.
delayed_event *run_exec_command(delayed_event *events, std::string_view command,
                                std::string_view path, const session_state &session,
                                int immediate);
