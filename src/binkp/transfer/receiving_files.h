// receiving_files - the receiving half of a session: the M_FILE handler,
// the move of a complete file into the inbound and the end of a receive
// that was interrupted.
//
// Offers the entry points the data blocks, the session loop and the
// command table call.  They report failure by returning 0; the caller
// then ends the session.
#pragma once

#include <string_view>

#include "binkp/session_state.h"

// handle_msg_file - the remote's M_FILE offer; 0 ends the session.
int handle_msg_file(session_state &session, std::string_view args, config_record *config);

// finish_received_file - move a complete file (recv_file or nd_pending) into the inbound; 1 or 0.
int finish_received_file(transfer_record &file, session_state &session, config_record *config);

// complete_received_file - the declared size of recv_file has arrived:
// close it, then confirm it (M_GOT) and move it, or keep it for the rename
// that ND mode defers; 0 ends the session (M_ERR queued).
int complete_received_file(session_state &session, config_record *config);

// finish_pending_rename - move nd_pending into the inbound when it holds a
// file; 0 ends the session (M_ERR queued, failed try recorded).
int finish_pending_rename(session_state &session, config_record *config);

// deliver_whole_pairs - move into the inbound, with the rules of a received
// file, the whole partial files of this session's addresses and security
// that the remote has not offered in it; once a session, at the end of
// its first batch.
void deliver_whole_pairs(session_state &session, config_record *config);

// close_partial_receive - end the receive of recv_file as interrupted; returns 0.
int close_partial_receive(session_state &session, config_record *config);

// queue_receive_error - M_ERR with a text that names the received file.
void queue_receive_error(session_state &session, std::string_view what);
