// Command line: the option parser's answers the switches rely on, the
// switches themselves, the socket argument, and the child bookkeeping.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <getopt.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <string>
#include <vector>
#include <algorithm>
#include <regex>

#include "main/children.h"
#include "main/startup.h"
#include "support/argv_of.h"
#include "support/test_profile.h"
#include "tools/log.h"
#include "tools/process_switches.h"

namespace {

// Stands in for the program with inetd support. A colon after a letter in option_string means that
// it takes an argument, so P, a and f do, and so does '-', through which words such as "--bogus"
// arrive.
constexpr build_profile full_profile = profile_with(narvo_test_profile, [](build_profile &p) {
    p.option_string = "CchmP:pqrsvd-:?nia:f:";
    p.usage_line = "usage: narvo [-Ccipqrsvmh] [-P node] config [socket]";
    p.compilation_flags = "Compilation flags: test";
    p.facilities = "Facilities: test";
});
// Has no i, a or f in its options, so the parser itself turns the inetd switches down as invalid.
constexpr build_profile single_profile = profile_with(single_test_profile, [](build_profile &p) {
    p.option_string = "CchmP:pqrsvd-:?n";
    p.usage_line = "usage: narvo [-Ccpqrsvmh] [-P node] config";
});

// getopt_step - one parser call on a fresh state: its result and optopt.
struct getopt_answer {
    int result;
    int opt;
};
getopt_answer getopt_step(std::vector<std::string> words, const char *options)
{
    argv_of a(std::move(words));
    // Zero makes glibc restart its scan completely, including the state kept for permuted words.
    // optopt is deliberately left alone, since the tests look at what it carries from one call to
    // the next.
    optind = 0;
    opterr = 0;
    int c = ::getopt(a.argc(), a.argv(), options);
    return {c, optopt};
}

TEST(SystemGetopt, KeepsTheLastComplaintInOptopt)
{
    // Why the command line leaves '?' out of the option string: after a
    // complaint, a valid "-?" still shows the old character.
    getopt_answer missing = getopt_step({"narvo", "-P"}, "P:?");
    EXPECT_EQ(missing.result, '?');
    EXPECT_EQ(missing.opt, 'P');
    getopt_answer q = getopt_step({"narvo", "-?"}, "P:?");
    EXPECT_EQ(q.result, '?');
    // The 'P' is left over from the call before: a "-?" that is listed as an option does not touch
    // optopt, so the two cases look alike.
    EXPECT_EQ(q.opt, 'P');
    // Without '?' in the string, "-?" is a complaint of its own.
    q = getopt_step({"narvo", "-?"}, ":P:");
    EXPECT_EQ(q.result, '?');
    EXPECT_EQ(q.opt, '?');
    // A leading ':' in the string gives a missing argument its own result, which separates it from
    // an unknown switch.
    EXPECT_EQ(getopt_step({"narvo", "-P"}, ":P:").result, ':');
}

// Installs the full profile and clears the switches, which are process-wide, around each test.
// Logging goes to the console only, where the tests capture it from stderr.
class CommandLine : public ::testing::Test {
protected:
    void SetUp() override
    {
        install_build_profile(full_profile);
        reset_process_switches();
        set_log_settings(-5, 10, "", nullptr);
    }
    void TearDown() override
    {
        // Skips -1, which means no handle, and the three standard descriptors, which the test
        // program still needs.
        for (int fd : {inetd_handles[0], inetd_handles[1]})
            if (fd > 2)
                ::close(fd);
        reset_process_switches();
        set_log_settings(1, 1, "", nullptr);
    }
    // Returns the configuration name found among the words, or nothing if there is none.
    std::optional<std::string> parse(std::vector<std::string> words)
    {
        argv_of a(std::move(words));
        return parse_command_line(a.argc(), a.argv());
    }
};

TEST_F(CommandLine, SwitchesSetTheirVariables)
{
    struct {
        std::vector<std::string> words;
        // Some switches imply another: -p also makes the program a client, and -m turns off
        // encryption along with MD5, while -r turns off encryption alone.
        std::vector<int *> set; // each must be 1 afterwards; all others 0
    } cases[] = {
        {{"narvo", "-C"}, {&opt_check_changes}},
        {{"narvo", "-c"}, {&opt_client}},
        {{"narvo", "-s"}, {&opt_server}},
        {{"narvo", "-p"}, {&opt_client, &opt_poll_once}},
        {{"narvo", "-q"}, {&opt_quiet}},
        {{"narvo", "-m"}, {&opt_no_md5, &opt_no_crypt}},
        {{"narvo", "-r"}, {&opt_no_crypt}},
        {{"narvo", "-n"}, {&opt_check_only}},
        {{"narvo", "-?"}, {&opt_check_only}},
        {{"narvo", "-i"}, {&opt_inetd}},
        {{"narvo", "-Cqr"}, {&opt_check_changes, &opt_quiet, &opt_no_crypt}},
    };
    // Every case is checked against all of these, so a switch that sets one flag too many fails as
    // well.
    int *all[] = {&opt_check_changes, &opt_client, &opt_server, &opt_poll_once, &opt_quiet,
                  &opt_no_md5, &opt_no_crypt, &opt_check_only, &opt_inetd};
    for (auto &c : cases) {
        SCOPED_TRACE(c.words[1]);
        reset_process_switches();
        EXPECT_EQ(parse(c.words), std::nullopt);
        for (int *v : all) {
            bool expected = std::find(c.set.begin(), c.set.end(), v) != c.set.end();
            EXPECT_EQ(*v, expected ? 1 : 0);
        }
    }
}

TEST_F(CommandLine, CountingSwitchesAndArguments)
{
    // Repeats add up, whether joined or apart: -vv and -v make 3.
    EXPECT_EQ(parse({"narvo", "-vv", "-v", "-dd"}), std::nullopt);
    EXPECT_EQ(opt_verbose, 3);
    EXPECT_EQ(opt_dump, 2);

    reset_process_switches();
    // Arguments may be joined to their switch or follow as a word. A second -P adds to the list in
    // order, whereas a second -a replaces the first.
    auto name = parse({"narvo", "-a", "10.0.0.1", "-a10.0.0.2", "-f", "2:5020/1", "-P", "1:2/3",
                       "-P2:3/4", "my.cfg"});
    EXPECT_EQ(name, "my.cfg");
    ASSERT_NE(opt_remote_addr, nullptr);
    EXPECT_EQ(*opt_remote_addr, "10.0.0.2"); // a repeated switch replaces the copy
    ASSERT_NE(opt_inetd_node, nullptr);
    EXPECT_EQ(*opt_inetd_node, "2:5020/1");
    EXPECT_EQ(poll_list, (std::list<std::string>{"1:2/3", "2:3/4"}));

    reset_process_switches();
    // The parser permutes: a switch after the name still counts; "--" ends the switches.
    EXPECT_EQ(parse({"narvo", "cfg", "-q"}), "cfg");
    EXPECT_EQ(opt_quiet, 1);
    reset_process_switches();
    EXPECT_EQ(parse({"narvo", "--", "-q"}), "-q");
    EXPECT_EQ(opt_quiet, 0);
}

TEST_F(CommandLine, RejectedSwitchesExitWithStatusOne)
{
    // EXPECT_EXIT runs the statement in a child process, so the exit does not end the test
    // program. The anchors in the pattern require that nothing else is printed.
    EXPECT_EXIT(parse({"narvo", "-x", "cfg"}), ::testing::ExitedWithCode(1),
                "^narvo: invalid option -- 'x'\n$");
    EXPECT_EXIT(parse({"narvo", "-P"}), ::testing::ExitedWithCode(1),
                "^narvo: option requires an argument -- 'P'\n$");
    EXPECT_EXIT(parse({"narvo", "-a"}), ::testing::ExitedWithCode(1), "requires an argument -- 'a'");
    EXPECT_EXIT(parse({"/usr/sbin/narvo", "--bogus", "cfg"}), ::testing::ExitedWithCode(1),
                "narvo: --bogus: unknown command line switch");
    // Help also ends with status 1. The empty pattern matches any text, so only the status is
    // checked here.
    EXPECT_EXIT(parse({"narvo", "--help"}), ::testing::ExitedWithCode(1), "");
    EXPECT_EXIT(parse({"narvo", "-h"}), ::testing::ExitedWithCode(1), "");
}

TEST_F(CommandLine, SingleTaskProgramRejectsInetdSwitches)
{
    // Replaces the profile that SetUp installed; the next test of this fixture gets the full one
    // back.
    install_build_profile(single_profile);
    EXPECT_EXIT(parse({"narvo", "-i", "cfg"}), ::testing::ExitedWithCode(1), "invalid option -- 'i'");
    EXPECT_EXIT(parse({"narvo", "-a", "1.2.3.4", "cfg"}), ::testing::ExitedWithCode(1), "");
    // No socket argument: a word after the name is only ignored.
    testing::internal::CaptureStderr();
    EXPECT_EQ(parse({"narvo", "cfg", "abc"}), "cfg");
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Extra parameters ignored"), std::string::npos);
    // "abc" was never read as a socket number. Under the full profile the same word ends the
    // program with "bad socket number".
    EXPECT_EQ(inetd_handles[0], -1);
}

// same_file - whether two descriptors refer to the same open file.
bool same_file(int a, int b)
{
    struct stat sa {}, sb {};
    // Compares device and inode, so a duplicate of a descriptor counts as the same file although
    // its number differs. If either fstat fails the answer is false.
    return ::fstat(a, &sa) == 0 && ::fstat(b, &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

TEST_F(CommandLine, SocketArgumentIsTheLastWord)
{
    int fds[2];
    // A pipe provides an open descriptor that nothing else in the process refers to, which makes
    // the identity check meaningful.
    ASSERT_EQ(::pipe(fds), 0);
    std::string number = std::to_string(fds[0]);

    testing::internal::CaptureStderr();
    EXPECT_EQ(parse({"narvo", "-i", "cfg", number}), "cfg");
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.find("Extra parameters ignored"), std::string::npos);
    EXPECT_GE(inetd_handles[0], 3);
    EXPECT_NE(inetd_handles[0], fds[0]); // a handle of our own
    EXPECT_EQ(inetd_handles[0], inetd_handles[1]);
    EXPECT_TRUE(same_file(inetd_handles[0], fds[0]));
    // The duplicate is marked close-on-exec, so programs started later do not inherit the
    // connection.
    EXPECT_TRUE(::fcntl(inetd_handles[0], F_GETFD) & FD_CLOEXEC);
    ::close(inetd_handles[0]);

    // Taken also without -i; the words between are ignored with a line;
    // leading digits count.
    reset_process_switches();
    testing::internal::CaptureStderr();
    // Only the last word is the socket; "one" and "two" merely cause the warning.
    EXPECT_EQ(parse({"narvo", "cfg", "one", "two", number + "abc"}), "cfg");
    err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Extra parameters ignored"), std::string::npos);
    EXPECT_TRUE(same_file(inetd_handles[0], fds[0]));
    ::close(inetd_handles[0]);
    // The handle was closed just above. Clearing its number keeps TearDown from closing a
    // descriptor that has since been given the same number.
    reset_process_switches();

    EXPECT_EXIT(parse({"narvo", "cfg", "abc"}), ::testing::ExitedWithCode(1),
                "abc: bad socket number");
    // Relies on 987 not being open in the test process: the number is well formed, and the failure
    // comes from using it.
    EXPECT_EXIT(parse({"narvo", "cfg", "987"}), ::testing::ExitedWithCode(1),
                "_impsockhandle: Bad file descriptor");
    // Handle 0 is a valid number.
    EXPECT_EQ(parse({"narvo", "cfg", "0"}), "cfg");
    EXPECT_TRUE(same_file(inetd_handles[0], 0));
    ::close(fds[0]);
    ::close(fds[1]);
}

TEST(VersionTexts, LineFormatAndBuildLines)
{
    install_build_profile(full_profile);
    // Date and time vary with the build, so the line is matched by pattern and then reused as the
    // expected first line of print_version.
    std::string line = version_line();
    // "Narvo 1.1a-115 (Mmm dd yyyy hh:mm:ss/Linux)" with the day padded by a space.
    EXPECT_TRUE(std::regex_match(line, std::regex("Narvo 1\\.1a-115 \\([A-Z][a-z]{2} [ 1-3][0-9] "
                                                  "[0-9]{4} [0-9]{2}:[0-9]{2}:[0-9]{2}/Linux\\)")))
        << line;
    testing::internal::CaptureStdout();
    print_version(2);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              line + "\nCompilation flags: test\nFacilities: test\n");
}

// Provides real child processes with a known end, so the reaping is tested on true wait statuses.
class Children : public ::testing::Test {
protected:
    void SetUp() override
    {
        reset_process_switches();
        set_log_settings(-5, 10, "", nullptr);
    }
    void TearDown() override
    {
        reset_process_switches();
        set_log_settings(1, 1, "", nullptr);
    }
    // child - a child that exits with code, or kills itself with a signal.
    static pid_t child(int code, int signal_number = 0)
    {
        // The child leaves by a signal or through _exit, which skips the exit handlers and the
        // flushing of buffers copied from the test program.
        pid_t pid = ::fork();
        if (pid == 0) {
            if (signal_number) {
                ::signal(signal_number, SIG_DFL);
                ::raise(signal_number);
            }
            _exit(code);
        }
        return pid;
    }
    // wait_gone - block until pid has finished without reaping it.
    static void wait_gone(pid_t pid)
    {
        // WNOWAIT leaves the finished child waiting to be collected, so reap_children finds it.
        // Without this wait the outcome would depend on how quickly the child ends.
        siginfo_t info{};
        ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT);
    }
};

