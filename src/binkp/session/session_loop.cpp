// session_loop - one binkp session from the banner to the release.
//
// The loop waits in poll (no descriptor-number limit) for the two
// handles and runs at most one receive step and one send step per turn.
// Batches end when both sides sent M_EOB and nothing is in transit; the
// session ends when a batch carried no more than the two M_EOBs, when the
// remote speaks binkp 1.0, when any step returns 0, when a remote that
// has spoken has not finished the handshake `timeout` seconds after the
// session start, or when a session past its handshake has made no progress
// for `timeout` seconds (the idle time-out alone cannot stop a remote that
// trickles bytes or commands, and each such session holds a server slot).
// While the answers to the remote wait unsent beyond frames_backlog_max,
// its input waits too: a remote that does not read cannot make the
// session hold them without end.  A session cut off by a time-out says so
// with M_ERR before the close, without waiting for the remote to read it.
// The end always
// runs once: drain and flush (unless the connection failed; the flush
// waits at most `timeout` seconds for a peer that stopped reading),
// records, "done" line, kill list, try/poll/hold records, release of the
// state and its busy flags, and the delayed events.
#include "binkp/session/session_loop.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "binkp/handshake/handshake.h"
#include "binkp/session/peer_names.h"
#include "binkp/session/session_deadline.h"
#include "binkp/session/session_records.h"
#include "binkp/session/session_setup.h"
#include "binkp/session/session_steps.h"
#include "binkp/transfer/file_events.h"
#include "binkp/transfer/link_status.h"
#include "binkp/transfer/partial_pairs.h"
#include "binkp/transfer/rate_limit.h"
#include "binkp/transfer/receiving_files.h"
#include "binkp/transfer/sending_files.h"
#include "binkp/wire/frame_io.h"
#include "binkp/wire/frame_queue.h"
#include "binkp/wire/frames.h"
#include "config/config_record.h"
#include "events/delayed_events.h"
#include "ftn/node_table.h"
#include "outbound/busy_flags.h"
#include "outbound/failure_classes.h"
#include "outbound/hold_file.h"
#include "outbound/outbound_queue.h"
#include "outbound/outbound_scan.h"
#include "outbound/poll_file.h"
#include "outbound/queue_order.h"
#include "outbound/try_file.h"
#include "tools/keep_alive.h"
#include "tools/log.h"
#include "tools/process_flags.h"
#include "tools/text.h"

namespace {

// Largest piece the drain reads at once.
constexpr std::size_t drain_piece = frame_buffer_size - 1;

// offer_next_file - offer files until one went out or the queue is gone;
// files the remote asked for again come first.  False when a file asked
// for again cannot be sent (M_ERR queued): the session ends.
bool offer_next_file(session_state &s, config_record *config)
{
    int resent = serve_resume_request(s, config);
    if (resent != 0)
        return resent > 0;
    while (s.queue != nullptr) {
        if (s.flo_list.is_open()) {
            // Every call reads at least one more line, so a list of lines that are
            // all passed over still ends here; waiting for the next turn instead
            // would stall a session that has nothing else to wake it.
            if (start_file_transfer(s, nullptr, config))
                return true;
            continue;
        }
        outbound_entry *item = queue_take_next(s.queue);
        if (item == nullptr) {
            // Entries sent in this batch still carry their end-of-session deletion.
            kill_list_collect(s.kill_list, s.queue);
            queue_free(s.queue, config);
            s.queue = nullptr;
            return true;
        }
        if (start_file_transfer(s, item, config))
            return true;
    }
    return true;
}

// in_transit - a file is being sent or received.
bool in_transit(const session_state &s)
{
    return s.recv_file.is_open() || s.send_file.is_open();
}

// end_batch - 1 when another batch follows, 0 when the session is over.
int end_batch(session_state &s, config_record *config)
{
    // The remote has offered what it had for us: files confirmed in an
    // earlier session that it did not offer again wait for nothing more.
    // Here, before the received list, so that their requests are answered.
    deliver_whole_pairs(s, config);
    if (!s.rcvd_list.empty()) {
        s.queue = process_received_list(s, s.queue, config);
        rcvd_list_free(s.rcvd_list);
    }
    // Files marked for deletion at the session end by a script or an SRIF
    // response reach the kill list whether or not this batch received files.
    kill_list_collect(s.kill_list, s.queue);
    log_msg(6, "there were %i msgs in this batch", s.batch_msgs);
    if (s.batch_msgs > 2 && s.remote_version() > 100) {
        s.batch_msgs = 0;
        s.eob_sent = 0;
        s.eob_rcvd = 0;
        if (!sending_forbidden(s, config) && !s.files_skipped) {
            s.queue = queue_scan_boxes(s.queue, sendable_akas(s, config, false),
                                       s.calling() ? 1 : 0, config);
            s.queue = queue_sort(s.queue, s.usable_remote_akas());
        }
        return 1;
    }
    ND_set_status("", s.ND_addr, s, config);
    s.ND_addr.zone = -1;
    return 0;
}

// wait_ms - milliseconds of a select-style time-out, rounded up.
int wait_ms(const timeval &tv)
{
    long ms = tv.tv_sec * 1000L + (tv.tv_usec + 999) / 1000;
    return ms < 0 ? 0 : static_cast<int>(std::min<long>(ms, 0x7fffffffL));
}

} // namespace

