// cram_md5 - the CRAM-MD5 challenge and digest of the binkp handshake.
//
// Offers the challenge generator, the parser of a remote's challenge, the
// text form and the digest.  Our own challenge comes from the kernel's
// cryptographic random source: a challenge that a peer can predict lets
// it replay a recorded digest.  No function here logs a password, a
// challenge or a digest.
#include "binkp/handshake/cram_md5.h"

#include <cerrno>
#include <cstring>
#include <sys/random.h>

#include "binkp/handshake/hmac_md5.h"
#include "tools/text.h"

namespace {

constexpr std::size_t cram_max_digits = 2 * cram_max_challenge_len;
constexpr char hex_digits[] = "0123456789abcdef";

} // namespace

// make_random_bytes - fill out from getrandom(2), retrying interrupted reads.
bool make_random_bytes(std::span<uint8_t> out)
{
    if (out.size() > cram_own_challenge_len)
        out = out.first(cram_own_challenge_len);
    std::size_t got = 0;
    while (got < out.size()) {
        ssize_t n = getrandom(out.data() + got, out.size() - got, 0);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        got += static_cast<std::size_t>(n);
    }
    return true;
}

// cram_challenge - a fresh 16-byte challenge.
std::optional<cram_challenge_block> cram_challenge()
{
    cram_challenge_block block;
    block.bytes.resize(cram_own_challenge_len);
    if (!make_random_bytes(block.bytes))
        return std::nullopt;
    return block;
}

// cram_challenge - parse "...CRAM...MD5...-<hex digits>" from a remote's OPT word.
std::optional<cram_challenge_block> cram_challenge(std::string_view word)
{
    std::size_t pos = word.find("CRAM");
    if (pos == std::string_view::npos)
        return std::nullopt;
    pos = word.find("MD5", pos);
    if (pos == std::string_view::npos)
        return std::nullopt;
    pos = word.find('-', pos);
    if (pos == std::string_view::npos)
        return std::nullopt;
    ++pos;
    if (pos >= word.size())
        return std::nullopt;

    std::size_t digits = 0;
    while (pos + digits < word.size() && digits < cram_max_digits && hex_digit_value(word[pos + digits]) >= 0)
        ++digits;

    cram_challenge_block block;
    block.bytes.resize(digits / 2);
    for (std::size_t i = 0; i < block.bytes.size(); ++i) {
        int hi = hex_digit_value(word[pos + 2 * i]);
        int lo = hex_digit_value(word[pos + 2 * i + 1]);
        block.bytes[i] = static_cast<uint8_t>((hi << 4) | lo);
    }
    return block;
}

// cram_format - "CRAM-MD5-" and two lower-case hex digits per byte.
std::string cram_format(std::span<const uint8_t> bytes)
{
    std::string text(cram_prefix);
    text.reserve(cram_prefix.size() + 2 * bytes.size());
    for (uint8_t b : bytes) {
        text.push_back(hex_digits[b >> 4]);
        text.push_back(hex_digits[b & 0x0f]);
    }
    return text;
}

// cram_digest - HMAC-MD5 of the challenge under the password, as text.
std::optional<std::string> cram_digest(std::optional<std::string_view> password,
                                       const std::optional<cram_challenge_block> &challenge)
{
    if (!password || !challenge)
        return std::nullopt;
    uint8_t digest[md5_digest_size];
    hmac_md5(challenge->bytes.data(), challenge->bytes.size(),
             reinterpret_cast<const uint8_t *>(password->data()), password->size(), digest);
    std::string text = cram_format(digest);
    std::memset(digest, 0, sizeof digest);
    return text;
}
