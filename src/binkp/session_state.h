// session_state - the record of one binkp session.
//
// Offers `session_state`, which `run_session` keeps on its stack from the
// banner to the end of the session: the parts each room of the session
// engine defines (the frame buffers and queue of wire/, the records of
// files in transit and the sent list of transfer/, the challenge of
// handshake/) and the session's own fields, with the named bit values of
// the option fields.  Offers too the session's address class and the try
// record of a failed call; initialisation and release are
// session/session_setup.h.  Every field not given an initial value below
// starts as zero, empty or null.  Text fields are std::string kept within
// the limit named beside them (assign them through bounded_assign,
// tools/text.h); the buffers are sized once by init_session_state.
#pragma once

#include <sys/uio.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "binkp/handshake/cram_md5.h"
#include "binkp/transfer/data_file_lock.h"
#include "binkp/transfer/held_lines.h"
#include "binkp/transfer/pair_index.h"
#include "binkp/transfer/sent_list.h"
#include "binkp/transfer/transfer_compression.h"
#include "binkp/transfer/transfer_record.h"
#include "binkp/wire/frames.h"
#include "binkp/wire/input_backlog.h"
#include "binkp/wire/page_buffer.h"
#include "binkp/wire/rate_limiter.h"
#include "binkp/wire/traffic_cipher.h"
#include "events/kill_list.h"
#include "events/received_list.h"
#include "ftn/fido_address.h"
#include "tools/log_allowance.h"

struct config_record;
struct node_record;
struct outbound_entry;
struct delayed_event;

// Limits of the record.
constexpr std::size_t session_password_max = 40;   // `password`
constexpr std::size_t remote_text_max = 120;       // `sysname`, `sysop`, `location`
// Offers a session remembers (as 8-byte keys) to tell which whole partial
// files of earlier sessions the remote did not offer again.
constexpr std::size_t offered_keys_max = 16384;

// Queued command frames, in bytes, beyond which the remote's input waits:
// a remote that sends offers and never reads the answers must not make
// the session hold them without end.
constexpr std::size_t frames_backlog_max = 256 * 1024;

// The line each of the session's log allowances logs once it is spent.
constexpr const char *nul_notice = "further M_NUL lines from the remote are not logged";
constexpr const char *stray_notice = "further unexpected M_GET lines are not logged";
constexpr const char *unknown_notice =
    "further unknown or unexpected commands from the remote are not logged";
constexpr const char *option_notice = "further unknown options from the remote are not logged";
constexpr const char *time_notice = "further file times that do not parse are not logged";
constexpr const char *offer_notice = "further offers that moved no data are not logged";
constexpr const char *resend_notice = "further resends that sent no data are not logged";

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
// (binkp/transfer/transfer_compression.h).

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
    std::size_t frames_bytes = 0;       // bytes of the frames not yet packed
    bool out_moves_data = false;        // the pending output carries file data

    transfer_record recv_file;          // file being received
    transfer_record send_file;          // file being sent
    list_record flo_list;               // file list being walked
    sent_list sent_files;               // sent, waiting for M_GOT (some asked for again)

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
    log_allowance unknown_log;          // of its commands of unknown or unexpected kinds
    log_allowance option_log;           // of the unknown option words of its M_FILE and M_GET
    log_allowance time_log;             // of the file times in its commands that do not parse
    log_allowance offer_log;            // of the lines of its offers that moved no data
    log_allowance resend_log;           // of the lines of our resends that sent no data
    held_lines recv_lines;              // lines of the offer of recv_file, until data moves
    held_lines send_lines;              // the resend line of send_file, until data moves
    uint64_t moves = 0;                 // progress: file data received or sent, a received
                                        // file complete (or already here, at its first offer),
                                        // one of our files settled by the remote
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
    std::vector<asked_offset> get_names; // those M_GETs, one entry per name, oldest first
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
    std::vector<uint8_t> z_in_buf;      // z_in_buf_size bytes from the first compressed block on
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
    // usable_remote_akas - the usable remote addresses, whose flags this session holds.
    std::span<const fido_address> usable_remote_akas() const
    {
        return std::span<const fido_address>(remote_akas.data(),
                                             static_cast<std::size_t>(std::min(remote_aka_count,
                                                                               remote_aka_slots())));
    }
    // first_remote_aka - the first usable remote address, or null.
    const fido_address *first_remote_aka() const
    {
        return remote_aka_count > 0 ? &remote_akas.front() : nullptr;
    }
};

// session_class - listed/unlisted plus secure/unsecure of the session (address class bits).
int session_class(const session_state &session);

// record_call_failure - on the calling side, a failed try of the class with the text.
void record_call_failure(session_state &session, std::string_view text, int failure_class,
                         config_record *config);
