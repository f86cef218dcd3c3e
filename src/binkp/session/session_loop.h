// session_loop - one whole binkp session on two connected handles:
// naming the peer, the banner, the select loop over the frame layer,
// batches, and the session end with its records, "done" line, kill list,
// try/poll/hold records, release and delayed events.
//
// Offers `run_session` (used by calls, the server manager and `-i`), the
// M_EOB handler of the command table and the closing lines.  The handles
// are not closed here.
#pragma once

#include <string_view>

#include "binkp/session_state.h"

// run_session - one session; node set on the calling side; texts may be
// null.  0 when it ended well (the "done" line says "OK"), 1 otherwise.
int run_session(int in_handle, int out_handle, node_record *node,
                 const fido_address *protected_aka, const char *host, const char *port,
                 const char *peer_address, config_record *config);

// handle_msg_eob - the remote's end of batch.
int handle_msg_eob(session_state &session, std::string_view args, config_record *config);

// log_session_end - the session records and the "done" line; status 0 success, 1 failure.
void log_session_end(int status, session_state &session, config_record *config);

// session_drain - read and discard what the remote still sends, until it would block.
void session_drain(session_state &session);

// session_flush - write out every queued frame; gives up (io_error) when the
// remote reads nothing for `timeout` seconds.
void session_flush(session_state &session, config_record *config);

// session_succeeded - both M_EOBs and nothing left in transit.
bool session_succeeded(const session_state &session);
