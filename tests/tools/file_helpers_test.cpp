// Directories, flag and pid files, removal, truncation and file times, on
// real files in a fresh temporary directory.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/file_text.h"
#include "support/temp_dir.h"
#include "tools/file_helpers.h"
#include "tools/keep_alive.h"
#include "tools/log.h"
#include "tools/time_helpers.h"

namespace fs = std::filesystem;

namespace {

class FileHelpers : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Lines are read from the console: a file line in this process would
        // clear the logger's first-line flag that the logger tests inherit.
        set_log_settings(-5, 10, "", nullptr);
        testing::internal::CaptureStderr();
    }
    void TearDown() override
    {
        testing::internal::GetCapturedStderr();
        set_log_settings(1, 1, "", nullptr);
    }
    std::string path(const char *name) const { return (dir / name).string(); }
    // log_text - every console line logged so far in this test.
    std::string log_text()
    {
        logged += testing::internal::GetCapturedStderr();
        testing::internal::CaptureStderr();
        return logged;
    }
    temp_dir tmp{"narvo-files-"};
    fs::path dir = tmp.path();
    std::string logged;
};

TEST_F(FileHelpers, MakeDirsCreatesParentsAndRefusesFiles)
{
    EXPECT_EQ(make_dirs(path("a/b/c")), 0);
    EXPECT_TRUE(fs::is_directory(dir / "a/b/c"));
    EXPECT_EQ(make_dirs(path("a/b/c")), 0); // exists: success
    EXPECT_EQ(make_dirs(path("a/b/c/")), 0);

    std::ofstream(dir / "file").put('x');
    errno = 0;
    EXPECT_EQ(make_dirs(path("file")), -1);
    EXPECT_EQ(errno, ENOTDIR);
    errno = 0;
    EXPECT_EQ(make_dirs(path("file/sub")), -1);
    EXPECT_EQ(errno, ENOTDIR);
}

TEST_F(FileHelpers, MakeDirsRacingProcessesAllSucceed)
{
    // Processes that make the same missing tree at once: a directory that
    // another one created between the check and the creation is success.
    constexpr int racers = 6, trees = 150;
    std::vector<pid_t> pids;
    for (int r = 0; r < racers; ++r) {
        pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            int failures = 0;
            for (int t = 0; t < trees; ++t)
                if (make_dirs(path(("race/" + std::to_string(t) + "/a/b/c").c_str())) != 0)
                    ++failures;
            _exit(failures == 0 ? 0 : 1);
        }
        pids.push_back(pid);
    }
    for (pid_t pid : pids) {
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
    EXPECT_TRUE(fs::is_directory(dir / "race" / std::to_string(trees - 1) / "a/b/c"));
}

TEST_F(FileHelpers, MakeDirsForFileMakesOnlyTheDirectoryPart)
{
    EXPECT_EQ(make_dirs_for_file(path("x/y/file.pkt")), 0);
    EXPECT_TRUE(fs::is_directory(dir / "x/y"));
    EXPECT_FALSE(fs::exists(dir / "x/y/file.pkt"));

    ASSERT_EQ(::chdir(dir.c_str()), 0);
    EXPECT_EQ(make_dirs_for_file("x"), 0); // no separator: nothing to make
    EXPECT_FALSE(fs::exists(dir / "x") && !fs::is_directory(dir / "x"));
    EXPECT_EQ(make_dirs_for_file("q\\r"), 0); // backslash counts as a separator
    EXPECT_TRUE(fs::is_directory(dir / "q"));
    ASSERT_EQ(::chdir("/"), 0);
}

