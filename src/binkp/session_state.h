// session_state - the record of one binkp session and of one file in transit.
//
// Offers `session_state`, which `run_session` keeps on its stack from the
// banner to the end of the session, the `transfer_record` of a file being
// sent or received, the `queued_frame` of the outgoing command queue, the
// named bit values of the option fields, and the record's initialisation
// and release.  Every field not given an initial value below starts as
// zero, empty or null.  Text fields are std::string kept within the limit
// named beside them (assign them through bounded_assign); the buffers are
// sized once by init_session_state.  Streams in transfer records are owned
// by the record that holds them; a copy of a record has no open stream.
#pragma once

#include <sys/uio.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_set>
#include <utility>
#include <vector>

#include "binkp/log_allowance.h"
#include "binkp/cram_md5.h"
#include "binkp/data_file_lock.h"
#include "binkp/input_backlog.h"
#include "binkp/kill_list.h"
#include "binkp/page_buffer.h"
#include "binkp/pair_index.h"
#include "binkp/rate_limiter.h"
#include "binkp/received_list.h"
#include "binkp/traffic_cipher.h"
#include "binkp/transfer_stream.h"
#include "binkp/transfer_compression.h"
#include "ftn/fido_address.h"

struct config_record;
struct node_record;
struct outbound_entry;
struct delayed_event;

// Limits of the record.
constexpr std::size_t session_password_max = 40;   // `password`
constexpr std::size_t remote_text_max = 120;       // `sysname`, `sysop`, `location`
constexpr std::size_t transfer_path_max = 260;     // `path`, `flo`
constexpr std::size_t transfer_netname_max = 255;  // `netname`
constexpr std::size_t frame_body_max = 32767;      // largest block body (15-bit length)
constexpr std::size_t frame_header_len = 2;
constexpr std::size_t frame_buffer_size = 32770;   // header, largest body, terminating zero
constexpr std::size_t frame_pack_limit = 32767;    // bytes of frames packed into one write
constexpr std::size_t bulk_buffer_size = 256 * 1024; // data blocks gathered into one write
// Bytes one read of the connection may take: larger than a send, so that a
// receiver behind its sender catches up in fewer passes of read and writev.
constexpr std::size_t bulk_read_size = 1024 * 1024;
constexpr std::size_t session_z_in_buf_size = 1024;
// Offers a session remembers (as 8-byte keys) to tell which whole partial
// files of earlier sessions the remote did not offer again.
constexpr std::size_t offered_keys_max = 16384;

// `security`.
constexpr int security_undecided = 0;
constexpr int security_nonsecure = 1;
constexpr int security_secure = 2;

// `secure`: what the Perl layer shows; 0x100 stands for the value of `security`.
constexpr int secure_from_security = 0x100;
constexpr int secure_we_nonsecure = 0x101;      // WE_NONSECURE
constexpr int secure_remote_nonsecure = 0x102;  // REMOTE_NONSECURE

// `nr_flags` bits.
constexpr int nr_we_want = 1;        // this side wants NR mode
constexpr int nr_we_send = 2;        // this side sends in NR mode
constexpr int nr_remote_offset = 4;  // the remote has sent an offset of -1

// `nd_flags` bits.
constexpr int nd_remote_asked = 1;   // we wait for M_GOT after every file we send
constexpr int nd_we_receive = 2;     // renames of received files are deferred
constexpr int nd_remote_nda = 4;     // the remote supports asymmetric ND

// `crypt` bits; crypt_active is the whole value, not a bit among others.
constexpr int crypt_we_offer = 1;
constexpr int crypt_remote_asks = 2;
constexpr int crypt_active = 4;

// `z_offer`, `z_remote` bits are z_offer_gz and z_offer_bz2; `z_send`,
// `z_recv` hold z_method_none, z_method_gz or z_method_bz2
// (binkp/transfer_compression.h).

