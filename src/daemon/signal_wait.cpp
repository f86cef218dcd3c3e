// signal_wait - the managers' waits, opened to signals only while they wait.
//
// The mask from before the first block is the one children and started
// programs get back: a child inherits its parent's mask across fork and
// exec, and a session or a pipe command must see its signals at once.
#include "daemon/signal_wait.h"

#include <csignal>
#include <ctime>

namespace {

sigset_t open_mask;       // the mask before block_wait_signals
bool have_open_mask = false;

// wait_signal_set - the signals the waits open.
sigset_t wait_signal_set()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGCHLD);
    sigaddset(&set, SIGHUP);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    return set;
}

} // namespace

// set_signal_action - sigaction with an empty mask and no flags.
int set_signal_action(int signal_number, void (*handler)(int))
{
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    // No SA_RESTART: a blocked connect, select, read, write or wait must
    // come back with EINTR so that the process notices the stop at once.
    action.sa_flags = 0;
    return ::sigaction(signal_number, &action, nullptr) == 0 ? 1 : 0;
}

// block_wait_signals - keep the four signals for the waits.
void block_wait_signals()
{
    sigset_t set = wait_signal_set();
    sigset_t before;
    if (sigprocmask(SIG_BLOCK, &set, &before) != 0)
        return;
    if (!have_open_mask) {
        open_mask = before;
        have_open_mask = true;
    }
}

// restore_signal_mask - give a child the mask it would have had without the managers' block.
void restore_signal_mask()
{
    if (have_open_mask)
        sigprocmask(SIG_SETMASK, &open_mask, nullptr);
    have_open_mask = false;
}

// wait_readable - select with the signals open for exactly the wait.
int wait_readable(int nfds, fd_set *set, int seconds)
{
    // Built again on every call: nothing may rely on what an earlier wait left behind.
    timespec limit{seconds > 0 ? seconds : 0, 0};
    return ::pselect(nfds, set, nullptr, nullptr, &limit, have_open_mask ? &open_mask : nullptr);
}

// pause_seconds - a sleep that any signal ends.
int pause_seconds(long seconds)
{
    timespec limit{seconds > 0 ? seconds : 0, 0};
    int rc = ::pselect(0, nullptr, nullptr, nullptr, &limit, have_open_mask ? &open_mask : nullptr);
    return rc < 0 ? -1 : 0;
}
