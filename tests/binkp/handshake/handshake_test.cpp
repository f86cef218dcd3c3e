// Handshake decisions driven through the handlers: version and option
// lines, the NR defect, usable-first remote addresses and their release,
// shared addresses, hide-aka/present-aka, M_OK "non-secure", the
// answering side over `maxservers`, and the session helpers the handlers
// share (skip rules, the list of files waiting for M_GOT).
#include <fcntl.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "binkp/handshake/handshake.h"
#include "binkp/session/session_loop.h"
#include "binkp/session/session_setup.h"
#include "binkp/transfer/receive_rules.h"
#include "binkp/transfer/receiving_files.h"
#include "binkp/transfer/sending_files.h"
#include "binkp/transfer/spool.h"
#include "binkp/wire/frame_queue.h"
#include "ftn/node_table.h"
#include "outbound/busy_flags.h"
#include "tools/process_flags.h"
#include "binkp/session_fixture.h"

using namespace sessiontest;
namespace fs = std::filesystem;

namespace {

class Handshake : public SessionFixture {
protected:
    std::string extra_config() override
    {
        return "node 2:5020/2@fidonet - secret\n"
               "node 2:5020/8@fidonet -nd -\n"
               "share 2:5020/100@fidonet 2:5020/101@fidonet\n"
               "hide-aka 2:5020/1@fidonet 2:5020/9*\n"
               "present-aka 2:5020/77@fidonet 2:5020/9*\n"
               "skip unsecure 10 *.zip\n"
               "skip all - *.zip *.arj\n"
               "skip all 0 *.arj\n";
    }

    std::vector<std::string> queued_texts(int command)
    {
        std::vector<std::string> out;
        for (const queued_frame &f : s.frames)
            if (!f.frame.empty() && f.frame[2] == command)
                out.emplace_back(f.frame.begin() + 3, f.frame.end());
        return out;
    }