// bounded_assign - store text in out, cut to at most max characters.
inline void bounded_assign(std::string &out, std::string_view text, std::size_t max)
{
    out.assign(text.substr(0, max));
}

// transfer_record - one file in transit (being sent, received, or
// waiting for M_GOT).  A cleared record (`clear`) is the default value.
struct transfer_record {
    std::string path;            // local path, at most transfer_path_max
    std::string flo;             // file list it came from; empty for other entries
    std::string netname;         // name on the wire: at most transfer_netname_max when sent,
                                 // kept whole when received (a frame body at most)
    char action = 0;             // 'd' delete, 't' truncate, 's' delete after a good session, 0
    char type = 0;               // queue entry type: 'm', 'l', 'r', 's' or 0
    uint64_t size = 0;           // bytes
    std::time_t start = 0;       // when the transfer started
    std::time_t mtime = 0;       // modification time of the file
    transfer_stream stream;      // the open data file, owned by this record (a copy is closed)
    fido_address aka;            // address the file belongs to
    bool data_sent = false;      // sending: every byte went out once in this session

    // is_open - the record has an open stream.
    bool is_open() const { return stream.is_open(); }
    // close_stream - flush and close an open stream; 0, -1 when that failed,
    // 0 when none was open.  Data still pending reaches the file here.
    int close_stream() { return stream.close(); }
    // stream_offset - the transfer's position in the open file; 0 when none is open.
    uint64_t stream_offset() const { return stream.position(); }
    // clear - back to the cleared state; an open stream is closed.
    void clear() { *this = transfer_record{}; }
};

// A vector of records that grows moves them: a copy would leave the new
// element without the stream.
static_assert(std::is_nothrow_move_constructible_v<transfer_record>);

// list_record - the file list being walked: a text file read and marked
// line by line through stdio.
struct list_record {
    std::string path;            // the list, at most transfer_path_max
    fido_address aka;            // address its files belong to
    std::FILE *stream = nullptr; // the open list, owned by this record, or null

    list_record() = default;
    list_record(const list_record &) = delete;
    list_record &operator=(const list_record &) = delete;
    list_record(list_record &&other) noexcept
        : path(std::move(other.path)), aka(other.aka), stream(std::exchange(other.stream, nullptr))
    {
    }
    list_record &operator=(list_record &&other) noexcept
    {
        if (this != &other) {
            close_stream();
            path = std::move(other.path);
            aka = other.aka;
            stream = std::exchange(other.stream, nullptr);
        }
        return *this;
    }
    ~list_record() { close_stream(); }

    bool is_open() const { return stream != nullptr; }
    // close_stream - the fclose result, 0 when none was open.
    int close_stream();
    // clear - back to the cleared state; an open list is closed.
    void clear()
    {
        close_stream();
        path.clear();
        aka = fido_address{};
    }
};

// resume_request - an M_GET for a file awaiting M_GOT that came while another
// file was being sent: the file waits, its stream open at the offset asked
// for, until that one is done.
struct resume_request {
    transfer_record file;        // taken from sent_files; stream positioned at offset
    uint64_t offset = 0;         // where the remote wants the data to start
    bool nz = false;             // the remote wants the rest uncompressed
};

// queued_frame - one command frame waiting to be packed into the output.
struct queued_frame {
    int command = 0;             // command number, 0 to 10
    int length = 0;              // bytes of the whole frame including its header
    std::vector<uint8_t> frame;  // the frame, enciphered when queued under CRYPT; empty once packed
};

struct session_state {
    int in_handle = -1;                 // read end: socket or pipe
    int out_handle = -1;                // write end
    config_record *config = nullptr;
    node_record *node = nullptr;        // the called node; null on the answering side
    std::string password = "-";         // at most 40; "-" none, "!" disabled, "" after a conflict
    int pipe_mode = 0;                  // 1: read/write instead of recv/send

