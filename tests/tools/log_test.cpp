// Logger routing: console and file thresholds, level marks, the first-line
// rule, nolog, the 1023-character cut, -i silence and fatal exits.  Each
// case runs in a child process of its own, since the settings and the
// first-line flag belong to the process.
#include <gtest/gtest.h>

#include <printf.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <list>
#include <regex>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "support/file_text.h"
#include "support/temp_dir.h"
#include "tools/log.h"
#include "tools/process_identity.h"
#include "tools/wildcard.h"

namespace fs = std::filesystem;

// Runs each logger case in a forked child and judges it from outside, by exit status, console
// output and log file. A case passes a body to Logger::run(), which sets the thresholds and logs
// there; the parent then splits the texts with lines() and compares marks, order and counts.
// Variables changed in a body change only in the child, so results must come back through the
// status or the files. The mask type stands outside the unnamed namespace because the logger's
// matcher interface names the same type.
struct mask_entry {
    std::string mask;
};

namespace {

// The parent fills this in after the child has ended. A child killed by a signal gets 128 plus the
// signal number, so an abort (6) reads as 134.
struct run_result {
    int status = -1;      // exit status of the child
    std::string console;  // what it wrote to standard error
    std::string file;     // the log file afterwards
};

class Logger : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Only the path is made here. The file appears when the logger first writes to it, and
        // until then read_file() gives an empty text.
        log_path = (dir / "narvo.log").string();
    }

    // run - body in a forked child with stderr captured (a file, or a
    // terminal when asked); exit 0 when it returns.
    run_result run(const std::function<void()> &body, bool terminal = false)
    {
        fs::path err = dir / "stderr";
        int master = -1, slave = -1;
        if (terminal) {
            if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0)
                ADD_FAILURE() << "no pseudo-terminal";
            termios raw{};
            ::tcgetattr(slave, &raw);
            ::cfmakeraw(&raw); // no "\n" to "\r\n" translation
            ::tcsetattr(slave, TCSANOW, &raw);
        }
        // The child gets a copy of the fixture, so a body may use log_path and dir, but what it
        // assigns is lost to the parent.
        pid_t pid = ::fork();
        if (pid == 0) {
            if (terminal) {
                ::dup2(slave, STDERR_FILENO);
                ::close(master);
            } else if (!std::freopen(err.c_str(), "w", stderr)) {
                _exit(99);
            }
            // The child has a new pid, so the value inherited from the parent is replaced before
            // anything is logged.
            own_pid = ::getpid();
            body();
            // _exit() does not flush stdio, so buffered console text would be lost without this.
            // It also skips exit handlers, which a body that returns normally therefore does not
            // run.
            std::fflush(stderr);
            _exit(0);
        }
        run_result r;
        // The parent must close its own copy of the slave side, or the read loop would not see the
        // hang-up when the child ends. Reading comes before waitpid(), since a child blocked on a
        // full terminal buffer would not exit.
        if (terminal) {
            ::close(slave);
            char chunk[4096];
            ssize_t n;
            // The terminal's buffer is small: read while the child writes, up to its hang-up.
            while ((n = ::read(master, chunk, sizeof chunk)) > 0)
                r.console.append(chunk, static_cast<std::size_t>(n));
            ::close(master);
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        // The file is read only after waitpid(), when the child can write no more.
        if (!terminal)
            r.console = read_file(err);
        r.file = read_file(log_path);
        return r;
    }

    temp_dir tmp{"narvo-log-"};
    fs::path dir = tmp.path();
    std::string log_path;
};

// lines - the text split at '\n' (the last empty piece dropped).
std::vector<std::string> lines(const std::string &text)
{
    std::vector<std::string> out;
    std::stringstream s(text);
    std::string line;
    // Empty lines in the middle are kept: "a\n\nb\n" gives "a", "" and "b". The cases that look
    // for the logger's empty first line depend on this.
    while (std::getline(s, line))
        out.push_back(line);
    return out;
}

// What the logger puts before each console line on a terminal: 30 blanks wipe an earlier status
// line and the carriage return goes back to the left edge, 31 characters in all.
const std::string blank_status = std::string(30, ' ') + "\r";

