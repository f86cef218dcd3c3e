// receiving_files - the M_FILE handler and the move of a complete file
// from its partial pair into the inbound.
//
// Offers are taken in a fixed order (script, skip rule, already in the
// inbound, partial pair); a pair that cannot be opened refuses this and
// every later offer of the session non-destructively.  The final name is
// the wire name made safe as a whole (see inbound_names.h), so a received
// file lands in the inbound directory itself and nowhere else.
//
// A file is complete when its declared size has arrived, not when a data
// block says so: senders that follow FTS-1026 send no data block at all
// for an empty file (or for one resumed at its end), so such an offer is
// complete as soon as it is accepted.  A file moves into the inbound, and
// is confirmed, only when its data file holds exactly that size.  So does a
// pair that already holds the whole file when it is offered again (an
// earlier session could not move it): asking for the rest at its end would
// be read by some senders as "delivered", and the file would stay behind.
//
// A whole pair that is not offered again is a file this side confirmed
// (in ND mode, before the link dropped ahead of its move): the sender has
// removed its copy.  It goes into the inbound at the end of the next
// session's first batch with that node, of the same security, in which the
// remote did not offer it, as if its last block had just arrived.
//
// The lines of an offer wait in recv_lines until its first data (or its
// completion): an offer that moves nothing, refused, interrupted or asked
// for another offset, logs them within the offers' allowance, so a remote
// that offers without end cannot fill the log, while every file received
// shows all its lines.
#include "binkp/transfer/receiving_files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstring>
#include <ctime>

#include "binkp/transfer/data_file_lock.h"
#include "binkp/transfer/file_events.h"
#include "binkp/transfer/inbound_names.h"
#include "binkp/transfer/partial_pairs.h"
#include "binkp/transfer/rate_limit.h"
#include "binkp/transfer/receive_rules.h"
#include "binkp/wire/command_args.h"
#include "binkp/wire/frame_queue.h"
#include "config/config_record.h"
#include "outbound/failure_classes.h"
#include "perlhooks/perl_hooks.h"
#include "tools/decimal_field.h"
#include "tools/file_helpers.h"
#include "tools/keep_alive.h"
#include "tools/log.h"
#include "tools/text.h"
#include "tools/text_tools.h"
#include "tools/wildcard.h"

