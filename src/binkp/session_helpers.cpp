// session_helpers - services shared by the frame layer and the command
// handlers (see session_helpers.h).
//
// Handlers refer to entries of sent_files by index: a confirmed entry is
// only blanked, and the list is compacted only when a file joins it.
#include "binkp/session_helpers.h"

#include <sys/stat.h>

#include <string>

#include "binkp/frame_layer.h"
#include "binkp/temp_inbound.h"
#include "config/config_record.h"
#include "tools/file_helpers.h"
#include "tools/log.h"
#include "tools/text.h"
#include "tools/wildcard.h"

// session_class - listed 1 / unlisted 2, plus secure 4 / unsecure 8.
int session_class(const session_state &s)
{
    return (s.listed ? class_listed : class_unlisted) |
           (s.security == security_secure ? class_secure : class_unsecure);
}

// parse_msg_args - exactly n words and the rest, or an M_ERR to the remote.
std::optional<std::string_view> parse_msg_args(std::span<std::string_view> words,
                                               std::string_view args, std::string_view name,
                                               session_state &s)
{
    auto rest = split_words(words, args, name);
    if (!rest) {
        queue_msg(s, M_ERR, name, ": cannot parse args");
        return std::nullopt;
    }
    return rest;
}

// extra_words - split at ASCII white space; no empty words.
std::vector<std::string_view> extra_words(std::string_view extras)
{
    std::vector<std::string_view> out;
    std::size_t i = 0;
    while (i < extras.size()) {
        while (i < extras.size() && ascii_is_space(extras[i]))
            ++i;
        std::size_t start = i;
        while (i < extras.size() && !ascii_is_space(extras[i]))
            ++i;
        if (i > start)
            out.push_back(extras.substr(start, i - start));
    }
    return out;
}

// apply_after_send_action - delete, truncate or keep for the kill list.
int apply_after_send_action(session_state &s, std::string_view path, char action)
{
    switch (action) {
    case 'd':
        if (remove_file(path) != 0) {
            std::string p(path);
            if (::chmod(p.c_str(), 0600) == 0 && remove_file(path) != 0) {
                log_msg(5, "adding file `%s' to not-to-send list", p.c_str());
                s.not_to_send.push_back(p);
            }
        }
        break;
    case 't':
        truncate_file(path);
        break;
    case 's':
        kill_list_add(s.kill_list, path, 's');
        break;
    default:
        break;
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

// find_skip_rule - the first rule of the class matching the offered name decides.
const skip_rule *find_skip_rule(const session_state &s, const config_record *config)
{
    int cls = session_class(s);
    for (const skip_rule &r : config->skip) {
        if ((r.type & cls) == 0 || !wildcard_match(r.mask, s.recv_file.netname, true))
            continue;
        if (r.size < 0 || s.recv_file.size < static_cast<uint64_t>(r.size))
            return nullptr;
        return &r;
    }
    return nullptr;
}
