// ntlm - NTLM version 1 negotiate and authenticate messages.
//
// Offers the Base64 type 1 and type 3 messages for an HTTP proxy and the
// version 1 LM/NT responses.  A credentials text with too few '/' gives
// its result code, an output buffer that is too small -1, a challenge that
// is not long enough to hold the server challenge -2; nothing is logged.
// DES and MD4 are OpenSSL's low-level routines, which work without the
// legacy provider being configured.
#define OPENSSL_API_COMPAT 0x10100000L
#define OPENSSL_SUPPRESS_DEPRECATED
#include "net/ntlm.h"

#include "net/base64.h"
#include "tools/text.h"

#include <array>
#include <cstring>
#include <openssl/des.h>
#include <openssl/crypto.h>
#include <openssl/md4.h>
#include <vector>

namespace {

constexpr std::uint8_t signature[8] = {'N', 'T', 'L', 'M', 'S', 'S', 'P', 0};
constexpr std::uint32_t negotiate_flags = 0xB203;
constexpr std::uint32_t authenticate_flags = 0x8201;
constexpr std::size_t challenge_offset = 24;
// The LM hash encrypts this fixed text under each half of the password key.
constexpr std::uint8_t lm_magic[8] = {'K', 'G', 'S', '!', '@', '#', '$', '%'};

// put16 / put32 - little-endian stores.
void put16(std::uint8_t *p, std::size_t v) {
    p[0] = static_cast<std::uint8_t>(v & 0xff);
    p[1] = static_cast<std::uint8_t>((v >> 8) & 0xff);
}
void put32(std::uint8_t *p, std::size_t v) {
    put16(p, v & 0xffff);
    put16(p + 2, (v >> 16) & 0xffff);
}

// security_buffer - length, maximum length and offset of a message field.
void security_buffer(std::uint8_t *p, std::size_t len, std::size_t offset) {
    put16(p, len);
    put16(p + 2, len);
    put32(p + 4, offset);
}

// fields_from_right - split off `n` fields from the right at '/'; the rest
// is fields[0].  False when the text has fewer than n '/'.
bool fields_from_right(std::string_view text, std::size_t n, std::vector<std::string_view> &fields) {
    fields.assign(n + 1, std::string_view{});
    std::string_view rest = text;
    for (std::size_t i = n; i > 0; --i) {
        std::size_t slash = rest.rfind('/');
        if (slash == std::string_view::npos)
            return false;
        fields[i] = rest.substr(slash + 1);
        rest = rest.substr(0, slash);
    }
    fields[0] = rest;
    return true;
}

// slash_count - the number of '/' in a text.
std::size_t slash_count(std::string_view text) {
    std::size_t n = 0;
    for (char c : text)
        n += c == '/';
    return n;
}

// encode_into - Base64 of the message into out (terminated), or -1.
int encode_into(const std::vector<std::uint8_t> &msg, char *out, std::size_t out_size) {
    if (out == nullptr || out_size < base64_encoded_size(msg.size()) + 1)
        return -1;
    std::size_t n = base64_encode(msg.data(), msg.size(), out);
    out[n] = '\0';
    return 0;
}

// put_wide - zero-extend each byte to UTF-16LE, upper-cased when asked.
std::size_t put_wide(std::uint8_t *p, std::string_view text, bool upper) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        p[2 * i] = static_cast<std::uint8_t>(upper ? ascii_upper(text[i]) : text[i]);
        p[2 * i + 1] = 0;
    }
    return 2 * text.size();
}

// des_encrypt - one DES-ECB block under a 7-byte key.
void des_encrypt(const std::uint8_t key7[7], const std::uint8_t in[8], std::uint8_t out[8]) {
    std::uint8_t key8[8];
    ntlm_des_key(key7, key8);
    DES_cblock key;
    std::memcpy(key, key8, 8);
    DES_key_schedule schedule;
    DES_set_key_unchecked(&key, &schedule);
    DES_cblock input;
    DES_cblock output;
    std::memcpy(input, in, 8);
    DES_ecb_encrypt(&input, &output, &schedule, DES_ENCRYPT);
    std::memcpy(out, output, 8);
    OPENSSL_cleanse(&schedule, sizeof schedule);
    OPENSSL_cleanse(key, sizeof key);
}

} // namespace

// ntlm_des_key - 56 key bits spread over 8 bytes, low bit set for odd parity.
void ntlm_des_key(const std::uint8_t k[7], std::uint8_t key8[8]) {
    key8[0] = k[0];
    key8[1] = static_cast<std::uint8_t>((k[0] << 7) | (k[1] >> 1));
    key8[2] = static_cast<std::uint8_t>((k[1] << 6) | (k[2] >> 2));
    key8[3] = static_cast<std::uint8_t>((k[2] << 5) | (k[3] >> 3));
    key8[4] = static_cast<std::uint8_t>((k[3] << 4) | (k[4] >> 4));
    key8[5] = static_cast<std::uint8_t>((k[4] << 3) | (k[5] >> 5));
    key8[6] = static_cast<std::uint8_t>((k[5] << 2) | (k[6] >> 6));
    key8[7] = static_cast<std::uint8_t>(k[6] << 1);
    for (int i = 0; i < 8; ++i) {
        std::uint8_t b = key8[i] & 0xfe;
        int ones = __builtin_popcount(b);
        key8[i] = static_cast<std::uint8_t>(b | ((ones & 1) == 0 ? 1 : 0));
    }
}

// ntlm_des_response - the challenge under each third of the 21-byte hash.
void ntlm_des_response(const std::uint8_t hash21[21], const std::uint8_t challenge[ntlm_challenge_size],
                       std::uint8_t response[ntlm_response_size]) {
    for (int i = 0; i < 3; ++i)
        des_encrypt(hash21 + 7 * i, challenge, response + 8 * i);
}