namespace {

constexpr int overwrite_attempts = 11;

// file_answer_text - "name size time" of a record; the name exactly as offered, however long.
std::string file_answer_text(const transfer_record &f)
{
    return f.netname + " " + std::to_string(f.size) + " " +
           std::to_string(static_cast<long long>(f.mtime));
}

// fail_local_save - the file cannot be stored: tell the remote, record the try, end the session.
int fail_local_save(session_state &s, config_record *config)
{
    queue_msg(s, M_ERR, "Local error saving file");
    record_call_failure(s, "Local error saving file", BAD_IO, config);
    return 0;
}

// answer_offer - M_GOT or M_SKIP with the record's name, size and time.
void answer_offer(session_state &s, int command)
{
    queue_msg(s, command, file_answer_text(s.recv_file));
}

// settle_get_request - an offer of a name we asked for with M_GET answers
// that request; the lines held for it go on with the offer.
void settle_get_request(session_state &s, std::string_view name)
{
    for (auto it = s.get_names.begin(); it != s.get_names.end(); ++it) {
        if (it->name == name) {
            s.recv_lines.take_earlier(std::move(it->lines));
            s.get_names.erase(it);
            if (s.get_requests > 0)
                s.get_requests--;
            return;
        }
    }
}

// offer_key - name, size and time (its lowest bit cleared, as pairs compare it) as one key.
uint64_t offer_key(const transfer_record &f)
{
    // FNV-1a: a collision only keeps a whole pair for a later session.
    uint64_t h = 14695981039346656037ull;
    auto mix = [&h](unsigned char c) {
        h ^= c;
        h *= 1099511628211ull;
    };
    for (char c : f.netname)
        mix(static_cast<unsigned char>(c));
    mix(0);
    uint64_t numbers[2] = {f.size, static_cast<uint64_t>(static_cast<long long>(f.mtime) & ~1LL)};
    for (uint64_t n : numbers)
        for (int i = 0; i < 8; ++i)
            mix(static_cast<unsigned char>(n >> (8 * i)));
    return h;
}

// note_offer - remember that the remote offered recv_file in this session;
// true when it had not offered it before (as far as the session can tell).
bool note_offer(session_state &s)
{
    if (s.offers_untracked)
        return false;
    if (s.offered.size() >= offered_keys_max) {
        s.offers_untracked = true;
        s.offered.clear();
        return false;
    }
    return s.offered.insert(offer_key(s.recv_file)).second;
}

// end_offer_round - the offer of recv_file is over; what it held and
// moved nothing goes within the offers' allowance.
void end_offer_round(session_state &s)
{
    s.recv_lines.end(s.offer_log, offer_notice);
}

// data_file_size - the length of a path on disk; false when it cannot be read.
bool data_file_size(const std::string &path, uint64_t &size)
{
    struct stat st{};
    if (::stat(path.c_str(), &st) != 0)
        return false;
    size = static_cast<uint64_t>(st.st_size);
    return true;
}

// reset_receive_compression - a new offer starts without a decompressor.
void reset_receive_compression(session_state &s)
{
    if (s.z_recv != z_method_none && s.unz_state)
        decompress_deinit(s.z_recv, s.unz_state);
    s.unz_state.reset();
    s.z_recv = z_method_none;
    s.unz_out_total = 0;
    s.unz_in_total = 0;
}

// data_length - the current length of the open data file.
uint64_t data_length(transfer_record &f)
{
    // Received blocks may still wait to be written.
    f.stream.flush();
    struct stat st{};
    if (::fstat(f.stream.fd(), &st) != 0)
        return 0;
    return static_cast<uint64_t>(st.st_size);
}

// final_path_of - inbound, '/', the safe local name within the name limit; name_start out.
std::string final_path_of(const session_state &s, std::string_view netname,
                          const config_record *config, std::size_t &name_start)
{
    return inbound_candidate(s.inbound, netname, config->inboundcase, name_start);
}

// run_received_events - the flag and exec rules of the final path.
void run_received_events(session_state &s, const std::string &final_path, config_record *config)
{
    if (check_event_flags(s.delayed_events, final_path, config->flag_exec))
        s.queue = check_exec_rules(s.queue, final_path, s.freqs > 0 ? srif_now : srif_deferred, s,
                                   config);
}

// move_with_overwrite - the overwrite road: replace the existing file, up to 11 tries.
int move_with_overwrite(const transfer_record &file, const std::string &dt,
                        const std::string &final_path)
{
    bool removed = false;
    for (int attempt = 1;; ++attempt) {
        keep_alive(); // retries may take long; our busy flags must stay fresh
        if (::unlink(final_path.c_str()) == 0)
            removed = true;
        if (rename_no_replace(dt, final_path) == 0)
            break;
        int err = errno;
        if (!rename_error_retryable(err) || attempt >= overwrite_attempts) {
            log_msg(1, "cannot rename %s to it's realname: %s! (data stored in %s)",
                    file.netname.c_str(), std::strerror(err), dt.c_str());
            return 0;
        }
    }
    log_msg(1, "%s -> %s%s", file.netname.c_str(), final_path.c_str(),
            removed ? " (overwrited)" : "");
    return 1;
}

// move_to_inbound - the normal road: never over an existing file, duplicate names instead.
int move_to_inbound(session_state &s, const transfer_record &file, const std::string &dt,
                    std::string &final_path, std::size_t name_start, config_record *config)
{
    bool special = is_packet_name(file.netname) || is_tic_name(file.netname) ||
                   is_arcmail_name(file.netname) || is_request_name(file.netname);
    if (is_packet_name(file.netname))
        check_pkt_header(s, file.netname, dt, final_path, config);
    // The name part must fit the file system, also when the hook chose it.
    std::size_t limit = name_limit(final_path.substr(0, name_start > 0 ? name_start - 1 : 0));
    fit_name_limit(final_path, name_start, limit);
    dup_cursor c;
    int style = dup_style_for(final_path, name_start,
                              special ? dup_style_packet : config->rename_style, c, limit);
    if (touch(dt, file.mtime) != 0)
        log_msg(1, "touch %s: %s", dt.c_str(), std::strerror(errno));
    for (;;) {
        keep_alive(); // retries may take long; our busy flags must stay fresh
        if (rename_no_replace(dt, final_path) == 0) {
            log_msg(2, "%s -> %s", file.netname.c_str(), final_path.c_str());
            return 1;
        }
        int err = errno;
        // Only a taken name is worth another candidate: a refused or
        // read-only inbound refuses every one of them alike.
        if (!rename_error_is_clash(err)) {
            log_msg(1, "cannot rename %s to it's realname: %s! (data stored in %s)",
                    file.netname.c_str(), std::strerror(err), dt.c_str());
            return 0;
        }
        log_msg(2, "error renaming `%s' to `%s': %s", file.netname.c_str(), final_path.c_str(),
                std::strerror(err));
        if (next_dup_name(final_path, c, style))
            continue;
        if (style == dup_style_extension) {
            final_path = final_path_of(s, file.netname, config, name_start);
            style = dup_style_for(final_path, name_start, dup_style_postfix, c, limit);
            if (next_dup_name(final_path, c, style))
                continue;
        }
        log_msg(1, "cannot rename %s to it's realname! (data stored in %s)",
                file.netname.c_str(), dt.c_str());
        return 0;
    }
}

// take_new_offer - name, size and time of a new offer into recv_file;
// false ends the session (a size that is not a plain number, M_ERR queued).
bool take_new_offer(session_state &s, const std::string_view (&words)[4])
{
    std::string size_text(words[1]), time_text(words[2]), offset_text(words[3]);
    // A size that is not a plain number (a negative one read as an
    // unsigned) would be taken as a huge file, or as an empty one that is
    // confirmed at once while the sender deletes the real file.
    std::optional<uint64_t> size = read_decimal_field(words[1]).plain();
    if (!size) {
        log_msg(1, "bad size %s of %s in M_FILE", size_text.c_str(),
                std::string(words[0]).c_str());
        queue_msg(s, M_ERR, "M_FILE: bad file size ", words[1]);
        return false;
    }
    s.recv_file.clear();
    s.recv_file.start = std::time(nullptr);
    // The name is kept exactly as offered: the M_GOT echo must match it.
    s.recv_file.netname.assign(words[0]);
    s.recv_file.size = *size;
    const char *error = nullptr;
    s.recv_file.mtime = static_cast<std::time_t>(read_decimal_field(words[2]).within_32_bits(&error));
    if (error)
        s.recv_lines.note(1, "File time parsing error: %s! (M_FILE \"%s %s %s %s\")", error,
                          std::string(words[0]).c_str(), size_text.c_str(), time_text.c_str(),
                          offset_text.c_str());
    return true;
}

// note_offset_request - an offset of "-1" asks us to name the offset (NR mode).
bool note_offset_request(session_state &s, std::string_view offset_word)
{
    if (offset_word != "-1")
        return false;
    log_msg(6, "got offset request for %s", s.recv_file.netname.c_str());
    if (!(s.nr_flags & nr_remote_offset)) {
        s.nr_flags |= nr_remote_offset;
        if (!(s.nd_flags & nd_we_receive))
            log_msg(3, "remote is in NR mode");
    }
    return true;
}

// answered_without_pair - the script, a skip rule or the inbound itself
// answers the offer; true when it did (M_GOT or M_SKIP queued).  first:
// the remote had not offered the file before in this session.
bool answered_without_pair(session_state &s, long long offset, bool first, config_record *config)
{
    const char *name = s.recv_file.netname.c_str();
    int hook = perl_before_recv(&s, offset);
    if (hook > 0) {
        s.recv_lines.note(1, "skipping %s (%sdestructive, %" PRIu64 " byte(s), by Perl before_recv)",
                          name, hook == 2 ? "" : "non-", s.recv_file.size);
        answer_offer(s, hook == 2 ? M_GOT : M_SKIP);
        return true;
    }
    if (const skip_rule *rule = find_skip_rule(s, config)) {
        s.recv_lines.note(1, "skipping %s (%sdestructive, %" PRIu64 " byte(s), mask %s)", name,
                          rule->destr ? "" : "non-", s.recv_file.size, rule->mask.c_str());
        answer_offer(s, rule->destr ? M_GOT : M_SKIP);
        return true;
    }
    std::string have;
    if (find_existing_inbound(s.recv_file.netname, s.recv_file.size, s.recv_file.mtime, s.inbound,
                              config->rename_style, config->inboundcase, have)) {
        // The file is complete here: the first offer of it in the session
        // is progress and logged as a file received is (the files the
        // inbound holds bound how often); one made again is neither.
        if (first) {
            s.recv_lines.data_moved();
            s.moves++;
        }
        s.recv_lines.note(2, "already have %s (%s, %" PRIu64 " byte(s))", name, have.c_str(),
                          s.recv_file.size);
        answer_offer(s, M_GOT);
        return true;
    }
    return false;
}

// open_offer_pair - the data file of the offer into recv_file, or the
// non-destructive refusal (M_SKIP queued, recv_file cleared); true when open.
bool open_offer_pair(session_state &s, config_record *config, partial_open &found)
{
    if (!s.inbound_refused)
        s.recv_file.stream = open_partial_file(s, config, &found);
    if (s.recv_file.is_open())
        return true;
    // Too little room refuses this file only: a smaller one behind it may
    // still fit.  Pairs with data stay for a later resume.
    if (found.why == partial_refusal::space && !s.inbound_refused)
        s.inbound_short = 1;
    else
        s.inbound_refused = 1;
    s.recv_lines.note(2, "skipping %s (non-destructive)", s.recv_file.netname.c_str());
    answer_offer(s, M_SKIP);
    s.recv_file.clear();
    return false;
}

// start_receiving - the offer's offset is where the data file ends: take
// its extras, seek there, and complete it at once when nothing is to come.
int start_receiving(session_state &s, uint64_t offset, std::string_view extras,
                    config_record *config)
{
    const char *name = s.recv_file.netname.c_str();
    s.recv_lines.note(3, "receiving %s (%" PRIu64 " byte(s), off %" PRIu64 ")", name,
                      s.recv_file.size, offset);
    setup_rate_limit(s, config, s.recv_limit, s.recv_file.netname);
    for (std::string_view view : blank_separated_words(extras)) {
        std::string word(view);
        if (word == "GZ") {
            if (s.z_recv == z_method_none)
                s.recv_lines.note(4, "gzip mode is on for %s", name);
            s.z_recv |= z_method_gz;
        } else if (word == "BZ2") {
            if (s.z_recv == z_method_none)
                s.recv_lines.note(4, "bzip2 mode is on for %s", name);
            s.z_recv |= z_method_bz2;
        } else {
            log_within(s.option_log, option_notice, 4, "Unknown option %s for %s ignored",
                       word.c_str(), name);
        }
    }
    if (s.z_recv == (z_method_gz | z_method_bz2)) {
        log_msg(1, "Both GZ and BZ2 extras are specified for %s", name);
        queue_msg(s, M_ERR, "Can't handle GZ and BZ2 at the same time for ", s.recv_file.netname);
        return 0;
    }
    if (!s.recv_file.stream.seek(offset)) {
        log_msg(1, "fseek: %s", std::strerror(errno));
        return 0;
    }
    // Everything declared is here already (an empty file, or a resume at
    // the end): no data block has to follow.
    if (offset == s.recv_file.size)
        return complete_received_file(s, config);
    return 1;
}

// ask_for_offset - M_GET at the data file's length; the remote offers again from there.
//
// One request is kept per name, however often the remote offers it again
// at another offset, and at most asked_offsets_max of them: the lines held
// for a request that is replaced or forgotten moved nothing.  An empty
// pair is not kept for the answer (the answer makes a new one): a remote
// that asks for offsets of ever new names and never sends a byte must not
// fill the temp inbound.
int ask_for_offset(session_state &s, uint64_t length, config_record *config)
{
    s.recv_lines.note(2, "have %" PRIu64 " byte(s) of %s", length, s.recv_file.netname.c_str());
    queue_msg(s, M_GET, file_answer_text(s.recv_file) + " " + std::to_string(length));
    auto same = std::find_if(s.get_names.begin(), s.get_names.end(),
                             [&](const asked_offset &a) { return a.name == s.recv_file.netname; });
    if (same != s.get_names.end()) {
        same->lines.end(s.offer_log, offer_notice);
        same->lines = std::move(s.recv_lines);
    } else {
        if (s.get_names.size() >= asked_offsets_max) {
            s.get_names.front().lines.end(s.offer_log, offer_notice);
            s.get_names.erase(s.get_names.begin());
            s.get_requests--;
        }
        s.get_names.push_back(asked_offset{s.recv_file.netname, std::move(s.recv_lines)});
        s.get_requests++;
    }
    s.recv_lines = held_lines{};
    s.recv_file.close_stream();
    if (length == 0)
        remove_current_tmp(s, config);
    s.recv_file.clear();
    return 1;
}

} // namespace

