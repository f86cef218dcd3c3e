// Logger routing: console and file thresholds, level marks, the first-line
// rule, nolog, the 1023-character cut, -i silence and fatal exits.  Each
// case runs in a child process of its own, since the settings and the
// first-line flag belong to the process.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <list>
#include <regex>
#include <sstream>
#include <string>

#include "support/file_text.h"
#include "support/temp_dir.h"
#include "tools/log.h"
#include "tools/process_identity.h"
#include "tools/wildcard.h"

namespace fs = std::filesystem;

struct mask_entry {
    std::string mask;
};

namespace {

struct run_result {
    int status = -1;      // exit status of the child
    std::string console;  // what it wrote to standard error
    std::string file;     // the log file afterwards
};

class Logger : public ::testing::Test {
protected:
    void SetUp() override
    {
        log_path = (dir / "narvo.log").string();
    }

    // run - body in a forked child with stderr captured; exit 0 when it returns.
    run_result run(const std::function<void()> &body)
    {
        fs::path err = dir / "stderr";
        pid_t pid = ::fork();
        if (pid == 0) {
            FILE *f = std::freopen(err.c_str(), "w", stderr);
            if (!f)
                _exit(99);
            own_pid = ::getpid();
            body();
            std::fflush(stderr);
            _exit(0);
        }
        run_result r;
        int status = 0;
        ::waitpid(pid, &status, 0);
        r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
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
    while (std::getline(s, line))
        out.push_back(line);
    return out;
}

const std::string blank_status = std::string(30, ' ') + "\r";

TEST_F(Logger, ConsoleAndFileFormatsAndLevelMarks)
{
    run_result r = run([&] {
        set_log_settings(10, 10, log_path, nullptr);
        for (int level = 1; level <= 7; ++level)
            log_msg(level, "line %d", level);
    });
    EXPECT_EQ(r.status, 0);
    // Console: 30 spaces and CR, mark, hh:mm, [pid], text.
    std::regex console_line("^ {30}\r([?+\\- ]) [0-9]{2}:[0-9]{2} \\[[0-9]+\\] line ([0-9])$");
    auto c = lines(r.console);
    ASSERT_EQ(c.size(), 7u) << r.console;
    const char marks[] = {'?', '+', '-', ' ', ' ', ' ', ' '};
    for (int i = 0; i < 7; ++i) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(c[i], m, console_line)) << c[i];
        EXPECT_EQ(m[1].str()[0], marks[i]);
        EXPECT_EQ(std::stoi(m[2].str()), i + 1);
    }
    // File: one empty line first, then mark, dd Mon hh:mm:ss [pid] text.
    auto f = lines(r.file);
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

TEST_F(Logger, ThresholdsRouteEachSideIndependently)
{
    run_result r = run([&] {
        set_log_settings(4, 0, log_path, nullptr); // conlog 0: errors only to the file
        log_msg(1, "error line");
        log_msg(5, "detail line");
    });
    EXPECT_EQ(r.console, "");
    EXPECT_NE(r.file.find("error line"), std::string::npos);
    EXPECT_EQ(r.file.find("detail line"), std::string::npos);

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
    ASSERT_EQ(f.size(), 2u) << r.file;
    EXPECT_NE(f[1].find("fatal"), std::string::npos);
    EXPECT_EQ(f[1][0], '!');
}

TEST_F(Logger, FirstFileLineOfAProcessIsPrecededByAnEmptyLine)
{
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
    run_result r = run([&] {
        set_log_settings(10, 4, log_path, nullptr);
        log_msg(-1, "idle\r");
        log_msg(2, "next");
    });
    EXPECT_EQ(r.console.substr(0, 31), blank_status);
    EXPECT_NE(r.console.find("idle\r" + blank_status), std::string::npos) << r.console;
    EXPECT_EQ(r.file.find("idle"), std::string::npos);
    EXPECT_NE(r.file.find("next"), std::string::npos);
}

TEST_F(Logger, InetdModeWritesNoConsoleAndSendsStatusLinesToTheFile)
{
    run_result r = run([&] {
        opt_inetd = 1;
        set_log_settings(10, 10, log_path, nullptr);
        log_msg(-1, "status");
        log_msg(1, "error");
    });
    EXPECT_EQ(r.console, "");
    auto f = lines(r.file);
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
    EXPECT_EQ(c[0].size() - c[0].find('x'), 1023u);
    EXPECT_EQ(f[1].size() - f[1].find('x'), 1023u);
}

TEST_F(Logger, NologDropsMatchingLinesAndFatalStillExits)
{
    static std::list<mask_entry> nolog{{"*secret*"}, {"TRACE:*"}};
    run_result r = run([&] {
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
        set_log_settings(10, -5, "", nullptr);
        log_msg(1, "nowhere");
    });
    EXPECT_EQ(r.status, 0);
    int entries = 0;
    for (auto &e : fs::directory_iterator(dir))
        entries += e.path().filename() != "stderr";
    EXPECT_EQ(entries, 0);
}

TEST_F(Logger, EnvironmentNamesTheFileWhenLogIsEmptyAndIsReadPerLine)
{
    std::string other = (dir / "other.log").string();
    run_result r = run([&] {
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

TEST_F(Logger, UnopenableFileComplainsOncePerLine)
{
    std::string bad = (dir / "no/such/dir.log").string();
    run_result r = run([&] {
        set_log_settings(4, -5, bad, nullptr);
        log_msg(1, "lost one");
        log_msg(1, "lost two");
    });
    EXPECT_EQ(r.console, "Cannot open " + bad + ": No such file or directory!\n" + "Cannot open " +
                             bad + ": No such file or directory!\n");
}

TEST_F(Logger, EarlySettingsActOnlyWithoutCurrentConfiguration)
{
    run_result r = run([&] {
        apply_early_log_settings(nullptr, 4, -5, log_path);
        log_msg(3, "early");
        auto s = current_log_settings();
        if (s.file_level != 4 || s.console_level != -5 || s.log_file != log_path || s.nolog)
            _exit(5);
        static int loaded_marker;
        apply_early_log_settings(reinterpret_cast<const config_record *>(&loaded_marker), 10, 10,
                                 "/x");
        s = current_log_settings();
        if (s.file_level != 4 || s.log_file != log_path)
            _exit(6);
    });
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.file.find("early"), std::string::npos);
}

TEST_F(Logger, ErrnoSurvivesALogLine)
{
    run_result r = run([&] {
        set_log_settings(10, 10, "/nonexistent/dir/x.log", nullptr);
        errno = 1234;
        log_msg(1, "x");
        if (errno != 1234)
            _exit(7);
    });
    EXPECT_EQ(r.status, 0);
}

} // namespace
