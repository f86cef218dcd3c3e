// session_steps - the frame layer's two steps as a session runs them: the
// command table takes the command blocks, transfer/ builds and takes the
// data blocks.
//
// Offers one sender step and one receiver step with the session's
// handlers, and whether the sender has anything to do.  Results are the
// frame layer's (wire/frame_io.h).
#pragma once

#include "binkp/session_state.h"
#include "binkp/wire/frame_io.h"

// session_frame_handlers - the command table's dispatch and the data blocks of transfer/.
extern const frame_handlers session_frame_handlers;

// fill_and_send - one sender step: 0 failure, 1 progress or nothing to do, 2 would block.
int fill_and_send(session_state &session, config_record *config);

// receive_and_dispatch - one receiver step: 0 end the session, 1 go on.
int receive_and_dispatch(session_state &session, config_record *config);

// has_output - the sender has something to do (frames, pending bytes, file data, an empty block).
bool has_output(const session_state &session);
