// data_blocks - the data blocks of the files in transit: built from the
// file being sent, written into the file being received.
//
// Offers the data side of the frame layer's steps: whether the file being
// sent has a block to go out, the building of its next blocks into the
// session's output (plain or compressed, the first block of a packet to a
// shared address readdressed, the progress shown), and, for the file
// being received, whether it takes blocks, the writing of one block
// (decompressed when it was sent so), which completes the file when its
// declared size has arrived, and the flush of what was written in place.  A result of 0 ends the session,
// after the log line and, where the remote must know why, an M_ERR.
#pragma once

#include <cstddef>
#include <span>

#include "binkp/session_state.h"

// data_to_send - the file being sent has a block to build (or an empty block is owed).
bool data_to_send(const session_state &session);

// stage_data - build data blocks of the file being sent into the output; 0 ends the session.
int stage_data(session_state &session, config_record *config);

// receiving_data - a file being received takes data blocks now.
bool receiving_data(const session_state &session);

// receive_data_block - write one received data block into recv_file, copied or
// (in_place: the read-ahead, written before its next fill) where it lies; 0 ends the session.
int receive_data_block(session_state &session, std::span<const uint8_t> body, bool in_place,
                       config_record *config);

// settle_received_data - the blocks written in place reach the file; false after a
// write error (logged), which ends the session.
bool settle_received_data(session_state &session);
