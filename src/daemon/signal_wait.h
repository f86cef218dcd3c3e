// signal_wait - waits of the managers that a signal always ends early.
//
// A manager tests its signal counters and then waits; a signal arriving
// between the two would otherwise be noticed only when the wait runs out
// (up to `rescan-delay` later, with a wrong count of running children).
// So the managers keep SIGCHLD, SIGHUP, SIGINT and SIGTERM blocked and
// open them only inside the wait itself (pselect).  Children made by
// branch and started programs get the mask the process had before.
#pragma once

#include <sys/select.h>

// set_signal_action - handler for one signal, without SA_RESTART; 1 or 0.
int set_signal_action(int signal_number, void (*handler)(int));

// block_wait_signals - block the four signals outside the waits; the mask before is kept.
void block_wait_signals();

// restore_signal_mask - the mask from before block_wait_signals (no-op when never blocked).
void restore_signal_mask();

// wait_readable - select over set for up to seconds with the signals open; select's result.
int wait_readable(int nfds, fd_set *set, int seconds);

// pause_seconds - sleep up to seconds with the signals open; 0 when the time ran out, -1 when a signal ended it.
int pause_seconds(long seconds);
