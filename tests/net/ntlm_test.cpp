// Tests of Base64 and the NTLM version 1 messages, against RFC 4648 and
// the published MS-NLMP example values (user "User", domain "Domain",
// workstation "COMPUTER", password "Password", challenge 0123456789abcdef).
#include "net/base64.h"
#include "net/ntlm.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

// Reads two digits per byte, so "0123" gives 0x01, 0x23. The bound i + 1 < size leaves out a lone
// last digit, and an empty string gives an empty vector.
std::vector<std::uint8_t> from_hex(const std::string &hex) {
    std::vector<std::uint8_t> out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

// The vector takes the count the decoder returns as its size, so a test that checks m.size() also
// checks that count. 2048 bytes is the most a decoded message can hold here.
std::vector<std::uint8_t> decode(const std::string &text) {
    std::vector<std::uint8_t> out(2048);
    out.resize(ntlm_base64_decode(text, out.data(), out.size()));
    return out;
}

// Low byte first: the bytes 03 B2 read as 0xB203. at() throws past the end, so a message that is
// too short fails the test instead of being read out of range.
unsigned le16(const std::vector<std::uint8_t> &m, std::size_t at) { return m.at(at) | (m.at(at + 1) << 8); }
unsigned long le32(const std::vector<std::uint8_t> &m, std::size_t at) {
    return le16(m, at) | (static_cast<unsigned long>(le16(m, at + 2)) << 16);
}

// Puts a zero byte after each character, which is UTF-16LE for ASCII text only. "User" becomes 8
// bytes, hence the doubled lengths in the type 3 tests.
std::string wide(const std::string &s) {
    std::string out;
    for (char c : s) {
        out.push_back(c);
        out.push_back('\0');
    }
    return out;
}

// Unlike le16, this does not check its range: at + len must not exceed the message size. The
// layout tests assert the size before they slice.
std::string slice(const std::vector<std::uint8_t> &m, std::size_t at, std::size_t len) {
    return std::string(m.begin() + static_cast<long>(at), m.begin() + static_cast<long>(at + len));
}

// A type 2 message carrying the example's server challenge.
std::string example_challenge() {
    // These 24 bytes are the signature with its NUL (0-7), the message type 2 (8-11), eight zero
    // bytes and the flags 0x8201 at 20. The challenge therefore lands at 24-31, and adding or
    // dropping a byte here would move it.
    std::vector<std::uint8_t> type2 = {'N', 'T', 'L', 'M', 'S', 'S', 'P', 0, 2, 0, 0, 0, 0, 0, 0, 0,
                                       0,   0,   0,   0,   0x01, 0x82, 0, 0};
    auto challenge = from_hex("0123456789abcdef");
    type2.insert(type2.end(), challenge.begin(), challenge.end());
    type2.resize(48, 0);
    // The string is first made as large as base64_encoded_size asks, then cut to the count
    // base64_encode reports, so no unused tail stays in the text.
    std::string text(base64_encoded_size(type2.size()), '\0');
    text.resize(base64_encode(type2.data(), type2.size(), text.data()));
    return text;
}

TEST(Base64, EncodesTheRfcVectors) {
    // The rows cover each remainder of the length by three: one byte left over ends in "==", two
    // in "=", none without padding. Every row is also decoded back to its input.
    struct row {
        const char *in;
        const char *out;
    } rows[] = {{"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},        {"foo", "Zm9v"},
                {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}, {"user:pass", "dXNlcjpwYXNz"}};
    for (const auto &r : rows) {
        EXPECT_EQ(base64_encode_text(r.in), r.out) << r.in;
        auto back = decode(r.out);
        EXPECT_EQ(std::string(back.begin(), back.end()), r.in) << r.out;
    }
}

TEST(Base64, DecoderStopsAtForeignCharactersAndAtItsBuffer) {
    // A line break ends the decoding and is not skipped, so the result is "foo" and not "foobar".
    // In the next case the '=' ends it the same way, although valid characters follow.
    auto d = decode("Zm9v\r\nYmFy");
    EXPECT_EQ(std::string(d.begin(), d.end()), "foo");
    d = decode("Zm8=Zm9v");
    EXPECT_EQ(std::string(d.begin(), d.end()), "fo");
    // The text holds six bytes but the limit is 3. The fourth element is a marker that must keep
    // its value.
    std::uint8_t out[4] = {0, 0, 0, 0x55};
    EXPECT_EQ(ntlm_base64_decode("Zm9vYmFy", out, 3), 3u);
    EXPECT_EQ(out[3], 0x55) << "decoder wrote past its buffer";
}

TEST(Ntlm, ResponsesMatchThePublishedVersion1Example) {
    auto challenge = from_hex("0123456789abcdef");
    std::uint8_t lm[24];
    std::uint8_t nt[24];
    // Only the password and the eight challenge bytes go in. User, domain and workstation play no
    // part in version 1, so the full type 3 message below must carry these same two values.
    ntlm_responses("Password", challenge.data(), lm, nt);
    EXPECT_EQ(std::vector<std::uint8_t>(lm, lm + 24), from_hex("98def7b87f88aa5dafe2df779688a172def11c7d5ccdef13"));
    EXPECT_EQ(std::vector<std::uint8_t>(nt, nt + 24), from_hex("67c43011f30298a2ad35ece64f16331c44bdbed927841f94"));
}

// Seven key bytes are spread over eight, seven bits in each, and the lowest bit makes the count of
// ones odd. Seven zero bits need it set, giving 01; seven ones are odd already, giving fe.
TEST(Ntlm, DesKeysHaveOddParity) {
    struct row {
        const char *key7;
        const char *key8;
    } rows[] = {{"00000000000000", "0101010101010101"}, {"ffffffffffffff", "fefefefefefefefe"}};
    for (const auto &r : rows) {
        auto k7 = from_hex(r.key7);
        std::uint8_t k8[8];
        ntlm_des_key(k7.data(), k8);
        for (std::uint8_t b : k8)
            EXPECT_EQ(__builtin_popcount(b) % 2, 1) << r.key7;
        EXPECT_EQ(std::vector<std::uint8_t>(k8, k8 + 8), from_hex(r.key8)) << r.key7;
    }
}

TEST(Ntlm, NegotiateMessageLayout) {
    char out[256];
    ASSERT_EQ(ntlm_negotiate_msg("User/Password/Compu-ter/dom", out, sizeof out), 0);
    auto m = decode(out);
    // A 32-byte header, then the workstation (9) and the domain (3), both upper-cased single-byte
    // text: 44 bytes.
    ASSERT_EQ(m.size(), 32u + 9 + 3);
    // The explicit length 8 keeps the closing NUL in the expected string; without it the
    // comparison value would end after seven characters.
    EXPECT_EQ(slice(m, 0, 8), std::string("NTLMSSP\0", 8));
    EXPECT_EQ(le32(m, 8), 1u);
    EXPECT_EQ(le32(m, 12), 0xB203u);
    // Each name is described by its length, the length again and its offset. The domain's
    // descriptor comes first although its text comes last, at 32 + 9 = 41.
    EXPECT_EQ(le16(m, 16), 3u);
    EXPECT_EQ(le16(m, 18), 3u);
    EXPECT_EQ(le32(m, 20), 32u + 9);
    EXPECT_EQ(le16(m, 24), 9u);
    EXPECT_EQ(le16(m, 26), 9u);
    EXPECT_EQ(le32(m, 28), 32u);
    EXPECT_EQ(slice(m, 32, 9), "COMPU-TER");
    EXPECT_EQ(slice(m, 41, 3), "DOM");
}

TEST(Ntlm, AuthenticateMessageLayoutAndResponses) {
    char out[1024];
    ASSERT_EQ(ntlm_authenticate_msg("User/Password/COMPUTER/Domain", example_challenge(), out, sizeof out), 0);
    auto m = decode(out);
    // names is 2 * (6 + 4 + 8) = 36 bytes, so the message is 64 header bytes, 36 of names and two
    // 24-byte responses: 148 in all.
    const std::size_t d = 6, u = 4, w = 8, names = 2 * (d + u + w);
    ASSERT_EQ(m.size(), 112 + names);
    EXPECT_EQ(slice(m, 0, 8), std::string("NTLMSSP\0", 8));
    EXPECT_EQ(le32(m, 8), 3u);
    // In header order: LM response at 100, NT response at 124, domain at 64, user at 76,
    // workstation at 84, and an empty last field whose offset is the message end, 148.
    struct field {
        std::size_t at, len, offset;
    } fields[] = {{12, 24, 64 + names},      {20, 24, 64 + names + 24}, {28, 2 * d, 64},
                  {36, 2 * u, 64 + 2 * d}, {44, 2 * w, 64 + 2 * d + 2 * u}, {52, 0, 112 + names}};
    for (const auto &f : fields) {
        EXPECT_EQ(le16(m, f.at), f.len) << "field at " << f.at;
        EXPECT_EQ(le16(m, f.at + 2), f.len) << "field at " << f.at;
        EXPECT_EQ(le32(m, f.at + 4), f.offset) << "field at " << f.at;
    }
    EXPECT_EQ(le32(m, 60), 0x8201u);
    // The domain is upper-cased, while the user name keeps its case.
    EXPECT_EQ(slice(m, 64, 2 * d), wide("DOMAIN"));
    EXPECT_EQ(slice(m, 64 + 2 * d, 2 * u), wide("User"));
    EXPECT_EQ(slice(m, 64 + 2 * d + 2 * u, 2 * w), wide("COMPUTER"));
    auto lm = from_hex("98def7b87f88aa5dafe2df779688a172def11c7d5ccdef13");
    auto nt = from_hex("67c43011f30298a2ad35ece64f16331c44bdbed927841f94");
    EXPECT_EQ(slice(m, 64 + names, 24), std::string(lm.begin(), lm.end()));
    EXPECT_EQ(slice(m, 64 + names + 24, 24), std::string(nt.begin(), nt.end()));
}

TEST(Ntlm, ResultCodesForMalformedCredentialsAndSmallBuffers) {
    char out[1024];
    // Fields are counted from the right. "pass/ws/dom" has the workstation and domain a type 1
    // message needs, so that gives 0, but no user, so type 3 gives 3. Empty fields count as
    // present, as "///" shows.
    struct row {
        const char *credentials;
        int negotiate;
        int authenticate;
    } rows[] = {
        {"user", 1, 1}, {"user/pass", 2, 2}, {"pass/ws/dom", 0, 3}, {"a/b/pass/ws/dom", 0, 0}, {"///", 0, 0},
    };
    for (const auto &r : rows) {
        EXPECT_EQ(ntlm_negotiate_msg(r.credentials, out, sizeof out), r.negotiate) << r.credentials;
        EXPECT_EQ(ntlm_authenticate_msg(r.credentials, example_challenge(), out, sizeof out), r.authenticate)
            << r.credentials;
    }
    // -1 stands for an output buffer that is too small, apart from the positive codes for bad
    // credentials. The type 1 message here is 37 bytes, or 52 Base64 characters, against room for
    // 10; the type 3 message needs 168 against 100.
    EXPECT_EQ(ntlm_negotiate_msg("u/p/ws/dom", out, 10), -1);
    EXPECT_EQ(ntlm_authenticate_msg("u/p/ws/dom", example_challenge(), out, 100), -1);
}

TEST(Ntlm, UserNameKeepsItsSlashes) {
    char out[1024];
    ASSERT_EQ(ntlm_authenticate_msg("dept/joe/secret/WS/DOM", example_challenge(), out, sizeof out), 0);
    auto m = decode(out);
    EXPECT_EQ(le16(m, 36), 2u * 8);
    // The offset comes from the message's own descriptor, so this checks that the descriptor and
    // the placed text agree.
    EXPECT_EQ(slice(m, le32(m, 40), 16), wide("dept/joe"));
}

TEST(Ntlm, ShortOrGarbledChallengeIsRefusedBeforeReading) {
    char out[1024];
    // The second row decodes to 12 bytes, which ends before the challenge, and "!!!!" decodes to
    // nothing because the decoder stops at its first character. All rows give -2, distinct from
    // the buffer and credential codes.
    struct row {
        const char *challenge;
    } rows[] = {{""}, {"TlRMTVNTUAACAAAA"}, {"!!!!"}, {"TlRMTVNTUAACAAAAAAAAAAAAAAAAAAAAASNFZ4mrzQ=="}};
    // The last one is 31 bytes: one byte short of the server challenge's end.
    for (const auto &r : rows)
        EXPECT_EQ(ntlm_authenticate_msg("u/p/ws/dom", r.challenge, out, sizeof out), -2) << r.challenge;
}

// The password is the third field from the right. It is dropped but its slash stays, so
// "joe//WS/DOM" still shows the shape of the string. Without any slash the whole text may be the
// password, and nothing is shown.
TEST(Ntlm, CredentialsForLogNeverShowThePassword) {
    struct row {
        const char *credentials;
        const char *shown;
    } rows[] = {{"joe/s3cret/WS/DOM", "joe//WS/DOM"}, {"s3cret/WS/DOM", "/WS/DOM"}, {"s3cret", ""}};
    for (const auto &r : rows) {
        std::string shown = ntlm_credentials_for_log(r.credentials);
        EXPECT_EQ(shown, r.shown);
        EXPECT_EQ(shown.find("s3cret"), std::string::npos);
    }
}

} // namespace