// ntlm_responses - LM and NT responses of NTLM version 1.
void ntlm_responses(std::string_view password, const std::uint8_t challenge[ntlm_challenge_size],
                    std::uint8_t lm_response[ntlm_response_size], std::uint8_t nt_response[ntlm_response_size]) {
    std::uint8_t lm_key[14] = {};
    for (std::size_t i = 0; i < password.size() && i < sizeof lm_key; ++i)
        lm_key[i] = static_cast<std::uint8_t>(ascii_upper(password[i]));
    std::uint8_t lm_hash[21] = {};
    des_encrypt(lm_key, lm_magic, lm_hash);
    des_encrypt(lm_key + 7, lm_magic, lm_hash + 8);
    ntlm_des_response(lm_hash, challenge, lm_response);

    std::vector<std::uint8_t> wide(2 * password.size());
    put_wide(wide.data(), password, false);
    std::uint8_t nt_hash[21] = {};
    MD4(wide.data(), wide.size(), nt_hash);
    ntlm_des_response(nt_hash, challenge, nt_response);

    OPENSSL_cleanse(lm_key, sizeof lm_key);
    OPENSSL_cleanse(lm_hash, sizeof lm_hash);
    OPENSSL_cleanse(nt_hash, sizeof nt_hash);
    OPENSSL_cleanse(wide.data(), wide.size());
}

// ntlm_negotiate_msg - type 1 with the workstation and domain.
int ntlm_negotiate_msg(std::string_view credentials, char *out, std::size_t out_size) {
    std::size_t slashes = slash_count(credentials);
    if (slashes < 2)
        return static_cast<int>(slashes) + 1;
    std::vector<std::string_view> f;
    fields_from_right(credentials, 2, f);
    std::string_view workstation = f[1];
    std::string_view domain = f[2];
    std::size_t w = workstation.size();
    std::size_t n = domain.size();
    std::vector<std::uint8_t> msg(32 + w + n, 0);
    std::memcpy(msg.data(), signature, 8);
    put32(&msg[8], 1);
    put32(&msg[12], negotiate_flags);
    security_buffer(&msg[16], n, 32 + w);
    security_buffer(&msg[24], w, 32);
    for (std::size_t i = 0; i < w; ++i)
        msg[32 + i] = static_cast<std::uint8_t>(ascii_upper(workstation[i]));
    for (std::size_t i = 0; i < n; ++i)
        msg[32 + w + i] = static_cast<std::uint8_t>(ascii_upper(domain[i]));
    return encode_into(msg, out, out_size);
}

// ntlm_authenticate_msg - type 3 with the responses to the server challenge.
int ntlm_authenticate_msg(std::string_view credentials, std::string_view challenge, char *out,
                          std::size_t out_size) {
    std::size_t slashes = slash_count(credentials);
    if (slashes < 3)
        return static_cast<int>(slashes) + 1;
    std::vector<std::string_view> f;
    fields_from_right(credentials, 3, f);
    std::string_view user = f[0];
    std::string_view password = f[1];
    std::string_view workstation = f[2];
    std::string_view domain = f[3];

    // Only the server challenge is used, but it must really be there: a
    // short or garbled reply from the proxy is not read past its end.
    std::uint8_t decoded[512];
    std::size_t got = ntlm_base64_decode(challenge, decoded, sizeof decoded);
    if (got < challenge_offset + ntlm_challenge_size)
        return -2;
    const std::uint8_t *server_challenge = decoded + challenge_offset;

    std::size_t d = domain.size();
    std::size_t u = user.size();
    std::size_t w = workstation.size();
    std::size_t names = 2 * (d + u + w);
    std::size_t total = 112 + names;
    if (out == nullptr || out_size < base64_encoded_size(total) + 1)
        return -1;
    std::vector<std::uint8_t> msg(total, 0);
    std::memcpy(msg.data(), signature, 8);
    put32(&msg[8], 3);
    security_buffer(&msg[12], ntlm_response_size, 64 + names);
    security_buffer(&msg[20], ntlm_response_size, 64 + names + ntlm_response_size);
    security_buffer(&msg[28], 2 * d, 64);
    security_buffer(&msg[36], 2 * u, 64 + 2 * d);
    security_buffer(&msg[44], 2 * w, 64 + 2 * d + 2 * u);
    security_buffer(&msg[52], 0, total);
    put32(&msg[60], authenticate_flags);
    std::size_t pos = 64;
    pos += put_wide(&msg[pos], domain, true);
    pos += put_wide(&msg[pos], user, false);
    pos += put_wide(&msg[pos], workstation, true);
    ntlm_responses(password, server_challenge, &msg[pos], &msg[pos + ntlm_response_size]);
    int rc = encode_into(msg, out, out_size);
    OPENSSL_cleanse(msg.data(), msg.size());
    return rc;
}

// ntlm_credentials_for_log - user, workstation and domain, never the password.
std::string ntlm_credentials_for_log(std::string_view credentials) {
    std::vector<std::string_view> f;
    // Built by appending: GCC 12 warns falsely (-Wrestrict) on a literal put in
    // front of a temporary string.
    std::string out;
    if (fields_from_right(credentials, 3, f)) {
        out.append(f[0]).append("//").append(f[2]).append("/").append(f[3]);
    } else if (fields_from_right(credentials, 2, f)) {
        // With fewer fields the one that would be the password is the first;
        // leave it out, keep the workstation and domain.
        out.append("/").append(f[1]).append("/").append(f[2]);
    }
    return out;
}
