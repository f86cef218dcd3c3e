// frame_layer - binkp blocks on the wire, the command table, the queue of
// outgoing command frames, the sender and the receiver.
//
// A block is a 2-byte big-endian header (bit 15 set for a command, 15 bits
// of body length) and its body.  Frames are built completely when they are
// queued and enciphered then when CRYPT is active, so the cipher sees the
// bytes in exactly the order they leave; the sender therefore finishes the
// pending output before it packs frames, and packs every queued frame
// before it builds a data block.  The receiver never asks for more than
// the rest of the current header or body, so a cipher switched on by a
// handler applies from the very next block.  File commands (M_FILE, M_GET,
// M_GOT, M_SKIP) that arrive before the handshake is complete end the
// session with M_ERR.  Failures end the session with a result of 0 (see
// frame_layer.h).
#include "binkp/wire/frame_io.h"

#include <sys/socket.h>
#include <sys/uio.h>
#include <limits.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tools/process_flags.h"
#include "binkp/transfer/receiving_files.h"
#include "binkp/transfer/sending_files.h"
#include "binkp/handshake/handshake.h"
#include "binkp/session/session_loop.h"
#include "binkp/wire/wire_buffer.h"
#include "config/config_record.h"
#include "ftn/node_table.h"
#include "main/process_switches.h"
#include "outbound/try_file.h"
#include "perlhooks/perl_hooks.h"
#include "tools/log.h"
#include "tools/packet_header.h"
#include "tools/text.h"
#include "tools/wildcard.h"

const std::array<const char *, binkp_command_count> binkp_command_names = {
    "NUL", "ADR", "PWD", "FILE", "OK", "EOB", "GOT", "ERR", "BSY", "GET", "SKIP",
};

const std::array<binkp_handler, binkp_command_count> binkp_command_handlers = {
    handle_msg_nul,  handle_msg_adr, handle_msg_pwd, handle_msg_file,
    handle_msg_ok,   handle_msg_eob, handle_msg_got, handle_msg_err,
    handle_msg_bsy,  handle_msg_get, handle_msg_skip,
};

