// keep_alive - what a process does to show other processes that it still
// lives while it waits.
//
// A session's busy flags must stay fresh while it waits for its peer, a
// command, a file system or a retry; the waits are written far below the code that
// holds the flags, so they call `keep_alive` and the flag holder installs
// what it means.  No threads: the call runs in the waiting process, between
// two steps of its wait.  Without an installed function it does nothing.
#pragma once

#include <poll.h>

#include <ctime>

using keep_alive_fn = void (*)();

// set_keep_alive - install fn (null removes it) for this process and its children.
void set_keep_alive(keep_alive_fn fn);

// keep_alive - run the installed function, if any.
void keep_alive();

// set_keep_alive_slice - the longest stretch, in seconds, a wait may go without calling
// keep_alive (at least 1; 60 until set).
void set_keep_alive_slice(std::time_t seconds);

// poll_keep_alive - poll(2) that calls keep_alive at least once a slice; a negative
// timeout_ms waits until an event.  The result is poll's: 0 only when timeout_ms has
// passed without an event, -1 with errno (EINTR included: a signal ends the wait).
int poll_keep_alive(pollfd *fds, nfds_t count, int timeout_ms);
