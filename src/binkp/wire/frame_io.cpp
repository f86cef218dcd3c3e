// frame_io - the frame layer's two steps: writing what is due, and
// reading and handing on the blocks that arrive.
//
// A block is a 2-byte big-endian header (bit 15 set for a command, 15 bits
// of body length) and its body.  The sender finishes the pending output
// before it packs frames, and packs every queued frame before it builds a
// data block, so the cipher sees the bytes in exactly the order they leave.
// The receiver never asks for more than the rest of the current header or
// body, so a cipher switched on by a handler applies from the very next
// block.  Failures end the session with a result of 0 (see frame_io.h).
#include "binkp/wire/frame_io.h"

#include <sys/socket.h>
#include <sys/uio.h>
#include <limits.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "binkp/wire/frames.h"
#include "binkp/wire/wire_buffer.h"
#include "outbound/failure_classes.h"
#include "tools/log.h"
#include "tools/process_flags.h"

namespace {

// would_block - the error of a non-blocking call that simply has to wait.
bool would_block(int err)
{
    return err == EAGAIN || err == EWOULDBLOCK || err == EINTR;
}

// connection_failed - the connection itself failed: 0, after saying why
// (unless the process is stopping, when it ends silently).
int connection_failed(session_state &s, const char *call, const char *text,
                      config_record *config)
{
    s.io_error = 1;
    if (exit_flag)
        return 0;
    log_msg(1, "%s: %s", call, text);
    record_call_failure(s, text, BAD_IO, config);
    return 0;
}

// stage_pending - write pending output once.
int stage_pending(session_state &s, config_record *config)
{
    log_msg(7, "sending %i byte(s)", static_cast<int>(s.out_pending));
    ssize_t rc;
    if (!s.out_pieces.empty()) {
        iovec *first = s.out_pieces.data() + s.out_piece;
        int count = static_cast<int>(std::min<std::size_t>(s.out_pieces.size() - s.out_piece, IOV_MAX));
        if (s.pipe_mode) {
            rc = ::writev(s.out_handle, first, count);
        } else {
            msghdr m{};
            m.msg_iov = first;
            m.msg_iovlen = static_cast<std::size_t>(count);
            rc = ::sendmsg(s.out_handle, &m, MSG_NOSIGNAL);
        }
    } else {
        const uint8_t *from = s.out_buf.data() + s.out_cursor;
        rc = s.pipe_mode ? ::write(s.out_handle, from, s.out_pending)
                         : ::send(s.out_handle, from, s.out_pending, MSG_NOSIGNAL);
    }
    int err = errno;
    log_msg(7, s.pipe_mode ? "write() done, rc=%i" : "send() done, rc=%i", static_cast<int>(rc));
    if (rc > 0) {
        s.send_limit.bytes += static_cast<uint32_t>(rc);
        // Only file data is progress: answers to offers and resends that
        // carry none would otherwise keep a session that moves nothing.
        if (s.out_moves_data)
            s.moves++;
    }
    if (rc < 0) {
        if (would_block(err)) {
            log_msg(7, "data transfer would block");
            return 2;
        }
        return connection_failed(s, s.pipe_mode ? "write" : "send", std::strerror(err), config);
    }
    if (rc == 0)
        return 2;
    if (static_cast<std::size_t>(rc) == s.out_pending) {
        s.out_cursor = 0;
        s.out_pending = 0;
        s.out_moves_data = false;
        s.out_pieces.clear();
        s.out_piece = 0;
        log_msg(7, "data sent");
        return 1;
    }
    if (!s.out_pieces.empty()) {
        for (std::size_t left = static_cast<std::size_t>(rc); left > 0;) {
            iovec &v = s.out_pieces[s.out_piece];
            std::size_t k = std::min(left, v.iov_len);
            v.iov_base = static_cast<uint8_t *>(v.iov_base) + k;
            v.iov_len -= k;
            left -= k;
            if (v.iov_len == 0)
                ++s.out_piece;
        }
    } else {
        s.out_cursor += static_cast<std::size_t>(rc);
    }
    s.out_pending -= static_cast<std::size_t>(rc);
    log_msg(7, "partially sent, %i byte(s) left", static_cast<int>(s.out_pending));
    return 1;
}

// stage_frames - pack queued frames into the output buffer.
int stage_frames(session_state &s)
{
    s.out_cursor = 0;
    s.out_pending = 0;
    bool stopped = false;
    for (queued_frame &f : s.frames) {
        if (f.frame.empty())
            continue;
        if (static_cast<std::size_t>(f.length) - frame_header_len > frame_body_max) {
            log_msg(1, "size of msg we want to send is too big (%i)",
                    f.length - static_cast<int>(frame_header_len));
            return 0;
        }
        // A frame of the largest sizes never fits behind others under the
        // packing limit; it goes out alone in an empty buffer instead of
        // stalling the queue.
        if (s.out_pending > 0 && s.out_pending + f.length > frame_pack_limit) {
            stopped = true;
            break;
        }
        log_msg(7, "put next msg to obuf, %i", f.length);
        std::memcpy(s.out_buf.data() + s.out_pending, f.frame.data(), f.length);
        s.out_pending += f.length;
        s.frames_bytes -= std::min<std::size_t>(s.frames_bytes, f.frame.size());
        f.frame.clear();
        f.frame.shrink_to_fit();
    }
    if (!stopped) {
        s.frames.clear();
        s.frames_bytes = 0;
    }
    return 1;
}

} // namespace

