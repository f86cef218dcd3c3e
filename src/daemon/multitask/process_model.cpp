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

#include "binkp/process_flags.h"
#include "daemon/process_model.h"
#include "daemon/signal_wait.h"
#include "perlhooks/perl_hooks.h"
#include "tools/log.h"
#include "tools/process_identity.h"

// branch - run fn with a copy of block in a new child; the child's pid or -1.
pid_t branch(void (*fn)(void *), const void *block, std::size_t size)
{
    void *copy = nullptr;
    if (!copy_branch_block(block, size, copy))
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
    std::free(copy);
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
