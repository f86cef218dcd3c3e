// held_lines - the log lines of one offer or resend, held back until it is
// known whether data moves for it.
//
// A remote can make a session offer, refuse, ask for offsets and resend
// without end; the lines of those rounds that move no data belong under a
// log allowance, while every line of a file that is then received or sent
// is written.  Which of the two a round is shows only later, so its lines
// wait here: they are written as they are once data moves (`data_moved`),
// or spend an allowance when the round ends without any (`end`).  Lines
// noted after data moved are written at once.  At most held_lines_max
// lines wait, each cut to the logger's line length, so a round costs a
// bounded amount of memory however long the remote's names are.
#pragma once

#include <string>
#include <vector>

#include "tools/log_allowance.h"

// Lines one round may hold; a round has a few (the offset asked for, the
// offer, its compression), so later ones are dropped.
constexpr std::size_t held_lines_max = 8;

class held_lines {
public:
    // note - write the line now when data has moved in this round, else hold it.
    void note(int level, const char *format, ...) __attribute__((format(printf, 3, 4)));

    // data_moved - the round moves data: its held lines are written, later ones at once.
    void data_moved();

    // moved - data has moved in this round.
    bool moved() const { return moved_; }

    // end - the round is over: held lines (of a round that moved nothing)
    // spend a, with notice once a is spent; the next round starts empty.
    void end(log_allowance &a, const char *notice);

    // take_earlier - the held lines of an earlier round that this one
    // continues (an offset asked for, then offered) go before this round's own.
    void take_earlier(held_lines &&earlier);

private:
    struct line {
        int level;
        std::string text;
    };
    std::vector<line> lines_;
    bool moved_ = false;
};
