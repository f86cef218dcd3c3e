// Tests of the CRAM-MD5 challenge parser, text form, own challenge and digest.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <string>
#include <unistd.h>

#include "binkp/handshake/cram_md5.h"
#include "binkp/handshake/hmac_md5.h"

namespace {

std::vector<uint8_t> bytes_of(std::string_view s) { return {s.begin(), s.end()}; }

} // namespace

TEST(CramMd5, Rfc2195ExampleDigest)
{
    cram_challenge_block block{bytes_of("<1896.697170952@postoffice.reston.mci.net>")};
    auto digest = cram_digest(std::string_view("tanstaaftanstaaf"), block);
    ASSERT_TRUE(digest);
    EXPECT_EQ(*digest, "CRAM-MD5-b913a602c7eda7a495b4e6e7334d3890");
}

TEST(CramMd5, Rfc2195ExampleThroughTheWireForm)
{
    // The challenge travels as hex in the OPT word; parse it back and digest.
    std::string word = cram_format(bytes_of("<1896.697170952@postoffice.reston.mci.net>"));
    auto block = cram_challenge(std::string_view(word));
    ASSERT_TRUE(block);
    EXPECT_EQ(cram_digest(std::string_view("tanstaaftanstaaf"), block),
              std::optional<std::string>("CRAM-MD5-b913a602c7eda7a495b4e6e7334d3890"));
}

TEST(CramMd5, ParsesRemoteChallengeWords)
{
    std::string digits130(130, '7');
    digits130[0] = 'A';
    std::vector<uint8_t> bytes64(64, 0x77);
    bytes64[0] = 0xa7;
    struct {
        std::string word;
        std::optional<std::vector<uint8_t>> expect;
    } cases[] = {
        {"CRAM-MD5-0A1b", std::vector<uint8_t>{0x0a, 0x1b}},
        {"CRAM-MD5-abc", std::vector<uint8_t>{0xab}},
        {"CRAM-MD5-" + digits130, bytes64},
        {"CRAM-MD5-zz", std::vector<uint8_t>{}},
        {"CRAM-MD5-12zz34", std::vector<uint8_t>{0x12}},
        {"CRAM-SHA1/MD5-c0ffee", std::vector<uint8_t>{0xc0, 0xff, 0xee}},
        {"CRAM-MD5", std::nullopt},
        {"CRAM-MD5-", std::nullopt},
        {"CRAM-SHA1-00", std::nullopt},
        {"MD5-00", std::nullopt},
        {"cram-md5-00", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto &c : cases) {
        auto got = cram_challenge(std::string_view(c.word));
        if (!c.expect) {
            EXPECT_FALSE(got) << c.word;
            continue;
        }
        ASSERT_TRUE(got) << c.word;
        EXPECT_EQ(got->bytes, *c.expect) << c.word;
    }
}

TEST(CramMd5, EmptyChallengeDigestsZeroBytes)
{
    auto block = cram_challenge(std::string_view("CRAM-MD5-zz"));
    ASSERT_TRUE(block);
    uint8_t d[16];
    hmac_md5(nullptr, 0, reinterpret_cast<const uint8_t *>("pw"), 2, d);
    EXPECT_EQ(cram_digest(std::string_view("pw"), block), cram_format(d));
}

TEST(CramMd5, OwnChallengeIsSixteenFreshBytes)
{
    auto a = cram_challenge();
    auto b = cram_challenge();
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->bytes.size(), 16u);
    EXPECT_NE(a->bytes, b->bytes);
    std::string text = cram_format(a->bytes);
    ASSERT_EQ(text.size(), 41u);
    EXPECT_EQ(text.substr(0, 9), "CRAM-MD5-");
    for (char c : text.substr(9))
        EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(c)) || (c >= 'a' && c <= 'f')) << text;
    // The text form parses back to the same bytes.
    auto back = cram_challenge(std::string_view(text));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->bytes, a->bytes);
}

TEST(CramMd5, FormatIsLowerCaseHighNibbleFirst)
{
    std::vector<uint8_t> b = {0x00, 0x0f, 0xf0, 0xab, 0xff};
    EXPECT_EQ(cram_format(b), "CRAM-MD5-000ff0abff");
    EXPECT_EQ(cram_format({}), "CRAM-MD5-");
}

TEST(CramMd5, DigestNeedsPasswordAndChallenge)
{
    cram_challenge_block block{{1, 2, 3}};
    EXPECT_FALSE(cram_digest(std::nullopt, block));
    EXPECT_FALSE(cram_digest(std::string_view("pw"), std::nullopt));
    // An empty password is a valid, empty key.
    auto d = cram_digest(std::string_view(""), block);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->size(), 41u);
}

TEST(CramMd5, LongPasswordIsReducedToItsMd5)
{
    std::string pw(70, 'p');
    md5_context ctx;
    md5_init(ctx);
    md5_update(ctx, reinterpret_cast<const uint8_t *>(pw.data()), pw.size());
    uint8_t kd[16];
    md5_final(kd, ctx);
    cram_challenge_block block{{9, 8, 7, 6}};
    EXPECT_EQ(cram_digest(std::string_view(pw), block),
              cram_digest(std::string_view(reinterpret_cast<const char *>(kd), 16), block));
}

TEST(CramMd5, RandomBytesAreBoundedToSixteen)
{
    std::vector<uint8_t> buf(20, 0xee);
    ASSERT_TRUE(make_random_bytes(buf));
    // Bytes beyond 16 are never written.
    for (std::size_t i = 16; i < buf.size(); ++i)
        EXPECT_EQ(buf[i], 0xee);
}

TEST(CramMd5, DigestsAgreeWithPythonHmac)
{
    // Python's hmac module is an independent implementation: compare a
    // spread of password and challenge lengths, the 64-byte key edge included.
    std::string script = "import hmac, hashlib\n";
    std::vector<std::string> ours;
    for (std::size_t pw_len : {0u, 1u, 8u, 63u, 64u, 65u, 200u}) {
        for (std::size_t ch_len : {0u, 1u, 16u, 64u}) {
            std::string pw;
            for (std::size_t i = 0; i < pw_len; ++i)
                pw.push_back(static_cast<char>('!' + (i * 7 + pw_len) % 90));
            cram_challenge_block block;
            for (std::size_t i = 0; i < ch_len; ++i)
                block.bytes.push_back(static_cast<uint8_t>(i * 31 + 5));
            auto d = cram_digest(std::string_view(pw), block);
            ASSERT_TRUE(d);
            ours.push_back(*d);
            std::string pw_hex, ch_hex = cram_format(block.bytes).substr(9);
            pw_hex = cram_format(std::vector<uint8_t>(pw.begin(), pw.end())).substr(9);
            script += "print('CRAM-MD5-' + hmac.new(bytes.fromhex('" + pw_hex + "'), bytes.fromhex('" + ch_hex +
                      "'), hashlib.md5).hexdigest())\n";
        }
    }
    char path[] = "/tmp/narvo_cram_XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, script.data(), script.size()), static_cast<ssize_t>(script.size()));
    close(fd);
    std::FILE *p = popen(("python3 " + std::string(path)).c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::vector<std::string> theirs;
    char line[128];
    while (std::fgets(line, sizeof line, p)) {
        std::string s(line);
        if (!s.empty() && s.back() == '\n')
            s.pop_back();
        theirs.push_back(s);
    }
    EXPECT_EQ(pclose(p), 0);
    unlink(path);
    EXPECT_EQ(theirs, ours);
}
