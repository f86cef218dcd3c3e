// command_table - the handler of each binkp command, and the dispatch of
// a command block the frame layer has read.
//
// Offers the handler table (the handlers are the handshake's, the sending
// and receiving halves' and the session loop's) and the dispatch of one
// complete command block: the Perl layer sees it, its log line is written,
// file commands before the handshake is complete end the session with
// M_ERR, and the handler runs.  A handler's 0 ends the session.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

#include "binkp/session_state.h"
#include "binkp/wire/frame_queue.h"

// binkp_handler - one command's handler: the argument text (terminated by a
// zero byte behind it in in_buf) and the configuration; 0 ends the session.
using binkp_handler = int (*)(session_state &session, std::string_view args,
                              config_record *config);

// binkp_command_handlers - the handler of each command number.
extern const std::array<binkp_handler, binkp_command_count> binkp_command_handlers;

// dispatch_command - hand the complete command block of len bytes in in_buf to its handler;
// 0 ends the session.
int dispatch_command(session_state &session, std::size_t len, config_record *config);
