// external_commands - a command line run through the shell, waited for.
//
// SIGCHLD stays blocked while the command runs, so the managers' reaping
// can never collect the shell before we do.  The wait is cut into slices
// (poll_keep_alive) and keep_alive() runs between them: a
// session that waits for a long immediate command keeps its busy flags
// fresh, so no other process takes them for stale and starts a second
// session with the same node.  The result is the raw wait status, as
// system() gives it (-1 when no shell could be started).
#include "events/external_commands.h"

#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <string>

#include "perlhooks/perl_hooks.h"
#include "tools/build_profile.h"
#include "tools/keep_alive.h"
#include "tools/log.h"

extern char **environ;

namespace {

// start_shell - /bin/sh -c command with the signal mask mask; the pid, or -1.
pid_t start_shell(const std::string &command, const sigset_t &mask)
{
    posix_spawnattr_t attr;
    if (posix_spawnattr_init(&attr) != 0)
        return -1;
    posix_spawnattr_setsigmask(&attr, &mask);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK);
    char sh[] = "sh", dash_c[] = "-c";
    std::string text = command;
    char *argv[] = {sh, dash_c, text.data(), nullptr};
    pid_t pid = -1;
    int rc = posix_spawn(&pid, "/bin/sh", nullptr, &attr, argv, environ);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) {
        errno = rc;
        return -1;
    }
    return pid;
}

// wait_alive - wait for pid, calling keep_alive at least once a slice; the wait status.
int wait_alive(pid_t pid)
{
    int status = 0;
    // A process descriptor lets poll wait for the exit itself, with no signal involved.
    int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (fd >= 0) {
        pollfd p{fd, POLLIN, 0};
        // An error of the wait itself falls through to the plain wait below.
        while (poll_keep_alive(&p, 1, -1) < 0 && errno == EINTR) {
        }
        ::close(fd);
    }
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return -1;
    }
    return status;
}

} // namespace

// run_command - run command and wait; the system() status.
int run_command(std::string_view command_text)
{
    std::string command(command_text);
    const bool block = !current_profile().single_task;
    sigset_t child_set, before;
    sigemptyset(&child_set);
    sigaddset(&child_set, SIGCHLD);
    sigprocmask(SIG_BLOCK, block ? &child_set : nullptr, &before);
    log_msg(3, "executing `%s'", command.c_str());
    std::fflush(nullptr);
    perl_flush_output();
    pid_t pid = start_shell(command, before);
    int rc = pid < 0 ? -1 : wait_alive(pid);
    log_msg(3, "rc=%i", rc);
    if (block)
        sigprocmask(SIG_SETMASK, &before, nullptr);
    return rc;
}