// handle_msg_file - take, skip, resume or ask for the offset of an offer.
int handle_msg_file(session_state &s, std::string_view args, config_record *config)
{
    std::string_view words[4];
    auto rest = parse_msg_args(words, args, "M_FILE", s);
    if (!rest)
        return 0;
    reset_receive_compression(s);
    if (s.recv_file.is_open() && words[0] != s.recv_file.netname)
        close_partial_receive(s, config);
    if (!finish_pending_rename(s, config))
        return 0;
    // A new round: an earlier offer of the same name ends here.
    end_offer_round(s);
    bool new_offer = !s.recv_file.is_open();
    if (new_offer && !take_new_offer(s, words))
        return 0;
    bool first = new_offer && note_offer(s);
    uint64_t offset = read_decimal_field(words[3]).as_unsigned();
    bool offset_request = note_offset_request(s, words[3]);
    // Whatever the offset, an offer of a name we asked for answers that
    // M_GET; an offer nobody asked for settles nothing.
    settle_get_request(s, s.recv_file.netname);
    if (new_offer) {
        if (answered_without_pair(s, offset_request ? -1LL : static_cast<long long>(offset),
                                  first, config)) {
            end_offer_round(s);
            return 1;
        }
        partial_open found;
        if (!open_offer_pair(s, config, found)) {
            end_offer_round(s);
            return 1;
        }
        // An earlier session received every byte but could not move the
        // file.  An M_GET at the size would leave it there for good: a
        // sender may take that as delivered, finalize and send nothing.
        if (found.resumed && data_length(s.recv_file) == s.recv_file.size) {
            s.recv_lines.note(2, "have all %" PRIu64 " byte(s) of %s", s.recv_file.size,
                              s.recv_file.netname.c_str());
            return complete_received_file(s, config);
        }
    }
    uint64_t length = data_length(s.recv_file);
    if (!offset_request && offset == length)
        return start_receiving(s, offset, *rest, config);
    return ask_for_offset(s, length, config);
}