// session_drain - discard what the remote still sends.
void session_drain(session_state &s)
{
    frame_buffer(s.in_buf);
    for (;;) {
        ssize_t rc = s.pipe_mode ? ::read(s.in_handle, s.in_buf.data(), drain_piece)
                                 : ::recv(s.in_handle, s.in_buf.data(), drain_piece, 0);
        if (rc == 0)
            return;
        if (rc < 0) {
            if (errno == EINTR)
                continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK)
                s.io_error = 1;
            return;
        }
        log_msg(9, "Purged %d bytes from input queue", static_cast<int>(rc));
    }
}

// session_flush - write every queued frame, waiting at most `timeout` for the peer to read.
void session_flush(session_state &s, config_record *config)
{
    while (!s.frames.empty() || s.out_pending > 0) {
        int rc = fill_and_send(s, config);
        if (rc == 0)
            return;
        if (rc != 2)
            continue;
        pollfd p{s.out_handle, POLLOUT, 0};
        // The flags stay ours while a slow reader takes the last frames.
        int n;
        do {
            n = poll_keep_alive(&p, 1, (config->timeout > 0 ? config->timeout : 1) * 1000);
        } while (n < 0 && errno == EINTR);
        if (n <= 0) {
            log_msg(1, "timeout flushing %i byte(s) of output", static_cast<int>(s.out_pending));
            s.io_error = 1;
            return;
        }
    }
}