// output_due - something for write_step to do.
bool output_due(const session_state &s, const frame_handlers &handlers)
{
    return !s.frames.empty() || s.out_pending > 0 || handlers.data_due(s);
}

// write_step - the first stage that applies: pending output, frames,
// file data.  What frames or data were just packed is written at once: the
// handle was found writable for this very step, and waiting for the next
// turn of the loop would cost one more poll per write.
int write_step(session_state &s, const frame_handlers &handlers, config_record *config)
{
    frame_buffer(s.out_buf);
    if (s.out_pending > 0)
        return stage_pending(s, config);
    int rc = !s.frames.empty() ? stage_frames(s) : handlers.build_data(s, config);
    if (rc == 1 && s.out_pending > 0)
        return stage_pending(s, config);
    return rc;
}

// input_buffered - bytes already read wait for the receiver.
bool input_buffered(const session_state &s)
{
    return s.in_ahead.available() > 0;
}

// read_step - read once; hand on the blocks the bytes read complete.
//
// One read takes as much as the connection holds; the bytes are moved into
// the current header or body as the block before them is done, and
// deciphered then, so each block sees the cipher state its predecessors
// left.  Data blocks follow each other within one call while the file they
// go to stays open and nothing is queued for the remote; a command block,
// or a data block that completes the file or answers the remote, ends the
// call, so the session loop runs between them as it would for blocks read
// one by one.  A limited receive rate reads no further than the current
// header or body, so the limiter weighs every block before the next.
int read_step(session_state &s, const frame_handlers &handlers, config_record *config)
{
    frame_buffer(s.in_buf);
    bool read_done = false;
    for (;;) {
        std::size_t wanted = s.in_block_len < 0 ? frame_header_len
                                                : static_cast<std::size_t>(s.in_block_len);
        const uint8_t *in_place = nullptr;
        if (s.in_block_len > 0 && !s.in_is_command && s.in_count == 0) {
            // A data body wholly read is deciphered and used where it lies.
            if (uint8_t *at = s.in_ahead.view(wanted)) {
                s.in_ahead.skip(wanted);
                if (s.crypt == crypt_active)
                    traffic_decrypt(at, wanted, s.in_keys);
                s.in_count = static_cast<int>(wanted);
                in_place = at;
            }
        }
        if (wanted > static_cast<std::size_t>(s.in_count)) {
            uint8_t *to = s.in_buf.data() + s.in_count;
            std::size_t want = wanted - s.in_count;
            ssize_t got = 0;
            if (!input_buffered(s)) {
                if (read_done)
                    return 1;
                read_done = true;
                // Blocks written from the read-ahead reach the file before
                // the next read reuses it.
                if (!handlers.settle(s))
                    return 0;
                std::size_t max = s.recv_limit.rate == 0 ? bulk_read_size : want;
                got = s.in_ahead.fill(s.in_handle, s.pipe_mode != 0, max);
                int err = errno;
                log_msg(9, "Read %i bytes", static_cast<int>(got));
                if (got < 0) {
                    if (would_block(err))
                        return 1;
                    return connection_failed(s, s.pipe_mode ? "read" : "recv",
                                             std::strerror(err), config);
                }
                s.recv_limit.bytes += static_cast<uint32_t>(got);
                if (got == 0)
                    return connection_failed(s, "recv", "connection closed by foreign host",
                                             config);
            }
            std::size_t moved = s.in_ahead.take(to, want);
            if (s.crypt == crypt_active)
                traffic_decrypt(to, moved, s.in_keys);
            s.in_count += static_cast<int>(moved);
            if (static_cast<std::size_t>(s.in_count) < wanted)
                return 1;
        }
        if (s.in_block_len < 0) {
            wire_reader header(std::span<const uint8_t>(s.in_buf.data(), frame_header_len));
            uint16_t h = 0;
            header.get_u16_be(h);
            s.in_is_command = (h & frame_command_bit) ? 1 : 0;
            s.in_block_len = h & frame_length_mask;
            log_msg(7, "recvd hdr: %i (%s)", s.in_block_len, s.in_is_command ? "msg" : "data");
            s.in_count = 0;
            if (s.in_block_len > 0)
                continue;
        }
        std::size_t len = static_cast<std::size_t>(s.in_block_len);
        log_msg(7, "got block: %i (%s)", s.in_block_len, s.in_is_command ? "msg" : "data");
        bool go_on = false;
        if (s.in_is_command) {
            if (handlers.command(s, len, config) == 0)
                return 0;
        } else if (!handlers.receiving(s)) {
            if (len > 0)
                log_msg(7, "ignoring data block (%lu byte(s))", static_cast<unsigned long>(len));
        } else {
            std::size_t frames_before = s.frames.size();
            std::span<const uint8_t> body(in_place ? in_place : s.in_buf.data(), len);
            if (handlers.data(s, body, in_place != nullptr, config) == 0)
                return 0;
            go_on = handlers.receiving(s) && s.frames.size() == frames_before &&
                    s.recv_limit.rate == 0;
        }
        s.in_block_len = -1;
        s.in_count = 0;
        if (!go_on)
            return 1;
    }
}
