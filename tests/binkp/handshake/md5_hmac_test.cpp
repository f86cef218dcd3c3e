// Tests of MD5 and HMAC-MD5 against the published RFC 1321 and RFC 2202 vectors.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "binkp/handshake/hmac_md5.h"
#include "binkp/handshake/md5.h"

namespace {

// Feeds known inputs through the md5_init, md5_update, md5_final sequence and through the one-call
// hmac_md5, then compares the 16-byte results as lower-case hex text. The helpers turn binary
// digests into strings, so a failed expectation prints readable values. Besides the published
// vectors, the tests pin down input fed in pieces, the wiping of the context, the replacement of
// keys over 64 bytes and the treatment of zero bytes as data.
std::string hex(const uint8_t *d, std::size_t n)
{
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (std::size_t i = 0; i < n; ++i) {
        // The high half goes first, so 0x0b gives "0b". The bytes are unsigned, which keeps both
        // indexes within 0 to 15.
        s.push_back(digits[d[i] >> 4]);
        s.push_back(digits[d[i] & 15]);
    }
    return s;
}

std::string md5_hex(const std::string &text)
{
    md5_context ctx;
    md5_init(ctx);
    md5_update(ctx, reinterpret_cast<const uint8_t *>(text.data()), text.size());
    uint8_t d[16];
    md5_final(d, ctx);
    return hex(d, 16);
}

std::string hmac_hex(const std::vector<uint8_t> &key, const std::vector<uint8_t> &text)
{
    uint8_t d[16];
    // hmac_md5 takes the text before the key, the reverse of this helper's own order. Both are
    // pointer and length pairs, so a swap would still compile and only show up as wrong digests.
    hmac_md5(text.data(), text.size(), key.data(), key.size(), d);
    return hex(d, 16);
}

std::vector<uint8_t> bytes(const std::string &s) { return {s.begin(), s.end()}; }
// Parentheses select the count-and-value constructor; braces would be read as a list of two
// elements.
std::vector<uint8_t> repeat(uint8_t b, std::size_t n) { return std::vector<uint8_t>(n, b); }

struct md5_case {
    std::string text;
    std::string digest;
};

const md5_case rfc1321_suite[] = {
    {"", "d41d8cd98f00b204e9800998ecf8427e"},
    {"a", "0cc175b9c0f1b6a831c399e269772661"},
    {"abc", "900150983cd24fb0d6963f7d28e17f72"},
    {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
    {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
    {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
    {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
     "57edf4a22be3c955ac49da2e2107b67a"},
};

} // namespace

TEST(Md5, Rfc1321TestSuite)
{
    for (const auto &c : rfc1321_suite)
        EXPECT_EQ(md5_hex(c.text), c.digest) << "text \"" << c.text << "\"";
}

TEST(Md5, PiecewiseFeedingEqualsOneShotAcrossBlockBoundaries)
{
    // 200 bytes cover the 55/56/63/64-byte padding edges of both paths.
    std::string text;
    // The step 7 is odd, so the 200 values stay distinct modulo 256, and a lost, repeated or
    // misplaced byte changes the input.
    for (int i = 0; i < 200; ++i)
        text.push_back(static_cast<char>(i * 7 + 3));
    // Padding needs one marker byte and eight length bytes: 55 + 9 = 64 still fits one block,
    // while 56 spills into a second. 119 and 120 are the same edge one block later.
    for (std::size_t len : {0u, 1u, 55u, 56u, 57u, 63u, 64u, 65u, 119u, 120u, 128u, 200u}) {
        std::string part = text.substr(0, len);
        std::string whole = md5_hex(part);
        for (std::size_t piece : {1u, 3u, 63u, 64u, 65u}) {
            md5_context ctx;
            md5_init(ctx);
            // With len 0 the loop makes no md5_update call at all, while md5_hex makes one of zero
            // length; both must give the same digest. With len 200 and piece 63 the calls carry
            // 63, 63, 63 and 11 bytes.
            for (std::size_t off = 0; off < part.size(); off += piece) {
                std::size_t n = std::min(piece, part.size() - off);
                md5_update(ctx, reinterpret_cast<const uint8_t *>(part.data() + off), n);
            }
            uint8_t d[16];
            md5_final(d, ctx);
            EXPECT_EQ(hex(d, 16), whole) << "len " << len << " piece " << piece;
        }
    }
}

TEST(Md5, MillionAs)
{
    // 1000000 bytes are exactly 15625 blocks, so the padding fills a block of its own, and the bit
    // count of 8000000 needs more than 16 bits.
    EXPECT_EQ(md5_hex(std::string(1000000, 'a')), "7707d6ae4e027c70eea2a935c2296f21");
}

TEST(Md5, FinalClearsWholeContext)
{
    md5_context ctx;
    md5_init(ctx);
    md5_update(ctx, reinterpret_cast<const uint8_t *>("secret key bytes"), 16);
    uint8_t d[16];
    md5_final(d, ctx);
    // Looking at the object as raw bytes covers padding between members too, so clearing only some
    // of the fields would not be enough to pass.
    const uint8_t *p = reinterpret_cast<const uint8_t *>(&ctx);
    for (std::size_t i = 0; i < sizeof ctx; ++i)
        ASSERT_EQ(p[i], 0) << "byte " << i;
}

TEST(HmacMd5, Rfc2202TestCases)
{
    std::vector<uint8_t> key4;
    for (uint8_t i = 1; i <= 25; ++i)
        key4.push_back(i);
    struct {
        std::vector<uint8_t> key, text;
        std::string digest;
    } cases[] = {
        {repeat(0x0b, 16), bytes("Hi There"), "9294727a3638bb1c13f48ef8158bfc9d"},
        {bytes("Jefe"), bytes("what do ya want for nothing?"), "750c783e6ab0b503eaa86e310a5db738"},
        {repeat(0xaa, 16), repeat(0xdd, 50), "56be34521d144c88dbb8c733f0e8b3f6"},
        {key4, repeat(0xcd, 50), "697eaf0aca3a3aea3a75164746ffaa79"},
        {repeat(0x0c, 16), bytes("Test With Truncation"), "56461ef2342edc00f9bab995690efd4c"},
        {repeat(0xaa, 80), bytes("Test Using Larger Than Block-Size Key - Hash Key First"),
         "6b1ab7fe4bd7bf8f0b62e6ce61b9d0cd"},
        {repeat(0xaa, 80), bytes("Test Using Larger Than Block-Size Key and Larger Than One Block-Size Data"),
         "6f630fad67cda0ee1fb1f562db3aa53e"},
    };
    int n = 1;
    for (const auto &c : cases)
        EXPECT_EQ(hmac_hex(c.key, c.text), c.digest) << "RFC 2202 case " << n++;
}

TEST(HmacMd5, KeyLongerThanBlockIsReplacedByItsDigest)
{
    // 65 bytes is the shortest key that exceeds the 64-byte block.
    std::vector<uint8_t> long_key = repeat(0x41, 65);
    md5_context ctx;
    md5_init(ctx);
    md5_update(ctx, long_key.data(), long_key.size());
    uint8_t kd[16];
    md5_final(kd, ctx);
    std::vector<uint8_t> text = bytes("challenge");
    EXPECT_EQ(hmac_hex(long_key, text), hmac_hex(std::vector<uint8_t>(kd, kd + 16), text));
    // Exactly 64 bytes is used as it is.
    std::vector<uint8_t> key64 = repeat(0x41, 64);
    md5_init(ctx);
    md5_update(ctx, key64.data(), key64.size());
    md5_final(kd, ctx);
    // Here the digest must not stand in for the key. Together with the 65-byte case this fixes the
    // limit at "more than 64", not "64 or more".
    EXPECT_NE(hmac_hex(key64, text), hmac_hex(std::vector<uint8_t>(kd, kd + 16), text));
}

// data() of an empty vector may be null, so hmac_md5 can be handed null pointers with length 0
// here.
TEST(HmacMd5, EmptyAndZeroBytesAreData)
{
    // Empty key and empty text are valid input (known value: HMAC-MD5("", "")).
    EXPECT_EQ(hmac_hex({}, {}), "74e6f7298a9c2d168935f58c001bad88");
    // Zero bytes inside key or text count: they are not terminators.
    std::vector<uint8_t> k1 = {'k', 0, 'x'}, k2 = {'k', 0, 'y'};
    // Each pair differs only after its zero byte; code that stopped there would see the same "k"
    // or "t" twice and return equal digests.
    std::vector<uint8_t> t1 = {'t', 0, 'a'}, t2 = {'t', 0, 'b'};
    EXPECT_NE(hmac_hex(k1, t1), hmac_hex(k2, t1));
    EXPECT_NE(hmac_hex(k1, t1), hmac_hex(k1, t2));
}