namespace {

// queue_own_moves - offer the next file, or end this side's batch when
// nothing is left to offer and every file sent is confirmed; false ends
// the session.
bool queue_own_moves(session_state &s, config_record *config)
{
    if (s.security == security_undecided || s.eob_sent)
        return true;
    if (files_to_offer(s) && !s.send_file.is_open() && !s.wait_got && !s.wait_get &&
        !offer_next_file(s, config))
        return false;
    // A binkp 1.0 remote that announced file requests gets no M_EOB before
    // its own; an offer still waiting for the remote's answer keeps the batch open.
    if (!s.send_file.is_open() && !s.wait_get && !files_to_offer(s) && s.sent_files.empty() &&
        (s.freqs == 0 || s.remote_version() > 100)) {
        s.eob_sent = 1;
        queue_msg(s, M_EOB, "");
    }
    return true;
}

// batch_complete - both sides ended the batch and nothing is in transit.
bool batch_complete(const session_state &s)
{
    return s.eob_rcvd && s.eob_sent && s.sent_files.empty() && s.get_requests == 0 &&
           !in_transit(s);
}

// loop_turn - what one turn of the loop waits for and what the wait saw.
struct loop_turn {
    pollfd fds[2] = {{-1, 0, 0}, {-1, 0, 0}};
    timeval tv{};
    bool throttled = false;  // a rate limit holds a direction back
    bool buffered = false;   // blocks already read wait for the receiver
    int rc = 0;              // the wait's result
    int err = 0;             // its errno
    bool readable = false;
    bool writable = false;
};

// watch_handles - the handles to wait for, unless a rate limit holds them back.
void watch_handles(session_state &s, const config_record *config, loop_turn &t)
{
    t.tv = timeval{config->timeout, 0};
    if (check_rate_limit(s.recv_limit, t.tv))
        t.throttled = true;
    else if (s.frames_bytes <= frames_backlog_max)
        t.fds[0] = {s.in_handle, POLLIN, 0};
    if (has_output(s)) {
        if (check_rate_limit(s.send_limit, t.tv))
            t.throttled = true;
        else
            t.fds[1] = {s.out_handle, POLLOUT, 0};
    }
}

// wait_handles - wait up to wait milliseconds; false when the received
// file could not be written meanwhile.
bool wait_handles(session_state &s, loop_turn &t, int wait)
{
    // Blocks already read wait for the receiver: the handles are only
    // looked at, not waited on, and the input counts as readable.
    t.buffered = t.fds[0].fd >= 0 && input_buffered(s);
    if (t.buffered && t.fds[1].fd < 0) {
        // Nothing to write and a block to handle: the wait could tell
        // nothing new, the handle counts as readable either way.
        t.rc = 0;
        t.err = 0;
        t.readable = true;
        t.writable = false;
        log_msg(8, "selected %i (r=%i, w=%i)", t.rc, 1, 0);
        return true;
    }
    if (t.buffered)
        wait = 0;
    t.rc = 0;
    if (!t.buffered && s.recv_file.is_open() && s.recv_file.stream.pending() > 0) {
        // Received blocks wait in the file's buffer.  Before the loop
        // sleeps on a remote that has paused, they go to the file; while
        // data keeps coming, this look costs no extra system call.
        t.rc = poll_keep_alive(t.fds, 2, 0);
        if (t.rc == 0 && !s.recv_file.stream.flush()) {
            // As a failed write of a block: the file cannot be stored.
            log_msg(1, "write error: %s", std::strerror(errno));
            return false;
        }
    }
    if (t.rc == 0)
        t.rc = poll_keep_alive(t.fds, 2, wait);
    t.err = errno;
    t.readable = t.buffered || (t.rc > 0 && t.fds[0].fd >= 0 &&
                                (t.fds[0].revents & (POLLIN | POLLHUP | POLLERR)));
    t.writable = t.rc > 0 && t.fds[1].fd >= 0 &&
                 (t.fds[1].revents & (POLLOUT | POLLHUP | POLLERR));
    log_msg(8, "selected %i (r=%i, w=%i)", t.rc, t.readable ? 1 : 0, t.writable ? 1 : 0);
    return true;
}

// part_with_error - tell the remote why the session ends (M_ERR with text)
// as far as the connection takes it now, and give up the connection.
//
// A remote that stopped answering is not waited for: what the socket
// takes without blocking leaves, the rest is dropped.  What the remote
// had sent is read away first, so that the close is an orderly one and
// not a reset that could destroy the M_ERR on its way.
void part_with_error(session_state &s, std::string_view text, config_record *config)
{
    queue_msg(s, M_ERR, text);
    while ((!s.frames.empty() || s.out_pending > 0) && fill_and_send(s, config) == 1) {
    }
    if (!s.io_error)
        session_drain(s);
    s.io_error = 1;
}

// time_out - the session waited `timeout` seconds in vain.
void time_out(session_state &s, config_record *config)
{
    log_msg(1, "timeout!");
    part_with_error(s, "Timeout", config);
    record_call_failure(s, "Timeout!", BAD_IO, config);
}

// wait_failed - the wait itself failed: true when the session ends, false
// when an interrupted wait is simply repeated.
bool wait_failed(session_state &s, const loop_turn &t, config_record *config)
{
    if (t.err == EINTR && !exit_flag)
        return false;
    s.io_error = 1;
    if (exit_flag)
        return true;
    log_msg(1, "select: %s (args: %i %i)", std::strerror(t.err), s.in_handle, config->timeout);
    record_call_failure(s, std::strerror(t.err), BAD_IO, config);
    return true;
}

// session_clocks - the two deadlines of the loop.
//
// Before the handshake is complete a remote that has spoken must finish it
// in time, however it trickles; one that never spoke is left to the idle
// time-out alone.  After it, the session must make progress at least every
// `timeout` seconds: file data received or sent, a received file complete
// (an empty one too, or one the inbound holds at its first offer), or one
// of our files confirmed or refused by the remote.  Commands alone are not progress: offers refused or repeated,
// M_GETs that lead to no data, unknown commands, M_NUL lines and bytes of
// a block not yet complete cannot hold the session, nor can batches that
// move nothing.  The clock starts at the login, after a batch that made
// progress, and afresh while a rate limit holds traffic back (the wait is
// ours then).
struct session_clocks {
    session_deadline handshake;
    session_deadline progress;
};

// run_loop - the select loop; returns when the session must end.
//
// A peer may stay silent for up to `timeout` seconds, much longer than
// other processes wait before they take our busy flags for stale; so the
// wait refreshes them between slices, and only the whole silence counts
// as the time-out.
void run_loop(session_state &s, config_record *config, session_clocks &clocks)
{
    bool heard = false;
    uint64_t batch_start = s.moves;
    for (;;) {
        if (!queue_own_moves(s, config))
            return;
        loop_turn t;
        watch_handles(s, config, t);
        if (batch_complete(s)) {
            if (!end_batch(s, config))
                return;
            // The batch end may have run commands, this side's own wait.
            if (s.moves != batch_start)
                clocks.progress.restart();
            batch_start = s.moves;
            continue;
        }
        log_msg(8, "tv.tv_sec=%lu, tv.tv_usec=%lu", static_cast<unsigned long>(t.tv.tv_sec),
                static_cast<unsigned long>(t.tv.tv_usec));
        // A stop signal that came while nothing waited ends the session
        // here, as one that interrupts the wait does.
        if (exit_flag) {
            s.io_error = 1;
            return;
        }
        bool logged_in = s.security != security_undecided;
        bool in_handshake = heard && !logged_in;
        int wait = wait_ms(t.tv);
        if (in_handshake)
            wait = clocks.handshake.bound_wait(wait);
        else if (logged_in)
            wait = clocks.progress.bound_wait(wait);
        if (!wait_handles(s, t, wait))
            return;
        bsy_refresh_all(config);
        if (in_handshake && clocks.handshake.passed()) {
            log_msg(1, "handshake with %s not finished within %li sec", peer_text(s).c_str(),
                    clocks.handshake.limit_seconds());
            part_with_error(s, "Handshake timeout", config);
            record_call_failure(s, "Handshake timeout!", BAD_IO, config);
            return;
        }
        if (t.readable)
            heard = true;
        if (t.throttled)
            clocks.progress.restart();
        if (t.rc == 0 && !t.buffered) {
            if (t.throttled)
                continue;
            time_out(s, config);
            return;
        }
        if (t.rc < 0) {
            if (wait_failed(s, t, config))
                return;
            continue;
        }
        uint64_t moves = s.moves;
        if (t.readable && receive_and_dispatch(s, config) == 0)
            return;
        if (t.writable && fill_and_send(s, config) == 0)
            return;
        // Measured from the end of the steps: a `!` command that a step ran
        // was this side's own wait.
        if (s.moves != moves || (!logged_in && s.security != security_undecided)) {
            clocks.progress.restart();
        } else if (logged_in && clocks.progress.passed()) {
            time_out(s, config);
            return;
        }
    }
}

} // namespace

