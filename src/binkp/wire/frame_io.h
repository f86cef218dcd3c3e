// frame_io - the frame layer: binkp blocks on the wire, one step of the
// sender and one step of the receiver.
//
// Offers one step of the sender (`write_step`: pending output, queued
// frames, or the next data blocks of the file being sent) and one step of
// the receiver (`read_step`: the blocks one read completes, each handed
// on).  The steps know no command and no file: the session hands them
// `frame_handlers`, which build the data blocks due and take the blocks
// read.  Handles are non-blocking: nothing here waits.  Every failure
// ends the session through a result of 0, with `io_error` set when the
// connection itself failed; on the calling side such failures are
// recorded in the try file as BAD_IO.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "binkp/session_state.h"

// frame_handlers - what the session hands the two steps: where the data
// blocks of the file being sent come from, and what takes each complete
// block read.  A handler's 0 ends the session.
struct frame_handlers {
    // data_due - the file being sent has data blocks (or an empty block) to go out.
    bool (*data_due)(const session_state &session);
    // build_data - the due data blocks into the output (out_pending bytes of
    // out_buf, or out_pieces); 1 also when none were due.
    int (*build_data)(session_state &session, config_record *config);
    // command - a command block of len bytes in in_buf, with room for a zero byte behind it.
    int (*command)(session_state &session, std::size_t len, config_record *config);
    // receiving - a file takes data blocks now; else they are ignored.
    bool (*receiving)(const session_state &session);
    // data - one data block for that file, lying in the read-ahead (in_place:
    // written before its next fill) or copied to in_buf.
    int (*data)(session_state &session, std::span<const uint8_t> body, bool in_place,
                config_record *config);
    // settle - what was written from the read-ahead in place reaches the file,
    // before the read-ahead is filled again; false after a write error (logged).
    bool (*settle)(session_state &session);
};

// write_step - one sender step: 0 failure, 1 progress or nothing to do, 2 would block.
int write_step(session_state &session, const frame_handlers &handlers, config_record *config);

// read_step - one receiver step: 0 end the session, 1 go on.
int read_step(session_state &session, const frame_handlers &handlers, config_record *config);

// input_buffered - bytes already read wait for read_step (no need to wait for input).
bool input_buffered(const session_state &session);

// output_due - the sender has something to do (frames, pending bytes, file data, an empty block).
bool output_due(const session_state &session, const frame_handlers &handlers);
