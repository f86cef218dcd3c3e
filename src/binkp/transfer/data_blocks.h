// data_blocks - the data blocks of the files in transit: built from the
// file being sent, written into the file being received.
//
// Offers whether the file being sent has a block to go out, the building
// of its next blocks into the session's output (plain or compressed, the
// first block of a packet to a shared address readdressed, the progress
// shown), and the writing of one received block into the file being
// received (decompressed when it was sent so), which completes the file
// when its declared size has arrived.  A result of 0 ends the session,
// after the log line and, where the remote must know why, an M_ERR.
#pragma once

#include <cstddef>
#include <span>

#include "binkp/session_state.h"

// data_to_send - the file being sent has a block to build (or an empty block is owed).
bool data_to_send(const session_state &session);

// stage_data - build data blocks of the file being sent into the output; 0 ends the session.
int stage_data(session_state &session, config_record *config);

// data_block_to_file - write one received data block into recv_file, copied or
// (in_place: the read-ahead, written before its next fill) where it lies; 0 ends the session.
int data_block_to_file(session_state &session, std::span<const uint8_t> body, bool in_place,
                       config_record *config);