TEST_F(Logger, ConsoleAndFileFormatsAndLevelMarks)
{
    run_result r = run(
        [&] {
            set_log_settings(10, 10, log_path, nullptr);
            for (int level = 1; level <= 7; ++level)
                log_msg(level, "line %d", level);
        },
        true);
    EXPECT_EQ(r.status, 0);
    // Console on a terminal: 30 spaces and CR, mark, hh:mm, [pid], text.
    std::regex console_line("^ {30}\r([?+\\- ]) [0-9]{2}:[0-9]{2} \\[[0-9]+\\] line ([0-9])$");
    // Lines are split at '\n' only, so the carriage return stays inside each piece and the pattern
    // can demand it.
    auto c = lines(r.console);
    ASSERT_EQ(c.size(), 7u) << r.console;
    // Indexed by level minus one: level 1 has '?', level 2 '+', level 3 '-', and levels 4 to 7 a
    // blank.
    const char marks[] = {'?', '+', '-', ' ', ' ', ' ', ' '};
    for (int i = 0; i < 7; ++i) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(c[i], m, console_line)) << c[i];
        EXPECT_EQ(m[1].str()[0], marks[i]);
        EXPECT_EQ(std::stoi(m[2].str()), i + 1);
    }
    // File: one empty line first, then mark, dd Mon hh:mm:ss [pid] text.
    auto f = lines(r.file);
    // Seven messages and the leading empty line make eight, so message i is at f[i + 1].
    ASSERT_EQ(f.size(), 8u) << r.file;
    EXPECT_EQ(f[0], "");
    std::regex file_line("^([?+\\- ]) [0-9]{2} (Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) "
                         "[0-9]{2}:[0-9]{2}:[0-9]{2} \\[[0-9]+\\] line ([0-9])$");
    for (int i = 0; i < 7; ++i) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(f[i + 1], m, file_line)) << f[i + 1];
        EXPECT_EQ(m[1].str()[0], marks[i]);
    }
}

TEST_F(Logger, ConsoleThatIsNoTerminalGetsNoStatusLinePadding)
{
    run_result r = run([&] {
        set_log_settings(10, 10, "", nullptr);
        // Level -1 marks a status line. It gets no line end from the logger, so the next message
        // follows directly after its carriage return.
        log_msg(-1, "idle\r");
        log_msg(2, "next");
    });
    std::regex console_text("^idle\r\\+ [0-9]{2}:[0-9]{2} \\[[0-9]+\\] next\n$");
    // The search starts at "idle" to pass over the mark before it, which lets the pattern anchor
    // at the start.
    EXPECT_TRUE(std::regex_search(r.console.substr(r.console.find("idle")), console_text))
        << r.console;
    EXPECT_EQ(r.console.find(blank_status), std::string::npos) << r.console;
    EXPECT_EQ(r.console[0], ' '); // the status line's own mark, no blanks before it
}

TEST_F(Logger, ThresholdsRouteEachSideIndependently)
{
    run_result r = run([&] {
        // The first number is the file's threshold and the second the console's. Level 1 passes 4
        // but not 0, so it reaches only the file; level 5 passes neither.
        set_log_settings(4, 0, log_path, nullptr); // conlog 0: errors only to the file
        log_msg(1, "error line");
        log_msg(5, "detail line");
    });
    EXPECT_EQ(r.console, "");
    EXPECT_NE(r.file.find("error line"), std::string::npos);
    EXPECT_EQ(r.file.find("detail line"), std::string::npos);

    // The next run appends to the same path, so the first run's file has to go before its lines
    // are counted.
    fs::remove(log_path);
    r = run([&] {
        set_log_settings(0, 10, log_path, nullptr); // loglevel 0: only fatal lines in the file
        log_msg(1, "one");
        log_msg(10, "ten");
        log_msg(0, "fatal");
    });
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.console.find("one"), std::string::npos);
    EXPECT_NE(r.console.find("ten"), std::string::npos);
    EXPECT_NE(r.console.find("! "), std::string::npos);
    auto f = lines(r.file);
    // Only the empty first line and the fatal one are there: level 0 passes a threshold of 0,
    // while levels 1 and 10 do not.
    ASSERT_EQ(f.size(), 2u) << r.file;
    EXPECT_NE(f[1].find("fatal"), std::string::npos);
    EXPECT_EQ(f[1][0], '!');
}