    page_bytes out_buf;                 // frame_buffer_size bytes once used, bulk_buffer_size once file data is sent
    std::size_t out_cursor = 0;         // offset in out_buf of the next byte to write
    std::size_t out_pending = 0;        // bytes from out_cursor still to write; 0 = nothing pending
    std::vector<iovec> out_pieces;      // when not empty, the pending output instead of out_buf:
                                        // data blocks whose bodies sit at page boundaries of out_buf
    std::size_t out_piece = 0;          // first piece not yet written whole
    std::vector<uint8_t> out_heads;     // the headers of those blocks
    page_bytes in_buf;                  // frame_buffer_size bytes once used (frame_buffer)
    int in_block_len = -1;              // length of the block being read; -1 while in its header
    int in_count = 0;                   // bytes of the current header or block read so far
    int in_is_command = 0;              // the current block is a command block
    input_backlog in_ahead;             // bytes read past the current header or body, not yet deciphered

    std::vector<queued_frame> frames;   // frames waiting to be packed (empty = none)

    transfer_record recv_file;          // file being received
    transfer_record send_file;          // file being sent
    list_record flo_list;               // file list being walked
    std::vector<transfer_record> sent_files; // sent, waiting for M_GOT; blank netname = done
    std::vector<resume_request> resume_requests; // M_GETs for sent files that came while
                                        // another was being sent; served in order after it

    outbound_entry *queue = nullptr;    // the session's outbound queue (owned; queue_free)

    std::vector<fido_address> remote_akas;      // usable first (remote_aka_count), then busy
    const fido_address *protected_aka = nullptr; // the -f node of an -i session
    int remote_aka_count = 0;                   // usable remote addresses (their .bsy is held)
    std::optional<std::vector<fido_address>> own_akas; // presented in our M_ADR; none until built

    int poll_flavour = 'h';             // most urgent flavour taken by the sender
    int inbound_refused = 0;            // a received file could not be opened
    int inbound_short = 0;              // an offer did not fit the free space: keep this session's pairs
    pair_index pairs;                   // the temp inbound's pairs this session has seen
    std::unordered_set<uint64_t> offered; // offer_key of each file the remote offered
    bool offers_untracked = false;      // more than offered_keys_max offers: not all are known
    bool whole_pairs_settled = false;   // whole pairs of earlier sessions have been moved
    int files_skipped = 0;              // the remote skipped one of our files
    int items_left_unsent = 0;          // outbound items passed over that stay for later
    int listed = 0;                     // a remote address has a listed node record
    std::string inbound;                // directory for complete received files

    std::optional<std::string> host;    // remote host name or address text
    std::optional<std::string> ip;      // remote address text
    std::optional<std::string> our_ip;  // local address text
    int our_port = 0;

    int io_error = 0;                   // the connection failed: no drain, no flush
    log_allowance nul_log;              // the log's share of the remote's M_NUL frames
    log_allowance stray_log;            // of its M_GETs for nothing the session has to give
    bool command_idle = false;          // the command just handled matched nothing
    uint64_t moves = 0;                 // steps that moved the session on: a command but M_NUL
                                        // handled, file data received, bytes sent
    int batch_msgs = 0;                 // frames queued plus command blocks received this batch
    int remote_minor = 0;
    int remote_major = 1;

    ::kill_list kill_list;              // files to delete at the end
    ::rcvd_list rcvd_list;              // received files whose SRIF rules wait for the batch end
    std::vector<std::string> not_to_send; // paths not to offer again this session

    int files_sent = 0;
    int files_rcvd = 0;
    uint64_t bytes_sent = 0;
    uint64_t bytes_rcvd = 0;
    std::time_t start = 0;              // when the record was initialised

    std::string sysname;                // remote's SYS text, at most remote_text_max
    std::string sysop;                  // ZYZ
    std::string location;               // LOC