TEST_F(Children, ReapingCountsAndLogsEachChild)
{
    pid_t a = child(3);
    pid_t b = child(0, SIGTERM);
    wait_gone(a);
    wait_gone(b);
    // The two children take 5 down to 3, which shows that the caller's count is reduced and not
    // recomputed. chld_count is set by hand and has to end at 0.
    int running = 5;
    chld_count = 2;
    testing::internal::CaptureStderr();
    reap_children(&running);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(running, 3);
    EXPECT_EQ(chld_count, 0);
    EXPECT_NE(err.find("rc(" + std::to_string(a) + ")=3"), std::string::npos) << err;
    EXPECT_NE(err.find("+ "), std::string::npos);
    EXPECT_NE(err.find("process " + std::to_string(b) + " exited by signal 15"), std::string::npos)
        << err;
    reap_children(nullptr); // nothing left: returns at once
}

TEST_F(Children, DeathOfTheClientManagerIsFatal)
{
    // The child is forked inside the statement because only its parent can wait for it, and the
    // statement runs in a process of its own. Both ways of ending are fatal: by exit code here and
    // by signal in the second check.
    EXPECT_EXIT(
        {
            clientmgr_pid = child(7);
            wait_gone(clientmgr_pid);
            reap_children(nullptr);
        },
        ::testing::ExitedWithCode(1), "client manager \\(pid=[0-9]+\\) exited, retcode 7");
    EXPECT_EXIT(
        {
            clientmgr_pid = child(0, SIGKILL);
            wait_gone(clientmgr_pid);
            reap_children(nullptr);
        },
        ::testing::ExitedWithCode(1), "client manager \\(pid=[0-9]+\\) exited by signal 9");
}