TEST_F(Logger, FirstFileLineOfAProcessIsPrecededByAnEmptyLine)
{
    // Both children append to one file, which ends as empty, first, second, empty, first, second.
    // The second empty line at index 3 shows that the rule applies per process, not per file.
    for (int pass = 0; pass < 2; ++pass)
        run([&] {
            set_log_settings(4, -5, log_path, nullptr);
            log_msg(2, "first");
            log_msg(2, "second");
        });
    auto f = lines(read_file(log_path));
    ASSERT_EQ(f.size(), 6u);
    EXPECT_EQ(f[0], "");
    EXPECT_EQ(f[3], "");
    EXPECT_NE(f[2].find("second"), std::string::npos);
}

TEST_F(Logger, StatusLineHasNoLineEndAndStaysOffTheFile)
{
    run_result r = run(
        [&] {
            // Level -1 is below the file threshold of 10, so a plain comparison would let the
            // status line into the file; it must be kept out separately.
            set_log_settings(10, 4, log_path, nullptr);
            log_msg(-1, "idle\r");
            log_msg(2, "next");
        },
        true);
    EXPECT_EQ(r.console.substr(0, 31), blank_status);
    // The blanks that follow "idle\r" belong to the next message and erase the status text.
    EXPECT_NE(r.console.find("idle\r" + blank_status), std::string::npos) << r.console;
    EXPECT_EQ(r.file.find("idle"), std::string::npos);
    EXPECT_NE(r.file.find("next"), std::string::npos);
}

TEST_F(Logger, InetdModeWritesNoConsoleAndSendsStatusLinesToTheFile)
{
    run_result r = run([&] {
        // Set in the child only, so the other cases keep their console.
        opt_inetd = 1;
        set_log_settings(10, 10, log_path, nullptr);
        log_msg(-1, "status");
        log_msg(1, "error");
    });
    EXPECT_EQ(r.console, "");
    auto f = lines(r.file);
    // The empty first line, the status line with a blank mark, and the error.
    ASSERT_EQ(f.size(), 3u) << r.file;
    EXPECT_EQ(f[1][0], ' ');
    EXPECT_NE(f[1].find("status"), std::string::npos);
    EXPECT_NE(f[2].find("error"), std::string::npos);
}

TEST_F(Logger, LongTextIsCutTo1023Characters)
{
    std::string text(2000, 'x');
    run_result r = run([&] {
        set_log_settings(4, 4, log_path, nullptr);
        log_msg(1, "%s", text.c_str());
    });
    auto c = lines(r.console);
    auto f = lines(r.file);
    ASSERT_EQ(c.size(), 1u);
    ASSERT_EQ(f.size(), 2u);
    // No part of the prefix, month names included, contains an 'x', so counting from the first one
    // measures the text alone. lines() has already dropped the line end.
    EXPECT_EQ(c[0].size() - c[0].find('x'), 1023u);
    EXPECT_EQ(f[1].size() - f[1].find('x'), 1023u);
}

TEST_F(Logger, NologDropsMatchingLinesAndFatalStillExits)
{
    // Both masks differ in case from the texts they must drop: *secret* catches "a SECRET here"
    // and TRACE:* catches "trace: x".
    static std::list<mask_entry> nolog{{"*secret*"}, {"TRACE:*"}};
    run_result r = run([&] {
        // The logger leaves the comparison to this function, which stops at the first mask that
        // fits.
        set_log_nolog_matcher([](std::string_view text, const std::list<mask_entry> &list) {
            for (const mask_entry &e : list)
                if (wildcard_match(e.mask, text, true))
                    return true;
            return false;
        });
        set_log_settings(10, 10, log_path, &nolog);
        log_msg(1, "kept");
        log_msg(1, "a SECRET here");
        log_msg(5, "trace: x");
        // This text matches a mask too, so it appears on neither side, yet the process must still
        // end with status 1 before the next call.
        log_msg(0, "fatal secret");
        log_msg(1, "never reached");
    });
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.file.find("kept"), std::string::npos);
    EXPECT_EQ(r.file.find("SECRET"), std::string::npos);
    EXPECT_EQ(r.file.find("trace"), std::string::npos);
    EXPECT_EQ(r.file.find("fatal"), std::string::npos);
    EXPECT_EQ(r.console.find("fatal"), std::string::npos);
    EXPECT_EQ(r.file.find("never"), std::string::npos);
}

