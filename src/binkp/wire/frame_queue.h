// frame_queue - binkp command frames: the command numbers and their names,
// and the queue of frames waiting to go out.
//
// Offers the command numbers, the names the log uses for them, and the
// only two ways to send a command (`queue_msg`, `queue_msgf`).  A frame
// is built whole when it is queued, and enciphered then once CRYPT is
// active, so that the cipher sees the bytes in the order they leave.
// Queuing never fails; how much may wait is the session loop's bound.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

#include "binkp/session_state.h"

// The binkp command numbers, 0 to 10, and how many there are.
enum binkp_command : int {
    M_NUL, M_ADR, M_PWD, M_FILE, M_OK, M_EOB, M_GOT, M_ERR, M_BSY, M_GET, M_SKIP,
    binkp_command_count
};

// Longest text queue_msgf formats.
constexpr std::size_t queue_msgf_max = 339;

// binkp_command_names - the names used in logs, by command number.
extern const std::array<const char *, binkp_command_count> binkp_command_names;

// command_name - the log name of a command number, "?" outside the table.
const char *command_name(int command);

// queue_msg - append one command frame with argument text1 followed by text2.
void queue_msg(session_state &session, int command, std::string_view text1,
               std::string_view text2 = {});

// queue_msgf - queue_msg of a printf-formatted text cut to 339 characters.
void queue_msgf(session_state &session, int command, const char *format, ...)
    __attribute__((format(printf, 3, 4)));
