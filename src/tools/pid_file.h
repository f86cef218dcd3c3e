// pid_file - the daemon's pid file, locked by the daemon for its whole life.
//
// Offers `claim_pid_file`, with which the process that becomes server
// manager takes its pid file, and `release_pid_file`, with which it lets
// go of it at its end.  A pid file whose lock another process holds
// belongs to a running daemon and is left alone; one that nobody holds
// (its process is gone, or its id now names another program) is a
// leftover, removed with "unexpected pid_file: %s: unlinked" and created
// afresh, exclusively, holding "%u\n" of this process's id.
//
// The lock is a POSIX record lock on the whole file.  It belongs to the
// process that took it: children forked later (the client manager, calls,
// sessions) share the descriptor but not the lock, so the lock ends with
// the daemon itself even while a child still runs, and a restart is never
// refused by a stale lock.  The price of that lock: the holder must never
// open and close the file again, since closing any descriptor of it ends
// the lock; only this module touches it.  The descriptor is close-on-exec.
// Nothing here stops the process: trouble is logged and reported by the
// result.
#pragma once

#include <string_view>

// How a claim ended.
enum class pid_claim {
    claimed,  // the file is ours, locked, and holds our id
    running,  // a running daemon holds it; `holder` is its id
    failed,   // it could not be made (logged); start-up goes on without it
};

struct pid_claim_result {
    pid_claim state = pid_claim::failed;
    unsigned long holder = 0;  // the running daemon's id as its file gives it (0 unknown)
};

// claim_pid_file - take the pid file at path for this process, unless a running daemon holds it.
pid_claim_result claim_pid_file(std::string_view path);

// release_pid_file - remove the pid file this process claimed, when its
// path still names that file, and end the lock; nothing when it claimed none.
void release_pid_file();
