// sending_files - offering files, and the remote's answers to our offers.
//
// A file leaves the outbound only when the remote confirms it with M_GOT;
// a list line whose file cannot be read stays unmarked and its action is
// never carried out, so nothing is deleted that was not sent.  Files from
// lists are opened through the ftrans mapping, and so reopened after an
// M_GET.  In ND mode the ".stc" status is written before the confirmed
// file is removed, and a failed write keeps the file and ends the session.
// A file the remote asks for again with M_GET is sent from its offset
// before this side ends its batch, however many are asked for at once;
// one asked for while another is being sent waits for that one, which is
// never cut short, and holds no descriptor until its turn.  A resend's
// line waits for its first data: resends that send nothing (an M_GET at
// the end of the file, or one replaced before any data went out) log
// within their allowance, and do not count as progress.
#include "binkp/transfer/sending_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstring>
#include <ctime>
#include <optional>
#include <string>

#include "binkp/transfer/link_status.h"
#include "binkp/transfer/list_file_lines.h"
#include "binkp/transfer/network_names.h"
#include "binkp/transfer/rate_limit.h"
#include "binkp/transfer/send_compression.h"
#include "binkp/transfer/spool.h"
#include "binkp/wire/command_args.h"
#include "binkp/wire/frame_queue.h"
#include "config/config_record.h"
#include "outbound/outbound_queue.h"
#include "perlhooks/perl_hooks.h"
#include "tools/decimal_field.h"
#include "tools/file_helpers.h"
#include "tools/log.h"
#include "tools/packet_header.h"
#include "tools/text.h"
#include "tools/text_tools.h"
#include "tools/wildcard.h"

