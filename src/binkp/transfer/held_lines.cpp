// held_lines - lines of a round held until it moves data (see held_lines.h).
#include "binkp/transfer/held_lines.h"

#include <cstdarg>
#include <cstdio>

#include "tools/log.h"

// note - at once after data moved; else formatted, cut and held.
void held_lines::note(int level, const char *format, ...)
{
    char text[log_buffer_size];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    if (moved_) {
        log_msg(level, "%s", text);
        return;
    }
    if (lines_.size() < held_lines_max)
        lines_.push_back(line{level, text});
}

// data_moved - write what waited, in the order it was noted.
void held_lines::data_moved()
{
    if (moved_)
        return;
    moved_ = true;
    for (const line &l : lines_)
        log_msg(l.level, "%s", l.text.c_str());
    lines_.clear();
}

// end - what still waits moved nothing: within the allowance.
void held_lines::end(log_allowance &a, const char *notice)
{
    for (const line &l : lines_)
        log_within(a, notice, l.level, "%s", l.text.c_str());
    lines_.clear();
    moved_ = false;
}

// take_earlier - earlier's lines first, the bound kept.
void held_lines::take_earlier(held_lines &&earlier)
{
    if (moved_) {
        earlier.data_moved();
        return;
    }
    std::vector<line> joined = std::move(earlier.lines_);
    for (line &l : lines_)
        if (joined.size() < held_lines_max)
            joined.push_back(std::move(l));
    lines_ = std::move(joined);
    earlier.lines_.clear();
}
