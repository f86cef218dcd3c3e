// file_events - the session's side of the rules of received files: what
// the rules are told about the remote, and where their results go.
#include "binkp/transfer/file_events.h"

#include "tools/log.h"

// exec_facts_of - the values of the record that a command may name.
exec_facts exec_facts_of(const session_state &s)
{
    exec_facts f;
    f.akas = s.usable_remote_akas();
    f.host = s.host ? std::string_view(*s.host) : std::string_view();
    f.ip = s.ip ? std::string_view(*s.ip) : std::string_view();
    f.sysop = s.sysop;
    f.listed = s.listed != 0;
    f.secure = s.security == security_secure;
    return f;
}

// check_exec_rules - the pass of one file with the session's lists.
outbound_entry *check_exec_rules(outbound_entry *queue, std::string_view path, int run_srif_now,
                                 session_state &s, config_record *config)
{
    return check_exec_rules(queue, path, run_srif_now, exec_facts_of(s), s.delayed_events,
                            s.rcvd_list, config);
}

// expand_exec_command - the expansion for the session's remote.
exec_expansion expand_exec_command(std::string_view command, std::string_view path,
                                   const session_state &s)
{
    return expand_exec_command(command, path, exec_facts_of(s));
}

// process_received_list - the SRIF exchanges that waited for the end of the batch.
outbound_entry *process_received_list(session_state &s, outbound_entry *queue,
                                      config_record *config)
{
    log_msg(6, "processing rcvd list");
    for (const rcvd_entry &e : s.rcvd_list)
        queue = check_exec_rules(queue, e.path, srif_held, s, config);
    return queue;
}