namespace {

// command_name - the log name of a command number, "?" outside the table.
const char *command_name(int command)
{
    return command >= 0 && command < binkp_command_count ? binkp_command_names[command] : "?";
}

// would_block - the error of a non-blocking call that simply has to wait.
bool would_block(int err)
{
    return err == EAGAIN || err == EWOULDBLOCK || err == EINTR;
}

// packet_first_block - rewrite the destination and password of a packet's
// first block when it is addressed to one of our shared addresses.
void packet_first_block(session_state &s, std::span<uint8_t> block, config_record *config)
{
    int16_t dz, dn, df, dp;
    if (pkt_get_addresses(block, nullptr, nullptr, nullptr, nullptr, &dz, &dn, &df, &dp) != 1)
        return;
    log_msg(9, "First block of %s", s.send_file.path.c_str());
    log_msg(7, "PKT dest: %d:%d/%d.%d", dz, dn, df, dp);
    const share_entry *hit = nullptr;
    for (const share_entry &e : config->share) {
        if (e.shared.zone == dz && e.shared.net == dn && e.shared.node == df &&
            e.shared.point == dp) {
            hit = &e;
            break;
        }
    }
    if (hit == nullptr)
        return;
    const fido_address *dest = s.calling() ? &s.node->addr : s.first_remote_aka();
    if (dest == nullptr)
        return;
    pkt_set_addresses(block, -1, -1, -1, -1, dest->zone, dest->net, dest->node, dest->point);
    pkt_get_addresses(block, nullptr, nullptr, nullptr, nullptr, &dz, &dn, &df, &dp);
    log_msg(7, "Change dest to: %d:%d/%d.%d", dz, dn, df, dp);
    // The node's packet password goes only into a packet of a secure
    // session: an unproven remote must not learn it.
    std::string_view password;
    const node_record *rec = s.calling() ? s.node : node_table_get(*dest, config);
    if (rec != nullptr && s.security == security_secure) {
        if (auto pw = rec->packet_password())
            password = *pw;
    }
    pkt_set_password(block, password);
}

// show_percents - the console progress line of a transfer.
void show_percents(const transfer_record &f, long position, config_record *config)
{
    if (!config->percents || f.size == 0)
        return;
    std::printf("%-20.20s %3.0f%%\r", f.netname.c_str(),
                100.0 * static_cast<double>(position) / static_cast<double>(f.size));
    std::fflush(stdout);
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

// data_to_send - the file being sent has a block to build (or an empty block is owed).
bool data_to_send(const session_state &s)
{
    return (s.send_file.is_open() && !s.wait_get && !s.wait_got) || s.send_empty;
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
    if (compressing && s.z_in_buf.size() < session_z_in_buf_size)
        s.z_in_buf.assign(session_z_in_buf_size, 0);
    uint8_t *read_to = body;
    if (open) {
        std::size_t room = compressing ? session_z_in_buf_size - s.z_in_fill : oblk;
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
                std::size_t next = std::min(session_z_in_buf_size, bytes_left(s));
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

// is_transfer_command - a command that only makes sense once the handshake is complete.
bool is_transfer_command(int command)
{
    return command == M_FILE || command == M_GET || command == M_GOT || command == M_SKIP;
}

// dispatch_command - hand a complete command block to its handler; 0 ends the session.
int dispatch_command(session_state &s, std::size_t len, config_record *config)
{
    s.batch_msgs++;
    perl_on_recv(&s, s.in_buf.data(), len);
    wire_reader body(std::span<const uint8_t>(s.in_buf.data(), len));
    uint8_t command = 0;
    // Neither is of any use to the session, and a remote may send them
    // without end, before its login as after it.
    if (!body.get_u8(command)) {
        log_within(s.unknown_log, unknown_notice, 1,
                   "zero length command from remote (must be at least 1)");
        return 1;
    }
    if (command >= binkp_command_count) {
        log_within(s.unknown_log, unknown_notice, 1, "unknown msg type from remote: %u",
                   static_cast<unsigned>(command));
        return 1;
    }
    s.in_buf[len] = 0;
    std::string_view args = body.get_rest_text();
    // M_NUL frames are logged by their handler, within the session's bound.
    if (command == M_PWD)
        log_msg(5, "rcvd msg %s (%u characters, not shown)", command_name(command),
                static_cast<unsigned>(args.size()));
    else if (command != M_NUL)
        log_msg(5, "rcvd msg %s %s", command_name(command),
                escape_text(args, escape_control).c_str());
    if (s.security == security_undecided && is_transfer_command(command)) {
        // Nothing moves before the password check: a caller that has not
        // authenticated must not deliver files under a protected address.
        std::string what = std::string("M_") + command_name(command) + " before the handshake";
        log_msg(1, "%s from remote, session dropped", what.c_str());
        queue_msg(s, M_ERR, what);
        s.in_count = 0;
        return 0;
    }
    if (binkp_command_handlers[command](s, args, config) == 0) {
        s.in_count = 0;
        return 0;
    }
    return 1;
}

} // namespace

// record_call_failure - a failed try on the called node's address (calling side only).
void record_call_failure(session_state &s, std::string_view text, int failure_class,
                         config_record *config)
{
    if (s.calling())
        try_record_failure(s.node->addr, text, failure_class, config);
}

// queue_msg - build, encipher when CRYPT is on, and append one command frame.
void queue_msg(session_state &s, int command, std::string_view text1, std::string_view text2)
{
    {
        int hook_command = command;
        std::string hook1(text1), hook2(text2);
        perl_on_send(&s, hook_command, hook1, hook2);
    }
    std::size_t body = 1 + text1.size() + text2.size();
    queued_frame f;
    f.command = command;
    f.frame.resize(body + frame_header_len);
    put_u16_be(f.frame, static_cast<unsigned>((body & frame_length_mask) | frame_command_bit));
    f.frame[2] = static_cast<uint8_t>(command);
    if (!text1.empty())
        std::memcpy(f.frame.data() + 3, text1.data(), text1.size());
    if (!text2.empty())
        std::memcpy(f.frame.data() + 3 + text1.size(), text2.data(), text2.size());
    f.length = static_cast<int>(body + frame_header_len);
    if (s.crypt == crypt_active)
        traffic_encrypt(f.frame.data(), f.frame.size(), s.out_keys);
    s.frames_bytes += f.frame.size();
    s.frames.push_back(std::move(f));
    s.batch_msgs++;
    if (command == M_PWD)
        log_msg(5, "send message %s (not shown)", command_name(command));
    else
        log_msg(5, "send message %s %s%s", command_name(command),
                std::string(text1).c_str(), std::string(text2).c_str());
}

// queue_msgf - format into a bounded text and queue it.
void queue_msgf(session_state &s, int command, const char *format, ...)
{
    char buf[queue_msgf_max + 1];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(buf, sizeof buf, format, ap);
    va_end(ap);
    queue_msg(s, command, buf, {});
}

// has_output - something for fill_and_send to do.
bool has_output(const session_state &s)
{
    return !s.frames.empty() || s.out_pending > 0 || s.send_empty ||
           (s.send_file.is_open() && !s.wait_get && !s.wait_got);
}

// fill_and_send - the first stage that applies: pending output, frames,
// file data.  What frames or data were just packed is written at once: the
// handle was found writable for this very step, and waiting for the next
// turn of the loop would cost one more poll per write.
int fill_and_send(session_state &s, config_record *config)
{
    frame_buffer(s.out_buf);
    if (s.out_pending > 0)
        return stage_pending(s, config);
    int rc = !s.frames.empty() ? stage_frames(s) : stage_data(s, config);
    if (rc == 1 && s.out_pending > 0)
        return stage_pending(s, config);
    return rc;
}

// input_buffered - bytes already read wait for the receiver.
bool input_buffered(const session_state &s)
{
    return s.in_ahead.available() > 0;
}

// receive_and_dispatch - read once; handle the blocks the bytes read complete.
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
int receive_and_dispatch(session_state &s, config_record *config)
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
                if (s.recv_file.is_open() && !s.recv_file.stream.flush()) {
                    log_msg(1, "write error: %s", std::strerror(errno));
                    return 0;
                }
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
            if (dispatch_command(s, len, config) == 0)
                return 0;
        } else if (!s.recv_file.is_open()) {
            if (len > 0)
                log_msg(7, "ignoring data block (%lu byte(s))", static_cast<unsigned long>(len));
        } else {
            std::size_t frames_before = s.frames.size();
            std::span<const uint8_t> body(in_place ? in_place : s.in_buf.data(), len);
            // The offer's lines wait for its first data (see held_lines.h).
            if (len > 0)
                s.recv_lines.data_moved();
            if (data_block_to_file(s, body, in_place != nullptr, config) == 0)
                return 0;
            if (len > 0)
                s.moves++;
            go_on = s.recv_file.is_open() && s.frames.size() == frames_before &&
                    s.recv_limit.rate == 0;
        }
        s.in_block_len = -1;
        s.in_count = 0;
        if (!go_on)
            return 1;
    }
}
