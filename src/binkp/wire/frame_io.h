// frame_layer - binkp blocks on the wire, the command table, the queue of
// outgoing command frames, the sender and the receiver.
//
// Offers the command numbers and the two parallel command tables, the
// only two ways to send a command (`queue_msg`, `queue_msgf`), one step
// of the sender (`fill_and_send`: queued frames or the next data block of
// the file being sent) and one step of the receiver
// (`receive_and_dispatch`: one block read, dispatched to its handler or
// written into the file being received).  Handles are non-blocking:
// nothing here waits.  Every failure ends the session through a result of
// 0, with `io_error` set when the connection itself failed; on the calling
// side such failures are recorded in the try file as BAD_IO.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "binkp/session_state.h"

// The binkp command numbers.
constexpr int M_NUL = 0;
constexpr int M_ADR = 1;
constexpr int M_PWD = 2;
constexpr int M_FILE = 3;
constexpr int M_OK = 4;
constexpr int M_EOB = 5;
constexpr int M_GOT = 6;
constexpr int M_ERR = 7;
constexpr int M_BSY = 8;
constexpr int M_GET = 9;
constexpr int M_SKIP = 10;
constexpr int binkp_command_count = 11;

// Bit 15 of a block header: a command block; bits 0-14: the body's length.
constexpr uint16_t frame_command_bit = 0x8000;
constexpr uint16_t frame_length_mask = 0x7fff;
// Longest text queue_msgf formats.
constexpr std::size_t queue_msgf_max = 339;

// binkp_handler - one command's handler: the argument text (terminated by a
// zero byte behind it in in_buf) and the configuration; 0 ends the session.
using binkp_handler = int (*)(session_state &session, std::string_view args,
                              config_record *config);

// binkp_command_names - the names used in logs, by command number.
extern const std::array<const char *, binkp_command_count> binkp_command_names;
// binkp_command_handlers - the handler of each command number.
extern const std::array<binkp_handler, binkp_command_count> binkp_command_handlers;

// queue_msg - append one command frame with argument text1 followed by text2.
void queue_msg(session_state &session, int command, std::string_view text1,
               std::string_view text2 = {});

// queue_msgf - queue_msg of a printf-formatted text cut to 339 characters.
void queue_msgf(session_state &session, int command, const char *format, ...)
    __attribute__((format(printf, 3, 4)));

// fill_and_send - one sender step: 0 failure, 1 progress or nothing to do, 2 would block.
int fill_and_send(session_state &session, config_record *config);

// receive_and_dispatch - one receiver step: 0 end the session, 1 go on.
int receive_and_dispatch(session_state &session, config_record *config);

// input_buffered - bytes already read wait for receive_and_dispatch (no need to wait for input).
bool input_buffered(const session_state &session);

// has_output - the sender has something to do (frames, pending bytes, file data, an empty block).
bool has_output(const session_state &session);

// record_call_failure - on the calling side, a failed try of the class with the text.
void record_call_failure(session_state &session, std::string_view text, int failure_class,
                         config_record *config);
