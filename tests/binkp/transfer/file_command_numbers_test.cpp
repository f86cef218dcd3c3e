// The numbers in the arguments of M_FILE, M_GET, M_GOT and M_SKIP as the
// handlers read them, malformed ones included.  The size of an offer must
// be a plain number (anything else ends the session); a time outside the
// 32-bit ranges is logged and taken at the range's end; the other fields
// are read as far as they are digits, after an optional sign.
#include <fcntl.h>

#include <fstream>
#include <string>
#include <vector>

#include "binkp/session/command_table.h"
#include "binkp/transfer/receiving_files.h"
#include "binkp/transfer/sending_files.h"
#include "binkp/wire/frame_queue.h"
#include "binkp/session_fixture.h"

using namespace sessiontest;

namespace {

// Hands argument texts straight to the command handlers, with no peer and no handshake, and judges
// them by the return value (1 goes on, 0 ends the session), the frames left in the queue, the log
// and the file lists of the state. SetUp() therefore opens an answering session and fills in by
// hand the security level, the remote address and the inbound directory.
class FileNumbers : public SessionFixture {
protected:
    void SetUp() override
    {
        SessionFixture::SetUp();
        open_session();
        s.security = security_secure;
        s.remote_akas = {make_fido_address(2, 5020, 2, 0, "fidonet")};
        s.remote_aka_count = 1;
        s.inbound = dir + "/in";
    }

    // replies - the texts of the queued frames of one command, oldest first.
    std::vector<std::string> replies(int command) const
    {
        std::vector<std::string> out;
        for (const queued_frame &f : s.frames)
            if (f.frame.size() > 2 && f.frame[2] == command)
                out.emplace_back(f.frame.begin() + 3, f.frame.end());
        return out;
    }

    // next_offer - a name no offer of the test had, with the queue and the log emptied.
    std::string next_offer(const char *prefix)
    {
        // Emptying the queue and the log lets replies() and logged() see only what the coming
        // offer causes. The fresh name keeps an offer from being confused with one made earlier in
        // the same test.
        s.frames.clear();
        clear_log();
        return prefix + std::to_string(offers_++) + ".txt";
    }

