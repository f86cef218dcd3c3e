// Tests of the wire names of offered files and of non-blocking handles.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <fstream>
#include <regex>
#include <string>
#include <unistd.h>

#include "binkp/session_state.h"
#include "binkp/transfer/network_names.h"
#include "binkp/wire/nonblocking.h"
#include "support/temp_dir.h"

namespace {

class NetNameFiles : public ::testing::Test {
protected:
    std::string make(const std::string &name, std::size_t size)
    {
        std::string p = dir_ + "/" + name;
        std::ofstream(p, std::ios::binary) << std::string(size, 'z');
        return p;
    }
    temp_dir tmp_{"narvo_names_"};
    std::string dir_ = tmp_.path().string();
};

} // namespace

TEST(MakeNetName, PacketsAndRequestsGetFreshNames)
{
    std::regex pkt("[0-9a-f]{8}\\.pkt"), req("[0-9a-f]{8}\\.req");
    std::string a = make_net_name('m', "/out/00010002.out", false);
    std::string b = make_net_name('m', "/out/00010002.out", false);
    EXPECT_TRUE(std::regex_match(a, pkt)) << a;
    EXPECT_NE(a, b);
    EXPECT_TRUE(std::regex_match(make_net_name('r', "/out/00010002.req", true), req));
}

TEST(MakeNetName, FileNamesDaysAndEscapes)
{
    struct {
        std::string path;
        std::string expect;
    } cases[] = {
        {"c:\\files\\report.txt", "report.txt"},
        {"/srv/files/report.txt", "report.txt"},
        {"c:\\arc\\00010002.0#1", "00010002.su1"},
        {"/arc/00010002.1#1", "00010002.mo1"},
        {"/arc/00010002.2#a", "00010002.tua"},
        {"/arc/00010002.3#1", "00010002.we1"},
        {"/arc/00010002.4#1", "00010002.th1"},
        {"/arc/00010002.5#1", "00010002.fr1"},
        {"/arc/00010002.6#1", "00010002.sa1"},
        {"/arc/00010002.7#1", "00010002.7#1"},
        {"/arc/00010002.0#12", "00010002.0#12"},
        {"/arc/00010002.0x1", "00010002.0x1"},
        {"/files/my file.zip", "my\\x20file.zip"},
        {"/files/tab\there", "tab\\x09here"},
        {"/files/ctl\x01.txt", "ctl\\x01.txt"},
        {"/files/\xc3\xbc" "ber.txt", "\\xc3\\xbc" "ber.txt"},
        {"/files/del\x7f~.txt", "del\\x7f~.txt"},
        {"/files/2.5020.1.0.mo1", "2.5020.1.0.mo1"},  // 4D names are hashed only with aso
    };
    for (const auto &c : cases)
        EXPECT_EQ(make_net_name(0, c.path, false), c.expect) << c.path;
}

TEST_F(NetNameFiles, FourDArcmailNamesAreHashedWithAso)
{
    std::string p = make("2.5020.1.0.mo1", 1234);
    EXPECT_EQ(make_net_name('l', p, true), "b3667a2a.mo1");
    EXPECT_EQ(make_net_name('l', p, false), "2.5020.1.0.mo1");

    // The day digit is spelt out first, then the result is hashed.
    std::string q = make("2.5020.1.0.1#1", 1234);
    EXPECT_EQ(make_net_name(0, q, true), "b3667a2a.mo1");

    // An unreadable file hashes as size 0; other 4D-looking names stay.
    EXPECT_EQ(make_net_name(0, dir_ + "/2.5020.1.0.mo1.gone", true), "2.5020.1.0.mo1.gone");
    EXPECT_EQ(make_net_name(0, dir_ + "/2.5020.1.0.mo2", true),
              [] { char b[16]; std::snprintf(b, sizeof b, "%08lx.mo2", (unsigned long)arcmail_4d_hash(2, 5020, 1, 0, 0)); return std::string(b); }());
    std::string pkt = make("2.5020.1.0.pkt", 10);
    EXPECT_EQ(make_net_name(0, pkt, true), "2.5020.1.0.pkt");
    std::string three = make("5020.1.0.mo1", 10);
    EXPECT_EQ(make_net_name(0, three, true), "5020.1.0.mo1");
}

TEST(MakeNetName, FourDHashUsesValueShiftAndSignedSize)
{
    EXPECT_EQ(arcmail_4d_hash(2, 5020, 1, 0, 1234), 0xb3667a2au);
    // A size with the top bit set shifts arithmetically: differs from the logical shift.
    uint32_t h = arcmail_4d_hash(1, 2, 3, 4, -2);
    EXPECT_NE(h, arcmail_4d_hash(1, 2, 3, 4, 0x7ffffffe));

    // Against a CRC-32 table built here: the value (not the running hash)
    // is shifted, and a negative size brings ones in from the top.
    uint32_t table[256];
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i;
        for (int k = 0; k < 8; ++k)
            c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        table[i] = c;
    }
    uint32_t expect = 0;
    for (uint32_t x : {70000u, 5020u, 1u, 0x12345u})
        expect = table[(expect ^ x) & 0xff] ^ (x >> 8);
    uint32_t positive = expect;
    expect = table[(expect ^ 0xfffffe00u) & 0xff] ^ 0xfffffffeu;
    EXPECT_EQ(arcmail_4d_hash(70000, 5020, 1, 0x12345, -512), expect);
    positive = table[(positive ^ 0x00012345u) & 0xff] ^ 0x123u;
    EXPECT_EQ(arcmail_4d_hash(70000, 5020, 1, 0x12345, 0x12345), positive);
}

TEST(MakeNetName, LongNamesAreCutWithoutBreakingAnEscape)
{
    // 80 blanks escape to 320 characters: the cut must end on a whole escape.
    std::string name = "/f/" + std::string(80, ' ');
    std::string got = make_net_name(0, name, false);
    EXPECT_LE(got.size(), 254u);
    EXPECT_EQ(got.size() % 4, 0u);
    std::string plain = "/f/" + std::string(300, 'n');
    EXPECT_EQ(make_net_name(0, plain, false).size(), 254u);
}

TEST(SetNonblocking, SetsTheFlagAndSurvivesABadHandle)
{
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    EXPECT_FALSE(fcntl(fds[0], F_GETFL) & O_NONBLOCK);
    set_nonblocking(fds[0]);
    EXPECT_TRUE(fcntl(fds[0], F_GETFL) & O_NONBLOCK);
    char c;
    EXPECT_EQ(read(fds[0], &c, 1), -1);  // would block: returns at once
    close(fds[0]);
    close(fds[1]);
    set_nonblocking(-1);  // logged, no crash
}