TEST_F(Logger, FatalLineEndsTheProcessAndRunsExitHandlers)
{
    run_result r = run([&] {
        // run() leaves through _exit(), which skips such handlers, so this output can only come
        // from the fatal line ending the process through exit().
        std::atexit([] { std::fputs("exit handler ran\n", stderr); });
        set_log_settings(1, 1, "", nullptr);
        log_msg(0, "stop here");
        std::fputs("after fatal\n", stderr);
    });
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.console.find("stop here"), std::string::npos);
    EXPECT_NE(r.console.find("exit handler ran"), std::string::npos);
    EXPECT_EQ(r.console.find("after fatal"), std::string::npos);
}

TEST_F(Logger, FatalLineOfAnExitHandlerEndsTheProcessOnce)
{
    run_result r = run([&] {
        // The handler runs while the process is already exiting, so a second fatal line arrives in
        // the middle of the first one's exit. Both texts must appear and the status must stay 1.
        std::atexit([] { log_msg(0, "fatal inside the exit handler"); });
        set_log_settings(1, 1, "", nullptr);
        log_msg(0, "first fatal");
    });
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.console.find("first fatal"), std::string::npos);
    EXPECT_NE(r.console.find("fatal inside the exit handler"), std::string::npos);
}

TEST_F(Logger, NoFileWithoutLogSettingOrEnvironment)
{
    run_result r = run([&] {
        ::unsetenv("NARVO_LOG");
        ::chdir(dir.c_str());
        // The file level would take the line, but neither the setting nor the environment names a
        // file. The child works inside dir, so a file made under a relative name would show up in
        // the count below.
        set_log_settings(10, -5, "", nullptr);
        log_msg(1, "nowhere");
    });
    EXPECT_EQ(r.status, 0);
    int entries = 0;
    // The capture file made by run() is expected and is not counted.
    for (auto &e : fs::directory_iterator(dir))
        entries += e.path().filename() != "stderr";
    EXPECT_EQ(entries, 0);
}

TEST_F(Logger, EnvironmentNamesTheFileWhenLogIsEmptyAndIsReadPerLine)
{
    std::string other = (dir / "other.log").string();
    run_result r = run([&] {
        // With no file named in the settings, the logger asks NARVO_LOG. Changing it between two
        // lines shows that the value is looked up again for the second.
        set_log_settings(4, -5, "", nullptr);
        ::setenv("NARVO_LOG", log_path.c_str(), 1);
        log_msg(2, "to env file");
        ::setenv("NARVO_LOG", other.c_str(), 1);
        log_msg(2, "to other file");
    });
    EXPECT_NE(r.file.find("to env file"), std::string::npos);
    std::string second = read_file(other);
    EXPECT_NE(second.find("to other file"), std::string::npos);
    EXPECT_NE(second[0], '\n'); // the first-line flag belongs to the process, not the file
}

// open_descriptors_on - how many descriptors of this process refer to path.
int open_descriptors_on(const std::string &path)
{
    int n = 0;
    // Each entry is a link to what the descriptor refers to. The descriptor used for this listing
    // is there as well, but it points at the directory and does not count.
    for (const auto &e : fs::directory_iterator("/proc/self/fd")) {
        // A link that cannot be read gives an empty path instead of an exception, and so does not
        // match.
        std::error_code ec;
        if (fs::read_symlink(e.path(), ec) == path)
            ++n;
    }
    return n;
}

// wait_for_next_second - return once the wall clock has moved on to another second.
void wait_for_next_second()
{
    std::time_t start = std::time(nullptr);
    while (std::time(nullptr) == start)
        ::usleep(10000);
}

// descriptor_on - the number of a descriptor of this process that refers to path, or -1.
int descriptor_on(const std::string &path)
{
    for (const auto &e : fs::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        if (fs::read_symlink(e.path(), ec) == path)
            return std::stoi(e.path().filename().string());
    }
    return -1;
}

TEST_F(Logger, LogFileStaysOpenAndARotatedFileIsCreatedAnew)
{
    // The path is looked up again at most once a second: a line of the same
    // second may still reach the old file, the first line of a later second
    // goes to the new one.
    std::string rotated = log_path + ".1";
    run_result r = run([&] {
        set_log_settings(4, -5, log_path, nullptr);
        log_msg(2, "before rotation");
        log_msg(2, "still before");
        if (open_descriptors_on(log_path) != 1)
            _exit(3); // kept open between lines, and only once
        fs::rename(log_path, rotated);
        log_msg(2, "within the second of the rotation");
        wait_for_next_second();
        log_msg(2, "after rotation");
        if (open_descriptors_on(rotated) != 0)
            _exit(4); // the rotated file is let go
        fs::remove(log_path);
        wait_for_next_second();
        log_msg(2, "after removal");
    });
    EXPECT_EQ(r.status, 0);
    std::string old_file = read_file(rotated);
    EXPECT_NE(old_file.find("still before"), std::string::npos);
    EXPECT_EQ(old_file.find("after"), std::string::npos);
    auto f = lines(r.file);
    ASSERT_EQ(f.size(), 1u) << r.file;
    EXPECT_NE(f[0].find("after removal"), std::string::npos);
}

