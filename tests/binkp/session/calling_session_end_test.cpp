// What a call leaves behind when its session ends: the calling side runs
// in this process against a small scripted answering peer on the other
// end of a socket pair (a thread writing and reading real binkp frames).
// A call that took crash mail and failed restores a crash poll, one that
// took only hold mail creates none; a remote's M_SKIP puts the node on
// hold for hold-skipped seconds; a remote that goes silent is a time-out
// recorded in the try file; a remote that sends M_OK before its addresses
// gets an M_ERR and no session.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "binkp/session/session_loop.h"
#include "binkp/wire/frame_queue.h"
#include "config/config_record.h"
#include "ftn/node_table.h"
#include "ftn/outbound_names.h"
#include "tools/process_switches.h"
#include "binkp/session_fixture.h"

namespace fs = std::filesystem;
using sessiontest::slurp;
using sessiontest::bytes;

namespace {

// peer_block - one block the scripted peer read.
struct peer_block {
    bool command = false;
    int cmd = -1;
    std::string text;
    std::size_t data = 0;  // bytes of a data block
};

// read_exact - n bytes from a blocking descriptor; false at the end of input.
bool read_exact(int fd, uint8_t *to, std::size_t n)
{
    while (n > 0) {
        ssize_t got = ::read(fd, to, n);
        if (got <= 0)
            return false;
        to += got;
        n -= static_cast<std::size_t>(got);
    }
    return true;
}

// read_block - the next block on the peer's end, nullopt at the end of input.
std::optional<peer_block> read_block(int fd)
{
    uint8_t head[2];
    if (!read_exact(fd, head, 2))
        return std::nullopt;
    std::size_t len = ((head[0] & 0x7f) << 8) | head[1];
    std::vector<uint8_t> body(len);
    if (len > 0 && !read_exact(fd, body.data(), len))
        return std::nullopt;
    peer_block b;
    b.command = (head[0] & 0x80) != 0;
    if (!b.command)
        b.data = len;
    if (b.command && len > 0) {
        b.cmd = body[0];
        b.text.assign(body.begin() + 1, body.end());
    }
    return b;
}

// read_until - blocks up to and including the first command cmd; nullopt at the end of input.
std::optional<peer_block> read_until(int fd, int cmd)
{
    for (;;) {
        auto b = read_block(fd);
        if (!b || (b->command && b->cmd == cmd))
            return b;
    }
}

void send_bytes(int fd, const bytes &b)
{
    ASSERT_EQ(::write(fd, b.data(), b.size()), static_cast<ssize_t>(b.size()));
}

// How the scripted peer goes on once the calling side offered its first file
// (or, for ok_before_adr, what it does instead of presenting its addresses).
enum class after_offer { hang_up, skip_it, fall_silent, ok_before_adr };

// scripted_peer - answer as 2:5020/2 (binkp 1.0, plain password), then act on the first offer.
void scripted_peer(int fd, after_offer what, std::vector<peer_block> *errors)
{
    bytes banner = sessiontest::frame(M_NUL, "SYS Scripted");
    for (const bytes &b : {sessiontest::frame(M_NUL, "VER peer/1.0 binkp/1.0"),
                           what == after_offer::ok_before_adr
                               ? sessiontest::frame(M_OK, "secure")
                               : sessiontest::frame(M_ADR, "2:5020/2@fidonet")})
        banner.insert(banner.end(), b.begin(), b.end());
    send_bytes(fd, banner);
    if (what == after_offer::ok_before_adr) {
        while (auto b = read_block(fd))
            if (b->command && b->cmd == M_ERR)
                errors->push_back(*b);
        return;
    }
    if (!read_until(fd, M_PWD))
        return;
    send_bytes(fd, sessiontest::frame(M_OK, "secure"));
    auto offer = read_until(fd, M_FILE);
    if (!offer)
        return;
    if (what == after_offer::hang_up) {
        // Take the whole file first: a hang-up while the caller still writes
        // would race its write (a broken pipe) against its read of the end.
        std::size_t size = std::stoul(offer->text.substr(offer->text.find(' ') + 1));
        std::size_t got = 0;
        while (got < size) {
            auto b = read_block(fd);
            if (!b)
                return;
            if (!b->command)
                got += b->data;
        }
        ::shutdown(fd, SHUT_RDWR);
        return;
    }
    if (what == after_offer::skip_it) {
        // "name size time" of the offer, without its offset.
        std::string args = offer->text.substr(0, offer->text.rfind(' '));
        bytes reply = sessiontest::frame(M_SKIP, args);
        bytes eob = sessiontest::frame(M_EOB, "");
        reply.insert(reply.end(), eob.begin(), eob.end());
        send_bytes(fd, reply);
    }
    while (auto b = read_block(fd))
        if (b->command && b->cmd == M_ERR)
            errors->push_back(*b);
}

struct end_case {
    const char *name;
    const char *mail_ext;         // outbound file of the called node holding its netmail
    after_offer peer;
    const char *extra_config;
    bool ok;
    std::vector<std::string> log; // lines expected in the calling side's log
    const char *absent_from_log;
    const char *new_file_ext;     // a file of the node expected afterwards, or null
    const char *try_comment;      // expected text of the try file, or null for none
    const char *m_err;            // the M_ERR text the peer must receive, or null for none
};

class CallingSessionEnd : public sessiontest::CallingTree<end_case> {
protected:
    void SetUp() override { make_tree("/tmp/narvo-calling-end-XXXXXX", {"outbound", "in", "tmp"}); }
};

TEST_P(CallingSessionEnd, RecordsWhatTheCallLeft)
{
    const end_case &c = GetParam();
    std::ofstream(dir + "/narvo.cfg")
        << "domain fidonet " << dir << "/outbound 2\n"
        << "address 2:5020/1@fidonet\n"
        << "sysname us\nsysop Sysop\nlocation Here\nnodeinfo IBN\n"
        << "inbound " << dir << "/in\n"
        << "temp-inbound " << dir << "/tmp\n"
        << "log " << dir << "/narvo.log\nloglevel 10\nconlog 0\ntry 5\n"
        << "node 2:5020/2@fidonet - secret\n"
        << c.extra_config << "\n";
    cfg = load_config(dir + "/narvo.cfg");
    ASSERT_NE(cfg, nullptr) << slurp(dir + "/narvo.log");
    current_config = cfg;
    set_log_settings(10, -5, dir + "/narvo.log", nullptr);

    fido_address called;
    ASSERT_EQ(parse_fido_address(std::string_view("2:5020/2@fidonet"), called, &cfg->domains), 1);
    node_record *node = node_table_get(called, cfg);
    ASSERT_NE(node, nullptr);
    std::string base = outbound_base_path(called, &cfg->domains, false);
    std::ofstream(base + c.mail_ext) << std::string(200, 'P');
    std::vector<std::string> before;
    for (const auto &e : fs::directory_iterator(dir + "/outbound"))
        before.push_back(e.path().filename().string());

    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    std::vector<peer_block> errors;
    std::thread peer(scripted_peer, sv[1], c.peer, &errors);
    run_session(sv[0], sv[0], node, nullptr, "localhost", "24554", "127.0.0.1", cfg);
    ::close(sv[0]);
    peer.join();
    ::close(sv[1]);

    std::string log = slurp(dir + "/narvo.log");
    std::string done = std::string("done (to 2:5020/2@fidonet, ") + (c.ok ? "OK" : "failed");
    EXPECT_NE(log.find(done), std::string::npos) << log;
    for (const std::string &l : c.log)
        EXPECT_NE(log.find(l), std::string::npos) << l << "\n" << log;
    if (c.absent_from_log) {
        EXPECT_EQ(log.find(c.absent_from_log), std::string::npos) << log;
    }
    std::vector<std::string> created;
    for (const auto &e : fs::directory_iterator(dir + "/outbound")) {
        std::string n = e.path().filename().string();
        if (std::find(before.begin(), before.end(), n) == before.end() &&
            n.size() > 4 && n.substr(n.size() - 4) != ".try")
            created.push_back(n);
    }
    std::vector<std::string> expected;
    if (c.new_file_ext)
        expected.push_back(fs::path(base).filename().string() + c.new_file_ext);
    EXPECT_EQ(created, expected);
    // The mail was never confirmed, so it stays.
    EXPECT_TRUE(fs::exists(base + c.mail_ext));
    EXPECT_FALSE(fs::exists(base + ".bsy"));
    std::vector<std::string> error_texts;
    for (const peer_block &b : errors)
        error_texts.push_back(b.text);
    EXPECT_EQ(error_texts, c.m_err ? std::vector<std::string>{c.m_err} : std::vector<std::string>{});
    if (c.try_comment) {
        std::string t = slurp(base + ".try");
        ASSERT_GE(t.size(), 5u);
        EXPECT_EQ(t.substr(5), c.try_comment);
    }
}

const end_case end_cases[] = {
    {"crash mail taken, remote hangs up", ".cut", after_offer::hang_up, "", false,
     {"restoring poll with `c' flavour"}, nullptr, ".clo",
     "connection closed by foreign host", nullptr},
    {"hold mail taken, remote hangs up", ".hut", after_offer::hang_up, "", false, {},
     "restoring poll", nullptr, "connection closed by foreign host", nullptr},
    {"remote skips the mail", ".out", after_offer::skip_it, "hold-skipped 600", true,
     {"holding skipped mail for 600 sec"}, "restoring poll", ".hld", "CONNECT/BND", nullptr},
    {"skipped mail without hold-skipped", ".out", after_offer::skip_it, "hold-skipped 0", true,
     {}, "holding skipped mail", nullptr, "CONNECT/BND", nullptr},
    // The remote is told why the call ends, not left with a dropped connection.
    {"remote falls silent", ".out", after_offer::fall_silent, "timeout 1", false, {"timeout!"},
     nullptr, ".flo", "Timeout!", "Timeout"},
    // A remote that accepts before presenting any address gets nothing: no
    // secure session, no mail offered.
    {"remote accepts before its addresses", ".out", after_offer::ok_before_adr, "", false,
     {"M_OK before M_ADR from remote, session dropped"}, "pwd protected session", nullptr,
     nullptr, "M_OK before M_ADR"},
};

INSTANTIATE_TEST_SUITE_P(Table, CallingSessionEnd, ::testing::ValuesIn(end_cases),
                         sessiontest::case_test_name{});

} // namespace
