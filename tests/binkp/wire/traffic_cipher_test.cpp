// Tests of the traffic cipher: round trips in pieces, the session key
// pairs, and Python's zipfile decrypter as an independent oracle.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>
#include <vector>

#include "binkp/wire/crc32_table.h"
#include "binkp/wire/traffic_cipher.h"

namespace {

// Fixed seed, so every run gets the same bytes and a failure can be repeated. The multiplication
// wraps modulo 2^32, which is well defined for unsigned values, and bits 16 to 23 are taken
// because the lowest bits of such a generator repeat after a few steps.
std::vector<uint8_t> sample(std::size_t n)
{
    std::vector<uint8_t> v(n);
    uint32_t x = 12345;
    for (auto &b : v) {
        x = x * 1103515245u + 12345u;
        b = static_cast<uint8_t>(x >> 16);
    }
    return v;
}

// The three keys are the whole cipher state, so equal keys mean that both sides will go on with
// the same stream.
bool same_keys(const traffic_keys &a, const traffic_keys &b)
{
    return a.key0 == b.key0 && a.key1 == b.key1 && a.key2 == b.key2;
}

// run_zipfile_decrypt - decipher a file with zipfile's traditional-PKWARE
// decrypter and return the plain bytes.
std::vector<uint8_t> run_zipfile_decrypt(const std::string &password, const std::vector<uint8_t> &cipher)
{
    // mkdtemp writes the final name over the X's, so this has to be a writable array and not a
    // pointer to a literal.
    char dir[] = "/tmp/narvo_cipher_XXXXXX";
    if (!mkdtemp(dir))
        return {};
    std::string in = std::string(dir) + "/in", out = std::string(dir) + "/out", pw = std::string(dir) + "/pw";
    std::ofstream(in, std::ios::binary).write(reinterpret_cast<const char *>(cipher.data()), cipher.size());
    // The password travels in a file, so blanks or an empty password need no quoting in the shell
    // command.
    std::ofstream(pw, std::ios::binary) << password;
    std::string cmd = "python3 -c \"import sys, zipfile; "
                      "d = zipfile._ZipDecrypter(open(sys.argv[1], 'rb').read()); "
                      "open(sys.argv[3], 'wb').write(d(open(sys.argv[2], 'rb').read()))\" " +
                      pw + " " + in + " " + out;
    // If python3 is missing or the script fails, plain stays empty and the caller's comparison
    // fails; the test is not skipped.
    int rc = std::system(cmd.c_str());
    std::vector<uint8_t> plain;
    if (rc == 0) {
        std::ifstream f(out, std::ios::binary);
        plain.assign(std::istreambuf_iterator<char>(f), {});
    }
    // rmdir removes only an empty directory, so the files go first.
    unlink(in.c_str());
    unlink(out.c_str());
    unlink(pw.c_str());
    rmdir(dir);
    return plain;
}

} // namespace

TEST(Crc32Table, StandardReflectedTable)
{
    EXPECT_EQ(crc32_table[0], 0x00000000u);
    EXPECT_EQ(crc32_table[1], 0x77073096u);
    // Index 128 has only its top bit set: seven shifts bring it to bit 0 and the eighth applies
    // the polynomial once, so this entry is the polynomial itself.
    EXPECT_EQ(crc32_table[128], 0xedb88320u);
    EXPECT_EQ(crc32_table[255], 0x2d02ef8du);
    // With the usual inversions the steps give the standard CRC-32 check value.
    uint32_t crc = 0xffffffffu;
    for (char c : std::string("123456789"))
        crc = crc32_step(crc, static_cast<uint8_t>(c));
    EXPECT_EQ(crc ^ 0xffffffffu, 0xcbf43926u);
}

TEST(TrafficCipher, ZipfileDecrypterRecoversOurCiphertext)
{
    for (std::string password : {"", "-", "secret", "a much longer session password with blanks"}) {
        std::vector<uint8_t> plain = sample(5000);
        // Encryption works in place, so plain is kept aside for the comparison.
        std::vector<uint8_t> buf = plain;
        traffic_keys keys;
        traffic_keys_init(keys, password);
        traffic_encrypt(buf.data(), buf.size(), keys);
        EXPECT_NE(buf, plain);
        EXPECT_EQ(run_zipfile_decrypt(password, buf), plain) << "password \"" << password << "\"";
    }
}

