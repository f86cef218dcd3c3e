// command_args - exact word counts and option words of command arguments.
#include "binkp/wire/command_args.h"

#include "binkp/wire/frame_queue.h"
#include "tools/text.h"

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
