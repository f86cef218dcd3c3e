// external_commands - a command line run through the shell, waited for.
//
// SIGCHLD stays blocked while the command runs, so the managers' reaping
// can never collect the shell before system() does.  The result is the
// raw status of system() (-1 when no shell could be started).
#include "daemon/external_commands.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "tools/build_profile.h"
#include "tools/log.h"

// run_command - run command and wait; the system() status.
int run_command(std::string_view command_text)
{
    std::string command(command_text);
    const bool block = !current_profile().single_task;
    sigset_t child_set, before;
    sigemptyset(&child_set);
    sigaddset(&child_set, SIGCHLD);
    if (block)
        sigprocmask(SIG_BLOCK, &child_set, &before);
    log_msg(3, "executing `%s'", command.c_str());
    std::fflush(nullptr);
    int rc = std::system(command.c_str());
    log_msg(3, "rc=%i", rc);
    if (block)
        sigprocmask(SIG_SETMASK, &before, nullptr);
    return rc;
}