TEST_F(Logger, DescriptorThatCameToHoldAnotherFileIsNoticed)
{
    // Something put another file on the log's descriptor number (a start
    // with the standard descriptors closed, then the null device on them):
    // the descriptor itself is compared with the path, so the file is
    // opened again instead of lines going nowhere.
    run_result r = run([&] {
        set_log_settings(4, -5, log_path, nullptr);
        log_msg(2, "first");
        int fd = descriptor_on(log_path);
        if (fd < 0)
            _exit(3);
        int null_fd = ::open("/dev/null", O_WRONLY);
        ::dup2(null_fd, fd);
        ::close(null_fd);
        wait_for_next_second();
        log_msg(2, "second");
    });
    EXPECT_EQ(r.status, 0);
    auto f = lines(r.file);
    ASSERT_EQ(f.size(), 3u) << r.file; // the empty first line of the run, then both
    EXPECT_NE(f[2].find("second"), std::string::npos);
}

TEST_F(Logger, LogDescriptorIsNeverAStandardOne)
{
    // Started with 0, 1 and 2 closed, the log would be opened as 0: a
    // session that puts the null device on 0 and 1 would silently take it.
    run_result r = run([&] {
        ::close(STDIN_FILENO);
        ::close(STDOUT_FILENO);
        set_log_settings(4, -5, log_path, nullptr);
        log_msg(2, "first");
        int fd = descriptor_on(log_path);
        if (fd <= STDERR_FILENO)
            _exit(3);
        if (::fcntl(STDIN_FILENO, F_GETFD) != -1)
            _exit(4); // the number the file got first is free again
    });
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.file.find("first"), std::string::npos);
}

TEST_F(Logger, UnopenableFileComplainsOnceUntilItOpensAgain)
{
    // A directory at the log's path: every line would cost a complaint on
    // standard error.  One is made, and another only after the file could
    // be opened in between.
    std::string bad = (dir / "log.d").string();
    fs::create_directory(bad);
    const std::string complaint = "Cannot open " + bad + ": Is a directory!\n";
    run_result r = run([&] {
        set_log_settings(4, -5, bad, nullptr);
        for (int i = 0; i < 50; ++i)
            log_msg(1, "lost %d", i);
        wait_for_next_second();
        log_msg(1, "lost in a later second");
        fs::remove(bad);
        wait_for_next_second();
        log_msg(1, "written");
        fs::remove(bad);
        fs::create_directory(bad);
        wait_for_next_second();
        log_msg(1, "lost again");
        log_msg(1, "lost once more");
    });
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.console, complaint + complaint);

    std::string missing = (dir / "no/such/dir.log").string();
    r = run([&] {
        set_log_settings(4, -5, missing, nullptr);
        log_msg(1, "lost one");
        log_msg(1, "lost two");
        set_log_settings(4, -5, log_path, nullptr);
        log_msg(1, "to the good file");
        set_log_settings(4, -5, missing, nullptr);
        log_msg(1, "lost three");
    });
    const std::string no_dir = "Cannot open " + missing + ": No such file or directory!\n";
    EXPECT_EQ(r.console, no_dir + no_dir);
    EXPECT_NE(r.file.find("to the good file"), std::string::npos);
}

// Lines the installed hook saw, and what it does with them.
std::vector<std::string> hook_seen;
bool hook_takes() { return true; }
int hook_filter(std::string &text, int &level)
{
    hook_seen.push_back(std::to_string(level) + ":" + text);
    if (text == "drop me")
        return 0;
    if (text == "raise me") {
        text = "raised";
        level = 1;
    }
    return 1;
}

