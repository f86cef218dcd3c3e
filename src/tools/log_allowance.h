// log_allowance - a bounded share of the log for lines that a remote can
// cause without end.
//
// Offers an allowance of lines and bytes kept per session and per kind of
// line (the remote's M_NUL frames, commands that match nothing), and the
// logging call that spends it: the first line past the allowance logs one
// notice instead, and the rest goes unlogged.  Whatever the lines are
// about is still acted upon; only the writing is bounded.
#pragma once

#include <cstdarg>
#include <cstddef>

struct log_allowance {
    int lines = 0;          // lines logged so far
    std::size_t bytes = 0;  // their text
    bool spent = false;     // the notice has been logged
};

// The share of each kind: a banner or an ordinary session takes a small
// part of it.
constexpr int log_allowance_lines = 64;
constexpr std::size_t log_allowance_bytes = 8192;

// log_within - log one line while a's share lasts; the first line past it
// logs notice (at level 2) instead, and later ones nothing.
void log_within(log_allowance &a, const char *notice, int level, const char *format, ...)
    __attribute__((format(printf, 4, 5)));
// vlog_within - log_within for a caller that has its own arguments.
void vlog_within(log_allowance &a, const char *notice, int level, const char *format,
                 va_list ap) __attribute__((format(printf, 4, 0)));
