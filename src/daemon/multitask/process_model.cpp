// process_model - the forking process model: children made by branch, the
// stop-signal handlers and the exit handler's registration.
//
// Every call and every answered connection runs in a child made here.
// The child gets its own heap copy of the caller's argument block, its own
// process id for the log, and the signal mask the process had before the
// managers blocked their wait signals; when its work is done it runs the
// exit handler and ends without the library's destructors, with the
// status the function left in branch_status.  Failures: "malloc failed" and
// "fork: %s" (level 1) with -1 to the caller.
#include "daemon/platform.h"

#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "daemon/process_model.h"
#include "daemon/signal_wait.h"
#include "perlhooks/perl_hooks.h"
#include "tools/log.h"
#include "tools/process_flags.h"
#include "tools/process_identity.h"

namespace {

// The parent's copy of the argument block, kept from one branch to the
// next: each child takes it as its own (the fork copies it) and frees it
// there, while the parent only refills it.  A block allocated and freed
// around every fork wrote three pages of the manager's heap and allocator
// per connection, and every page a manager writes between two forks is
// copied once more.
struct kept_block {
    void *data = nullptr;
    std::size_t size = 0;
};
kept_block kept;

// block_for_child - the caller's block in the kept copy; false when it cannot be had.
bool block_for_child(const void *block, std::size_t size, void *&copy)
{
    copy = nullptr;
    if (size == 0)
        return true;
    if (kept.size < size) {
        void *fresh = nullptr;
        if (!copy_branch_block(block, size, fresh))
            return false;
        std::free(kept.data);
        kept = kept_block{fresh, size};
    } else {
        std::memcpy(kept.data, block, size);
    }
    copy = kept.data;
    return true;
}

} // namespace

// branch - run fn with a copy of block in a new child; the child's pid or -1.
pid_t branch(void (*fn)(void *), const void *block, std::size_t size)
{
    void *copy = nullptr;
    if (!block_for_child(block, size, copy))
        return -1;
    // Buffered output must not be written twice, once by each process:
    // the C library's and the script's own Perl filehandles.
    std::fflush(nullptr);
    perl_flush_output();
    pid_t pid;
    do
        pid = ::fork();
    while (pid < 0 && errno == EINTR);
    if (pid == 0) {
        kept = kept_block{}; // fn owns the copy now and frees it
        own_pid = ::getpid();
        restore_signal_mask();
        branch_status = 0;
        failed_children = 0;
        fn(copy);
        report_stop_signal();
        // The exit handler is all a finished child owes: it removes its busy
        // flags and lets go of the configuration, and stdio is flushed.
        // Tearing down the heap copied from the parent (configuration, node
        // table, static objects) would only add to the cost of every session.
        exitfunc();
        std::fflush(nullptr);
        ::_exit(branch_status);
    }
    int error = errno;
    if (pid < 0) {
        log_msg(1, "fork: %s", std::strerror(error));
        return -1;
    }
    return pid;
}

// set_signal_handlers - exit handler, SIGHUP ignored, SIGINT and SIGTERM recorded.
int set_signal_handlers()
{
    std::atexit(exitfunc);
    set_signal_action(SIGHUP, SIG_IGN);
    set_signal_action(SIGINT, on_exit_signal);
    set_signal_action(SIGTERM, on_exit_signal);
    return 1;
}
