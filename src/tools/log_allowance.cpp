// log_allowance - a bounded share of the log for lines that a remote can
// cause without end (see log_allowance.h).
#include "tools/log_allowance.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>

#include "tools/log.h"

// vlog_within - log one line while the share lasts, then the notice once.
void vlog_within(log_allowance &a, const char *notice, int level, const char *format,
                 va_list ap)
{
    if (a.spent)
        return;
    char line[log_buffer_size];
    int n = std::vsnprintf(line, sizeof line, format, ap);
    std::size_t len = n < 0 ? 0 : std::min<std::size_t>(static_cast<std::size_t>(n), log_line_max);
    if (a.lines == log_allowance_lines || a.bytes + len > log_allowance_bytes) {
        a.spent = true;
        log_msg(2, "%s", notice);
        return;
    }
    a.lines++;
    a.bytes += len;
    log_msg(level, "%s", line);
}

// log_within - vlog_within with the arguments given here.
void log_within(log_allowance &a, const char *notice, int level, const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    vlog_within(a, notice, level, format, ap);
    va_end(ap);
}