    int eob_sent = 0;
    int eob_rcvd = 0;
    int get_requests = 0;               // our M_GETs whose M_FILE has not come yet
    std::vector<std::string> get_names; // the names of those M_GETs, one entry each
    int wait_get = 0;                   // we sent M_FILE with offset -1 and wait for M_GET
    int security = security_undecided;
    int secure = secure_from_security;
    int nr_flags = 0;
    int nd_flags = 0;
    int md5 = 0;                        // proven by CRAM-MD5 (answering, during M_ADR: MD wishes)
    std::optional<cram_challenge_block> challenge; // ours (answering) or the remote's (calling)
    int wait_got = 0;                   // last file went in ND mode: offer nothing until M_GOT
    int send_empty = 0;                 // send one empty data block
    transfer_record nd_pending;         // received file whose rename waits (ND)
    held_data_lock nd_pending_lock;     // keeps nd_pending's data file locked until it is moved
    fido_address ND_addr;               // address whose link status we set; zone -1 = none

    int crypt = crypt_we_offer;         // 0 with -r
    traffic_keys out_keys;
    traffic_keys in_keys;

    delayed_event *delayed_events = nullptr; // run and freed by run_session after the release
    int perl_vars_level = 0;            // session variables exported to Perl so far

    int z_offer = z_offer_gz | z_offer_bz2;
    int z_remote = 0;
    int z_recv = z_method_none;
    int z_send = z_method_none;
    std::size_t z_in_fill = 0;          // bytes of z_in_buf not yet given to the compressor
    std::vector<uint8_t> z_in_buf;      // session_z_in_buf_size bytes
    uint64_t z_in_total = 0;
    uint64_t unz_out_total = 0;
    uint64_t z_out_total = 0;
    uint64_t unz_in_total = 0;
    decompress_handle unz_state;        // decompressor of the file being received
    compress_handle z_state;            // compressor of the file being sent

    int defer_adr = 0;                  // answering side sends M_ADR after the remote's
    int freqs = 0;                      // FREQ lines the remote announced this batch
    int remote_extcmd = 0;
    int remote_nr_bug = 0;
    rate_limiter send_limit;
    rate_limiter recv_limit;

    int adr_rcvd = 0;                   // the remote's M_ADR has been taken (only one is)

    // calling - the session is an outgoing call.
    bool calling() const { return node != nullptr; }
    // frame_count - frames still waiting in the queue.
    int frame_count() const { return static_cast<int>(frames.size()); }
    // sent_count - entries of sent_files, done ones included.
    int sent_count() const { return static_cast<int>(sent_files.size()); }
    // remote_aka_slots - all entries of remote_akas, usable and busy.
    int remote_aka_slots() const { return static_cast<int>(remote_akas.size()); }
    // own_aka_count - entries of own_akas.
    int own_aka_count() const { return own_akas ? static_cast<int>(own_akas->size()) : 0; }
    // remote_version - 100 * major + minor of the remote's binkp.
    int remote_version() const { return 100 * remote_major + remote_minor; }
    // first_remote_aka - the first usable remote address, or null.
    const fido_address *first_remote_aka() const
    {
        return remote_aka_count > 0 ? &remote_akas.front() : nullptr;
    }
};

// frame_buffer - one of the session's frame buffers, given its frame_buffer_size
// bytes at first use: a session refused before it moves a block never pays for them.
inline page_bytes &frame_buffer(page_bytes &buffer)
{
    if (buffer.size() < frame_buffer_size)
        buffer.allocate(frame_buffer_size);
    return buffer;
}

// init_session_state - fill a fresh record for a session on the handles; returns 1.
int init_session_state(session_state &session, int in_handle, int out_handle, node_record *node,
                       const fido_address *protected_aka, config_record *config);

// deinit_session_state - release everything the session owns, its busy
// flags included; status 0 success, 1 failure (for the after_session hook).
void deinit_session_state(session_state &session, config_record *config, int status);
