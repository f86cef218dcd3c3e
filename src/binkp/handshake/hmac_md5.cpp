// hmac_md5 - HMAC with MD5 (RFC 2104).
//
// Offers hmac_md5 with the interface of the RFC's sample code.  Key
// material is cleared from the stack before returning.  Nothing fails.
#include "binkp/handshake/hmac_md5.h"

#include <cstring>

namespace {

// wipe - clear a buffer that held key material.
void wipe(void *p, std::size_t n)
{
    volatile uint8_t *v = static_cast<volatile uint8_t *>(p);
    while (n--)
        *v++ = 0;
}

} // namespace

// hmac_md5 - MD5(K ^ opad, MD5(K ^ ipad, text)), K zero-padded to 64 bytes.
void hmac_md5(const uint8_t *text, std::size_t text_len, const uint8_t *key, std::size_t key_len,
              uint8_t digest[md5_digest_size])
{
    uint8_t key_digest[md5_digest_size];
    if (key_len > md5_block_size) {
        md5_context kctx;
        md5_init(kctx);
        md5_update(kctx, key, key_len);
        md5_final(key_digest, kctx);
        key = key_digest;
        key_len = md5_digest_size;
    }

    uint8_t k_ipad[md5_block_size + 1] = {};
    uint8_t k_opad[md5_block_size + 1] = {};
    if (key_len > 0) {
        std::memcpy(k_ipad, key, key_len);
        std::memcpy(k_opad, key, key_len);
    }
    for (std::size_t i = 0; i < md5_block_size; ++i) {
        k_ipad[i] ^= 0x36;
        k_opad[i] ^= 0x5c;
    }

    md5_context ctx;
    md5_init(ctx);
    md5_update(ctx, k_ipad, md5_block_size);
    md5_update(ctx, text, text_len);
    md5_final(digest, ctx);

    md5_init(ctx);
    md5_update(ctx, k_opad, md5_block_size);
    md5_update(ctx, digest, md5_digest_size);
    md5_final(digest, ctx);

    wipe(k_ipad, sizeof k_ipad);
    wipe(k_opad, sizeof k_opad);
    wipe(key_digest, sizeof key_digest);
}
