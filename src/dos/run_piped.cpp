// run_piped - starting a node's pipe command with pipes to its standard
// handles, without waiting for it.
//
// A command line holding a character that only a command interpreter
// reads goes through /bin/sh -c; any other is split into words and its
// first word is started directly, found through PATH.  The program gets
// the pipes as its standard handles through the start itself, so the
// daemon's own handles are never touched, and it starts with default
// signal actions and nothing blocked.  Every pipe end is close-on-exec,
// so programs started later never hold one and each command sees
// end-of-file when the daemon closes its end.  Failures: "Cannot create
// ... pipe (...)" and "Cannot execute '%s': %s" (level 1), -1 with no
// descriptor left open.
#include "daemon/platform.h"
#include "dos/single_task.h"

#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tools/log.h"
#include "tools/word.h"

extern char **environ;

namespace {

// Characters that send a command line through the command interpreter.
constexpr std::string_view interpreter_characters = "\"'\\%<>|&^@";
// Separators of a directly started command line's words.
constexpr std::string_view command_separators = " \t\r\n";

// An owned descriptor, closed when it goes out of scope unless taken.
struct fd_handle {
    int fd = -1;

    fd_handle() = default;
    fd_handle(const fd_handle &) = delete;
    fd_handle &operator=(const fd_handle &) = delete;
    ~fd_handle() { reset(); }

    // reset - close the held descriptor.
    void reset()
    {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }
    // take - hand the descriptor over.
    int take()
    {
        int t = fd;
        fd = -1;
        return t;
    }
};

// One pipe: the program's end and the daemon's end.
struct pipe_ends {
    fd_handle program;
    fd_handle daemon;
};

// open_pipe - a close-on-exec pipe, program end first or last; false with errno.
bool open_pipe(pipe_ends &p, bool program_reads)
{
    int fd[2];
    if (::pipe2(fd, O_CLOEXEC) != 0)
        return false;
    p.program.fd = program_reads ? fd[0] : fd[1];
    p.daemon.fd = program_reads ? fd[1] : fd[0];
    // Above the standard handles: the program's ends are moved onto 0 to
    // 2 one after another, and none may be overwritten before it is moved.
    if (p.program.fd <= 2) {
        int moved = ::fcntl(p.program.fd, F_DUPFD_CLOEXEC, 3);
        if (moved < 0)
            return false;
        p.program.reset();
        p.program.fd = moved;
    }
    return true;
}

// Start-up actions of posix_spawn, destroyed with the object.
struct spawn_actions {
    posix_spawn_file_actions_t actions;
    spawn_actions() { posix_spawn_file_actions_init(&actions); }
    spawn_actions(const spawn_actions &) = delete;
    spawn_actions &operator=(const spawn_actions &) = delete;
    ~spawn_actions() { posix_spawn_file_actions_destroy(&actions); }
};

// Start-up attributes of posix_spawn, destroyed with the object.
struct spawn_attributes {
    posix_spawnattr_t attr;
    spawn_attributes() { posix_spawnattr_init(&attr); }
    spawn_attributes(const spawn_attributes &) = delete;
    spawn_attributes &operator=(const spawn_attributes &) = delete;
    ~spawn_attributes() { posix_spawnattr_destroy(&attr); }
};

// command_words - the words of a direct start.
std::vector<std::string> command_words(std::string_view command)
{
    std::vector<std::string> words;
    for (int n = 1;; ++n) {
        auto word = extract_word(command, n, word_expand_env | word_comments, command_separators,
                                 command_separators);
        if (!word)
            break;
        words.push_back(std::move(*word));
    }
    return words;
}

// start_program - spawn the command; its pid, or -1 with the error number in error.
pid_t start_program(const std::string &command, int in_fd, int out_fd, int err_fd, int &error)
{
    spawn_actions actions;
    if (in_fd >= 0)
        posix_spawn_file_actions_adddup2(&actions.actions, in_fd, 0);
    if (out_fd >= 0)
        posix_spawn_file_actions_adddup2(&actions.actions, out_fd, 1);
    if (err_fd >= 0)
        posix_spawn_file_actions_adddup2(&actions.actions, err_fd, 2);

    // The daemon ignores SIGPIPE and SIGHUP and catches the stop signals;
    // the program should start as any program does.
    spawn_attributes attributes;
    sigset_t defaults, none;
    sigemptyset(&none);
    sigemptyset(&defaults);
    for (int s : {SIGPIPE, SIGHUP, SIGINT, SIGTERM, SIGALRM, SIGCHLD})
        sigaddset(&defaults, s);
    posix_spawnattr_setsigdefault(&attributes.attr, &defaults);
    posix_spawnattr_setsigmask(&attributes.attr, &none);
    posix_spawnattr_setflags(&attributes.attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    const bool through_shell = needs_command_interpreter(command);
    std::vector<std::string> words;
    if (through_shell) {
        words = {"sh", "-c", command};
    } else {
        words = command_words(command);
        if (words.empty()) {
            error = ENOENT;
            return -1;
        }
    }
    std::vector<char *> argv;
    for (std::string &w : words)
        argv.push_back(w.data());
    argv.push_back(nullptr);

    pid_t pid = -1;
    if (through_shell)
        error = posix_spawn(&pid, "/bin/sh", &actions.actions, &attributes.attr, argv.data(),
                            environ);
    else
        error = posix_spawnp(&pid, argv[0], &actions.actions, &attributes.attr, argv.data(),
                             environ);
    return error == 0 ? pid : -1;
}

} // namespace

// needs_command_interpreter - any of the interpreter's characters in the line.
bool needs_command_interpreter(std::string_view command)
{
    return command.find_first_of(interpreter_characters) != std::string_view::npos;
}

// run_piped - start command with the pipes asked for; its pid or -1.
pid_t run_piped(std::string_view command_text, int *to_child, int *from_child, int *child_error)
{
    std::string command(command_text);
    pipe_ends in, out, err;
    if (to_child && !open_pipe(in, true)) {
        log_msg(1, "Cannot create input pipe (stdin): %s", std::strerror(errno));
        return -1;
    }
    if (from_child && !open_pipe(out, false)) {
        log_msg(1, "Cannot create output pipe (stdout): %s", std::strerror(errno));
        return -1;
    }
    if (child_error && !open_pipe(err, false)) {
        log_msg(1, "Cannot create error pipe (stderr): %s", std::strerror(errno));
        return -1;
    }
    // Nothing buffered may reach the program's copy of our handles.
    std::fflush(stdout);
    std::fflush(stderr);

    int error = 0;
    pid_t pid = start_program(command, in.program.fd, out.program.fd, err.program.fd, error);
    in.program.reset();
    out.program.reset();
    err.program.reset();
    if (pid < 0) {
        log_msg(1, "Cannot execute '%s': %s", command.c_str(), std::strerror(error));
        return -1;
    }
    if (to_child)
        *to_child = in.daemon.take();
    if (from_child)
        *from_child = out.daemon.take();
    if (child_error)
        *child_error = err.daemon.take();
    log_msg(2, "External command '%s' started, pid %i", command.c_str(), static_cast<int>(pid));
    return pid;
}
