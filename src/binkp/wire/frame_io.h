// frame_io - the frame layer: binkp blocks on the wire, one step of the
// sender and one step of the receiver.
//
// Offers one step of the sender (`fill_and_send`: pending output, queued
// frames, or the next data blocks of the file being sent) and one step of
// the receiver (`receive_and_dispatch`: the blocks one read completes,
// each handed to its command handler or written into the file being
// received).  Handles are non-blocking: nothing here waits.  Every failure
// ends the session through a result of 0, with `io_error` set when the
// connection itself failed; on the calling side such failures are
// recorded in the try file as BAD_IO.
#pragma once

#include <cstdint>

#include "binkp/session_state.h"

// Bit 15 of a block header: a command block; bits 0-14: the body's length.
constexpr uint16_t frame_command_bit = 0x8000;
constexpr uint16_t frame_length_mask = 0x7fff;

// fill_and_send - one sender step: 0 failure, 1 progress or nothing to do, 2 would block.
int fill_and_send(session_state &session, config_record *config);

// receive_and_dispatch - one receiver step: 0 end the session, 1 go on.
int receive_and_dispatch(session_state &session, config_record *config);

// input_buffered - bytes already read wait for receive_and_dispatch (no need to wait for input).
bool input_buffered(const session_state &session);

// has_output - the sender has something to do (frames, pending bytes, file data, an empty block).
bool has_output(const session_state &session);
