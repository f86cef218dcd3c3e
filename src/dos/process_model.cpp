// process_model - the single-task process model: what would be a child
// runs to its end inside the caller, and a stop signal asks every loop to
// end in order instead of ending the process.
//
// `branch` hands the function a heap copy of the caller's block (the
// function frees it) and returns 0 once the function has returned, or -1
// with "malloc failed" when no copy can be made.  SIGINT and SIGTERM only
// record themselves and set `exit_flag`; their "got signal #%i." line is
// written at the next point the normal flow reaches (a wait's slice, the
// end of a call or session, the server manager's select), and the
// managers, the call and the session end when they next test the flag.
// SIGHUP is ignored: only a changed file reloads the configuration.
#include "daemon/platform.h"

#include <csignal>
#include <cstdlib>
#include <cstring>

#include "daemon/process_model.h"
#include "daemon/signal_wait.h"
#include "tools/log.h"
#include "tools/process_flags.h"

// branch - run fn now with a copy of block; 0 when it has returned, -1 without a copy.
pid_t branch(void (*fn)(void *), const void *block, std::size_t size)
{
    void *copy = nullptr;
    if (!copy_branch_block(block, size, copy))
        return -1;
    branch_status = 0;
    fn(copy);
    // What would have been the child's exit status.
    if (branch_status != 0)
        ++failed_children;
    branch_status = 0;
    report_stop_signal();
    return 0;
}

// set_signal_handlers - exit handler, SIGHUP ignored, SIGINT and SIGTERM set exit_flag.
int set_signal_handlers()
{
    if (std::atexit(exitfunc) != 0)
        return 0;
    if (!set_signal_action(SIGHUP, SIG_IGN))
        return 0;
    if (!set_signal_action(SIGINT, on_exit_signal) || !set_signal_action(SIGTERM, on_exit_signal))
        return 0;
    return 1;
}
