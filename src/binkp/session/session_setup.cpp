// session_setup - initialisation and release of a session record.
//
// The release order matters: an interrupted receive is closed first (its
// partial pair is found through the remote's addresses), the busy flags
// of the usable remote addresses are released before the after_session
// hook, and the address lists go last.  The delayed events survive the
// release; run_session runs them afterwards.
#include "binkp/session/session_setup.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <cerrno>

#include "binkp/transfer/receiving_files.h"
#include "binkp/wire/nonblocking.h"
#include "config/config_record.h"
#include "ftn/node_table.h"
#include "outbound/busy_flags.h"
#include "outbound/outbound_queue.h"
#include "perlhooks/perl_hooks.h"
#include "tools/log.h"
#include "tools/process_switches.h"

namespace {
// Bit of perl_hooks_mask that says the script defines on_handshake.
constexpr int perl_hook_on_handshake_bit = 0x10;

// send_without_delay - turn off the small-segment delay on a TCP socket;
// false when the handle is no socket at all.  The session writes whole
// frames and gathers what it has into one write, so the delay only ever
// held a short write back until the remote's delayed acknowledgement: an
// M_FILE followed by its data block waited tens of milliseconds.  Other
// sockets (Unix, datagram) refuse the option and are left as they are;
// the one call tells them from pipes too.
bool send_without_delay(int fd)
{
    int on = 1;
    if (::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) == 0)
        return true;
    return errno != ENOTSOCK && errno != EBADF;
}
} // namespace

// init_session_state - a fresh record for the handles, node and configuration.
int init_session_state(session_state &s, int in_handle, int out_handle, node_record *node,
                       const fido_address *protected_aka, config_record *config)
{
    s = session_state{};
    s.remote_major = 1;
    s.remote_minor = 0;
    s.inbound = config->inbound_nonsecure;
    s.in_block_len = -1;
    s.node = node;
    s.protected_aka = protected_aka;
    s.config = config;
    s.start = std::time(nullptr);
    if (node != nullptr) {
        s.nr_flags = (node->NR == 1 || node->ND == 1) ? nr_we_want : 0;
        s.nd_flags = node->ND == 1 ? nd_we_receive : 0;
    }
    s.password.assign(1, '-');  // not = "-": GCC 12 warns falsely (-Wrestrict)
    s.crypt = opt_no_crypt ? 0 : crypt_we_offer;
    s.z_offer = z_offer_gz | z_offer_bz2;
    s.poll_flavour = 'h';
    s.secure = secure_from_security;
    s.ND_addr = empty_fido_address();
    s.defer_adr = (!config->aka_rules.empty() ||
                   (config->perl_interp != nullptr &&
                    (config->perl_hooks_mask & perl_hook_on_handshake_bit)))
                      ? 1
                      : 0;
    s.in_handle = in_handle;
    s.out_handle = out_handle;
    set_nonblocking(in_handle);
    if (out_handle != in_handle)
        set_nonblocking(out_handle);
    if (!send_without_delay(in_handle)) {
        s.pipe_mode = 1;
        log_msg(6, "binkp init done, pipe handles are %i/%i", in_handle, out_handle);
    } else {
        if (out_handle != in_handle)
            send_without_delay(out_handle);
        log_msg(6, "binkp init done, socket # is %i", in_handle);
    }
    return 1;
}

// deinit_session_state - release what the session owns, in the required order.
void deinit_session_state(session_state &s, config_record *config, int status)
{
    close_partial_receive(s, config);
    // Offsets asked for that were never answered, and a resend that sent
    // nothing: their lines, within their allowances.
    for (asked_offset &a : s.get_names)
        a.lines.end(s.offer_log, offer_notice);
    s.get_names.clear();
    s.send_lines.end(s.resend_log, resend_notice);
    s.send_file.close_stream();
    s.flo_list.close_stream();
    s.nd_pending.close_stream();
    s.nd_pending_lock.release();
    kill_list_free(s.kill_list);
    rcvd_list_free(s.rcvd_list);
    s.not_to_send.clear();
    s.z_in_buf.clear();
    if (s.unz_state)
        decompress_deinit(s.z_recv, s.unz_state);
    if (s.z_state)
        compress_purge(s.z_send, s.z_state);
    s.in_buf.clear();
    s.in_ahead.clear();
    s.out_buf.clear();
    s.out_pending = 0;
    s.out_pieces.clear();
    s.out_heads.clear();
    s.frames.clear();
    s.frames_bytes = 0;
    s.sent_files.clear();
    for (const fido_address &a : s.usable_remote_akas())
        bsy_release(a, 'b', config);
    perl_after_session(&s, status);
    if (s.queue != nullptr) {
        queue_free(s.queue, config);
        s.queue = nullptr;
    }
    s.remote_akas.clear();
    s.remote_aka_count = 0;
    s.own_akas.reset();
    s.challenge.reset();
    log_msg(6, "binkp deinit done...");
}