// queue_receive_error - the text first, then the name exactly as offered.
void queue_receive_error(session_state &s, std::string_view what)
{
    queue_msg(s, M_ERR, what, s.recv_file.netname);
}

// complete_received_file - close, check the length, confirm and move (or defer the move).
int complete_received_file(session_state &s, config_record *config)
{
    transfer_record &f = s.recv_file;
    // Complete is progress, also for a file that needed no data block.
    s.recv_lines.data_moved();
    s.moves++;
    struct stat st{};
    // The last blocks may still wait to be written: on disk before M_GOT.
    bool flushed = f.stream.flush();
    if (!flushed)
        log_msg(1, "write error: %s", std::strerror(errno));
    bool have_length = flushed && ::fstat(f.stream.fd(), &st) == 0;
    // The lock must outlive the stream until the file is in the inbound.
    held_data_lock lock;
    lock.keep(f.stream.fd());
    if (f.close_stream() != 0) {
        log_msg(1, "Cannot fclose(%s): %s!", f.netname.c_str(), std::strerror(errno));
        return 0;
    }
    if (s.z_recv != z_method_none) {
        double ratio = s.unz_out_total ? 100.0 * static_cast<double>(s.unz_in_total) /
                                             static_cast<double>(s.unz_out_total)
                                       : 100.0;
        log_msg(4, "File %s compressed size %llu bytes, compress ratio %.1f%%", f.netname.c_str(),
                static_cast<unsigned long long>(s.unz_in_total), ratio);
        if (s.unz_state) {
            log_msg(1, "Warning: extra compressed data ignored");
            decompress_deinit(s.z_recv, s.unz_state);
            s.unz_state.reset();
        }
    }
    if (!have_length || static_cast<uint64_t>(st.st_size) != f.size) {
        // Someone else wrote into the data file: what it holds is not the
        // file that was offered, and confirming it would lose the original.
        log_msg(1, "data file of %s holds %llu byte(s), not %llu; not confirmed", f.netname.c_str(),
                static_cast<unsigned long long>(have_length ? st.st_size : 0),
                static_cast<unsigned long long>(f.size));
        return fail_local_save(s, config);
    }
    if (s.nd_flags & nd_we_receive) {
        log_msg(5, "File %s complete received, waiting for renaming", f.netname.c_str());
        s.nd_pending = f.closed_copy();
        s.nd_pending_lock = std::move(lock);
        queue_msg(s, M_GOT, file_answer_text(f));
        f.clear();
        return 1;
    }
    if (finish_received_file(f, s, config)) {
        queue_msg(s, M_GOT, file_answer_text(f));
        f.clear();
        return 1;
    }
    return fail_local_save(s, config);
}