namespace {

// open_for_sending - open path for reading; null with errno set (EISDIR for a directory).
std::FILE *open_for_sending(const std::string &path, const char *mode, struct stat &st)
{
    std::FILE *f = std::fopen(path.c_str(), mode);
    if (f == nullptr)
        return nullptr;
    if (::fstat(::fileno(f), &st) != 0) {
        int err = errno;
        std::fclose(f);
        errno = err;
        return nullptr;
    }
    if (S_ISDIR(st.st_mode)) {
        std::fclose(f);
        errno = EISDIR;
        return nullptr;
    }
    return f;
}

// open_data_for_sending - open a file's data for reading; a closed stream
// with errno set (EISDIR for a directory).
transfer_stream open_data_for_sending(const std::string &path, struct stat &st)
{
    transfer_stream f;
    if (!f.open_path(path, O_RDONLY))
        return f;
    if (::fstat(f.fd(), &st) != 0) {
        int err = errno;
        f.release();
        errno = err;
        return f;
    }
    if (S_ISDIR(st.st_mode)) {
        f.release();
        errno = EISDIR;
    }
    return f;
}

// clear_wait_got - no more waiting for M_GOT, and the trace line that says so.
void clear_wait_got(session_state &s)
{
    s.wait_got = 0;
    log_msg(9, "Don't waiting for M_GOT");
}

// parse_time - the time word; a bad one is logged with the command's words
// (within their allowance: a remote may send such commands without end).
std::time_t parse_time(session_state &s, std::string_view word, const char *command,
                       std::span<const std::string_view> words)
{
    const char *error = nullptr;
    long t = read_decimal_field(word).within_32_bits(&error);
    if (error) {
        std::string all;
        for (std::string_view w : words) {
            if (!all.empty())
                all += ' ';
            all += w;
        }
        log_within(s.time_log, time_notice, 1, "File time parsing error: %s! (%s \"%s\")", error,
                   command, all.c_str());
    }
    return static_cast<std::time_t>(t);
}

// parse_size - a size or offset word, read as far as it is digits.
uint64_t parse_size(std::string_view word)
{
    return read_decimal_field(word).as_unsigned();
}

// matches - the record stands for the named file.
bool matches(const transfer_record &f, std::string_view name, uint64_t size, std::time_t mtime)
{
    return !f.netname.empty() && compare_file_record(f, name, size, mtime) == 0;
}

// find_sent - index of the first sent_files entry for the file, or -1.
int find_sent(const session_state &s, std::string_view name, uint64_t size, std::time_t mtime)
{
    return s.sent_files.find(name, size, mtime);
}

// end_send_lines - the file being sent is done with: a resend line still
// held sent nothing.
void end_send_lines(session_state &s)
{
    s.send_lines.end(s.resend_log, resend_notice);
}

// clear_send_file - close and forget the record of the file being sent.
void clear_send_file(session_state &s)
{
    end_send_lines(s);
    s.send_file.close_stream();
    s.send_file.clear();
}

// drop_unsent - an item or line that is not sent now: close, spool removal with its action.
void drop_unsent(session_state &s, config_record *config)
{
    s.send_file.close_stream();
    remove_from_spool(s, s.send_file.flo, s.send_file.path, s.send_file.action, config);
    s.send_file.clear();
}

// take_flavour - poll_flavour moves to the item's flavour when that is as urgent or more.
void take_flavour(session_state &s, char flavour)
{
    std::size_t item = flavour_priority.find(flavour);
    std::size_t current = flavour_priority.find(static_cast<char>(s.poll_flavour));
    if (item != std::string_view::npos && (current == std::string_view::npos || item <= current))
        s.poll_flavour = flavour;
}

// next_list_file - open the next sendable line of flo_list into send_file; false at the end.
bool next_list_file(session_state &s, config_record *config, struct stat &st)
{
    for (;;) {
        std::optional<flo_line> line = read_flo_line(s.flo_list.stream, &s.items_left_unsent);
        if (!line) {
            std::string list = s.flo_list.path;
            s.flo_list.close_stream();
            s.flo_list.clear();
            remove_from_spool(s, list, std::nullopt, 0, config);
            return false;
        }
        std::string opened = line->path;
        if (auto mapped = apply_path_mapping(line->path, config->ftrans);
            mapped && *mapped != line->path) {
            log_msg(5, "%s mapped to %s", line->path.c_str(), mapped->c_str());
            opened = *mapped;
        }
        char action = static_cast<char>(line->action);
        if (std::find(s.not_to_send.begin(), s.not_to_send.end(), opened) != s.not_to_send.end()) {
            remove_from_spool(s, s.flo_list.path, line->path, action, config);
            continue;
        }
        transfer_stream f = open_data_for_sending(opened, st);
        if (!f.is_open()) {
            int err = errno;
            log_msg(1, "start_file_transfer: %s: %s", line->path.c_str(), std::strerror(err));
            // A missing file or a directory can never be sent: the line is
            // marked, but no action runs.  A file that exists and cannot be
            // read now stays listed for a later session.
            if (err == ENOENT || err == ENOTDIR || err == EISDIR)
                remove_from_spool(s, s.flo_list.path, line->path, 0, config);
            else
                s.items_left_unsent++;
            continue;
        }
        s.send_file.stream = std::move(f);
        bounded_assign(s.send_file.path, line->path, transfer_path_max);
        bounded_assign(s.send_file.flo, s.flo_list.path, transfer_path_max);
        s.send_file.aka = s.flo_list.aka;
        s.send_file.action = action;
        s.send_file.type = 0;
        return true;
    }
}

// wire_name_of - the name offered for send_file; a link status item's stored name as it is.
std::string wire_name_of(const session_state &s, const config_record *config)
{
    if (s.send_file.type == 's')
        return s.send_file.path.substr(0, transfer_netname_max);
    return make_net_name(s.send_file.type, opened_path(s.send_file, config), config->aso != 0);
}

// empty_file_dropped - the empty-file rules; true when the file is not sent.
bool empty_file_dropped(const session_state &s, const config_record *config)
{
    const transfer_record &f = s.send_file;
    if (f.type == 's')
        return false;
    if ((f.type == 'm' && f.size <= pkt_empty_size) ||
        (config->dont_send_empty != 0 && is_packet_name(f.netname) && f.size <= pkt_empty_size)) {
        log_msg(3, "skip empty pkt %s, %" PRIu64 " bytes", f.path.c_str(), f.size);
        return true;
    }
    if (f.size != 0 || config->dont_send_empty == 0)
        return false;
    if (is_arcmail_name(file_name_part(f.path))) {
        log_msg(3, "skip empty arcmail %s", f.path.c_str());
        return true;
    }
    if (config->dont_send_empty == 2) {
        log_msg(3, "skip empty attach %s", f.path.c_str());
        return true;
    }
    return false;
}

// set_nd_addr - ND_addr becomes the address of a confirmed or skipped file.
void set_nd_addr(session_state &s, const fido_address &aka)
{
    s.ND_addr = aka;
    if (s.nd_flags & nd_remote_asked)
        log_msg(7, "Set ND_addr to %u:%u/%u.%u", aka.zone, aka.net, aka.node, aka.point);
}

// write_status - the link status of ND_addr; 1 when no address is set (nothing to keep).
int write_status(session_state &s, std::string_view text, config_record *config)
{
    if (s.ND_addr.zone == -1)
        return 1;
    return ND_set_status(text, s.ND_addr, s, config);
}

// queue_offer - the offer of send_file: its log line, rate limit, compression and M_FILE.
void queue_offer(session_state &s, config_record *config)
{
    const char *name = s.send_file.netname.c_str();
    log_msg(2, "sending %s as %s (%" PRIu64 ")", s.send_file.path.c_str(), name, s.send_file.size);
    setup_rate_limit(s, config, s.send_limit, s.send_file.netname);
    std::string extra = s.send_file.is_open() ? select_send_compression(s, *config) : std::string();
    long long mtime = static_cast<long long>(s.send_file.mtime);
    if (s.nr_flags & nr_we_send) {
        queue_msgf(s, M_FILE, "%s %" PRIu64 " %lld -1%s", name, s.send_file.size, mtime,
                   extra.c_str());
        s.wait_get = 1;
    } else if (!s.send_file.is_open()) {
        queue_msgf(s, M_FILE, "%s %" PRIu64 " %lld %" PRIu64 "%s", name, s.send_file.size, mtime,
                   s.send_file.size, extra.c_str());
        // A link status item has no data to follow its offer: the remote
        // answers it with M_GOT, or with M_GET at what it holds, as it does
        // an offer at -1.  Nothing else is offered until then, so that the
        // answer still finds the item it is meant for.
        s.wait_get = 1;
    } else {
        queue_msgf(s, M_FILE, "%s %" PRIu64 " %lld 0%s", name, s.send_file.size, mtime,
                   extra.c_str());
    }
}

// get_request - the words of an M_GET.
struct get_request {
    std::string name;
    uint64_t size = 0;
    std::time_t mtime = 0;
    uint64_t offset = 0;
    bool nz = false;             // the remote wants the rest uncompressed
};

// parse_get - the four words and the extras of an M_GET; none after an M_ERR.
std::optional<get_request> parse_get(session_state &s, std::string_view args)
{
    std::string_view words[4];
    auto rest = parse_msg_args(words, args, "M_GET", s);
    if (!rest)
        return std::nullopt;
    get_request asked;
    asked.name.assign(words[0]);
    asked.size = parse_size(words[1]);
    asked.mtime = parse_time(s, words[2], "M_GET", words);
    asked.offset = parse_size(words[3]);
    for (std::string_view w : blank_separated_words(*rest)) {
        if (w == "GZ" || w == "BZ2")
            continue;
        if (w == "NZ")
            asked.nz = true;
        else
            log_within(s.option_log, option_notice, 4, "Unknown option %s for %s ignored",
                       std::string(w).c_str(), asked.name.c_str());
    }
    return asked;
}

// file_answer - the words of an M_GOT or M_SKIP: the file they name.
struct file_answer {
    std::string name;
    uint64_t size = 0;
    std::time_t mtime = 0;
};

// parse_answer - the three words of the command; none after an M_ERR.
std::optional<file_answer> parse_answer(session_state &s, std::string_view args, const char *command)
{
    std::string_view words[3];
    if (!parse_msg_args(words, args, command, s))
        return std::nullopt;
    return file_answer{std::string(words[0]), parse_size(words[1]),
                       parse_time(s, words[2], command, words)};
}

// sending_now - a file is being sent, or its offer waits for the remote's M_GET.
bool sending_now(const session_state &s)
{
    return s.send_file.is_open() || s.wait_get;
}

// reopen_sent - open the data of a file that was sent before (through
// ftrans); false, after the log line and an M_ERR, when it cannot be read.
bool reopen_sent(session_state &s, transfer_record &f, config_record *config)
{
    std::string path = opened_path(f, config);
    if (f.stream.open_path(path, O_RDONLY))
        return true;
    int err = errno;
    log_msg(1, "GET: %s: %s", path.c_str(), std::strerror(err));
    queue_msgf(s, M_ERR, "Cannot open %s: %s", f.netname.c_str(), std::strerror(err));
    return false;
}

// offset_past_end - an M_GET beyond the end of the file: the log line and
// the M_ERR, and the file's time set to now; true then (the session ends).
bool offset_past_end(session_state &s, const transfer_record &f, const get_request &asked,
                     config_record *config)
{
    if (asked.offset <= f.size)
        return false;
    log_msg(1, "GET: remote requests seeking %s to %" PRIu64 ", file size %" PRIu64,
            asked.name.c_str(), asked.offset, f.size);
    queue_msgf(s, M_ERR,
               "Invalid M_GET violates binkp: offset %" PRIu64 " after end of file, file %s size %" PRIu64,
               asked.offset, asked.name.c_str(), f.size);
    touch(opened_path(f, config), std::time(nullptr));
    return true;
}

// seek_for_resend - put the file's stream at the offset asked for; 0,
// after an M_ERR, for an offset past its end or a failed seek.
int seek_for_resend(session_state &s, transfer_record &f, const get_request &asked,
                    config_record *config)
{
    const char *name = asked.name.c_str();
    if (asked.offset > f.size) {
        f.close_stream();
        offset_past_end(s, f, asked, config);
        return 0;
    }
    if (!f.stream.seek(asked.offset)) {
        log_msg(1, "GET: error seeking %s to %" PRIu64 ": %s", name, asked.offset,
                std::strerror(errno));
        queue_msgf(s, M_ERR, "Error seeking: %s size %" PRIu64 " to offset %" PRIu64, name,
                   f.size, asked.offset);
        f.close_stream();
        return 0;
    }
    return 1;
}

// queue_resend_offer - the M_FILE that sends send_file from its stream's
// offset; its line waits for the data (an earlier resend that sent none
// ends here).
void queue_resend_offer(session_state &s, uint64_t offset, bool nz, config_record *config)
{
    end_send_lines(s);
    s.send_lines.note(2, "sending %s from %" PRIu64, s.send_file.netname.c_str(), offset);
    reset_send_compression(s);
    std::string extra = nz ? std::string() : select_send_compression(s, *config);
    queue_msgf(s, M_FILE, "%s %" PRIu64 " %lld %" PRIu64 "%s", s.send_file.netname.c_str(),
               s.send_file.size, static_cast<long long>(s.send_file.mtime), offset,
               extra.c_str());
}

// end_get - an M_GET answered: the link status of ND_addr goes, no wait is left.
void end_get(session_state &s, config_record *config)
{
    ND_set_status("", s.ND_addr, s, config);
    s.ND_addr.zone = -1;
    if (s.nd_flags & nd_remote_asked)
        clear_wait_got(s);
    s.wait_get = 0;
}

// resend_status_item - a link status item asked for at an offset; true
// when it now waits for M_GOT (the remote has it all, in ND mode).
bool resend_status_item(session_state &s, const get_request &asked, config_record *config)
{
    queue_msgf(s, M_FILE, "%s %" PRIu64 " %lld %" PRIu64, s.send_file.netname.c_str(),
               s.send_file.size, static_cast<long long>(s.send_file.mtime), asked.offset);
    if (asked.offset == s.send_file.size && (s.nd_flags & nd_remote_asked)) {
        s.send_empty = 1;
        s.wait_got = 1;
        log_msg(5, "Waiting for M_GOT");
        s.wait_get = 0;
        return true;
    }
    // The file left the spool when the remote confirmed it in an earlier
    // session: nothing can be sent from that offset, and the status is done.
    log_msg(2, "%s was confirmed before, now asked for from %" PRIu64 "; link status cleared",
            s.send_file.netname.c_str(), asked.offset);
    ND_set_status("", s.send_file.aka, s, config);
    s.send_file.clear();
    return false;
}

// resend_current - answer an M_GET for send_file at once; 0 ends the session.
//
// The blocks of the old position already built leave before the frames
// queued here, so none of them follows the new M_FILE.
int resend_current(session_state &s, const get_request &asked, config_record *config)
{
    int result = 1;
    if (!s.send_file.is_open()) {
        if (resend_status_item(s, asked, config))
            return 1;
    } else if (seek_for_resend(s, s.send_file, asked, config)) {
        queue_resend_offer(s, asked.offset, asked.nz, config);
    } else {
        result = 0;
    }
    end_get(s, config);
    return result;
}

// take_sent_file - sent_files[index] becomes the file being sent again; false after an M_ERR.
bool take_sent_file(session_state &s, int index, config_record *config)
{
    // The entry stays in the list, blanked, for the indexes of the others.
    transfer_record again = s.sent_files[static_cast<std::size_t>(index)].closed_copy();
    forget_sent_file(s, index);
    clear_send_file(s);
    s.send_file = std::move(again);
    if (reopen_sent(s, s.send_file, config))
        return true;
    s.send_file.clear();
    return false;
}

// ask_again - an M_GET for sent_files[index] while another file is being
// sent: the file waits for its turn, so the file being sent is not cut
// short (the remote would take the new M_FILE for its end, and the file
// would need a new offer, whose own M_GET could only repeat this one).  It
// is opened only when its turn comes, so any number of them costs no
// descriptors; a repeated M_GET replaces the offset.  0 ends the session.
int ask_again(session_state &s, int index, const get_request &asked, config_record *config)
{
    const transfer_record &f = s.sent_files[static_cast<std::size_t>(index)];
    if (offset_past_end(s, f, asked, config))
        return 0;
    if (s.sent_files.ask_again(index, asked.offset, asked.nz))
        log_within(s.resend_log, resend_notice, 4, "%s waits for %s before it is sent again",
                   f.netname.c_str(), s.send_file.netname.c_str());
    return 1;
}

// unexpected_get - an M_GET for nothing the session has to give: ignored,
// and it does not count as the session moving on, so a stream of them
// neither holds the session nor fills the log.
int unexpected_get(session_state &s, const std::string &name)
{
    log_within(s.stray_log, stray_notice, 2, "unexpected M_GET for %s, ignored", name.c_str());
    return 1;
}

// all_data_sent - every byte of the file being sent went out in this
// session, now or before an M_GET asked for part of it again; always so
// for an empty file.  A file sent from the offset the remote already
// holds at its end has had none of its data sent.
bool all_data_sent(const session_state &s)
{
    return s.send_file.data_sent || (s.send_file.is_open() && s.send_file.size == 0);
}

// current_to_sent - the file being sent joins the files awaiting M_GOT; its index.
int current_to_sent(session_state &s)
{
    end_send_lines(s);
    s.send_file.close_stream();
    reset_send_compression(s);
    int index = s.sent_files.add(std::move(s.send_file));
    s.send_file.clear();
    return index;
}

// remote_has_current - the remote has the file being sent before its data
// all went out: it leaves the spool uncounted.  status: the M_GOT text to
// keep as link status, or null.
int remote_has_current(session_state &s, const std::string *status, config_record *config)
{
    log_msg(2, "remote already has %s", s.send_file.netname.c_str());
    // Settled for good: one of our files, so bounded by the batch.
    s.moves++;
    end_send_lines(s);
    s.send_file.close_stream();
    reset_send_compression(s);
    set_nd_addr(s, s.send_file.aka);
    int result = 1;
    if (status != nullptr)
        result = write_status(s, s.wait_get ? "" : *status, config);
    s.wait_get = 0;
    clear_wait_got(s);
    // A status that could not be written must not lose the file: it stays in the outbound.
    if (result)
        remove_from_spool(s, s.send_file.flo, s.send_file.path, s.send_file.action, config);
    s.send_file.clear();
    return result;
}

// confirm_sent - the remote confirms sent_files[index]: count, log, keep
// the status, after_sent, take it off the spool; 0 when the status could
// not be written (the file then stays in the outbound).
int confirm_sent(session_state &s, int index, const std::string *status, config_record *config)
{
    transfer_record &f = s.sent_files[static_cast<std::size_t>(index)];
    s.moves++;
    s.files_sent++;
    s.bytes_sent += f.size;
    set_nd_addr(s, f.aka);
    std::time_t spent = std::time(nullptr) - f.start;
    double cps = spent > 0 ? static_cast<double>(f.size) / static_cast<double>(spent)
                           : static_cast<double>(f.size);
    log_msg(2, "sent: %s (%" PRIu64 ", %.2f CPS, %s)", f.path.c_str(), f.size, cps,
            fido_address_text(f.aka).c_str());
    int result = 1;
    if (status != nullptr)
        result = write_status(s, !s.wait_get && (s.nd_flags & nd_remote_asked) ? *status : "",
                              config);
    clear_wait_got(s);
    if (!result)
        return 0;
    perl_after_sent(&s, index);
    transfer_record &done = s.sent_files[static_cast<std::size_t>(index)];
    remove_from_spool(s, done.flo, done.path, done.action, config);
    forget_sent_file(s, index);
    return 1;
}
} // namespace

