// Tests of the first block of a packet for a shared address: re-addressed
// to the remote, carrying the node's packet password only in a secure
// session, and never from an offset above 0.
#include <fcntl.h>
#include <array>
#include <cstdio>
#include <cstring>
#include <fstream>

#include "binkp/session/session_setup.h"
#include "binkp/session/session_steps.h"
#include "binkp/session_fixture.h"

using namespace sessiontest;

namespace {

class SharedPacket : public SessionFixture {
protected:
    std::string extra_config() override
    {
        return "node 2:5020/3@fidonet - s3cret,pktsec\n"
               "share 2:5020/100@fidonet 2:5020/3@fidonet\n";
    }

    // header - a type 2+ packet from 2:5020/1 to the shared 2:5020/100.
    static std::array<uint8_t, 100> header()
    {
        std::array<uint8_t, 100> h{};
        auto put = [&](std::size_t at, unsigned v) {
            h[at] = static_cast<uint8_t>(v & 0xff);
            h[at + 1] = static_cast<uint8_t>(v >> 8);
        };
        put(0, 1);
        put(2, 100);
        put(18, 2);
        put(20, 5020);
        put(22, 5020);
        std::memcpy(h.data() + 26, "oldpw", 5);
        h[41] = h[44] = 1;
        put(46, 2);
        put(48, 2);
        return h;
    }

    // first_block - the data block sent for the packet at the given security.
    bytes first_block(int security, long offset)
    {
        open_session();
        s.remote_akas = {make_fido_address(2, 5020, 3, 0, "fidonet")};
        s.remote_aka_count = 1;
        s.security = security;
        std::string path = dir + "/outbound/shared.pkt";
        auto h = header();
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char *>(h.data()), h.size());
        s.send_file.path = path;
        s.send_file.netname = "0000abcd.pkt";
        s.send_file.size = h.size();
        EXPECT_TRUE(s.send_file.stream.open_path(path, O_RDONLY));
        EXPECT_TRUE(s.send_file.stream.seek(static_cast<uint64_t>(offset)));
        EXPECT_EQ(fill_and_send(s, cfg), 1) << read_log();  // build the block and write it
        bytes out = peer_read();
        return out.size() > 2 ? bytes(out.begin() + 2, out.end()) : out;
    }
};

TEST_F(SharedPacket, PasswordOnlyInSecureSessions)
{
    struct {
        int security;
        const char *password;
    } cases[] = {
        {security_secure, "pktsec\0\0"},
        {security_nonsecure, "\0\0\0\0\0\0\0\0"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.security);
        bytes block = first_block(c.security, 0);
        ASSERT_EQ(block.size(), 100u);
        EXPECT_EQ(block[2] | (block[3] << 8), 3);  // destination node rewritten
        EXPECT_EQ(std::string(block.begin() + 26, block.begin() + 34), std::string(c.password, 8));
        deinit_session_state(s, cfg, 1);
        session_open = false;
        s = session_state{};
    }
    std::ifstream in(dir + "/outbound/shared.pkt", std::ios::binary);
    std::string disk((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(disk.substr(26, 5), "oldpw");  // the file itself is not changed
}

TEST_F(SharedPacket, NotRewrittenFromAnOffset)
{
    bytes block = first_block(security_secure, 10);
    ASSERT_EQ(block.size(), 90u);
    EXPECT_EQ(std::string(block.begin() + 16, block.begin() + 21), "oldpw");
}

} // namespace
