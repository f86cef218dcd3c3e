// base64 - RFC 4648 Base64 for the proxy's authorisation lines.
//
// Offers an encoder (with '=' padding) and the bounded decoder of NTLM
// challenges, which stops at the first character outside the alphabet and
// never writes past its output buffer.
#include "net/base64.h"

namespace {

constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// sextet - value of a Base64 character, -1 outside the alphabet.
int sextet(char c) {
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return -1;
}

} // namespace

// base64_encode - three bytes to four characters, the tail padded with '='.
std::size_t base64_encode(const std::uint8_t *data, std::size_t len, char *out) {
    std::size_t o = 0;
    std::size_t i = 0;
    for (; i + 3 <= len; i += 3) {
        std::uint32_t v = (std::uint32_t(data[i]) << 16) | (std::uint32_t(data[i + 1]) << 8) | data[i + 2];
        out[o++] = alphabet[(v >> 18) & 63];
        out[o++] = alphabet[(v >> 12) & 63];
        out[o++] = alphabet[(v >> 6) & 63];
        out[o++] = alphabet[v & 63];
    }
    if (i < len) {
        std::uint32_t v = std::uint32_t(data[i]) << 16;
        if (i + 1 < len)
            v |= std::uint32_t(data[i + 1]) << 8;
        out[o++] = alphabet[(v >> 18) & 63];
        out[o++] = alphabet[(v >> 12) & 63];
        out[o++] = i + 1 < len ? alphabet[(v >> 6) & 63] : '=';
        out[o++] = '=';
    }
    return o;
}

// base64_encode_text - convenience form for texts.
std::string base64_encode_text(std::string_view text) {
    std::string out(base64_encoded_size(text.size()), '\0');
    std::size_t n = base64_encode(reinterpret_cast<const std::uint8_t *>(text.data()), text.size(), out.data());
    out.resize(n);
    return out;
}

// ntlm_base64_decode - whole bytes decoded before the first foreign character.
std::size_t ntlm_base64_decode(std::string_view text, std::uint8_t *out, std::size_t out_size) {
    std::size_t o = 0;
    std::uint32_t acc = 0;
    int bits = 0;
    for (char c : text) {
        int v = sextet(c);
        if (v < 0)
            break;
        acc = (acc << 6) | static_cast<std::uint32_t>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            if (o == out_size)
                return o;
            out[o++] = static_cast<std::uint8_t>((acc >> bits) & 0xff);
        }
    }
    return o;
}