// start_file_transfer - open and offer the item or the next list line.
int start_file_transfer(session_state &s, outbound_entry *item, config_record *config)
{
    clear_send_file(s);
    struct stat st{};
    bool from_list = s.flo_list.is_open();
    if (!from_list) {
        if (item == nullptr)
            return 0;
        take_flavour(s, item->flvr);
        if (item->type != 's') {
            if (std::find(s.not_to_send.begin(), s.not_to_send.end(), item->file) !=
                s.not_to_send.end())
                return 0;
            if (item->type == 'l') {
                std::FILE *f = open_for_sending(item->file, "r+be", st);
                if (f == nullptr) {
                    log_msg(1, "%s: cannot open: %s", item->file.c_str(), std::strerror(errno));
                    s.items_left_unsent++;
                    return 0;
                }
                s.flo_list.clear();
                s.flo_list.stream = f;
                bounded_assign(s.flo_list.path, item->file, transfer_path_max);
                s.flo_list.aka = item->addr;
            } else {
                s.send_file.stream = open_data_for_sending(item->file, st);
                if (!s.send_file.is_open()) {
                    log_msg(1, "%s: cannot open: %s", item->file.c_str(), std::strerror(errno));
                    s.items_left_unsent++;
                    return 0;
                }
            }
        }
        s.send_file.aka = item->addr;
        if (!(s.nd_flags & nd_remote_asked))
            s.ND_addr = item->addr;
        log_msg(8, "cur remote addr is %u:%u/%u.%u", item->addr.zone, item->addr.net,
                item->addr.node, item->addr.point);
        if (item->type == 'l') {
            from_list = true;
        } else {
            bounded_assign(s.send_file.path, item->file, transfer_path_max);
            s.send_file.flo.clear();
            s.send_file.action = item->action;
            s.send_file.type = item->type;
        }
    }
    if (from_list && !next_list_file(s, config, st))
        return 0;
    if (s.send_file.type == 's') {
        s.send_file.size = item->size;
        s.send_file.mtime = item->time;
    } else {
        s.send_file.size = static_cast<uint64_t>(st.st_size);
        s.send_file.mtime = st.st_mtime;
    }
    s.send_file.start = std::time(nullptr);
    s.wait_got = 0;
    log_msg(9, "Dont waiting for M_GOT");
    s.send_file.netname = wire_name_of(s, config);
    if (empty_file_dropped(s, config)) {
        drop_unsent(s, config);
        return 0;
    }
    if (perl_before_send(&s) > 0) {
        log_msg(3, "sending %s aborted by Perl before_send()", s.send_file.path.c_str());
        drop_unsent(s, config);
        return 0;
    }
    queue_offer(s, config);
    return 1;
}

