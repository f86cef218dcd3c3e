// sending_files - the sending half of a session: offering the next file
// and the remote's answers to our offers.
//
// Offers the entry point of the session loop, the move of a file whose
// data went out into the list awaiting M_GOT, and the M_GET, M_GOT and
// M_SKIP handlers of the command table; a handler's 0 ends the session.
#pragma once

#include <string_view>

#include "binkp/session_state.h"

// start_file_transfer - offer item (or the next line of the open file list
// when item is null); 1 an M_FILE was queued, 0 nothing was offered.
int start_file_transfer(session_state &session, outbound_entry *item, config_record *config);

// serve_resume_request - send the first file that an M_GET asked for while
// another was being sent, from its offset; 1 an M_FILE was queued, 0 none
// waits, -1 it cannot be read again (M_ERR queued: the session ends).
int serve_resume_request(session_state &session, config_record *config);

// files_to_offer - the queue, or files waiting to be sent again, still hold offers.
bool files_to_offer(const session_state &session);

// file_sent_await_got - move the file just sent into sent_files.
void file_sent_await_got(session_state &session);

// forget_sent_file - mark sent_files[index] done; the list empties when none is open.
void forget_sent_file(session_state &session, int index);

// handle_msg_get - the remote asks for a file from an offset.
int handle_msg_get(session_state &session, std::string_view args, config_record *config);
// handle_msg_got - the remote has a file.
int handle_msg_got(session_state &session, std::string_view args, config_record *config);
// handle_msg_skip - the remote refuses a file for now.
int handle_msg_skip(session_state &session, std::string_view args, config_record *config);