// session_succeeded - both batches ended and nothing is left in transit.
bool session_succeeded(const session_state &s)
{
    return batch_complete(s);
}

// run_session - one whole session on connected handles; 0 when it ended well, else 1.
int run_session(int in_handle, int out_handle, node_record *node,
                 const fido_address *protected_aka, const char *host, const char *port,
                 const char *peer_address, config_record *config)
{
    session_clocks clocks{session_deadline(config->timeout), session_deadline(config->timeout)};
    session_state s;
    // A call began with the claim of its ".csy"; an answered session begins here.
    if (node == nullptr)
        bsy_new_session();
    init_session_state(s, in_handle, out_handle, node, protected_aka, config);
    name_peer(s, host, port, peer_address, config);
    if (send_banner(s, config)) {
        if (!s.calling() && n_servers > config->maxservers) {
            log_msg(1, "too many servers");
            queue_msg(s, M_BSY, "Too many servers");
        } else {
            run_loop(s, config, clocks);
        }
    }
    if (!s.io_error)
        session_drain(s);
    if (!s.io_error)
        session_flush(s, config);
    int status = session_succeeded(s) ? 0 : 1;
    if (status == 0 && s.calling() && s.files_sent == 0 && s.items_left_unsent > 0) {
        // The mail that made us call is still there and can never go as it
        // is: counting the call as good would place the same empty call
        // again after every call-delay; as a failed try the try and hold
        // limits apply, and the "done" line and the records say so too.
        log_msg(2, "none of the queued mail could be sent");
        record_call_failure(s, "Queued mail cannot be sent", BAD_IO, config);
        status = 1;
    }
    log_session_end(status, s, config);
    if (status == 0) {
        kill_list_delete_files(s.kill_list, 's');
        clean_tmp_inbound(s, config);
        if (s.calling())
            try_record_success(s.node->addr, "CONNECT/BND", config);
    } else {
        kill_list_delete_files(s.kill_list, 0);
        if (s.calling() && ascii_lower(static_cast<char>(s.poll_flavour)) != 'h') {
            log_msg(4, "restoring poll with `%c' flavour", s.poll_flavour);
            create_poll_file(s.node->addr, s.poll_flavour, config);
        }
    }
    if (s.calling() && s.files_skipped && config->hold_skipped > 0) {
        log_msg(2, "holding skipped mail for %lu sec", static_cast<unsigned long>(config->hold_skipped));
        put_node_on_hold(s.node->addr, std::time(nullptr) + config->hold_skipped, config);
    }
    deinit_session_state(s, config, status);
    run_delayed_events(s.delayed_events);
    s.delayed_events = nullptr;
    log_msg(4, "session closed, quitting...");
    return status;
}