    std::string flag(int node)
    {
        return bsy_flag_path(make_fido_address(2, 5020, node, 0, "fidonet"), 'b', cfg);
    }
};

struct version_case {
    const char *line;
    int major;
    int minor;
    int nr_bug;
};

TEST_F(Handshake, VersionLinesAndTheNrDefect)
{
    const version_case cases[] = {
        {"VER peer/1.0 binkp/1.1", 1, 1, 0},
        {"VER peer/1.0 binkp/1.0", 1, 0, 0},
        {"VER peer/1.0", 1, 0, 0},
        {"VER narvo/0.9.3/Linux binkp/1.1", 1, 1, 1},
        {"VER narvo/0.9.3a/Linux binkp/1.1", 1, 1, 1},
        {"VER narvo/0.9.4/Linux binkp/1.1", 1, 1, 1},
        {"VER narvo/0.9.5/Linux binkp/1.1", 1, 1, 0},
        {"VER narvo/0.9.33/Linux binkp/1.1", 1, 1, 0},
    };
    for (const version_case &c : cases) {
        if (session_open)
            deinit_session_state(s, cfg, 1);
        open_session();
        handle_msg_nul(s, c.line, cfg);
        EXPECT_EQ(s.remote_major, c.major) << c.line;
        EXPECT_EQ(s.remote_minor, c.minor) << c.line;
        EXPECT_EQ(s.remote_nr_bug, c.nr_bug) << c.line;
    }
}

TEST_F(Handshake, OptionWordsAreCaseSensitive)
{
    open_session();
    handle_msg_nul(s, "OPT nr nd crypt gz", cfg);
    EXPECT_EQ(s.nr_flags, 0);
    EXPECT_EQ(s.nd_flags, 0);
    EXPECT_EQ(s.crypt, crypt_we_offer);
    EXPECT_EQ(s.z_remote, 0);
    handle_msg_nul(s, "OPT NR ND NDA CRYPT GZ BZ2 EXTCMD", cfg);
    EXPECT_EQ(s.nr_flags, nr_we_send);
    EXPECT_EQ(s.nd_flags, nd_remote_asked | nd_remote_nda);
    EXPECT_EQ(s.crypt, crypt_we_offer | crypt_remote_asks);
    EXPECT_EQ(s.z_remote, z_offer_gz | z_offer_bz2);
    EXPECT_EQ(s.remote_extcmd, 1);
}

TEST_F(Handshake, ModesDoNotChangeAfterTheHandshake)
{
    open_session();
    s.security = security_secure;
    s.crypt = crypt_active;
    s.nr_flags = 0;
    s.nd_flags = 0;
    handle_msg_nul(s, "OPT NR ND NDA CRYPT GZ", cfg);
    EXPECT_EQ(s.crypt, crypt_active);
    EXPECT_EQ(s.nr_flags, 0);
    EXPECT_EQ(s.nd_flags, 0);
    EXPECT_EQ(s.z_remote, z_offer_gz);
    EXPECT_TRUE(logged("Remote requests CRYPT mode after the handshake, ignored"));
}

TEST_F(Handshake, RemoteTextsAreKeptCutAt120)
{
    open_session();
    handle_msg_nul(s, "SYS " + std::string(200, 's'), cfg);
    handle_msg_nul(s, "ZYZ The Sysop", cfg);
    handle_msg_nul(s, "LOC Somewhere", cfg);
    EXPECT_EQ(s.sysname, std::string(120, 's'));
    EXPECT_EQ(s.sysop, "The Sysop");
    EXPECT_EQ(s.location, "Somewhere");
}

TEST_F(Handshake, BusyAddressesGoBehindTheUsableOnesAndAreNotReleased)
{
    open_session();
    fs::create_directories(fs::path(flag(3)).parent_path());
    std::ofstream(flag(3)) << "1\n";
    ASSERT_EQ(handle_msg_adr(s, "2:5020/3@fidonet 2:5020/4@fidonet 2:5020/5@fidonet", cfg), 1)
        << read_log();
    ASSERT_EQ(s.remote_aka_slots(), 3);
    EXPECT_EQ(s.remote_aka_count, 2);
    EXPECT_EQ(fido_address_text(s.remote_akas[0]), "2:5020/4@fidonet");
    EXPECT_EQ(fido_address_text(s.remote_akas[1]), "2:5020/5@fidonet");
    EXPECT_EQ(fido_address_text(s.remote_akas[2]), "2:5020/3@fidonet");
    EXPECT_TRUE(fs::exists(flag(4)));
    deinit_session_state(s, cfg, 1);
    session_open = false;
    EXPECT_FALSE(fs::exists(flag(4)));
    EXPECT_FALSE(fs::exists(flag(5)));
    EXPECT_TRUE(fs::exists(flag(3)));
}

TEST_F(Handshake, AnswererTakesNdWishesOfUnprotectedNodes)
{
    open_session();
    ASSERT_EQ(handle_msg_adr(s, "2:5020/8@fidonet", cfg), 1);
    EXPECT_EQ(s.nd_flags, nd_we_receive);
    EXPECT_EQ(s.nr_flags, nr_we_want);
    // Our ND wish without the remote's drops ND; the reply carries NR only.
    ASSERT_EQ(handle_msg_pwd(s, "-", cfg), 1);
    EXPECT_EQ(s.nd_flags, 0);
    auto opts = queued_texts(M_NUL);
    ASSERT_FALSE(opts.empty());
    EXPECT_EQ(opts.back(), "OPT EXTCMD NR GZ BZ2");
}

TEST_F(Handshake, SharedAddressesAreAddedAndOurOwnAreBlanked)
{
    open_session();
    ASSERT_EQ(handle_msg_adr(s, "2:5020/101@fidonet", cfg), 1) << read_log();
    ASSERT_EQ(s.remote_aka_count, 2);
    EXPECT_EQ(fido_address_text(s.remote_akas[1]), "2:5020/100@fidonet");
    EXPECT_TRUE(logged("shared aka 2:5020/100@fidonet is added"));

    deinit_session_state(s, cfg, 1);
    open_session();
    EXPECT_EQ(handle_msg_adr(s, "2:5020/100@fidonet", cfg), 0);
    EXPECT_TRUE(logged("all akas was removed as shared"));
}

TEST_F(Handshake, HideAndPresentAkaFollowTheRemoteAddress)
{
    open_session();
    s.defer_adr = 1;
    ASSERT_EQ(handle_msg_adr(s, "2:5020/9@fidonet", cfg), 1) << read_log();
    auto adr = queued_texts(M_ADR);
    ASSERT_EQ(adr.size(), 1u);
    EXPECT_EQ(adr[0], " 2:5020/77@fidonet");
    EXPECT_TRUE(logged("hiding aka 2:5020/1@fidonet"));
    EXPECT_TRUE(logged("presenting aka 2:5020/77@fidonet"));
}

TEST_F(Handshake, RemoteNonSecureOkKeepsSecurityButDropsCrypt)
{
    fido_address a = make_fido_address(2, 5020, 2, 0, "fidonet");
    node_record *node = node_table_get(a, cfg);
    ASSERT_NE(node, nullptr);
    open_session(node);
    s.adr_rcvd = 1;
    s.crypt = crypt_we_offer | crypt_remote_asks;
    s.remote_akas.push_back(a);
    s.remote_aka_count = 1;
    ASSERT_EQ(handle_msg_ok(s, "non-secure", cfg), 1);
    EXPECT_EQ(s.security, security_secure);
    EXPECT_EQ(s.crypt, 0);
    EXPECT_EQ(s.secure, secure_remote_nonsecure);
    s.remote_akas.clear();
    s.remote_aka_count = 0;
}

TEST_F(Handshake, AnsweringOverMaxserversSendsBannerThenBusy)
{
    cfg->maxservers = 0;
    n_servers = 1;
    run_session(fds[0], fds[0], nullptr, nullptr, nullptr, nullptr, "127.0.0.1", cfg);
    n_servers = 0;
    bytes wire = peer_read();
    std::vector<std::string> texts;
    for (std::size_t i = 0; i + 2 <= wire.size();) {
        std::size_t n = ((wire[i] & 0x7f) << 8) | wire[i + 1];
        texts.emplace_back(wire.begin() + i + 2, wire.begin() + i + 2 + n);
        i += 2 + n;
    }
    ASSERT_GE(texts.size(), 3u);
    EXPECT_EQ(texts.back(), std::string("\x08") + "Too many servers");
    EXPECT_EQ(texts[1], std::string("\x00", 1) + "SYS Test System");
    EXPECT_TRUE(logged("too many servers"));
    EXPECT_TRUE(logged("done (?, failed, S/R: 0/0 (0/0 bytes))"));
}

TEST_F(Handshake, FirstMatchingSkipRuleDecidesAlone)
{
    open_session();
    struct skip_case {
        const char *name;
        uint64_t size;
        int security;
        bool skipped;
    } cases[] = {
        {"big.zip", 20 * 1024, security_nonsecure, true},   // first rule: unsecure, 10 KB
        {"small.zip", 1024, security_nonsecure, false},     // smaller than the first rule's size
        {"big.zip", 20 * 1024, security_secure, false},     // second rule: "-" never skips
        {"any.arj", 5, security_secure, false},             // "-" rule hides the later "0" rule
        {"other.txt", 1 << 20, security_nonsecure, false},  // no rule
    };
    for (const skip_case &c : cases) {
        s.recv_file.netname = c.name;
        s.recv_file.size = c.size;
        s.security = c.security;
        EXPECT_EQ(find_skip_rule(s, cfg) != nullptr, c.skipped) << c.name << " " << c.security;
    }
    s.recv_file.clear();
}

TEST_F(Handshake, SentFilesStayIndexedUntilTheLastIsForgotten)
{
    open_session();
    for (const char *n : {"a", "b", "c"}) {
        s.send_file.netname = n;
        file_sent_await_got(s);
    }
    ASSERT_EQ(s.sent_count(), 3);
    forget_sent_file(s, 1);
    EXPECT_EQ(s.sent_count(), 3);
    EXPECT_EQ(s.sent_files[2].netname, "c");
    forget_sent_file(s, 0);
    EXPECT_EQ(s.sent_count(), 3);
    forget_sent_file(s, 2);
    EXPECT_EQ(s.sent_count(), 0);
}

TEST_F(Handshake, ConfirmedFileIsDeletedOrTruncatedOrKeptForTheEnd)
{
    open_session();
    std::string d = dir + "/d.txt", t = dir + "/t.txt", k = dir + "/k.txt";
    for (const std::string &p : {d, t, k})
        std::ofstream(p) << "data";
    apply_after_send_action(s, d, 'd');
    apply_after_send_action(s, t, 't');
    apply_after_send_action(s, k, 's');
    EXPECT_FALSE(fs::exists(d));
    EXPECT_EQ(fs::file_size(t), 0u);
    EXPECT_TRUE(fs::exists(k));
    ASSERT_EQ(s.kill_list.size(), 1u);
    EXPECT_EQ(s.kill_list[0].action, 's');
}

TEST_F(Handshake, FileThatCannotBeDeletedGoesOnTheNotToSendList)
{
    open_session();
    clear_log();
    // A directory stands in for a sent file that no deletion removes, not even as root.
    std::string stuck = dir + "/stuck.pkt";
    fs::create_directories(stuck);
    std::ofstream(stuck + "/inside") << "x";
    apply_after_send_action(s, stuck, 'd');
    EXPECT_TRUE(fs::exists(stuck));
    EXPECT_EQ(s.not_to_send, std::vector<std::string>{stuck});
    std::string log = read_log();
    std::string line = "adding file `" + stuck + "' to not-to-send list";
    std::size_t at = log.find(line);
    ASSERT_NE(at, std::string::npos) << log;
    EXPECT_EQ(log.find(line, at + 1), std::string::npos) << "logged once\n" << log;
}

TEST_F(Handshake, InterruptedPacketIsNeverKeptOtherPartialsAre)
{
    open_session();
    struct partial_case {
        const char *name;
        const char *data;
        const char *log_line;
    } cases[] = {
        {"mail.pkt", "abc", "mail.pkt: partial .pkt"},
        {"file.zip", "", "file.zip: empty partial"},
        {"file.arj", "abc", "receiving of file.arj interrupted at 3"},
    };
    for (const partial_case &c : cases) {
        std::string p = dir + "/tmp/" + c.name;
        ASSERT_TRUE(s.recv_file.stream.open_path(p, O_WRONLY | O_CREAT | O_TRUNC));
        ASSERT_TRUE(s.recv_file.stream.write(reinterpret_cast<const uint8_t *>(c.data),
                                             std::strlen(c.data)));
        s.recv_file.netname = c.name;
        s.recv_file.size = 100;
        EXPECT_EQ(close_partial_receive(s, cfg), 0);
        EXPECT_FALSE(s.recv_file.is_open());
        EXPECT_TRUE(s.recv_file.netname.empty());
        EXPECT_TRUE(logged(c.log_line)) << c.name;
    }
}

} // namespace