// finish_pending_rename - the deferred move of an ND file, then its lock goes.
int finish_pending_rename(session_state &s, config_record *config)
{
    if (!(s.nd_flags & nd_we_receive) || s.nd_pending.netname.empty())
        return 1;
    int moved = finish_received_file(s.nd_pending, s, config);
    s.nd_pending_lock.release();
    if (!moved)
        return fail_local_save(s, config);
    s.nd_pending.clear();
    return 1;
}

namespace {

// move_pair_into_inbound - the data file dt of file into the inbound, then the events and counters.
int move_pair_into_inbound(transfer_record &file, const std::string &dt, session_state &s,
                           config_record *config)
{
    uint64_t have = 0;
    if (!data_file_size(dt, have) || have != file.size) {
        // Only the exact declared size is the file that was offered.
        log_msg(1, "data file %s holds %llu byte(s), %s has %llu; kept in the temp inbound",
                dt.c_str(), static_cast<unsigned long long>(have), file.netname.c_str(),
                static_cast<unsigned long long>(file.size));
        return 0;
    }
    std::size_t name_start = 0;
    std::string final_path = final_path_of(s, file.netname, config, name_start);
    std::string hr = dt.substr(0, dt.size() - 2) + "hr";
    if (perl_after_recv(&s, &file, dt, final_path) != 0) {
        struct stat st{};
        if (::stat(dt.c_str(), &st) == 0)
            remove_file_retry(dt);
        remove_file_retry(hr);
        return 1;
    }
    // The hook may have chosen another directory: duplicate names count in
    // the name part of the path it left, never in its directories.
    std::size_t sep = last_path_separator(final_path);
    name_start = sep == std::string::npos ? 0 : sep + 1;
    bool overwrite = mask_list_find(file.netname, config->overwrite) != nullptr &&
                     !is_packet_name(file.netname) && !is_arcmail_name(file.netname);
    int moved = overwrite ? move_with_overwrite(file, dt, final_path)
                          : move_to_inbound(s, file, dt, final_path, name_start, config);
    if (!moved)
        return 0;
    remove_file_retry(hr);
    run_received_events(s, final_path, config);
    if (s.freqs > 0 && is_request_name(file.netname))
        s.freqs--;
    s.bytes_rcvd += file.size;
    s.files_rcvd++;
    std::time_t spent = std::time(nullptr) - file.start;
    double cps = spent > 0 ? static_cast<double>(file.size) / static_cast<double>(spent)
                           : static_cast<double>(file.size);
    const fido_address *first = s.first_remote_aka();
    log_msg(2, "rcvd: %s (%" PRIu64 ", %.2f CPS, %s)", file.netname.c_str(), file.size, cps,
            first ? fido_address_text(*first).c_str() : "?");
    return 1;
}

} // namespace