    // await_got - "s.txt", 10 bytes of time 1000, sent and waiting for M_GOT.
    void await_got()
    {
        std::string path = dir + "/outbound/s.txt";
        // A real file is needed because an accepted M_GET goes back to sending it. The temporary
        // stream is closed at the end of the statement, so the ten bytes are on disk before a
        // handler looks.
        std::ofstream(path, std::ios::binary) << "0123456789";
        transfer_record f;
        f.path = path;
        f.netname = "s.txt";
        f.size = 10;
        // Answers are matched against the time in this record. The file on disk keeps the time at
        // which it was written, so 1000 exists only here.
        f.mtime = 1000;
        // Marks the data as completely sent, which leaves the entry waiting for the remote's
        // answer in sent_files.
        f.data_sent = true;
        s.sent_files.add(std::move(f));
    }

private:
    int offers_ = 0;
};

struct size_case {
    const char *word;
    bool taken;
};

// Two limits meet here. 18446744073709551616 has twenty digits but is one more than 64 bits hold,
// while the last row is just 5 written with twenty-one digits and fails by its length. Signs,
// trailing letters and hexadecimal are refused too.
TEST_F(FileNumbers, OfferSizeMustBeAPlainNumberOfAtMostTwentyDigits)
{
    const size_case cases[] = {
        {"5", true},    {"00000000000000000005", true},  {"12x", false},
        {"-1", false},  {"+5", false},                   {"0x10", false},
        {"18446744073709551616", false}, {"000000000000000000005", false},
    };
    for (const size_case &c : cases) {
        SCOPED_TRACE(c.word);
        std::string name = next_offer("n");
        std::string args = name + " " + c.word + " 1000 0";
        int rc = handle_msg_file(s, args, cfg);
        if (c.taken) {
            EXPECT_EQ(rc, 1);
            EXPECT_TRUE(replies(M_ERR).empty());
            // An accepted offer leaves a receive open in the state, and it has to be closed before
            // the next row makes its own offer.
            close_partial_receive(s, cfg);
        } else {
            EXPECT_EQ(rc, 0);
            // The reply repeats the word exactly as it came, not a number read from it. The log
            // line also names the file.
            EXPECT_EQ(replies(M_ERR), std::vector<std::string>{std::string("M_FILE: bad file size ") + c.word});
            EXPECT_TRUE(logged("bad size " + std::string(c.word) + " of " + name + " in M_FILE"));
        }
    }
}

struct time_case {
    const char *word;
    // Wide enough for both ends of the accepted span, -2147483648 and 4294967295, which no single
    // 32-bit type covers.
    long long mtime;
    const char *error;  // "" when nothing is logged
};

// The times every file command reads: as far as they are digits, within
// the 32-bit ranges (a negative one signed, any other unsigned).
const time_case time_cases[] = {
    {"1000", 1000, ""},
    {"1000x", 1000, ""},
    {"abc", 0, ""},
    {"+7", 7, ""},
    {"-5", -5, ""},
    {"-", 0, ""},
    {"--5", 0, ""},
    {"+-5", 0, ""},
    {"4294967295", 4294967295LL, ""},
    {"4294967296", 4294967295LL, "Out of range: number too big"},
    {"99999999999999999999999", 4294967295LL, "Out of range: number too big"},
    {"-2147483648", -2147483648LL, ""},
    {"-2147483649", -2147483648LL, "Out of range: number too small"},
    {"-99999999999999999999", -2147483648LL, "Out of range: number too small"},
};

// A strange time never costs the offer. Reading stops at the first character that is not a digit,
// so "1000x" gives 1000, and after one sign a second one ends the number, so "--5" gives 0. Only
// leaving the range is logged: 4294967296 becomes 4294967295 with a message, while "abc" becomes 0
// silently.
TEST_F(FileNumbers, OfferTimeIsTakenAsReadAndAnOutOfRangeOneIsLogged)
{
    for (const time_case &c : time_cases) {
        SCOPED_TRACE(c.word);
        std::string name = next_offer("t");
        std::string args = name + " 10 " + c.word + " 0";
        ASSERT_EQ(handle_msg_file(s, args, cfg), 1) << read_log();
        ASSERT_TRUE(s.recv_file.is_open());
        EXPECT_EQ(static_cast<long long>(s.recv_file.mtime), c.mtime);
        // The offer's lines are written once its data comes.
        s.recv_lines.data_moved();
        // The message quotes the arguments of the whole command, so the file can be told from the
        // log.
        std::string line = "File time parsing error: " + std::string(c.error) + "! (M_FILE \"" +
                           args + "\")";
        EXPECT_EQ(logged(line), *c.error != '\0') << read_log();
        // Checked apart from the full line: for a row without an error this also rules out a
        // message with some other wording.
        EXPECT_EQ(logged("File time parsing error"), *c.error != '\0');
        close_partial_receive(s, cfg);
    }
}

struct offset_case {
    const char *word;
    bool receives;  // taken as offset 0: the data is awaited, no M_GET
};

// An offset that reads as 0 opens the file at once. Anything else, here "5x" read as 5, a negative
// number or one too big for 64 bits, is answered with an M_GET that asks for the file from offset
// 0, as nothing of it is in the inbound yet.
TEST_F(FileNumbers, OfferOffsetIsReadAsFarAsItIsDigits)
{
    const offset_case cases[] = {
        {"0", true},    {"abc", true}, {"+0", true},  {"-0", true},
        {"5x", false},  {"-1", false}, {"-2", false}, {"18446744073709551616", false},
    };
    for (const offset_case &c : cases) {
        SCOPED_TRACE(c.word);
        std::string name = next_offer("o");
        ASSERT_EQ(handle_msg_file(s, name + " 10 1000 " + c.word, cfg), 1) << read_log();
        if (c.receives) {
            EXPECT_TRUE(s.recv_file.is_open());
            EXPECT_TRUE(replies(M_GET).empty());
            close_partial_receive(s, cfg);
        } else {
            // Nothing is opened while the remote's answer to the M_GET is still to come, so there
            // is no partial receive to close in this branch.
            EXPECT_FALSE(s.recv_file.is_open());
            EXPECT_EQ(replies(M_GET), std::vector<std::string>{name + " 10 1000 0"});
        }
        // The word "-1" is treated as a request for an offset and logged as such; "-2" leads to
        // the same M_GET but without this line.
        EXPECT_EQ(logged("got offset request for " + name), std::string(c.word) == "-1");
    }
}

struct get_case {
    const char *args;
    const char *reply;  // the M_FILE sent again, "" when the M_GET is ignored
};

// The size and time words only have to read as the numbers of the waiting file; the M_FILE sent
// back carries the file's own numbers and the offset that was read. So "10x 1000 4" is answered
// with "10 1000 4", and "abc" as offset restarts at 0. A size of -10 matches nothing.
TEST_F(FileNumbers, GetFindsTheFileByNumbersReadAsFarAsTheyAreDigits)
{
    const get_case cases[] = {
        {"s.txt 10 1000 4", "s.txt 10 1000 4"},
        {"s.txt 10x 1000 4", "s.txt 10 1000 4"},
        {"s.txt +10 1000 4", "s.txt 10 1000 4"},
        {"s.txt -10 1000 4", ""},
        {"s.txt 10 1000x 4", "s.txt 10 1000 4"},
        {"s.txt 10 +1000 4", "s.txt 10 1000 4"},
        {"s.txt 10 1000 4x", "s.txt 10 1000 4"},
        {"s.txt 10 1000 abc", "s.txt 10 1000 0"},
        {"s.txt 10 1000 +3", "s.txt 10 1000 3"},
    };
    for (const get_case &c : cases) {
        SCOPED_TRACE(c.args);
        // An accepted M_GET in an earlier row took the file out of sent_files and made it the one
        // being sent, so both places are emptied before await_got() adds it again.
        s.send_file.clear();
        s.sent_files.clear();
        s.frames.clear();
        clear_log();
        await_got();
        // The result is 1 for the ignored row as well: an M_GET that matches no file does not end
        // the session.
        ASSERT_EQ(handle_msg_get(s, c.args, cfg), 1) << read_log();
        if (*c.reply == '\0') {
            EXPECT_TRUE(replies(M_FILE).empty());
            EXPECT_TRUE(logged("unexpected M_GET for s.txt, ignored"));
        } else {
            EXPECT_EQ(replies(M_FILE), std::vector<std::string>{c.reply});
        }
        EXPECT_FALSE(logged("File time parsing error"));
    }
}

// The minus sign is accepted and the value wraps in 64 bits, so -1 becomes 18446744073709551615.
// That lies beyond the 10 bytes of the file, and unlike an M_GET for an unknown file this ends the
// session with an M_ERR.
TEST_F(FileNumbers, GetOffsetOfMinusOneIsPastTheEnd)
{
    await_got();
    EXPECT_EQ(handle_msg_get(s, "s.txt 10 1000 -1", cfg), 0);
    EXPECT_TRUE(logged("GET: remote requests seeking s.txt to 18446744073709551615, file size 10"));
    EXPECT_EQ(replies(M_ERR), std::vector<std::string>{
                                  "Invalid M_GET violates binkp: offset 18446744073709551615 "
                                  "after end of file, file s.txt size 10"});
}

struct answer_case {
    const char *command;  // "M_GET", "M_GOT" or "M_SKIP"
    const char *args;
    bool found;           // the words name the file waiting for M_GOT
};

// M_GOT and M_SKIP read size and time by the same rule as M_GET. In the last row the size is a one
// and a capital letter O, so it reads as 1 and finds nothing; a time of "abc" reads as 0 and
// misses as well. A miss still returns 1.
TEST_F(FileNumbers, AnswersNameTheirFileByNumbersReadAsFarAsTheyAreDigits)
{
    const answer_case cases[] = {
        {"M_GOT", "s.txt 10 1000", true},    {"M_GOT", "s.txt 10x 1000", true},
        {"M_GOT", "s.txt +10 1000", true},   {"M_GOT", "s.txt 10 1000x", true},
        {"M_GOT", "s.txt 10 abc", false},    {"M_GOT", "s.txt -10 1000", false},
        {"M_SKIP", "s.txt 10 1000", true},   {"M_SKIP", "s.txt 10x 1000", true},
        {"M_SKIP", "s.txt 10 +1000x", true}, {"M_SKIP", "s.txt 1O 1000", false},
    };
    for (const answer_case &c : cases) {
        SCOPED_TRACE(std::string(c.command) + " " + c.args);
        s.sent_files.clear();
        s.frames.clear();
        clear_log();
        await_got();
        bool got = std::string(c.command) == "M_GOT";
        ASSERT_EQ((got ? handle_msg_got : handle_msg_skip)(s, c.args, cfg), 1) << read_log();
        // The expected M_GOT line stops after the size because what follows is not the concern of
        // this test.
        std::string line = got ? "sent: " + dir + "/outbound/s.txt (10, " : "s.txt skipped by remote";
        EXPECT_EQ(logged(line), c.found) << read_log();
        // A negative result means that the entry is gone. A matched answer removes the file from
        // the waiting list, and an unmatched one must leave it there for the right answer.
        EXPECT_EQ(s.sent_files.find("s.txt", 10, 1000) < 0, c.found);
    }
}

TEST_F(FileNumbers, AnswerTimesOutOfRangeAreLoggedWithTheCommandsWords)
{
    const char *commands[] = {"M_GET", "M_GOT", "M_SKIP"};
    for (const char *command : commands) {
        for (const time_case &c : time_cases) {
            SCOPED_TRACE(std::string(command) + " " + c.word);
            s.send_file.clear();
            s.sent_files.clear();
            s.frames.clear();
            // Starts each row with a fresh allowance, so messages written for earlier rows have no
            // influence on whether this one is logged.
            s.time_log = log_allowance{};
            clear_log();
            await_got();
            std::string cmd(command);
            // M_GET takes a fourth word, the offset; the other two commands end with the time. The
            // quoted arguments in the log must match this text exactly.
            std::string args = "s.txt 10 " + std::string(c.word) + (cmd == "M_GET" ? " 0" : "");
            binkp_handler h = cmd == "M_GET" ? handle_msg_get
                              : cmd == "M_GOT" ? handle_msg_got
                                               : handle_msg_skip;
            ASSERT_EQ(h(s, args, cfg), 1) << read_log();
            std::string line = "File time parsing error: " + std::string(c.error) + "! (" + cmd +
                               " \"" + args + "\")";
            EXPECT_EQ(logged(line), *c.error != '\0') << read_log();
            EXPECT_EQ(logged("File time parsing error"), *c.error != '\0');
            // Only the file's own time finds it.
            EXPECT_EQ(s.sent_files.find("s.txt", 10, 1000) < 0, c.mtime == 1000);
        }
    }
}

} // namespace
