// data_blocks - data blocks built from the file being sent and written
// into the file being received.
//
// Several blocks go into one write when nothing else is due between
// them, each built exactly as it would be alone, so the bytes on the wire
// do not change with how many a write takes.  Nothing past a received
// file's declared size is ever written.
#include "binkp/transfer/data_blocks.h"

#include <sys/uio.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <vector>

#include "binkp/transfer/progress_line.h"
#include "binkp/transfer/receiving_files.h"
#include "binkp/transfer/sending_files.h"
#include "binkp/transfer/shared_packet.h"
#include "binkp/wire/frames.h"
#include "binkp/wire/wire_buffer.h"
#include "config/config_record.h"
#include "tools/log.h"
#include "tools/packet_header.h"
#include "tools/wildcard.h"

namespace {

// short_read - say that a read of the file being sent came short; false.
bool short_read(const session_state &s, std::size_t expected, std::size_t got)
{
    log_msg(1, "error reading %s: expected %u, read %i", s.send_file.path.c_str(),
            static_cast<unsigned>(expected), static_cast<int>(got));
    return false;
}

// read_file_bytes - read exactly n bytes of the file being sent; false after a short read.
bool read_file_bytes(session_state &s, uint8_t *to, std::size_t n)
{
    if (n == 0)
        return true;
    log_msg(10, "freading %u byte(s)", static_cast<unsigned>(n));
    std::size_t got = s.send_file.stream.read(to, n);
    return got == n || short_read(s, n, got);
}

// bytes_left - bytes of the file being sent after the stream position.
std::size_t bytes_left(session_state &s)
{
    uint64_t pos = s.send_file.stream_offset();
    if (pos >= s.send_file.size)
        return 0;
    return static_cast<std::size_t>(std::min<uint64_t>(s.send_file.size - pos, SIZE_MAX));
}

// block_moves_data - a block of the file being sent of len bytes is
// progress: it carries data, or it is the one empty block of an empty file
// that has not gone out before.  A resend from the end of a file sends an
// empty block too, and moves nothing.
bool block_moves_data(session_state &s, std::size_t len)
{
    if (len == 0 && (s.send_file.size != 0 || s.send_file.data_sent))
        return false;
    s.out_moves_data = true;
    s.send_lines.data_moved();
    return true;
}

// block_size - the body size of one outgoing data block.
std::size_t block_size(const config_record *config)
{
    return config->oblksize > 0 ? std::min<std::size_t>(config->oblksize, frame_body_max) : 4096;
}

// build_block - build the next data block of the file being sent behind
// the out_pending bytes already in out_buf; 0 ends the session.
int build_block(session_state &s, config_record *config)
{
    bool open = s.send_file.is_open();
    std::size_t base = s.out_pending;
    uint8_t *head = s.out_buf.data() + base;
    uint8_t *body = head + frame_header_len;
    std::size_t oblk = block_size(config);
    std::size_t block_len = 0;
    bool compressing = open && s.z_send != z_method_none;
    // The compressor's input buffer is made for the first compressed file only.
    if (compressing && s.z_in_buf.size() < z_in_buf_size)
        s.z_in_buf.assign(z_in_buf_size, 0);
    uint8_t *read_to = body;
    if (open) {
        std::size_t room = compressing ? z_in_buf_size - s.z_in_fill : oblk;
        if (compressing)
            read_to = s.z_in_buf.data() + s.z_in_fill;
        block_len = std::min(room, bytes_left(s));
    } else {
        s.send_empty = 0;
    }
    log_msg(10, "next block to send: %u byte(s)", static_cast<unsigned>(block_len));
    put_u16_be(std::span<uint8_t>(head, 2), static_cast<unsigned>(block_len));
    if (block_len > 0) {
        if (!read_file_bytes(s, read_to, block_len))
            return 0;
        // Only a transfer that starts at offset 0 carries the packet header.
        if (s.send_file.stream_offset() == block_len && block_len >= pkt_empty_size &&
            is_packet_name(s.send_file.netname))
            packet_first_block(s, std::span<uint8_t>(read_to, block_len), config);
    }
    if (compressing) {
        std::size_t in_len = s.z_in_fill + block_len;
        std::size_t out_pos = 0;
        bool complete = false;
        for (;;) {
            bool finish = s.send_file.stream_offset() == s.send_file.size;
            std::size_t out_room = oblk - out_pos;
            std::size_t consumed = in_len;
            int rc = compress_block(s.z_send, body + out_pos, out_room, s.z_in_buf.data(),
                                    consumed, finish, s.z_state.get());
            if (rc < 0) {
                log_msg(1, "error compression %s, rc=%d", s.send_file.path.c_str(), -1);
                return 0;
            }
            s.z_in_total += consumed;
            s.z_out_total += out_room;
            out_pos += out_room;
            if (consumed < in_len)
                std::memmove(s.z_in_buf.data(), s.z_in_buf.data() + consumed, in_len - consumed);
            in_len -= consumed;
            if (finish && rc == z_step_end) {
                complete = true;
                break;
            }
            if (out_pos >= oblk)
                break;
            if (in_len == 0) {
                std::size_t next = std::min(z_in_buf_size, bytes_left(s));
                if (!read_file_bytes(s, s.z_in_buf.data(), next))
                    return 0;
                in_len = next;
            }
        }
        s.z_in_fill = in_len;
        block_len = out_pos;
        put_u16_be(std::span<uint8_t>(head, 2), static_cast<unsigned>(block_len));
        if (complete) {
            double ratio = s.z_in_total ? 100.0 * static_cast<double>(s.z_out_total) /
                                              static_cast<double>(s.z_in_total)
                                        : 100.0 * static_cast<double>(s.z_out_total);
            log_msg(4, "Compressed %llu bytes to %llu for %s, ratio %.1f%%",
                    static_cast<unsigned long long>(s.z_in_total),
                    static_cast<unsigned long long>(s.z_out_total), s.send_file.netname.c_str(),
                    ratio);
            compress_deinit(s.z_send, s.z_state);
            s.z_send = z_method_none;
        }
    }
    if (open) {
        show_percents(s.send_file, static_cast<long>(s.send_file.stream_offset()), config);
        block_moves_data(s, block_len);
    }
    if (open && s.z_send == z_method_none) {
        if (block_len == 0 || s.send_file.stream_offset() == s.send_file.size)
            file_sent_await_got(s);
    }
    s.out_cursor = 0;
    s.out_pending = base + block_len + frame_header_len;
    if (s.crypt == crypt_active)
        traffic_encrypt(head, block_len + frame_header_len, s.out_keys);
    return 1;
}

// plain_blocks - the next data blocks of a file sent as it is: the file is
// read straight into the bodies, one readv for all of them, and each block
// is then finished in file order exactly as it would be alone (its log
// lines, the first-block rule, the percents, the cipher).  In a run of
// blocks of a page or more, each body starts at a page boundary of out_buf
// and the headers wait in out_heads, so that the file's pages are copied
// to aligned memory; one gathering write sends them in wire order.
int plain_blocks(session_state &s, bool bulk, config_record *config)
{
    constexpr std::size_t page = 4096;
    std::size_t oblk = block_size(config);
    bool slots = bulk && oblk >= page;
    std::size_t slot = slots ? (oblk + page - 1) / page * page : oblk + frame_header_len;
    std::size_t left = bytes_left(s);
    uint64_t start = s.send_file.stream_offset();
    std::vector<iovec> bodies;
    std::vector<std::size_t> lengths;
    std::size_t end = 0;
    do {
        std::size_t len = std::min(oblk, left);
        uint8_t *body = s.out_buf.data() + end + (slots ? 0 : frame_header_len);
        if (len > 0)
            bodies.push_back(iovec{body, len});
        lengths.push_back(len);
        end += slots ? slot : len + frame_header_len;
        left -= len;
    } while (bulk && left > 0 && end + slot <= s.out_buf.size());
    std::size_t got = s.send_file.stream.read_into(bodies);
    if (slots) {
        s.out_heads.resize(lengths.size() * frame_header_len);
        s.out_pieces.clear();
        s.out_piece = 0;
    }
    std::size_t at = 0;     // start of the block (its body, in slots) in out_buf
    std::size_t done = 0;   // file bytes of the blocks before it
    std::size_t total = 0;  // bytes of the blocks finished
    for (std::size_t i = 0; i < lengths.size(); ++i) {
        std::size_t len = lengths[i];
        uint8_t *head = slots ? s.out_heads.data() + i * frame_header_len : s.out_buf.data() + at;
        uint8_t *body = slots ? s.out_buf.data() + at : head + frame_header_len;
        log_msg(10, "next block to send: %u byte(s)", static_cast<unsigned>(len));
        put_u16_be(std::span<uint8_t>(head, 2), static_cast<unsigned>(len));
        if (len > 0) {
            log_msg(10, "freading %u byte(s)", static_cast<unsigned>(len));
            std::size_t have = got > done ? std::min(got - done, len) : 0;
            if (have != len)
                return short_read(s, len, have);
            // Only a transfer that starts at offset 0 carries the packet header.
            if (start + done + len == len && len >= pkt_empty_size &&
                is_packet_name(s.send_file.netname))
                packet_first_block(s, std::span<uint8_t>(body, len), config);
        }
        done += len;
        uint64_t position = start + done;
        show_percents(s.send_file, static_cast<long>(position), config);
        block_moves_data(s, len);
        if (len == 0 || position == s.send_file.size)
            file_sent_await_got(s);
        if (s.crypt == crypt_active) {
            // Header and body in wire order: the cipher is one stream.
            traffic_encrypt(head, frame_header_len, s.out_keys);
            traffic_encrypt(body, len, s.out_keys);
        }
        if (slots) {
            s.out_pieces.push_back(iovec{head, frame_header_len});
            if (len > 0)
                s.out_pieces.push_back(iovec{body, len});
        }
        at += slots ? slot : len + frame_header_len;
        total += len + frame_header_len;
    }
    s.out_cursor = 0;
    s.out_pending = total;
    return 1;
}

// write_received - append bytes to the received file, copied (a buffer
// about to be reused) or in place (the read-ahead, written before its next
// fill); false after a write error.
bool write_received(session_state &s, const uint8_t *data, std::size_t n, bool in_place)
{
    if (n == 0)
        return true;
    bool ok = in_place ? s.recv_file.stream.write_direct(data, n) : s.recv_file.stream.write(data, n);
    if (!ok) {
        log_msg(1, "write error: %s", std::strerror(errno));
        return false;
    }
    return true;
}

// refuse_extra_bytes - data past the declared size: say so to the remote; 0 ends the session.
int refuse_extra_bytes(session_state &s, uint64_t extra)
{
    log_msg(1, "rcvd %llu extra bytes!", static_cast<unsigned long long>(extra));
    queue_receive_error(s, "More data than the declared size of ");
    return 0;
}


// data_block_to_file - write one received data block into recv_file; 0 ends the session.
//
// Nothing past the declared size is ever written: a block that would run
// past it is refused whole, and the decompressor is bounded by what is
// still missing.  Each refusal tells the remote why before the session
// ends, and the pair keeps what arrived before for a resume.
int data_block_to_file(session_state &s, std::span<const uint8_t> body, bool in_place,
                       config_record *config)
{
    // Blocks are written from where they were read, several per write: all
    // those one read brought, before the next read; when the remote pauses;
    // when the file is closed (complete, interrupted, or at the session's
    // end).  A process killed mid-file loses at most that tail of the
    // partial file, which the next session's resume asks for again.
    if (s.z_recv != z_method_none) {
        if (!s.unz_state) {
            uint64_t pos = s.recv_file.stream_offset();
            uint64_t bound = s.recv_file.size > pos ? s.recv_file.size - pos : 0;
            if (decompress_init(s.z_recv, s.unz_state, bound) != 0) {
                log_msg(1, "Can't init decompress");
                return 0;
            }
            log_msg(8, "decompress_init success");
        }
        std::span<const uint8_t> rest = body;
        while (!rest.empty() && s.unz_state) {
            std::array<uint8_t, 1024> out{};
            std::size_t consumed = rest.size();
            std::size_t produced = out.size();
            int rc = decompress_block(s.z_recv, out.data(), produced, rest.data(), consumed,
                                      s.unz_state.get());
            if (rc < 0) {
                log_msg(1, "Decompress %s error %d", s.recv_file.netname.c_str(), rc);
                queue_receive_error(s, rc == decompress_overflow
                                           ? "Decompressed data exceeds the size of "
                                           : "Bad compressed data in ");
                return 0;
            }
            log_msg(10, "%d bytes of data decompressed to %d", static_cast<int>(consumed),
                    static_cast<int>(produced));
            if (!write_received(s, out.data(), produced, false)) {
                s.unz_state.reset();
                return 0;
            }
            s.unz_out_total += produced;
            s.unz_in_total += consumed;
            rest = rest.subspan(std::min(consumed, rest.size()));
            if (rc == z_step_end) {
                int end = decompress_deinit(s.z_recv, s.unz_state);
                if (end < 0)
                    log_msg(1, "decompress_deinit retcode %d", end);
                s.unz_state.reset();
            } else if (consumed == 0 && produced == 0) {
                break;
            }
        }
    } else {
        uint64_t pos = s.recv_file.stream_offset();
        if (pos + body.size() > s.recv_file.size)
            return refuse_extra_bytes(s, pos + body.size() - s.recv_file.size);
        if (!write_received(s, body.data(), body.size(), in_place))
            return 0;
    }
    uint64_t pos = s.recv_file.stream_offset();
    show_percents(s.recv_file, static_cast<long>(pos), config);
    if (pos == s.recv_file.size)
        return complete_received_file(s, config);
    if (pos > s.recv_file.size)
        return refuse_extra_bytes(s, pos - s.recv_file.size);
    return 1;
}

} // namespace