TEST(TrafficCipher, RoundTripInAnyPieceSizes)
{
    // 4099 is prime, so every piece size above 1 leaves a shorter last piece, which std::min cuts
    // to fit: pieces of 1000 end with one of 99. The key state must carry over from call to call,
    // whatever the borders.
    std::vector<uint8_t> plain = sample(4099);
    const std::size_t enc_pieces[] = {1, 7, 64, 1000};
    const std::size_t dec_pieces[] = {3, 1, 4096, 13};
    for (std::size_t ep : enc_pieces) {
        for (std::size_t dp : dec_pieces) {
            traffic_keys out_keys, in_keys;
            traffic_keys_init(out_keys, "pw");
            traffic_keys_init(in_keys, "pw");
            std::vector<uint8_t> buf = plain;
            for (std::size_t off = 0; off < buf.size(); off += ep)
                traffic_encrypt(buf.data() + off, std::min(ep, buf.size() - off), out_keys);
            for (std::size_t off = 0; off < buf.size(); off += dp)
                traffic_decrypt(buf.data() + off, std::min(dp, buf.size() - off), in_keys);
            EXPECT_EQ(buf, plain) << ep << "/" << dp;
            // Both sides step their keys with the plain bytes, so after the same data they must
            // stand at the same state.
            EXPECT_TRUE(same_keys(out_keys, in_keys));
        }
    }
}

TEST(TrafficCipher, SessionSidesGetMatchingKeyPairs)
{
    for (std::string pw : {"secret", "-", ""}) {
        traffic_keys c_out, c_in, a_out, a_in;
        traffic_session_keys(true, pw, c_out, c_in);
        traffic_session_keys(false, pw, a_out, a_in);
        EXPECT_TRUE(same_keys(c_out, a_in)) << pw;
        EXPECT_TRUE(same_keys(c_in, a_out)) << pw;
        // The two directions must not share a key stream, even under the same password.
        EXPECT_FALSE(same_keys(c_out, c_in)) << pw;

        // The way from the caller runs under init(P); the way back under init("-" P).
        traffic_keys direct, dashed;
        traffic_keys_init(direct, pw);
        traffic_keys_init(dashed, "-" + pw);
        EXPECT_TRUE(same_keys(c_out, direct));
        EXPECT_TRUE(same_keys(c_in, dashed));
    }
    // A node without an outgoing password: "-" and "--".
    traffic_keys out, in, minus, minus2;
    // The dash is put in front of any password, so "-" itself becomes "--" for the way back.
    traffic_session_keys(true, "-", out, in);
    traffic_keys_init(minus, "-");
    traffic_keys_init(minus2, "--");
    EXPECT_TRUE(same_keys(out, minus));
    EXPECT_TRUE(same_keys(in, minus2));
}

TEST(TrafficCipher, InitialValuesAndStreamByte)
{
    traffic_keys k;
    traffic_keys_init(k, "");
    EXPECT_EQ(k.key0, 0x12345678u);
    EXPECT_EQ(k.key1, 0x23456789u);
    EXPECT_EQ(k.key2, 0x34567890u);

    // Only the low 16 bits of key2 matter.
    traffic_keys a{1, 2, 0x0000beefu}, b{0xffffffffu, 0x12345678u, 0xabcdbeefu}, c{1, 2, 0x0000beedu};
    EXPECT_EQ(traffic_stream_byte(a), traffic_stream_byte(b));
    // Worked through: 0xbeef already has bit 1 set, so t stays 0xbeef; t * (t ^ 1) is 48879 *
    // 48878 = 2389107762, and its bits 8 to 15 give 0xe4. For c, 0xbeed | 2 is 0xbeef too.
    uint32_t t = 0xbeefu | 2u;
    EXPECT_EQ(traffic_stream_byte(a), static_cast<uint8_t>((t * (t ^ 1u)) >> 8));
    // Bit 1 is forced on: key2 ending in ...ed gives the same byte as ...ef.
    EXPECT_EQ(traffic_stream_byte(a), traffic_stream_byte(c));
}

TEST(TrafficCipher, ZeroLengthChangesNothing)
{
    // An empty piece may come between others, and it must not move the key state, or the two sides
    // would drift apart.
    traffic_keys k;
    traffic_keys_init(k, "pw");
    traffic_keys before = k;
    uint8_t byte = 0x5a;
    traffic_encrypt(&byte, 0, k);
    traffic_decrypt(&byte, 0, k);
    EXPECT_EQ(byte, 0x5a);
    EXPECT_TRUE(same_keys(k, before));
}
