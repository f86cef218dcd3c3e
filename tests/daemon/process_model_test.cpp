// The forking process model with real children: what a child made by
// branch gets, how it ends, what its exit handler cleans up, and that
// other forks never run that clean-up.
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>

#include <cstring>

#include "daemon/platform.h"
#include "daemon/process_model.h"
#include "daemon/signal_wait.h"
#include "daemon_fixture.h"
#include "ftn/fido_address.h"
#include "outbound/busy_flags.h"
#include "tools/pid_file.h"
#include "tools/process_switches.h"

using namespace daemontest;

namespace {

// What the child bodies below report back through a pipe.
int report_fd = -1;

struct sample_block {
    int number;
    char text[16];
};

// report - write one line to the test's pipe.
void report(const std::string &line)
{
    std::string l = line + "\n";
    (void)!::write(report_fd, l.data(), l.size());
}

// body_reports_block - tell what the child got, and who it is.
void body_reports_block(void *arg)
{
    if (arg == nullptr) {
        report("null " + std::to_string(own_pid == ::getpid()));
        return;
    }
    auto *b = static_cast<sample_block *>(arg);
    report(std::to_string(b->number) + " " + b->text + " " + std::to_string(own_pid == ::getpid()));
    std::free(arg);
}

fido_address flag_node;

// body_claims_flag - hold a busy flag and return: the exit handler must remove it.
void body_claims_flag(void *)
{
    report(bsy_claim(flag_node, 'b', current_config) ? "claimed" : "not claimed");
}

// body_waits_for_a_signal - wait in the managers' way until a signal ends the wait.
void body_waits_for_a_signal(void *)
{
    block_wait_signals();
    report("waiting");
    while (pause_seconds(60) == 0) {
    }
}

// body_becomes_server_manager - take the pid file and exit as its owner.
void body_becomes_server_manager(void *)
{
    servmgr_pid = ::getpid();
    claim_pid_file(current_config->pid_file);
}

class ProcessModel : public DaemonFixture {
protected:
    int pipe_fds[2] = {-1, -1};

    std::string extra_config() override { return "pid-file " + dir + "/narvo.pid\n"; }

    void SetUp() override
    {
        DaemonFixture::SetUp();
        ASSERT_EQ(::pipe(pipe_fds), 0);
        report_fd = pipe_fds[1];
        ASSERT_EQ(set_signal_handlers(), 1);
        ASSERT_TRUE(parse_fido_address("2:5020/9@fidonet", flag_node, &cfg->domains));
        servmgr_pid = 0;
        clientmgr_pid = 0;
    }

    void TearDown() override
    {
        ::close(pipe_fds[0]);
        ::close(pipe_fds[1]);
        DaemonFixture::TearDown();
    }

    // next_report - one line the child wrote.
    std::string next_report()
    {
        std::string line;
        char c;
        while (::read(pipe_fds[0], &c, 1) == 1 && c != '\n')
            line += c;
        return line;
    }
};

TEST_F(ProcessModel, child_gets_its_own_copy_of_the_block_and_exits_with_zero)
{
    sample_block block{42, "first"};
    pid_t pid = branch(body_reports_block, &block, sizeof block);
    ASSERT_GT(pid, 0);
    // The caller may reuse its block at once.
    block.number = 7;
    std::strcpy(block.text, "changed");
    EXPECT_EQ(next_report(), "42 first 1");
    int status = wait_status(pid);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_TRUE(logged("exitfunc()", pid));
}

TEST_F(ProcessModel, size_zero_gives_a_null_argument)
{
    pid_t pid = branch(body_reports_block, nullptr, 0);
    ASSERT_GT(pid, 0);
    EXPECT_EQ(next_report(), "null 1");
    EXPECT_EQ(WEXITSTATUS(wait_status(pid)), 0);
}

TEST_F(ProcessModel, exit_handler_removes_the_flags_the_child_created)
{
    pid_t pid = branch(body_claims_flag, nullptr, 0);
    ASSERT_GT(pid, 0);
    EXPECT_EQ(next_report(), "claimed");
    wait_status(pid);
    EXPECT_FALSE(std::filesystem::exists(bsy_flag_path(flag_node, 'b', cfg)));
    // In the child there was no listening socket to close.
    EXPECT_FALSE(log_text().find("Closing server socket") != std::string::npos);
}

TEST_F(ProcessModel, other_forks_never_clean_up_after_their_parent)
{
    ASSERT_EQ(bsy_claim(flag_node, 'b', cfg), 1);
    std::string flag = bsy_flag_path(flag_node, 'b', cfg);
    // A fork that branch did not make (a script's, a pipe command's)
    // inherits the exit handler and the flag list.
    pid_t pid = ::fork();
    if (pid == 0)
        std::exit(0);
    ASSERT_GT(pid, 0);
    wait_status(pid);
    EXPECT_TRUE(std::filesystem::exists(flag));
    EXPECT_FALSE(logged("exitfunc()", pid));
    bsy_release(flag_node, 'b', cfg);
}

TEST_F(ProcessModel, stop_signal_ends_a_child_through_its_fatal_line)
{
    for (int sig : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(sig);
        pid_t pid = branch(body_waits_for_a_signal, nullptr, 0);
        ASSERT_GT(pid, 0);
        ASSERT_EQ(next_report(), "waiting");
        ::kill(pid, sig);
        int status = wait_status(pid);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 1);
        EXPECT_TRUE(logged("got signal #" + std::to_string(sig) + ".", pid));
        EXPECT_TRUE(logged("exitfunc()", pid));
    }
}

