// transfer_pending - stand-ins for the session services that are not built
// yet: file transfer in both directions, partial pairs, session records,
// exec events and rate limits.
//
// Each stand-in keeps a session well-formed without moving files: offers
// are refused with M_SKIP (the remote keeps them for a later session),
// nothing is offered, no rate is limited and no record is written.  The
// modules that implement these services replace this file; each function
// here goes away with the header its module owns.
#include <string>

#include "binkp/frame_layer.h"
#include "binkp/rate_limit.h"
#include "binkp/receiving_files.h"
#include "binkp/sending_files.h"
#include "binkp/session_events.h"
#include "binkp/session_helpers.h"
#include "binkp/session_records.h"
#include "binkp/temp_inbound.h"
#include "tools/log.h"

// handle_msg_file - refuse the offer for now (M_SKIP), so the remote keeps the file.
int handle_msg_file(session_state &session, std::string_view args, config_record *config)
{
    std::string_view words[4];
    auto rest = parse_msg_args(words, args, "M_FILE", session);
    if (!rest)
        return 0;
    queue_msg(session, M_SKIP, std::string(words[0]) + " " + std::string(words[1]) + " " +
                                   std::string(words[2]));
    return 1;
}

// finish_received_file - nothing is ever received by the stand-in.
int finish_received_file(transfer_record &file, session_state &session, config_record *config)
{
    return 0;
}

// start_file_transfer - the stand-in offers nothing.
int start_file_transfer(session_state &session, outbound_entry *item, config_record *config)
{
    return 0;
}

// handle_msg_get - nothing was offered, so there is nothing to resend.
int handle_msg_get(session_state &session, std::string_view args, config_record *config)
{
    log_msg(2, "M_GET ignored: no file was offered");
    return 1;
}

// handle_msg_got - nothing was offered, so there is nothing to confirm.
int handle_msg_got(session_state &session, std::string_view args, config_record *config)
{
    log_msg(2, "M_GOT ignored: no file was offered");
    return 1;
}

// handle_msg_skip - nothing was offered, so there is nothing to skip.
int handle_msg_skip(session_state &session, std::string_view args, config_record *config)
{
    log_msg(2, "M_SKIP ignored: no file was offered");
    return 1;
}

// remove_current_tmp - no partial pairs exist yet.
int remove_current_tmp(session_state &session, config_record *config)
{
    return 0;
}

// clean_tmp_inbound - no partial pairs exist yet.
void clean_tmp_inbound(session_state &session, config_record *config) {}

// write_session_logs - session records are not written yet.
void write_session_logs(int status, session_state &session, config_record *config) {}

// check_exec_rules - no exec rules run yet.
outbound_entry *check_exec_rules(outbound_entry *queue, std::string_view path, int run_srif_now,
                                 session_state &session, config_record *config)
{
    return queue;
}

// run_delayed_events - no events are collected yet.
void run_delayed_events(delayed_event *events) {}

// setup_rate_limit - every file is unlimited.
void setup_rate_limit(session_state &session, config_record *config, rate_limiter &limiter,
                      std::string_view file_name)
{
    limiter.rate = 0;
}

// check_rate_limit - never pauses.
int check_rate_limit(rate_limiter &limiter, timeval &timeout)
{
    return 0;
}

// ND_set_status - no link status is kept yet.
int ND_set_status(std::string_view status, const fido_address &address, session_state &session,
                  config_record *config)
{
    return 1;
}