TEST_F(FileHelpers, OpenPidFileKeepsTheFileItCreated)
{
    int fd = open_pid_file(path("n.bsy"), 5);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(read_file(path("n.bsy")), std::to_string(::getpid()) + "\n");
    struct stat held{}, named{};
    ASSERT_EQ(::fstat(fd, &held), 0);
    ASSERT_EQ(::stat(path("n.bsy").c_str(), &named), 0);
    EXPECT_EQ(held.st_ino, named.st_ino);
    EXPECT_NE(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
    ::close(fd);
    EXPECT_EQ(open_pid_file(path("n.bsy"), 5), -1);
}

TEST_F(FileHelpers, FlagFileIsExclusiveAndEmpty)
{
    EXPECT_EQ(create_flag_file(path("n.bsy")), 1);
    EXPECT_EQ(fs::file_size(dir / "n.bsy"), 0u);
    errno = 0;
    EXPECT_EQ(create_flag_file(path("n.bsy")), 0);
    EXPECT_EQ(errno, EEXIST);
    EXPECT_EQ(create_flag_file(path("missing/n.bsy")), 0);
}

TEST_F(FileHelpers, PidFileHoldsThePidAndOneLineEnd)
{
    EXPECT_EQ(create_pid_file(path("narvo.pid"), 1), 1);
    EXPECT_EQ(read_file(path("narvo.pid")), std::to_string(::getpid()) + "\n");
    EXPECT_EQ(fs::status(dir / "narvo.pid").permissions() & fs::perms::others_write,
              fs::perms::none);
    EXPECT_NE(log_text().find("created " + path("narvo.pid")), std::string::npos);

    EXPECT_EQ(create_pid_file(path("narvo.pid"), 1), 0);
    EXPECT_NE(log_text().find("? "), std::string::npos);
    EXPECT_NE(log_text().find("Can't create " + path("narvo.pid") + ": File exists"),
              std::string::npos);
    // Busy flags pass level 5 for the failure.
    log_text();
    set_log_settings(-5, 4, "", nullptr);
    EXPECT_EQ(create_pid_file(path("narvo.pid"), 5), 0);
    logged.clear();
    EXPECT_EQ(log_text(), "");
}

TEST_F(FileHelpers, RemoveAndRetryLogTheirOutcome)
{
    std::ofstream(dir / "a").put('x');
    EXPECT_EQ(remove_file(path("a")), 0);
    EXPECT_FALSE(fs::exists(dir / "a"));
    EXPECT_NE(log_text().find("unlinked `" + path("a") + "'"), std::string::npos);
    EXPECT_EQ(remove_file(path("a")), -1);
    EXPECT_NE(log_text().find("error unlinking `" + path("a") + "': No such file or directory"),
              std::string::npos);

    std::ofstream(dir / "b").put('x');
    EXPECT_EQ(remove_file_retry(path("b")), 0);
    EXPECT_FALSE(fs::exists(dir / "b"));
    // A missing file is not a file in use: it gives up at once.
    EXPECT_EQ(remove_file_retry(path("b")), -1);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_NE(log_text().find("error unlinking `" + path("b") + "'"), std::string::npos);
}

int keep_alive_calls = 0;

TEST_F(FileHelpers, RetriedRemovalKeepsTheProcessAlive)
{
    // A file this process may not remove: unlink fails with EACCES for an
    // unprivileged process in a directory it cannot write (root drops to nobody).
    std::ofstream(dir / "held").put('x');
    const fs::perms read_only = fs::perms::owner_read | fs::perms::owner_exec |
                                fs::perms::group_read | fs::perms::group_exec |
                                fs::perms::others_read | fs::perms::others_exec;
    fs::permissions(dir, read_only);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (::getuid() == 0 && ::setuid(65534) != 0)
            ::_exit(99);
        set_keep_alive([] { ++keep_alive_calls; });
        int rc = remove_file_retry(path("held"));
        ::_exit(rc == -1 && errno == EACCES ? keep_alive_calls : 98);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    // Every one-second wait between the five attempts let the busy flags be refreshed.
    fs::permissions(dir, fs::perms::owner_all);
    EXPECT_EQ(WEXITSTATUS(status), 5);
    EXPECT_TRUE(fs::exists(dir / "held"));
}

TEST_F(FileHelpers, TruncateKeepsNameAndTimes)
{
    std::ofstream(dir / "list.flo") << "some text";
    ASSERT_EQ(touch(path("list.flo"), 1000000000), 0);
    EXPECT_EQ(truncate_file(path("list.flo")), 0);
    EXPECT_EQ(fs::file_size(dir / "list.flo"), 0u);
    struct stat st{};
    ASSERT_EQ(::stat(path("list.flo").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtime, 1000000000);
    EXPECT_NE(log_text().find("truncated " + path("list.flo")), std::string::npos);

    EXPECT_EQ(truncate_file(path("gone.flo")), -1);
    EXPECT_FALSE(fs::exists(dir / "gone.flo"));
    EXPECT_NE(log_text().find("cannot truncate `" + path("gone.flo") + "'"), std::string::npos);
}

TEST_F(FileHelpers, TouchSetsBothTimesOfExistingFiles)
{
    std::ofstream(dir / "t").put('x');
    EXPECT_EQ(touch(path("t"), 1234567891), 0);
    struct stat st{};
    ASSERT_EQ(::stat(path("t").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtime, 1234567891);
    EXPECT_EQ(st.st_atime, 1234567891);
    EXPECT_EQ(touch(path("missing"), 1), 1);
    EXPECT_FALSE(fs::exists(dir / "missing"));
}

TEST(TimeHelpers, CopiesAreIndependentRecords)
{
    std::tm a{}, b{};
    copy_gmtime(0, a);
    copy_gmtime(86400 * 365, b);
    EXPECT_EQ(a.tm_year, 70);
    EXPECT_EQ(b.tm_year, 71);
    EXPECT_EQ(b.tm_yday, 0);
}

TEST(RandomTagDeathTest, SeedsOncePerProcess)
{
    // In a fresh process: after the first call has seeded, reset the
    // generator to a known state; a second call must draw from that state
    // instead of seeding with the time again.
    EXPECT_EXIT(
        {
            random_tag();
            std::srand(12345);
            int expected_draw = std::rand();
            std::srand(12345);
            std::uint32_t before = static_cast<std::uint32_t>(std::time(nullptr));
            std::uint32_t tag = random_tag();
            std::uint32_t after = static_cast<std::uint32_t>(std::time(nullptr));
            std::uint32_t base = tag - static_cast<std::uint32_t>(expected_draw);
            std::exit(base >= before && base <= after ? 0 : 3);
        },
        ::testing::ExitedWithCode(0), "");
}

} // namespace