// serve_resume_request - send the file asked for again longest ago, from its offset.
int serve_resume_request(session_state &s, config_record *config)
{
    int index = s.sent_files.next_asked();
    if (index < 0)
        return 0;
    const transfer_record &f = s.sent_files[static_cast<std::size_t>(index)];
    get_request asked;
    asked.name = f.netname;
    asked.size = f.size;
    asked.mtime = f.mtime;
    asked.offset = s.sent_files.mark(index).offset;
    asked.nz = s.sent_files.mark(index).nz;
    if (!take_sent_file(s, index, config))
        return -1;
    if (!seek_for_resend(s, s.send_file, asked, config)) {
        s.send_file.clear();
        return -1;
    }
    queue_resend_offer(s, asked.offset, asked.nz, config);
    end_get(s, config);
    return 1;
}

// files_to_offer - the queue, or files waiting to be sent again, still hold offers.
bool files_to_offer(const session_state &s)
{
    return s.queue != nullptr || s.sent_files.waiting() > 0;
}

// handle_msg_get - send a file again from the offset the remote holds.
//
// Every file of the session the remote asks for is sent from its offset
// before this side ends its batch: the file being sent at once, one
// awaiting M_GOT at once when nothing else is being sent, else right
// after the file being sent, in the order asked.  An M_GET for nothing
// the session has to give (a name never offered, a file already
// confirmed) is logged and the session goes on.
int handle_msg_get(session_state &s, std::string_view args, config_record *config)
{
    std::optional<get_request> asked = parse_get(s, args);
    if (!asked)
        return 0;
    if (matches(s.send_file, asked->name, asked->size, asked->mtime) && sending_now(s))
        return resend_current(s, *asked, config);
    int index = find_sent(s, asked->name, asked->size, asked->mtime);
    if (index < 0)
        return unexpected_get(s, asked->name);
    // One that already waits takes the newer offset, whether or not a file
    // is being sent just now: its turn comes before the next offer.
    if (sending_now(s) || s.sent_files.mark(index).waits)
        return ask_again(s, index, *asked, config);
    if (!take_sent_file(s, index, config))
        return 0;
    return resend_current(s, *asked, config);
}

