// transfer_pending - stand-ins for the session services that are not built
// yet: session records and exec events.
//
// Each stand-in keeps a session well-formed: no record is written, no
// exec rule runs and no event is collected.  The modules that implement
// these services replace this file; each function here goes away with the
// header its module owns.
#include <string>

#include "binkp/session_events.h"
#include "binkp/session_records.h"

// write_session_logs - session records are not written yet.
void write_session_logs(int status, session_state &session, config_record *config) {}

// check_exec_rules - no exec rules run yet.
outbound_entry *check_exec_rules(outbound_entry *queue, std::string_view path, int run_srif_now,
                                 session_state &session, config_record *config)
{
    return queue;
}

// run_delayed_events - no events are collected yet.
void run_delayed_events(delayed_event *events) {}
