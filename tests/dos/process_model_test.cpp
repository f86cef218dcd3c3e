// The single-task process model: branch runs the function inline on a
// private copy of the block, and the stop signals only set exit_flag and
// leave one line each, while SIGHUP is ignored.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <cstring>

#include "daemon/platform.h"
#include "daemon/process_model.h"
#include "dos_fixture.h"
#include "tools/process_flags.h"

namespace {

struct seen_call {
    bool called = false;
    void *arg = nullptr;
    char text[16] = "";
};
seen_call seen;

// record_and_free - a function body as the call and answering bodies are: it frees its block.
void record_and_free(void *arg)
{
    seen.called = true;
    seen.arg = arg;
    if (arg != nullptr)
        std::memcpy(seen.text, arg, sizeof seen.text);
    std::free(arg);
}

class SingleTaskModel : public dostest::LoggedTest {};

TEST_F(SingleTaskModel, BranchRunsTheFunctionBeforeItReturns)
{
    struct row {
        const char *name;
        const char *block;
        std::size_t size;
        bool null_arg;
    } rows[] = {
        {"a block is copied", "call block", 16, false},
        {"no size gives a null argument", "ignored", 0, true},
    };
    for (const row &r : rows) {
        char block[16] = "";
        std::strncpy(block, r.block, sizeof block - 1);
        seen = seen_call{};
        EXPECT_EQ(branch(record_and_free, block, r.size), 0) << r.name;
        EXPECT_TRUE(seen.called) << r.name;
        EXPECT_EQ(seen.arg == nullptr, r.null_arg) << r.name;
        // The function worked on a copy, never on the caller's block.
        EXPECT_NE(seen.arg, static_cast<void *>(block)) << r.name;
        if (!r.null_arg) {
            EXPECT_STREQ(seen.text, r.block) << r.name;
        }
    }
}

TEST_F(SingleTaskModel, StopSignalsSetTheFlagAndAreLoggedOnce)
{
    ASSERT_EQ(set_signal_handlers(), 1);
    exit_flag = 0;
    // The handlers must not restart calls: a session's select and reads
    // have to come back to see the flag.
    for (int s : {SIGINT, SIGTERM}) {
        struct sigaction now {};
        ASSERT_EQ(::sigaction(s, nullptr, &now), 0);
        EXPECT_EQ(now.sa_handler, on_exit_signal);
        EXPECT_EQ(now.sa_flags & SA_RESTART, 0);
    }

    std::raise(SIGHUP);   // ignored: this process must live on, unflagged
    EXPECT_EQ(exit_flag, 0);

    struct row {
        int signal_number;
        const char *line;
    } rows[] = {{SIGINT, "? "}, {SIGTERM, "? "}};
    for (const row &r : rows) {
        std::raise(r.signal_number);
        EXPECT_EQ(exit_flag, 1);
        report_stop_signal();
        report_stop_signal();   // nothing new: no second line
    }
    std::string text = log_text();
    EXPECT_NE(text.find("got signal #2."), std::string::npos) << text;
    EXPECT_NE(text.find("got signal #15."), std::string::npos) << text;
    std::size_t lines = 0;
    for (std::size_t at = text.find("got signal #"); at != std::string::npos;
         at = text.find("got signal #", at + 1))
        ++lines;
    EXPECT_EQ(lines, 2u) << text;
    // Error lines, not fatal ones: the process went on to this point.
    EXPECT_EQ(text.find("! "), std::string::npos) << text;
    EXPECT_NE(text.find("? "), std::string::npos) << text;
    exit_flag = 0;
    std::signal(SIGINT, SIG_DFL);
    std::signal(SIGTERM, SIG_DFL);
    std::signal(SIGHUP, SIG_DFL);
}

} // namespace