namespace {

class SessionEnd : public SessionFixture {
protected:
    std::string extra_config() override { return "timeout 1\n"; }
};

TEST_F(SessionEnd, FlushGivesUpOnAPeerThatStopsReading)
{
    open_session();
    for (int i = 0; i < 200; ++i)
        queue_msg(s, M_NUL, std::string(30000, 'f'));
    session_flush(s, cfg);
    EXPECT_EQ(s.io_error, 1);
    EXPECT_TRUE(logged("timeout flushing"));
}

TEST_F(SessionEnd, FlushWritesEverythingToAReadingPeer)
{
    open_session();
    queue_msg(s, M_NUL, "SYS a");
    queue_msg(s, M_EOB, "");
    session_flush(s, cfg);
    EXPECT_EQ(s.io_error, 0);
    bytes expect = frame(M_NUL, "SYS a");
    bytes b = frame(M_EOB, "");
    expect.insert(expect.end(), b.begin(), b.end());
    EXPECT_EQ(peer_read(), expect);
}

TEST_F(SessionEnd, DrainDiscardsPendingInput)
{
    open_session();
    peer_write(frame(M_NUL, "SYS late"));
    session_drain(s);
    EXPECT_EQ(s.io_error, 0);
    EXPECT_TRUE(logged("Purged 11 bytes from input queue"));
}

} // namespace