// finish_received_file - from the pair into the inbound, then the events and counters.
int finish_received_file(transfer_record &file, session_state &s, config_record *config)
{
    std::string dt;
    if (find_tmp_name(dt, &file, s, config, false) != tmp_found) {
        log_msg(1, "missing tmp file for %s!", file.netname.c_str());
        return 0;
    }
    return move_pair_into_inbound(file, dt, s, config);
}

// deliver_whole_pairs - once a session: the whole pairs the remote did not offer go to the inbound.
void deliver_whole_pairs(session_state &s, config_record *config)
{
    if (s.whole_pairs_settled)
        return;
    s.whole_pairs_settled = true;
    // Which files were offered is not known: the pairs wait for a session
    // that can tell.
    if (s.offers_untracked)
        return;
    for (whole_pair &w : whole_pairs(s, config)) {
        if (s.offered.count(offer_key(w.file)) != 0)
            continue;
        // A live session that still holds it (its move pending) keeps it.
        held_data_lock lock;
        if (!lock.lock_path(w.dt)) {
            log_msg(5, "%s is being written by another process, kept", w.dt.c_str());
            continue;
        }
        log_msg(2, "%s (%" PRIu64 " byte(s)) was received whole in an earlier session",
                w.file.netname.c_str(), w.file.size);
        w.file.start = std::time(nullptr);
        // A failure is logged by the move and leaves the pair for the next session.
        move_pair_into_inbound(w.file, w.dt, s, config);
    }
}

// close_partial_receive - end an interrupted receive; keep a resumable pair.
//
// The lines of an offer interrupted before any of its data came fall
// under the offers' allowance with the lines held for it.
int close_partial_receive(session_state &s, config_record *config)
{
    if (s.recv_file.is_open()) {
        long pos = static_cast<long>(s.recv_file.stream_offset());
        const char *name = s.recv_file.netname.c_str();
        s.recv_lines.note(1, "receiving of %s interrupted at %lu", name,
                          static_cast<unsigned long>(pos));
        if (is_packet_name(s.recv_file.netname)) {
            s.recv_lines.note(2, "%s: partial .pkt", name);
            pos = 0;
        } else if (pos == 0) {
            s.recv_lines.note(4, "%s: empty partial", name);
        }
        s.recv_file.close_stream();
        if (pos == 0)
            remove_current_tmp(s, config);
    }
    s.recv_lines.end(s.offer_log, offer_notice);
    s.recv_file.clear();
    return 0;
}
