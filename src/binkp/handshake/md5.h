// md5 - the MD5 message digest (RFC 1321) used by HMAC-MD5 for CRAM-MD5.
//
// Offers the reference start/feed/finish interface.  Values are handled
// little-endian on every host, as the RFC requires.  Nothing here fails.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr std::size_t md5_digest_size = 16;
constexpr std::size_t md5_block_size = 64;

// md5_context - running state: four state words, bit count (low word
// first) and the partial input block.
struct md5_context {
    uint32_t state[4];
    uint32_t count[2];
    uint8_t buffer[md5_block_size];
};

// md5_init - start a new digest.
void md5_init(md5_context &ctx);

// md5_update - feed len bytes (any bytes, zero bytes included).
void md5_update(md5_context &ctx, const uint8_t *data, std::size_t len);

// md5_final - finish into 16 bytes and clear the whole context.
void md5_final(uint8_t digest[md5_digest_size], md5_context &ctx);
