// single_task - what the single-task platform layer offers besides the
// seams of daemon/platform.h, kept apart so that its rules can be checked
// without waiting on the clock or starting a daemon.
//
// Offers the free-space arithmetic over blocks, the idle wait driven by a
// clock and a time-slice giver of the caller's choice, and the test that
// sends a command line through the shell.  None of these fail.
#pragma once

#include <cstdint>
#include <string_view>

// free_kb_from_blocks - kilobytes in available blocks of the given size, clamped below UINT32_MAX.
std::uint32_t free_kb_from_blocks(std::uint64_t available, std::uint64_t bytes_per_block);

// What an idle wait reads and calls between its checks.
struct idle_host {
    std::int64_t (*now_ms)();                       // the system clock, in milliseconds
    void (*give_time_slice)(std::int64_t left_ms);  // let others run, at most left_ms
};

// idle_wait - pass after pass until seconds of host.now() have gone by; the number of passes.
unsigned idle_wait(unsigned seconds, const idle_host &host);

// needs_command_interpreter - the command line holds a character only the shell reads.
bool needs_command_interpreter(std::string_view command);
