// exec_rules - the `flag` and `exec` rules applied to a received file.
//
// Offers the flag pass (`check_event_flags`), the exec pass
// (`check_exec_rules`, SRIF exchanges included), the expansion and run of
// one command (`run_exec_command`) and the checks that keep values chosen
// by the remote from changing what a command does.  The rules see the
// session only through `exec_facts`: the few values a command may name.
// A refused command is logged ("Security problem. Execution aborted...")
// and nothing runs; command exit statuses are logged by run_command and
// otherwise ignored.
#pragma once

#include <list>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "events/delayed_events.h"
#include "events/received_list.h"
#include "ftn/fido_address.h"

struct flag_exec_rule;
struct config_record;
struct outbound_entry;

// exec_facts - what the rules know of the session whose file they act on.
struct exec_facts {
    std::span<const fido_address> akas;  // the remote's usable addresses, the first one first
    std::string_view host;               // its host name; empty when unknown
    std::string_view ip;                 // its address text; empty when unknown
    std::string_view sysop;              // its sysop's name (for SRIF)
    bool listed = false;                 // one of its addresses has a node record
    bool secure = false;                 // its password was checked
};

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

// check_exec_rules - run the exec rules matching path for the remote; run_srif_now is
// srif_deferred (SRIF rules wait in held), srif_now or srif_held; commands held for
// the session end go to events; the queue, extended by SRIF responses.
outbound_entry *check_exec_rules(outbound_entry *queue, std::string_view path, int run_srif_now,
                                 const exec_facts &remote, delayed_event *&events,
                                 rcvd_list &held, config_record *config);

// exec_expansion - a command with its placeholders replaced.
struct exec_expansion {
    std::string command;  // the expanded text
    bool refused = false; // a placeholder's value failed the safety check
};

// expand_exec_command - replace the placeholders of command for path and
// the remote; logs the refused file name.
exec_expansion expand_exec_command(std::string_view command, std::string_view path,
                                   const exec_facts &remote);

// run_exec_command - expand command; run it now (immediate) or add it to
// events; the event list.  A refused expansion runs nothing.
delayed_event *run_exec_command(delayed_event *events, std::string_view command,
                                std::string_view path, const exec_facts &remote, int immediate);
