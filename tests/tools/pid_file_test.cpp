// The daemon's pid file under its lock: leftovers replaced, a running
// daemon's file left alone, a lock that ends with its process and not
// with its children, and a release that removes only our own file.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "support/file_text.h"
#include "support/temp_dir.h"
#include "tools/log.h"
#include "tools/pid_file.h"

namespace fs = std::filesystem;

namespace {

// lock_owner - the process holding a lock on path (0 when none), as another process sees it.
pid_t lock_owner(const std::string &path)
{
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    struct flock lk {};
    lk.l_type = F_WRLCK;
    lk.l_whence = SEEK_SET;
    pid_t owner = ::fcntl(fd, F_GETLK, &lk) == 0 && lk.l_type != F_UNLCK ? lk.l_pid : 0;
    ::close(fd);
    return owner;
}

// wait_status - waitpid through interruptions.
int wait_status(pid_t pid)
{
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
}

class PidFile : public ::testing::Test {
protected:
    void SetUp() override
    {
        set_log_settings(-5, 10, "", nullptr);
        testing::internal::CaptureStderr();
    }
    void TearDown() override
    {
        release_pid_file();
        testing::internal::GetCapturedStderr();
        set_log_settings(1, 1, "", nullptr);
    }
    // log_text - every console line logged so far in this test.
    std::string log_text()
    {
        logged += testing::internal::GetCapturedStderr();
        testing::internal::CaptureStderr();
        return logged;
    }
    // a_daemon - a child that claims the file and waits until the pipe
    // closes (with a grandchild of its own when asked; then it ends at
    // once, leaving the grandchild behind).  Its pid; `end` stops it.
    pid_t a_daemon(bool leave_a_child, int &end)
    {
        int ready[2];
        int stop[2];
        EXPECT_EQ(::pipe(ready), 0);
        EXPECT_EQ(::pipe(stop), 0);
        pid_t pid = ::fork();
        if (pid == 0) {
            ::close(ready[0]);
            ::close(stop[1]);
            bool ok = claim_pid_file(file).state == pid_claim::claimed;
            if (leave_a_child && ::fork() == 0) {
                char c;
                (void)!::write(ready[1], ok ? "y" : "n", 1);
                (void)!::read(stop[0], &c, 1);  // holds the descriptor, never the lock
                ::_exit(0);
            }
            if (!leave_a_child) {
                char c;
                (void)!::write(ready[1], ok ? "y" : "n", 1);
                (void)!::read(stop[0], &c, 1);
            }
            ::_exit(0);
        }
        ::close(ready[1]);
        ::close(stop[0]);
        char answer = 0;
        EXPECT_EQ(::read(ready[0], &answer, 1), 1);
        EXPECT_EQ(answer, 'y');
        ::close(ready[0]);
        end = stop[1];
        return pid;
    }

    temp_dir tmp{"narvo-pidfile-"};
    std::string file = (tmp.path() / "narvo.pid").string();
    std::string logged;
};

TEST_F(PidFile, ClaimWritesOurIdAndHoldsTheLock)
{
    pid_claim_result r = claim_pid_file(file);
    EXPECT_EQ(r.state, pid_claim::claimed);
    EXPECT_NE(log_text().find("unlink_pid_file: " + file + ": No such file or directory"),
              std::string::npos);
    // Seen from another process, the lock is ours.  (Looked at before this
    // process reads the file: closing any descriptor of it ends the lock.)
    pid_t child = ::fork();
    if (child == 0)
        ::_exit(lock_owner(file) == ::getppid() ? 0 : 1);
    EXPECT_EQ(WEXITSTATUS(wait_status(child)), 0);
    EXPECT_EQ(read_file(file), std::to_string(::getpid()) + "\n");
    release_pid_file();
    EXPECT_FALSE(fs::exists(file));
}

TEST_F(PidFile, ALeftoverNobodyHoldsIsReplaced)
{
    // The id of a process that is gone, or one another program has now
    // (this test's own parent): only the lock tells, and nobody holds it.
    for (std::string content : {std::string("4194304\n"), std::to_string(::getppid()) + "\n",
                                std::string("")}) {
        SCOPED_TRACE(content);
        std::ofstream(file) << content;
        EXPECT_EQ(claim_pid_file(file).state, pid_claim::claimed);
        EXPECT_EQ(read_file(file), std::to_string(::getpid()) + "\n");
        EXPECT_NE(log_text().find("unexpected pid_file: " + file + ": unlinked"), std::string::npos);
        release_pid_file();
    }
}

TEST_F(PidFile, ARunningDaemonsFileIsLeftAlone)
{
    int end = -1;
    pid_t daemon = a_daemon(false, end);
    std::string theirs = read_file(file);
    EXPECT_EQ(theirs, std::to_string(daemon) + "\n");
    pid_claim_result r = claim_pid_file(file);
    EXPECT_EQ(r.state, pid_claim::running);
    EXPECT_EQ(r.holder, static_cast<unsigned long>(daemon));
    EXPECT_EQ(read_file(file), theirs);
    EXPECT_EQ(log_text().find("unlinked"), std::string::npos);
    // Our release touches nothing we did not claim.
    release_pid_file();
    EXPECT_EQ(read_file(file), theirs);
    ::close(end);
    wait_status(daemon);
}

TEST_F(PidFile, TheLockEndsWithTheDaemonNotWithItsChildren)
{
    // The daemon's children (client manager, calls, sessions) share the
    // descriptor: a stale lock held through them would refuse every restart.
    int end = -1;
    pid_t daemon = a_daemon(true, end);
    wait_status(daemon);
    EXPECT_EQ(lock_owner(file), 0);
    EXPECT_EQ(claim_pid_file(file).state, pid_claim::claimed);
    EXPECT_EQ(read_file(file), std::to_string(::getpid()) + "\n");
    ::close(end);
}

TEST_F(PidFile, ReleaseRemovesOnlyTheFileWeClaimed)
{
    ASSERT_EQ(claim_pid_file(file).state, pid_claim::claimed);
    // Removed by hand and made again by someone else meanwhile.
    std::string other = file + ".new";
    std::ofstream(other) << "777\n";
    fs::rename(other, file);
    release_pid_file();
    EXPECT_EQ(read_file(file), "777\n");
}

TEST_F(PidFile, AFileThatCannotBeMadeIsOnlyReported)
{
    std::string missing = (tmp.path() / "no" / "narvo.pid").string();
    EXPECT_EQ(claim_pid_file(missing).state, pid_claim::failed);
    EXPECT_NE(log_text().find("Can't create " + missing + ": No such file or directory"),
              std::string::npos);
}

} // namespace