// handle_msg_eob - the remote ended its batch.
int handle_msg_eob(session_state &s, std::string_view, config_record *config)
{
    s.eob_rcvd = 1;
    if (s.recv_file.is_open()) {
        long pos = static_cast<long>(s.recv_file.stream_offset());
        if (!(s.nr_flags & nr_remote_offset) && pos > 0) {
            s.recv_file.close_stream();
            // Lines of an offer that moved no data, as its other lines.
            s.recv_lines.note(1, "receiving of %s interrupted", s.recv_file.netname.c_str());
            s.recv_lines.note(2, "Remove partially received %s (%lu of %llu bytes) due to remote bug",
                              s.recv_file.netname.c_str(), static_cast<unsigned long>(pos),
                              static_cast<unsigned long long>(s.recv_file.size));
            const fido_address *first = s.first_remote_aka();
            s.recv_lines.note(1,
                              "Turn on the NR mode for node %s in config to prevent this error, please",
                              first ? fido_address_text(*first).c_str() : "?");
            remove_current_tmp(s, config);
            s.recv_lines.end(s.offer_log, offer_notice);
            s.recv_file.clear();
        } else {
            close_partial_receive(s, config);
        }
    }
    if (!finish_pending_rename(s, config)) {
        // Not a finished batch: a session that ends "OK" would clean the
        // temp inbound of the very data that could not be stored, and in
        // ND mode its M_GOT has already gone out.
        s.eob_rcvd = 0;
        return 0;
    }
    s.freqs = 0;
    return 1;
}

// log_session_end - records and the closing totals line.
void log_session_end(int status, session_state &s, config_record *config)
{
    write_session_logs(status, s, config);
    std::string who = "?";
    if (s.calling())
        who = fido_address_text(s.node->addr);
    else if (const fido_address *first = s.first_remote_aka())
        who = fido_address_text(*first);
    const char *prefix = s.calling() ? "to " : (s.first_remote_aka() ? "from " : "");
    log_msg(2, "done (%s%s, %s, S/R: %i/%i (%llu/%llu bytes))", prefix, who.c_str(),
            status == 0 ? "OK" : "failed", s.files_sent, s.files_rcvd,
            static_cast<unsigned long long>(s.bytes_sent),
            static_cast<unsigned long long>(s.bytes_rcvd));
}