TEST_F(Logger, InstalledHookSeesEveryLineAndMayRewriteOrDropIt)
{
    run_result r = run([&] {
        set_log_settings(2, -5, log_path, nullptr);
        set_log_hook({hook_takes, hook_filter});
        log_msg(9, "a trace");
        log_msg(9, "raise me");
        log_msg(1, "drop me");
        log_msg(1, "kept");
        set_log_hook({});
        log_msg(1, "after removal");
        if (hook_seen != std::vector<std::string>{"9:a trace", "9:raise me", "1:drop me", "1:kept"})
            _exit(3);
    });
    EXPECT_EQ(r.status, 0);
    auto f = lines(r.file);
    ASSERT_EQ(f.size(), 4u) << r.file;
    EXPECT_NE(f[1].find("? "), std::string::npos);
    EXPECT_NE(f[1].find("raised"), std::string::npos);
    EXPECT_NE(f[2].find("kept"), std::string::npos);
    EXPECT_NE(f[3].find("after removal"), std::string::npos);
    EXPECT_EQ(r.file.find("trace"), std::string::npos);
    EXPECT_EQ(r.file.find("drop"), std::string::npos);
}

TEST_F(Logger, EarlySettingsActOnlyWithoutCurrentConfiguration)
{
    run_result r = run([&] {
        // A null configuration means none is loaded yet, so these values take effect.
        apply_early_log_settings(nullptr, 4, -5, log_path);
        log_msg(3, "early");
        auto s = current_log_settings();
        if (s.file_level != 4 || s.console_level != -5 || s.log_file != log_path || s.nolog)
            _exit(5);
        // Serves only as a non-null address that stands for a loaded configuration.
        static int loaded_marker;
        apply_early_log_settings(reinterpret_cast<const config_record *>(&loaded_marker), 10, 10,
                                 "/x");
        s = current_log_settings();
        // The levels and the path must still be those of the first call, not 10 and "/x". The exit
        // codes 5 and 6 tell which of the two checks failed.
        if (s.file_level != 4 || s.log_file != log_path)
            _exit(6);
    });
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.file.find("early"), std::string::npos);
}

// A conversion that counts how often the logger formats a line.
int formatted_lines = 0;
// glibc calls this when it formats %Q, so the counter rises once for each formatted line. It must
// return the number of characters written, here 7.
int count_conversion(FILE *stream, const printf_info *, const void *const *)
{
    ++formatted_lines;
    return std::fprintf(stream, "counted");
}
// Tells glibc that %Q takes one int. The arrays have room for n entries, so nothing is stored when
// n is 0, but the count returned is still 1.
int count_conversion_args(const printf_info *, std::size_t n, int *types, int *sizes)
{
    if (n > 0) {
        types[0] = PA_INT;
        sizes[0] = sizeof(int);
    }
    return 1;
}

TEST_F(Logger, LineThatNoDestinationTakesIsNotFormatted)
{
    struct route_case {
        const char *name;
        int file_level, console_level;
        bool file_named, inetd;
        int level;
        int formatted;
    };
    const route_case cases[] = {
        {"above both levels", 4, 2, true, false, 7, 0},
        {"file level, but no file", 10, 2, false, false, 7, 0},
        {"console level, but -i", 1, 10, true, true, 7, 0},
        {"the file takes it", 7, 2, true, false, 7, 1},
        {"the console takes it", 1, 7, false, false, 7, 1},
        {"a hook that takes lines takes it", 1, 2, false, true, 7, 1},
    };
    for (const route_case &c : cases) {
        run_result r = run([&] {
            ::unsetenv("NARVO_LOG");
            ::register_printf_specifier('Q', count_conversion, count_conversion_args);
            opt_inetd = c.inetd ? 1 : 0;
            if (std::string_view(c.name).starts_with("a hook"))
                set_log_hook({hook_takes, nullptr});
            set_log_settings(c.file_level, c.console_level, c.file_named ? log_path : "", nullptr);
            const char *format = "line %Q"; // not a literal: the compiler knows no %Q
            log_msg(c.level, format, 1);
            _exit(formatted_lines);
        });
        EXPECT_EQ(r.status, c.formatted) << c.name;
    }
}

TEST_F(Logger, ErrnoSurvivesALogLine)
{
    run_result r = run([&] {
        // This path cannot be opened, so the logger goes through a failing system call that sets
        // errno. The caller must still find its own value afterwards.
        set_log_settings(10, 10, "/nonexistent/dir/x.log", nullptr);
        errno = 1234;
        log_msg(1, "x");
        if (errno != 1234)
            _exit(7);
    });
    EXPECT_EQ(r.status, 0);
}

} // namespace
