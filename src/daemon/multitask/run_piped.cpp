// run_piped - starting a program with pipes to its standard handles, for a
// node's pipe transport.
//
// A command line that holds a character only a shell reads goes through
// /bin/sh -c; any other is split into words and started directly, so
// ';', '&', '$' and the like stay ordinary characters of its arguments.
// Every pipe end is close-on-exec: programs started later never hold the
// daemon's ends, so each command sees end-of-file when the daemon closes
// its end.  Failures: "Cannot create ... pipe", "Cannot fork" (level 1,
// -1, nothing left open); a program that cannot be started is reported by
// the child ("Execution '%s' failed: %s"), which the parent sees as
// end-of-file on the pipes.
#include "daemon/platform.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "daemon/signal_wait.h"
#include "perlhooks/perl_hooks.h"
#include "tools/log.h"
#include "tools/process_identity.h"
#include "tools/word.h"

namespace {

// Characters that make a command line go through the shell.
constexpr std::string_view shell_characters = "\"'\\%<>|";

// A pipe's two ends; both closed when it goes out of scope unless taken.
struct pipe_pair {
    int fd[2] = {-1, -1};

    pipe_pair() = default;
    pipe_pair(const pipe_pair &) = delete;
    pipe_pair &operator=(const pipe_pair &) = delete;
    ~pipe_pair() { close_both(); }

    // open - a close-on-exec pipe; false with errno on failure.
    bool open() { return ::pipe2(fd, O_CLOEXEC) == 0; }
    // close_both - close whichever end is still held.
    void close_both()
    {
        close_end(0);
        close_end(1);
    }
    // close_end - close one end.
    void close_end(int i)
    {
        if (fd[i] >= 0)
            ::close(fd[i]);
        fd[i] = -1;
    }
    // take - hand one end over to the caller.
    int take(int i)
    {
        int t = fd[i];
        fd[i] = -1;
        return t;
    }
};

// attach - make fd the child's standard handle target, inheritable.
void attach(int fd, int target)
{
    if (fd < 0)
        return;
    if (fd == target)
        ::fcntl(fd, F_SETFD, 0);
    else
        ::dup2(fd, target);
}

// command_words - the words of a direct start (a word starting with '#' ends the line).
std::vector<std::string> command_words(std::string_view command)
{
    std::vector<std::string> words;
    for (int n = 1;; ++n) {
        auto word = extract_word(command, n, word_expand_env | word_comments, word_white_space,
                                 word_white_space);
        if (!word)
            break;
        words.push_back(std::move(*word));
    }
    return words;
}

// start_program - in the child: the standard handles, then exec; never returns.
[[noreturn]] void start_program(const std::string &command, bool use_shell,
                                std::vector<std::string> &words, int in_fd, int out_fd, int err_fd)
{
    own_pid = ::getpid();
    restore_signal_mask();
    // The daemon ignores SIGPIPE and SIGHUP; the program should not inherit that.
    std::signal(SIGPIPE, SIG_DFL);
    std::signal(SIGHUP, SIG_DFL);
    attach(in_fd, 0);
    attach(out_fd, 1);
    attach(err_fd, 2);
    for (int fd : {in_fd, out_fd, err_fd})
        if (fd > 2)
            ::close(fd);
    if (use_shell) {
        ::execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char *>(nullptr));
    } else if (!words.empty()) {
        std::vector<char *> argv;
        for (std::string &w : words)
            argv.push_back(w.data());
        argv.push_back(nullptr);
        ::execvp(argv[0], argv.data());
    } else {
        errno = ENOENT;
    }
    log_msg(1, "Execution '%s' failed: %s", command.c_str(), std::strerror(errno));
    // Never exit(): the exit handlers belong to the daemon process we were copied from.
    std::fflush(nullptr);
    ::_exit(127);
}

} // namespace

// run_piped - start command with the pipes asked for; its pid or -1.
pid_t run_piped(std::string_view command_text, int *to_child, int *from_child, int *child_error)
{
    std::string command(command_text);
    pipe_pair in, out, err;
    if (to_child && !in.open()) {
        log_msg(1, "Cannot create input pipe (stdin): %s", std::strerror(errno));
        return -1;
    }
    if (from_child && !out.open()) {
        log_msg(1, "Cannot create output pipe (stdout): %s", std::strerror(errno));
        return -1;
    }
    if (child_error && !err.open()) {
        log_msg(1, "Cannot create error pipe (stderr): %s", std::strerror(errno));
        return -1;
    }
    bool use_shell = command.find_first_of(shell_characters) != std::string::npos;
    std::vector<std::string> words;
    if (!use_shell)
        words = command_words(command);

    std::fflush(nullptr);
    perl_flush_output();
    pid_t pid = ::fork();
    if (pid < 0) {
        log_msg(1, "Cannot fork: %s", std::strerror(errno));
        return -1;
    }
    if (pid == 0)
        start_program(command, use_shell, words, in.fd[0], out.fd[1], err.fd[1]);

    if (to_child)
        *to_child = in.take(1);
    if (from_child)
        *from_child = out.take(0);
    if (child_error)
        *child_error = err.take(0);
    log_msg(2, "External command '%s' started, pid %i", command.c_str(), static_cast<int>(pid));
    return pid;
}
