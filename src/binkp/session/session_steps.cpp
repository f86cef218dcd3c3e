// session_steps - the frame layer handed the session's tables.
#include "binkp/session/session_steps.h"

#include "binkp/session/command_table.h"
#include "binkp/transfer/data_blocks.h"

const frame_handlers session_frame_handlers = {
    data_to_send, stage_data, dispatch_command, receiving_data, receive_data_block,
    settle_received_data,
};

// fill_and_send - the write step with the session's data blocks.
int fill_and_send(session_state &s, config_record *config)
{
    return write_step(s, session_frame_handlers, config);
}

// receive_and_dispatch - the read step with the command table and the file being received.
int receive_and_dispatch(session_state &s, config_record *config)
{
    return read_step(s, session_frame_handlers, config);
}

// has_output - the frame layer's answer for the session's data blocks.
bool has_output(const session_state &s)
{
    return output_due(s, session_frame_handlers);
}