// handle_msg_got - the remote has the file: count it, keep its status, take it off the spool.
int handle_msg_got(session_state &s, std::string_view args, config_record *config)
{
    std::string status(args);
    while (!status.empty() && ascii_is_space(status.back()))
        status.pop_back();
    bool have_status = true;
    if ((s.nr_flags & nr_we_send) && !(s.nd_flags & nd_remote_asked)) {
        ND_set_status("", s.ND_addr, s, config);
        have_status = false;
    }
    const std::string *kept = have_status ? &status : nullptr;
    std::optional<file_answer> got = parse_answer(s, args, "M_GOT");
    if (!got)
        return 0;
    if (matches(s.send_file, got->name, got->size, got->mtime)) {
        if (!all_data_sent(s))
            return remote_has_current(s, kept, config);
        // Its data has all gone out (an empty file has none to send): the
        // confirmation came before the file left the one being sent, or
        // instead of the M_GET its offer waited for, and it is a delivery
        // like any other.
        s.wait_get = 0;
        return confirm_sent(s, current_to_sent(s), kept, config);
    }
    int index = find_sent(s, got->name, got->size, got->mtime);
    if (index < 0)
        return 1;
    return confirm_sent(s, index, kept, config);
}

// handle_msg_skip - the remote refuses a file for now; it stays in the outbound.
int handle_msg_skip(session_state &s, std::string_view args, config_record *config)
{
    std::optional<file_answer> skip = parse_answer(s, args, "M_SKIP");
    if (!skip)
        return 0;
    const char *name = skip->name.c_str();
    // Every entry of the file awaiting M_GOT goes, one waiting to be sent
    // again among them; each is one of our files, so settling them is
    // progress bounded by the batch.
    for (int i; (i = find_sent(s, skip->name, skip->size, skip->mtime)) >= 0;) {
        s.moves++;
        s.files_skipped = 1;
        log_msg(2, "%s skipped by remote", name);
        s.ND_addr = s.sent_files[static_cast<std::size_t>(i)].aka;
        forget_sent_file(s, i);
    }
    if (matches(s.send_file, skip->name, skip->size, skip->mtime)) {
        s.files_skipped = 1;
        if (!s.send_file.is_open()) {
            log_msg(1, "Cannot skip ND-status, session dropped");
            queue_msg(s, M_ERR, "Cannot skip ND-status");
            return 0;
        }
        s.moves++;
        end_send_lines(s);
        s.send_file.close_stream();
        reset_send_compression(s);
        log_msg(2, "%s skipped by remote", name);
        s.send_file.clear();
    }
    ND_set_status("", s.ND_addr, s, config);
    s.ND_addr.zone = -1;
    if ((s.nd_flags & nd_remote_asked) || (s.nr_flags & nr_we_send)) {
        s.wait_get = 0;
        clear_wait_got(s);
    }
    return 1;
}

// file_sent_await_got - the file just sent waits for its M_GOT.
void file_sent_await_got(session_state &s)
{
    s.send_file.close_stream();
    s.send_file.data_sent = true;
    s.send_lines.end(s.resend_log, resend_notice);
    s.sent_files.add(std::move(s.send_file));
    s.send_file.clear();
    if (s.nd_flags & nd_remote_asked) {
        s.wait_got = 1;
        log_msg(5, "Waiting for M_GOT");
    }
}

// forget_sent_file - blank one entry; free the array when none is open.
void forget_sent_file(session_state &s, int index)
{
    s.sent_files.forget(index);
}
