// hmac_md5 - HMAC with MD5 (RFC 2104), the keyed digest behind CRAM-MD5.
//
// Text and key may hold any bytes, zero bytes included, and may be empty;
// a key longer than 64 bytes is replaced by its MD5.  Nothing here fails.
#pragma once

#include <cstddef>
#include <cstdint>

#include "binkp/handshake/md5.h"

// hmac_md5 - digest = MD5(key^opad, MD5(key^ipad, text)).
void hmac_md5(const uint8_t *text, std::size_t text_len, const uint8_t *key, std::size_t key_len,
              uint8_t digest[md5_digest_size]);
