// session_records - the binary session records (binlog, fdinhist,
// fdouthist) written when a session ends.
//
// A file that cannot be written is logged; the session end goes on.
#pragma once

#include "binkp/session_state.h"

// write_session_logs - append the records of the session; status 0 success, 1 failure.
void write_session_logs(int status, session_state &session, config_record *config);
