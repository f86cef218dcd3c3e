// session_setup - the start and the end of a session record's life.
//
// Offers the initialisation of a fresh record on a session's handles
// (they are made non-blocking, and a TCP socket sends without delay) and
// the release of everything the record owns, its busy flags included.
// The delayed events survive the release; run_session runs them after it.
#pragma once

#include "binkp/session_state.h"

// init_session_state - fill a fresh record for a session on the handles; returns 1.
int init_session_state(session_state &session, int in_handle, int out_handle, node_record *node,
                       const fido_address *protected_aka, config_record *config);

// deinit_session_state - release everything the session owns, its busy
// flags included; status 0 success, 1 failure (for the after_session hook).
void deinit_session_state(session_state &session, config_record *config, int status);