// data_to_send - the file being sent has a block to build (or an empty block is owed).
bool data_to_send(const session_state &s)
{
    return (s.send_file.is_open() && !s.wait_get && !s.wait_got) || s.send_empty;
}

// stage_data - build data blocks of the file being sent into the output buffer.
//
// Several blocks go into one buffer so that one write moves them all;
// each block is built exactly as it would be alone, so the bytes on the
// wire do not change.  The run stops where a block alone would let
// something else happen first: a frame queued, the file finished or
// waiting for the remote.  A limited send rate keeps one block per write,
// so that the limiter weighs every block before the next one leaves.
int stage_data(session_state &s, config_record *config)
{
    if (!data_to_send(s))
        return 1;
    s.out_pending = 0;
    std::size_t room_needed = block_size(config) + frame_header_len;
    bool bulk = s.send_limit.rate == 0;
    if (bulk && s.out_buf.size() < bulk_buffer_size)
        s.out_buf.allocate(bulk_buffer_size);
    if (s.send_file.is_open() && s.z_send == z_method_none)
        return plain_blocks(s, bulk, config);
    do {
        if (build_block(s, config) == 0)
            return 0;
    } while (bulk && s.frames.empty() && s.send_file.is_open() && !s.wait_get && !s.wait_got &&
             !s.send_empty && s.out_pending + room_needed <= s.out_buf.size());
    return 1;
}

// receiving_data - data blocks go to recv_file while it is open.
bool receiving_data(const session_state &s)
{
    return s.recv_file.is_open();
}

// receive_data_block - the offer's held lines go out with its first data
// (see held_lines.h); a block with data in it is progress.
int receive_data_block(session_state &s, std::span<const uint8_t> body, bool in_place,
                       config_record *config)
{
    if (!body.empty())
        s.recv_lines.data_moved();
    if (data_block_to_file(s, body, in_place, config) == 0)
        return 0;
    if (!body.empty())
        s.moves++;
    return 1;
}

// settle_received_data - the stream's pending pieces into the file.
bool settle_received_data(session_state &s)
{
    if (s.recv_file.is_open() && !s.recv_file.stream.flush()) {
        log_msg(1, "write error: %s", std::strerror(errno));
        return false;
    }
    return true;
}
