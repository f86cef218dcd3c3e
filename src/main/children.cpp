// children - the SIGHUP/SIGCHLD handler and the reaping of finished
// children, shared by the client and the server manager.
//
// The handler only counts and forwards; the managers reap in their normal
// flow when chld_count is set.  A child that ends with another status than
// 0, or by a signal, is counted in failed_children.  The client manager's
// death ends the server manager (a fatal line).
#include "main/children.h"

#include <sys/wait.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>

#include "daemon/process_model.h"
#include "tools/log.h"
#include "tools/process_switches.h"

// reap_children - collect every finished child without blocking.
void reap_children(int *running)
{
    chld_count = 0;
    for (;;) {
        int status = 0;
        pid_t pid = ::waitpid(-1, &status, WNOHANG);
        if (pid <= 0)
            break;
        bool by_signal = (status & 0x7f) != 0 && (status & 0x7f) != 0x7f;
        if (clientmgr_pid == 0 || pid != clientmgr_pid) {
            if (running)
                --*running;
            if (by_signal || ((status >> 8) & 0xff) != 0)
                ++failed_children;
            if (by_signal)
                log_msg(2, "process %u exited by signal %u", static_cast<unsigned>(pid),
                        static_cast<unsigned>(status & 0x7f));
            else
                log_msg(4, "rc(%u)=%u", static_cast<unsigned>(pid),
                        static_cast<unsigned>((status >> 8) & 0xff));
            continue;
        }
        // Cleared first: the exit handler must not signal a pid that is gone
        // (or, once reused, belongs to someone else).
        clientmgr_pid = 0;
        if (by_signal)
            log_msg(0, "client manager (pid=%u) exited by signal %u", static_cast<unsigned>(pid),
                    static_cast<unsigned>(status & 0x7f));
        else
            log_msg(0, "client manager (pid=%u) exited, retcode %u", static_cast<unsigned>(pid),
                    static_cast<unsigned>((status >> 8) & 0xff));
        std::exit(4); // the log hook lowered the fatal line's level
    }
}

// on_hup_or_child - count the signal; forward SIGHUP to the client manager.
void on_hup_or_child(int signal_number)
{
    int saved_errno = errno;
    if (signal_number == SIGHUP) {
        hup_count = hup_count + 1;
        pid_t target = clientmgr_pid;
        if (target > 0)
            ::kill(target, SIGHUP);
    } else if (signal_number == SIGCHLD) {
        chld_count = chld_count + 1;
    }
    errno = saved_errno;
}

// install_hup_or_child - install the handler so that it stays for the next signal.
int install_hup_or_child(int signal_number)
{
    struct sigaction action {};
    action.sa_handler = on_hup_or_child;
    sigemptyset(&action.sa_mask);
    // SA_RESTART keeps reads and writes of sessions going; select and sleep
    // still return early, which is what the managers' waits rely on.
    action.sa_flags = SA_RESTART;
    return ::sigaction(signal_number, &action, nullptr) == 0 ? 1 : 0;
}
