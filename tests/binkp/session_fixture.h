// session_fixture - a real configuration in a temporary directory, a
// connected socket pair and a session record on one end of it, for tests
// of the frame layer, the handshake and the busy flags.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <string>
#include <vector>

#include "binkp/session/session_setup.h"
#include "binkp/session/session_steps.h"
#include "binkp/session_state.h"
#include "config/config_record.h"
#include "support/test_profile.h"
#include "tools/build_profile.h"
#include "tools/log.h"

namespace sessiontest {

// narvo without SRV lookups, with room for long proxy and root-domain texts.
inline constexpr build_profile test_profile =
    profile_with(narvo_test_profile, [](build_profile &p) {
        p.has_srv_lookup = false;
        p.proxy_text_max = 1064;
        p.root_domain_max = 1024;
    });

using bytes = std::vector<uint8_t>;

// slurp - the whole content of a file; empty when it cannot be read.
inline std::string slurp(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// case_test_name - a table case's name as a test name: letters and digits
// kept, everything else '_'.
struct case_test_name {
    template <typename Info>
    std::string operator()(const Info &info) const
    {
        std::string n = info.param.name;
        for (char &ch : n)
            if (!std::isalnum(static_cast<unsigned char>(ch)))
                ch = '_';
        return n;
    }
};

// CallingTree - a temporary tree of directories and the configuration a
// parameterised calling test loads into it.
template <typename Case>
class CallingTree : public ::testing::TestWithParam<Case> {
protected:
    std::string dir;
    config_record *cfg = nullptr;

    // make_tree - install the profile, then make the tree's directories under a fresh dir.
    void make_tree(std::string pattern, std::initializer_list<const char *> subdirs)
    {
        install_build_profile(test_profile);
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir = pattern;
        for (const char *d : subdirs)
            std::filesystem::create_directories(dir + "/" + d);
    }

    void TearDown() override
    {
        set_log_settings(1, -5, "", nullptr);
        current_config = nullptr;
        if (cfg != nullptr)
            config_release(cfg, 0);
        std::filesystem::remove_all(dir);
    }
};

// frame - the wire bytes of one command frame.
inline bytes frame(int command, std::string_view args)
{
    std::size_t body = 1 + args.size();
    bytes b{static_cast<uint8_t>(0x80 | (body >> 8)), static_cast<uint8_t>(body & 0xff),
            static_cast<uint8_t>(command)};
    b.insert(b.end(), args.begin(), args.end());
    return b;
}

// data_block - the wire bytes of one data block.
inline bytes data_block(std::string_view data)
{
    bytes b{static_cast<uint8_t>(data.size() >> 8), static_cast<uint8_t>(data.size() & 0xff)};
    b.insert(b.end(), data.begin(), data.end());
    return b;
}

class SessionFixture : public ::testing::Test {
protected:
    std::string dir;
    std::string log_path;
    config_record *cfg = nullptr;
    int fds[2] = {-1, -1};
    session_state s;
    bool session_open = false;

    // extra_config - lines a test adds to the base configuration.
    virtual std::string extra_config() { return ""; }

    void SetUp() override
    {
        install_build_profile(test_profile);
        char tmpl[] = "/tmp/narvo-session-test-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        log_path = dir + "/test.log";
        std::filesystem::create_directories(dir + "/outbound");
        std::filesystem::create_directories(dir + "/in");
        std::filesystem::create_directories(dir + "/insecure");
        std::filesystem::create_directories(dir + "/tmp");
        set_log_settings(10, -5, log_path, nullptr);
        std::string text = "domain fidonet " + dir + "/outbound 2\n"
                           "address 2:5020/1@fidonet\n"
                           "sysname \"Test System\"\n"
                           "sysop Sysop\n"
                           "location Here\n"
                           "nodeinfo IBN\n"
                           "inbound " + dir + "/in\n"
                           "inbound-nonsecure " + dir + "/insecure\n"
                           "temp-inbound " + dir + "/tmp\n"
                           "log " + log_path + "\n"
                           "loglevel 10\n" + extra_config();
        std::ofstream(dir + "/main.cfg") << text;
        cfg = load_config(dir + "/main.cfg");
        ASSERT_NE(cfg, nullptr) << read_log();
        current_config = cfg;
        set_log_settings(10, -5, log_path, nullptr);
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
        fcntl(fds[1], F_SETFL, O_NONBLOCK);
    }

    void TearDown() override
    {
        if (session_open)
            deinit_session_state(s, cfg, 1);
        for (int fd : fds)
            if (fd >= 0)
                ::close(fd);
        set_log_settings(1, -5, "", nullptr);
        current_config = nullptr;
        if (cfg != nullptr)
            config_release(cfg, 0);
        std::filesystem::remove_all(dir);
    }

    // open_session - the record on fds[0], answering side unless node is given.
    void open_session(node_record *node = nullptr)
    {
        init_session_state(s, fds[0], fds[0], node, nullptr, cfg);
        session_open = true;
    }

    // peer_write - bytes from the remote.
    void peer_write(const bytes &b)
    {
        ASSERT_EQ(::write(fds[1], b.data(), b.size()), static_cast<ssize_t>(b.size()));
    }

    // peer_read - everything the session has written so far.
    bytes peer_read()
    {
        bytes out;
        uint8_t buf[65536];
        for (;;) {
            ssize_t n = ::read(fds[1], buf, sizeof buf);
            if (n <= 0)
                break;
            out.insert(out.end(), buf, buf + n);
        }
        return out;
    }

    // pump - run the sender until nothing is queued or pending; the bytes sent.
    bytes pump()
    {
        bytes out;
        for (int i = 0; i < 1000 && (!s.frames.empty() || s.out_pending > 0); ++i) {
            int rc = fill_and_send(s, cfg);
            EXPECT_NE(rc, 0) << read_log();
            if (rc == 0)
                break;
            bytes got = peer_read();
            out.insert(out.end(), got.begin(), got.end());
        }
        bytes got = peer_read();
        out.insert(out.end(), got.begin(), got.end());
        return out;
    }

    // receive_all - call the receiver until it has consumed what is waiting; last result.
    int receive_all(int max_calls = 100)
    {
        int rc = 1;
        for (int i = 0; i < max_calls; ++i) {
            pollfd p{fds[0], POLLIN, 0};
            if (::poll(&p, 1, 0) <= 0 && s.in_block_len != 0)
                break;
            rc = receive_and_dispatch(s, cfg);
            if (rc == 0)
                break;
        }
        return rc;
    }

    std::string read_log() const
    {
        std::ifstream in(log_path);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    void clear_log() { std::ofstream(log_path, std::ios::trunc); }

    bool logged(std::string_view text) const { return read_log().find(text) != std::string::npos; }
};

} // namespace sessiontest
