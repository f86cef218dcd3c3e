// command_args - the words of a command's argument text.
//
// Offers the split into the words a command must have, with the rest
// after them (its option words are blank_separated_words, tools/text.h;
// its numbers read_decimal_field, tools/decimal_field.h).  Missing words are
// reported here (a log line and an M_ERR to the remote); the caller then
// ends the session.
#pragma once

#include <optional>
#include <span>
#include <string_view>

#include "binkp/session_state.h"

// parse_msg_args - split args into exactly words.size() words; returns the
// rest after the last word, or none after queuing M_ERR "<name>: cannot
// parse args" when words are missing.
std::optional<std::string_view> parse_msg_args(std::span<std::string_view> words,
                                               std::string_view args, std::string_view name,
                                               session_state &session);
