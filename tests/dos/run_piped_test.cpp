// Pipe commands of the single-task program started for real: which lines
// go through the shell and which are split into words, the three pipes,
// a program that cannot start, the daemon's own handles and descriptors
// left as they were, and the clean start the program gets.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <set>
#include <string>

#include "daemon/pipe_text.h"
#include "daemon/platform.h"
#include "dos/single_task.h"
#include "dos_fixture.h"

namespace {

using pipetext::read_all;

// write_all - the whole text.
void write_all(int fd, std::string_view text)
{
    while (!text.empty()) {
        ssize_t n = ::write(fd, text.data(), text.size());
        if (n <= 0)
            return;
        text.remove_prefix(static_cast<std::size_t>(n));
    }
}

// exit_status - wait for the program; its exit status, or -1.
int exit_status(pid_t pid)
{
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

// open_descriptors - the descriptors of this process.
std::set<int> open_descriptors()
{
    std::set<int> fds;
    for (const auto &e : std::filesystem::directory_iterator("/proc/self/fd"))
        fds.insert(std::stoi(e.path().filename().string()));
    return fds;
}

class RunPiped : public dostest::LoggedTest {
protected:
    // output_of - run command with its standard output piped back; what it wrote.
    std::string output_of(const std::string &command, std::string input = "")
    {
        int to = -1, from = -1;
        pid_t pid = run_piped(command, &to, &from, nullptr);
        EXPECT_GT(pid, 0) << command << "\n" << log_text();
        if (pid <= 0)
            return "<not started>";
        write_all(to, input);
        ::close(to);
        std::string out = read_all(from);
        ::close(from);
        EXPECT_EQ(exit_status(pid), 0) << command;
        return out;
    }
};

TEST(CommandInterpreter, CharactersThatNeedTheShell)
{
    struct row {
        const char *command;
        bool shell;
    } rows[] = {
        {"socat - TCP:127.0.0.1:24554", false},
        {"prog a;b $HOME `x` *.pkt (y) ~", false},   // ordinary characters of a direct start
        {"prog \"a b\"", true}, {"prog 'a'", true}, {"prog a\\b", true},
        {"prog %HOME%", true},  {"prog <in", true}, {"prog >out", true},
        {"prog | more", true},  {"prog & more", true}, {"prog a^b", true},
        {"prog user@host", true},
    };
    for (const row &r : rows)
        EXPECT_EQ(needs_command_interpreter(r.command), r.shell) << r.command;
}

TEST_F(RunPiped, DirectAndShellStarts)
{
    struct row {
        const char *command;
        const char *output;
    } rows[] = {
        // Direct: ';' and '$' reach the program as they are.
        {"echo x; echo $HOME", "x; echo $HOME\n"},
        {"echo   spaced\twords", "spaced words\n"},
        // Through the shell: its syntax works.
        {"echo x@y; echo z", "x@y\nz\n"},
        {"echo first&& echo second", "first\nsecond\n"},
        {"echo a^b | tr a A", "A^b\n"},
        {"printf '%s-%s\\n' one two", "one-two\n"},
    };
    for (const row &r : rows)
        EXPECT_EQ(output_of(r.command), r.output) << r.command;
    EXPECT_NE(log_text().find("External command 'echo x@y; echo z' started, pid "),
              std::string::npos) << log_text();
}

TEST_F(RunPiped, InputReachesTheProgramAndItsEndIsSeen)
{
    EXPECT_EQ(output_of("tr a-z A-Z", "binkp session\n"), "BINKP SESSION\n");
    // cat ends only when it sees end-of-file on the pipe we closed (the
    // text fits the pipe: it is read back only after it was all written).
    EXPECT_EQ(output_of("cat", std::string(40000, 'x')).size(), 40000u);
}

TEST_F(RunPiped, ErrorPipeCarriesStandardError)
{
    int to = -1, from = -1, err = -1;
    pid_t pid = run_piped("sh -c 'echo out; echo err >&2'", &to, &from, &err);
    ASSERT_GT(pid, 0);
    ::close(to);
    EXPECT_EQ(read_all(from), "out\n");
    EXPECT_EQ(read_all(err), "err\n");
    ::close(from);
    ::close(err);
    EXPECT_EQ(exit_status(pid), 0);
}

TEST_F(RunPiped, ProgramThatCannotStartLeavesNothingOpen)
{
    struct row {
        const char *command;
        const char *line;
    } rows[] = {
        {"/nonexistent/narvo-pipe arg", "Cannot execute '/nonexistent/narvo-pipe arg': No such file or directory"},
        {"narvo-no-such-program-anywhere", "Cannot execute 'narvo-no-such-program-anywhere': No such file or directory"},
        {"", "Cannot execute '': No such file or directory"},
    };
    // The log file stays open once written to: open it before counting.
    log_msg(1, "counting descriptors");
    std::set<int> before = open_descriptors();
    for (const row &r : rows) {
        int to = -7, from = -7, err = -7;
        EXPECT_EQ(run_piped(r.command, &to, &from, &err), -1) << r.command;
        EXPECT_EQ(to, -7);
        EXPECT_EQ(from, -7);
        EXPECT_EQ(err, -7);
        EXPECT_NE(log_text().find(r.line), std::string::npos) << log_text();
    }
    EXPECT_EQ(open_descriptors(), before);
    EXPECT_EQ(log_text().find("started, pid"), std::string::npos);
    // No child is left behind to reap.
    EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
}

TEST_F(RunPiped, DaemonHandlesStayAndNothingElseIsInherited)
{
    struct stat before[3], after[3];
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(::fstat(i, &before[i]), 0);
    // A descriptor of ours that is close-on-exec, as every one of the daemon's is.
    int own = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(own, 0);
    // What the test runner itself hands down, not close-on-exec, is not ours.
    std::set<int> expected = {0, 1, 2};
    for (int fd : open_descriptors())
        if (fd > 2 && ::fcntl(fd, F_GETFD) == 0)
            expected.insert(fd);
    std::string listing = output_of("ls /proc/self/fd");
    ::close(own);
    std::set<int> seen;
    for (std::size_t at = 0; at < listing.size();) {
        std::size_t end = listing.find('\n', at);
        seen.insert(std::stoi(listing.substr(at, end - at)));
        at = end == std::string::npos ? listing.size() : end + 1;
    }
    // ls sees those and the one directory it reads, nothing of ours.
    std::set<int> extra;
    for (int fd : seen)
        if (!expected.count(fd))
            extra.insert(fd);
    EXPECT_EQ(extra.size(), 1u) << listing;
    for (int fd : expected)
        EXPECT_TRUE(seen.count(fd)) << fd;
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(::fstat(i, &after[i]), 0);
        EXPECT_EQ(before[i].st_ino, after[i].st_ino) << i;
        EXPECT_EQ(before[i].st_dev, after[i].st_dev) << i;
    }
}

TEST_F(RunPiped, ProgramStartsWithDefaultSignals)
{
    // What the daemon ignores and blocks is not passed on.
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGHUP, SIG_IGN);
    sigset_t block, old;
    sigemptyset(&block);
    sigaddset(&block, SIGTERM);
    sigprocmask(SIG_BLOCK, &block, &old);
    std::string status = output_of("grep -e SigBlk -e SigIgn /proc/self/status");
    sigprocmask(SIG_SETMASK, &old, nullptr);
    std::signal(SIGPIPE, SIG_DFL);
    std::signal(SIGHUP, SIG_DFL);
    // Masks in hexadecimal, signal n at bit n-1.
    auto mask = [&](const char *name) {
        std::size_t at = status.find(name);
        return at == std::string::npos ? ~0ull : std::stoull(status.substr(at + 7), nullptr, 16);
    };
    auto bit = [](int signal_number) { return 1ull << (signal_number - 1); };
    EXPECT_EQ(mask("SigBlk:"), 0ull) << status;
    for (int s : {SIGPIPE, SIGHUP, SIGINT, SIGTERM})
        EXPECT_EQ(mask("SigIgn:") & bit(s), 0ull) << s << "\n" << status;
}

TEST_F(RunPiped, DaemonWithoutStandardHandlesStillWiresTheProgram)
{
    // The daemon's standard input and output closed: new pipes land on 0
    // and 1 and must still reach the program as the right handles.
    int saved_in = ::dup(0), saved_out = ::dup(1);
    ASSERT_GE(saved_in, 0);
    ASSERT_GE(saved_out, 0);
    ::close(0);
    ::close(1);
    int to = -1, from = -1;
    pid_t pid = run_piped("tr a-z A-Z", &to, &from, nullptr);
    std::string out;
    if (pid > 0) {
        write_all(to, "abc\n");
        ::close(to);
        out = read_all(from);
        ::close(from);
    }
    ::dup2(saved_in, 0);
    ::dup2(saved_out, 1);
    ::close(saved_in);
    ::close(saved_out);
    ASSERT_GT(pid, 0) << log_text();
    EXPECT_EQ(out, "ABC\n");
    EXPECT_EQ(exit_status(pid), 0);
}

} // namespace
