// cram_md5 - the CRAM-MD5 challenge and digest of the binkp handshake.
//
// Offers the challenge material generator, the answering side's own
// challenge, the parser of a challenge the remote sent in its OPT line,
// the "CRAM-MD5-<hex>" text form and the digest of a password over a
// challenge.  A failure to get random bytes or a word that holds no
// challenge gives an empty optional; nothing here logs a password or a
// digest.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

constexpr std::size_t cram_own_challenge_len = 16;  // bytes in a challenge we make
constexpr std::size_t cram_max_challenge_len = 64;  // bytes kept of a remote's challenge
constexpr std::string_view cram_prefix = "CRAM-MD5-";

// cram_challenge_block - the challenge bytes (0 to 64 of them; 16 for our own).
struct cram_challenge_block {
    std::vector<uint8_t> bytes;
};

// make_random_bytes - fill out (at most 16 bytes) from the system's
// cryptographic random source; false when the source fails.
bool make_random_bytes(std::span<uint8_t> out);

// cram_challenge - a new 16-byte challenge for this session, or none when
// no random bytes could be had.
std::optional<cram_challenge_block> cram_challenge();

// cram_challenge - parse the remote's challenge out of an OPT word such as
// "CRAM-MD5-0a1b"; none when the word holds no challenge, an empty block
// when the digits are missing behind the '-'.
std::optional<cram_challenge_block> cram_challenge(std::string_view word);

// cram_format - "CRAM-MD5-" followed by the bytes in lower-case hex.
std::string cram_format(std::span<const uint8_t> bytes);

// cram_digest - "CRAM-MD5-" and the 32 hex digits of HMAC-MD5(challenge,
// key = password); none when either argument is missing.
std::optional<std::string> cram_digest(std::optional<std::string_view> password,
                                       const std::optional<cram_challenge_block> &challenge);