TEST_F(ProcessModel, pid_file_goes_only_with_the_server_manager)
{
    // A file the process did not claim stays, whoever it says wrote it.
    std::string pid_file = dir + "/narvo.pid";
    struct row {
        void (*body)(void *);
        bool removed;
    } rows[] = {{body_reports_block, false},
                {[](void *) { servmgr_pid = ::getpid(); }, false},
                {body_becomes_server_manager, true}};
    for (const row &r : rows) {
        std::ofstream(pid_file) << "1\n";
        pid_t pid = branch(r.body, nullptr, 0);
        ASSERT_GT(pid, 0);
        if (r.body == body_reports_block)
            next_report();
        wait_status(pid);
        EXPECT_EQ(!std::filesystem::exists(pid_file), r.removed);
    }
}

TEST_F(ProcessModel, exit_handler_stops_a_recorded_client_manager)
{
    // A stand-in client manager: waits until a signal ends it.
    pid_t manager = branch(body_waits_for_a_signal, nullptr, 0);
    ASSERT_GT(manager, 0);
    ASSERT_EQ(next_report(), "waiting");
    // A child recorded as server manager with that client manager.
    static pid_t target;
    target = manager;
    pid_t server = branch([](void *) { clientmgr_pid = target; }, nullptr, 0);
    ASSERT_GT(server, 0);
    wait_status(server);
    int status = wait_status(manager);
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_TRUE(logged("got signal #15.", manager));
}

// listener_on - a reusable TCP socket listening on 127.0.0.1:port (0: the system picks).
int listener_on(int port)
{
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in sin{};
    sin.sin_family = AF_INET;
    sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sin.sin_port = htons(static_cast<std::uint16_t>(port));
    if (::bind(fd, reinterpret_cast<sockaddr *>(&sin), sizeof sin) != 0 || ::listen(fd, 5) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// port_of - the local port of a bound socket.
int port_of(int fd)
{
    sockaddr_in sin{};
    socklen_t len = sizeof sin;
    ::getsockname(fd, reinterpret_cast<sockaddr *>(&sin), &len);
    return ntohs(sin.sin_port);
}

TEST_F(ProcessModel, a_reload_binds_again_while_a_new_child_still_holds_the_listener)
{
    // A session child forked just before a reload has not closed its
    // copy of the listener yet: the manager must still get its port back.
    int fd = listener_on(0);
    ASSERT_GE(fd, 0);
    int port = port_of(fd);
    listen_sockets[0] = fd;
    listen_socket_count = 1;
    int hold[2];
    ASSERT_EQ(::pipe(hold), 0);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Keeps the inherited listener until the test is done.
        ::close(hold[1]);
        char c;
        (void)!::read(hold[0], &c, 1);
        ::_exit(0);
    }
    ::close(hold[0]);
    release_server_sockets();
    EXPECT_EQ(listen_socket_count, 0);
    int again = listener_on(port);
    EXPECT_GE(again, 0) << "bind of port " << port << ": " << std::strerror(errno);
    if (again >= 0)
        ::close(again);
    ::close(hold[1]);
    wait_status(child);
}

TEST_F(ProcessModel, free_space_of_a_real_file_system)
{
    std::uint32_t kb = get_free_space_kb(dir);
    EXPECT_GT(kb, 0u);
    EXPECT_LT(kb, UINT32_MAX);
    EXPECT_EQ(get_free_space_kb(dir + "/no/such/dir"), UINT32_MAX);
}

} // namespace
