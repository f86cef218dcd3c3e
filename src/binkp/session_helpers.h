// session_helpers - small services the frame layer and the command
// handlers share: argument splitting, the after-send action of a
// confirmed file, the list of files waiting for M_GOT, the end of an
// interrupted receive, the session class and the skip-rule lookup.
//
// Missing command arguments are reported here (a log line and an M_ERR to
// the remote); the caller then ends the session.
#pragma once

#include <span>
#include <string_view>
#include <vector>

#include "binkp/session_state.h"

struct skip_rule;

// Address class bits of a session (the rule keywords' class words).
constexpr int class_listed = 1;
constexpr int class_unlisted = 2;
constexpr int class_secure = 4;
constexpr int class_unsecure = 8;

// session_class - listed/unlisted plus secure/unsecure of the session.
int session_class(const session_state &session);

// parse_msg_args - split args into exactly words.size() words (modifying
// args); returns the rest after the last word, or none after queuing
// M_ERR "<name>: cannot parse args" when words are missing.
std::optional<std::string_view> parse_msg_args(std::span<std::string_view> words,
                                               std::string_view args, std::string_view name,
                                               session_state &session);

// extra_words - the blank-separated option words after a command's arguments.
std::vector<std::string_view> extra_words(std::string_view extras);

// apply_after_send_action - what happens to a confirmed file ('d', 't', 's'); returns 1.
int apply_after_send_action(session_state &session, std::string_view path, char action);

// file_sent_await_got - move the file just sent into sent_files.
void file_sent_await_got(session_state &session);

// forget_sent_file - mark sent_files[index] done; the list empties when none is open.
void forget_sent_file(session_state &session, int index);

// close_partial_receive - end the receive of recv_file as interrupted; returns 0.
int close_partial_receive(session_state &session, config_record *config);

// find_skip_rule - the skip rule that applies to the offer in recv_file, or null.
const skip_rule *find_skip_rule(const session_state &session, const config_record *config);
