// Pipe commands and waited commands with real programs: which commands go
// through the shell, what the started program inherits, how a failed exec
// ends, and the raw status of a waited command.
#include <fcntl.h>
#include <signal.h>

#include "daemon/platform.h"
#include "daemon/process_model.h"
#include "daemon/daemon_fixture.h"
#include "events/external_commands.h"
#include "ftn/fido_address.h"
#include "outbound/busy_flags.h"

using namespace daemontest;

namespace {

struct piped_run {
    pid_t pid = -1;
    std::string out;
    std::string err;
    int status = 0;
};

// run_with_input - run_piped, feed input, read both outputs, wait.
piped_run run_with_input(const std::string &command, const std::string &input)
{
    piped_run r;
    int to = -1, from = -1, err = -1;
    r.pid = run_piped(command, &to, &from, &err);
    if (r.pid < 0)
        return r;
    // As in the daemon, a program that ended before reading its input
    // makes the write fail with EPIPE instead of killing this process.
    ::signal(SIGPIPE, SIG_IGN);
    if (!input.empty())
        (void)!::write(to, input.data(), input.size());
    ::close(to);
    r.out = read_all(from);
    r.err = read_all(err);
    ::close(from);
    ::close(err);
    r.status = wait_status(r.pid);
    return r;
}

class ExternalCommands : public DaemonFixture {};

TEST_F(ExternalCommands, shell_only_for_the_characters_that_need_it)
{
    std::string marker = dir + "/written";
    struct row {
        std::string command;
        std::string input;
        std::string out;
    } rows[] = {
        // Direct starts: the shell's own characters stay in the arguments.
        {"echo a;b", "", "a;b\n"},
        {"echo $HOME & `x` *", "", "$HOME & `x` *\n"},
        {"echo kept #not-an-argument", "", "kept\n"},
        {"tr a-z A-Z", "abc", "ABC"},
        {"cat", "binkp bytes\n", "binkp bytes\n"},
        // Through /bin/sh: quotes, redirections, pipes, '%' and backslashes.
        {"echo 'one  two'", "", "one  two\n"},
        {"echo x | tr x y", "", "y\n"},
        {"printf %s z", "", "z"},
        {"echo \\$HOME", "", "$HOME\n"},
        {"echo kept > " + marker, "", ""},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.command);
        piped_run got = run_with_input(r.command, r.input);
        ASSERT_GT(got.pid, 0);
        EXPECT_EQ(got.out, r.out);
        EXPECT_TRUE(WIFEXITED(got.status) && WEXITSTATUS(got.status) == 0);
        EXPECT_TRUE(logged("External command '" + r.command + "' started, pid " +
                           std::to_string(got.pid)));
    }
    std::ifstream in(marker);
    std::string line;
    std::getline(in, line);
    EXPECT_EQ(line, "kept");
}

TEST_F(ExternalCommands, standard_error_has_a_pipe_of_its_own)
{
    piped_run got = run_with_input("ls /no/such/directory/here", "");
    ASSERT_GT(got.pid, 0);
    EXPECT_EQ(got.out, "");
    EXPECT_NE(got.err.find("/no/such/directory/here"), std::string::npos);
    EXPECT_NE(WEXITSTATUS(got.status), 0);
}

TEST_F(ExternalCommands, failed_exec_ends_the_child_without_the_exit_handler)
{
    // The command's process is a copy of this one, busy flags and exit
    // handlers included: it must end without running them.
    std::atexit(exitfunc);
    fido_address node{};
    ASSERT_TRUE(parse_fido_address("2:5020/7@fidonet", node, &cfg->domains));
    ASSERT_EQ(bsy_claim(node, 'b', cfg), 1);
    std::string flag = bsy_flag_path(node, 'b', cfg);
    ASSERT_TRUE(std::filesystem::exists(flag));

    piped_run got = run_with_input("no-such-program-for-narvo arg", "input");
    ASSERT_GT(got.pid, 0); // the parent cannot see the failure
    EXPECT_EQ(got.out, "");
    ASSERT_TRUE(WIFEXITED(got.status));
    EXPECT_EQ(WEXITSTATUS(got.status), 127);
    EXPECT_TRUE(logged("Execution 'no-such-program-for-narvo arg' failed: No such file or directory",
                       got.pid));
    EXPECT_FALSE(logged("exitfunc()", got.pid));
    EXPECT_TRUE(std::filesystem::exists(flag));
    bsy_release(node, 'b', cfg);
}

TEST_F(ExternalCommands, later_programs_never_hold_the_pipes_of_earlier_ones)
{
    int to_cat = -1, from_cat = -1;
    pid_t cat = run_piped("cat", &to_cat, &from_cat, nullptr);
    ASSERT_GT(cat, 0);
    // A second program started while the first runs: had it inherited our
    // end of cat's input, cat would never see end-of-file below.
    pid_t sleeper = run_piped("sleep 60", nullptr, nullptr, nullptr);
    ASSERT_GT(sleeper, 0);
    ::close(to_cat);
    EXPECT_EQ(read_all(from_cat), "");
    ::close(from_cat);
    int status = wait_status(cat);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    ::kill(sleeper, SIGKILL);
    wait_status(sleeper);
}

TEST_F(ExternalCommands, handles_asked_for_are_the_only_ones_made)
{
    int from = -1;
    pid_t pid = run_piped("echo only-stdout", nullptr, &from, nullptr);
    ASSERT_GT(pid, 0);
    EXPECT_EQ(read_all(from), "only-stdout\n");
    ::close(from);
    wait_status(pid);
    // Our ends are close-on-exec.
    int to = -1;
    pid = run_piped("cat", &to, nullptr, nullptr);
    ASSERT_GT(pid, 0);
    EXPECT_EQ(::fcntl(to, F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
    ::close(to);
    wait_status(pid);
}

TEST_F(ExternalCommands, waited_command_returns_the_raw_status)
{
    struct row {
        const char *command;
        int status;
    } rows[] = {{"true", 0}, {"exit 1", 256}, {"exit 3", 768}, {"echo x > /dev/null", 0}};
    for (const row &r : rows) {
        SCOPED_TRACE(r.command);
        EXPECT_EQ(run_command(r.command), r.status);
        EXPECT_TRUE(logged(std::string("executing `") + r.command + "'"));
        EXPECT_TRUE(logged("rc=" + std::to_string(r.status)));
    }
}

} // namespace
