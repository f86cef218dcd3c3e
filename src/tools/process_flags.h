// process_flags - the two process-wide values a session reads from the
// process model: the stop request and the server manager's session count.
//
// `exit_flag` is set by the single-task program's stop-signal handler
// (never in the forking program); a session that sees it ends at its next
// failed operation without a log line.  `n_servers` is the number of
// answering sessions the server manager counts as running, the session
// itself included; it stays 0 for an `-i` session.
#pragma once

#include <csignal>

extern volatile std::sig_atomic_t exit_flag;
extern int n_servers;
