// command_table - binkp commands and their handlers.
//
// Neither a command block without a command byte nor an unknown command
// number is of any use to the session, and a remote may send them without
// end, before its login as after it: they are logged within the session's
// allowance and otherwise ignored.
#include "binkp/session/command_table.h"

#include <string>

#include "binkp/handshake/handshake.h"
#include "binkp/session/session_loop.h"
#include "binkp/transfer/receiving_files.h"
#include "binkp/transfer/sending_files.h"
#include "binkp/wire/frame_queue.h"
#include "binkp/wire/wire_buffer.h"
#include "perlhooks/perl_hooks.h"
#include "tools/log.h"
#include "tools/log_allowance.h"
#include "tools/text.h"

const std::array<binkp_handler, binkp_command_count> binkp_command_handlers = {
    handle_msg_nul,  handle_msg_adr, handle_msg_pwd, handle_msg_file,
    handle_msg_ok,   handle_msg_eob, handle_msg_got, handle_msg_err,
    handle_msg_bsy,  handle_msg_get, handle_msg_skip,
};

namespace {

// is_transfer_command - a command that only makes sense once the handshake is complete.
bool is_transfer_command(int command)
{
    return command == M_FILE || command == M_GET || command == M_GOT || command == M_SKIP;
}

} // namespace

// dispatch_command - hand a complete command block to its handler; 0 ends the session.
int dispatch_command(session_state &s, std::size_t len, config_record *config)
{
    s.batch_msgs++;
    perl_on_recv(&s, s.in_buf.data(), len);
    wire_reader body(std::span<const uint8_t>(s.in_buf.data(), len));
    uint8_t command = 0;
    // Neither is of any use to the session, and a remote may send them
    // without end, before its login as after it.
    if (!body.get_u8(command)) {
        log_within(s.unknown_log, unknown_notice, 1,
                   "zero length command from remote (must be at least 1)");
        return 1;
    }
    if (command >= binkp_command_count) {
        log_within(s.unknown_log, unknown_notice, 1, "unknown msg type from remote: %u",
                   static_cast<unsigned>(command));
        return 1;
    }
    s.in_buf[len] = 0;
    std::string_view args = body.get_rest_text();
    // M_NUL frames are logged by their handler, within the session's bound.
    if (command == M_PWD)
        log_msg(5, "rcvd msg %s (%u characters, not shown)", command_name(command),
                static_cast<unsigned>(args.size()));
    else if (command != M_NUL)
        log_msg(5, "rcvd msg %s %s", command_name(command),
                escape_text(args, escape_control).c_str());
    if (s.security == security_undecided && is_transfer_command(command)) {
        // Nothing moves before the password check: a caller that has not
        // authenticated must not deliver files under a protected address.
        std::string what = std::string("M_") + command_name(command) + " before the handshake";
        log_msg(1, "%s from remote, session dropped", what.c_str());
        queue_msg(s, M_ERR, what);
        s.in_count = 0;
        return 0;
    }
    if (binkp_command_handlers[command](s, args, config) == 0) {
        s.in_count = 0;
        return 0;
    }
    return 1;
}