TEST_F(Children, HupIsCountedAndForwardedToTheClientManager)
{
    // The handler is called as a plain function here, which tests the counting without delivering
    // a signal.
    on_hup_or_child(SIGHUP);
    EXPECT_EQ(hup_count, 1);
    on_hup_or_child(SIGCHLD);
    EXPECT_EQ(chld_count, 1);

    int ready[2];
    // The pipe tells when the child is ready. A SIGHUP sent before the child has restored the
    // default action could meet whatever handling it inherited.
    ASSERT_EQ(::pipe(ready), 0);
    pid_t pid = ::fork();
    if (pid == 0) {
        ::signal(SIGHUP, SIG_DFL);
        char c = 'r';
        ::write(ready[1], &c, 1);
        // The loop never ends by itself, so only a signal can finish the child.
        for (;;)
            ::pause();
    }
    char c = 0;
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    clientmgr_pid = pid;
    // An arbitrary value that must survive: a handler can interrupt code between a failed call and
    // its look at errno.
    errno = 4321;
    on_hup_or_child(SIGHUP);
    EXPECT_EQ(errno, 4321);
    int status = 0;
    // Returns only once the forwarded SIGHUP has ended the child; without forwarding, the test
    // would hang here.
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGHUP);
    // The signal is counted as well as passed on, so this makes two with the direct call above.
    EXPECT_EQ(hup_count, 2);
    ::close(ready[0]);
    ::close(ready[1]);
}

TEST_F(Children, HandlerStaysInstalledForTheNextSignal)
{
    // If the handler were dropped after its first run, the second raise would meet the default
    // action and end the test program. raise returns after the handler has run, so the count can
    // be read at once.
    ASSERT_EQ(install_hup_or_child(SIGHUP), 1);
    ::raise(SIGHUP);
    ::raise(SIGHUP);
    EXPECT_EQ(hup_count, 2);
    ::signal(SIGHUP, SIG_DFL);
}

} // namespace
