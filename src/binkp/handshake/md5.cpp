// md5 - the MD5 message digest (RFC 1321).
//
// Offers md5_init, md5_update and md5_final with the RFC's reference
// structure: the block transform works on 64-byte blocks decoded as
// little-endian words, the bit count is kept in two 32-bit words (low
// word first) and the final step clears the context.  Nothing fails.
#include "binkp/handshake/md5.h"

#include <cstring>

namespace {

constexpr uint32_t S11 = 7, S12 = 12, S13 = 17, S14 = 22;
constexpr uint32_t S21 = 5, S22 = 9, S23 = 14, S24 = 20;
constexpr uint32_t S31 = 4, S32 = 11, S33 = 16, S34 = 23;
constexpr uint32_t S41 = 6, S42 = 10, S43 = 15, S44 = 21;

constexpr uint8_t md5_padding[64] = {0x80};

// rotl - rotate left by n bits.
constexpr uint32_t rotl(uint32_t x, uint32_t n) { return (x << n) | (x >> (32 - n)); }

constexpr uint32_t F(uint32_t x, uint32_t y, uint32_t z) { return (x & y) | (~x & z); }
constexpr uint32_t G(uint32_t x, uint32_t y, uint32_t z) { return (x & z) | (y & ~z); }
constexpr uint32_t H(uint32_t x, uint32_t y, uint32_t z) { return x ^ y ^ z; }
constexpr uint32_t I(uint32_t x, uint32_t y, uint32_t z) { return y ^ (x | ~z); }

// step - one operation of a round: a = b + ((a + f(b,c,d) + x + ac) <<< s).
template <uint32_t (*f)(uint32_t, uint32_t, uint32_t)>
inline void step(uint32_t &a, uint32_t b, uint32_t c, uint32_t d, uint32_t x, uint32_t s, uint32_t ac)
{
    a += f(b, c, d) + x + ac;
    a = rotl(a, s) + b;
}

// md5_encode - store words as little-endian bytes.
void md5_encode(uint8_t *out, const uint32_t *in, std::size_t len)
{
    for (std::size_t i = 0, j = 0; j < len; ++i, j += 4) {
        out[j] = static_cast<uint8_t>(in[i]);
        out[j + 1] = static_cast<uint8_t>(in[i] >> 8);
        out[j + 2] = static_cast<uint8_t>(in[i] >> 16);
        out[j + 3] = static_cast<uint8_t>(in[i] >> 24);
    }
}

// md5_decode - load little-endian bytes into words.
void md5_decode(uint32_t *out, const uint8_t *in, std::size_t len)
{
    for (std::size_t i = 0, j = 0; j < len; ++i, j += 4)
        out[i] = uint32_t(in[j]) | (uint32_t(in[j + 1]) << 8) | (uint32_t(in[j + 2]) << 16) |
                 (uint32_t(in[j + 3]) << 24);
}

// md5_transform - the block transform over one 64-byte block.
void md5_transform(uint32_t state[4], const uint8_t block[64])
{
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    uint32_t x[16];
    md5_decode(x, block, 64);

    step<F>(a, b, c, d, x[0], S11, 0xd76aa478);
    step<F>(d, a, b, c, x[1], S12, 0xe8c7b756);
    step<F>(c, d, a, b, x[2], S13, 0x242070db);
    step<F>(b, c, d, a, x[3], S14, 0xc1bdceee);
    step<F>(a, b, c, d, x[4], S11, 0xf57c0faf);
    step<F>(d, a, b, c, x[5], S12, 0x4787c62a);
    step<F>(c, d, a, b, x[6], S13, 0xa8304613);
    step<F>(b, c, d, a, x[7], S14, 0xfd469501);
    step<F>(a, b, c, d, x[8], S11, 0x698098d8);
    step<F>(d, a, b, c, x[9], S12, 0x8b44f7af);
    step<F>(c, d, a, b, x[10], S13, 0xffff5bb1);
    step<F>(b, c, d, a, x[11], S14, 0x895cd7be);
    step<F>(a, b, c, d, x[12], S11, 0x6b901122);
    step<F>(d, a, b, c, x[13], S12, 0xfd987193);
    step<F>(c, d, a, b, x[14], S13, 0xa679438e);
    step<F>(b, c, d, a, x[15], S14, 0x49b40821);

    step<G>(a, b, c, d, x[1], S21, 0xf61e2562);
    step<G>(d, a, b, c, x[6], S22, 0xc040b340);
    step<G>(c, d, a, b, x[11], S23, 0x265e5a51);
    step<G>(b, c, d, a, x[0], S24, 0xe9b6c7aa);
    step<G>(a, b, c, d, x[5], S21, 0xd62f105d);
    step<G>(d, a, b, c, x[10], S22, 0x02441453);
    step<G>(c, d, a, b, x[15], S23, 0xd8a1e681);
    step<G>(b, c, d, a, x[4], S24, 0xe7d3fbc8);
    step<G>(a, b, c, d, x[9], S21, 0x21e1cde6);
    step<G>(d, a, b, c, x[14], S22, 0xc33707d6);
    step<G>(c, d, a, b, x[3], S23, 0xf4d50d87);
    step<G>(b, c, d, a, x[8], S24, 0x455a14ed);
    step<G>(a, b, c, d, x[13], S21, 0xa9e3e905);
    step<G>(d, a, b, c, x[2], S22, 0xfcefa3f8);
    step<G>(c, d, a, b, x[7], S23, 0x676f02d9);
    step<G>(b, c, d, a, x[12], S24, 0x8d2a4c8a);

    step<H>(a, b, c, d, x[5], S31, 0xfffa3942);
    step<H>(d, a, b, c, x[8], S32, 0x8771f681);
    step<H>(c, d, a, b, x[11], S33, 0x6d9d6122);
    step<H>(b, c, d, a, x[14], S34, 0xfde5380c);
    step<H>(a, b, c, d, x[1], S31, 0xa4beea44);
    step<H>(d, a, b, c, x[4], S32, 0x4bdecfa9);
    step<H>(c, d, a, b, x[7], S33, 0xf6bb4b60);
    step<H>(b, c, d, a, x[10], S34, 0xbebfbc70);
    step<H>(a, b, c, d, x[13], S31, 0x289b7ec6);
    step<H>(d, a, b, c, x[0], S32, 0xeaa127fa);
    step<H>(c, d, a, b, x[3], S33, 0xd4ef3085);
    step<H>(b, c, d, a, x[6], S34, 0x04881d05);
    step<H>(a, b, c, d, x[9], S31, 0xd9d4d039);
    step<H>(d, a, b, c, x[12], S32, 0xe6db99e5);
    step<H>(c, d, a, b, x[15], S33, 0x1fa27cf8);
    step<H>(b, c, d, a, x[2], S34, 0xc4ac5665);

    step<I>(a, b, c, d, x[0], S41, 0xf4292244);
    step<I>(d, a, b, c, x[7], S42, 0x432aff97);
    step<I>(c, d, a, b, x[14], S43, 0xab9423a7);
    step<I>(b, c, d, a, x[5], S44, 0xfc93a039);
    step<I>(a, b, c, d, x[12], S41, 0x655b59c3);
    step<I>(d, a, b, c, x[3], S42, 0x8f0ccc92);
    step<I>(c, d, a, b, x[10], S43, 0xffeff47d);
    step<I>(b, c, d, a, x[1], S44, 0x85845dd1);
    step<I>(a, b, c, d, x[8], S41, 0x6fa87e4f);
    step<I>(d, a, b, c, x[15], S42, 0xfe2ce6e0);
    step<I>(c, d, a, b, x[6], S43, 0xa3014314);
    step<I>(b, c, d, a, x[13], S44, 0x4e0811a1);
    step<I>(a, b, c, d, x[4], S41, 0xf7537e82);
    step<I>(d, a, b, c, x[11], S42, 0xbd3af235);
    step<I>(c, d, a, b, x[2], S43, 0x2ad7d2bb);
    step<I>(b, c, d, a, x[9], S44, 0xeb86d391);

    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
    std::memset(x, 0, sizeof x);
}

} // namespace

// md5_init - start a new digest with the RFC's magic state words.
void md5_init(md5_context &ctx)
{
    ctx.count[0] = ctx.count[1] = 0;
    ctx.state[0] = 0x67452301;
    ctx.state[1] = 0xefcdab89;
    ctx.state[2] = 0x98badcfe;
    ctx.state[3] = 0x10325476;
    std::memset(ctx.buffer, 0, sizeof ctx.buffer);
}

// md5_update - feed bytes, transforming each completed 64-byte block.
void md5_update(md5_context &ctx, const uint8_t *data, std::size_t len)
{
    if (len == 0)
        return;
    std::size_t index = (ctx.count[0] >> 3) & 0x3f;
    // The bit count is 64 bits wide in two words; carry into the high word.
    uint64_t bits = (uint64_t(ctx.count[1]) << 32) | ctx.count[0];
    bits += uint64_t(len) << 3;
    ctx.count[0] = static_cast<uint32_t>(bits);
    ctx.count[1] = static_cast<uint32_t>(bits >> 32);

    std::size_t part = 64 - index;
    std::size_t i = 0;
    if (len >= part) {
        std::memcpy(&ctx.buffer[index], data, part);
        md5_transform(ctx.state, ctx.buffer);
        for (i = part; i + 63 < len; i += 64)
            md5_transform(ctx.state, &data[i]);
        index = 0;
    }
    std::memcpy(&ctx.buffer[index], &data[i], len - i);
}

// md5_final - pad, append the bit count, write the digest, clear the context.
void md5_final(uint8_t digest[md5_digest_size], md5_context &ctx)
{
    uint8_t bits[8];
    md5_encode(bits, ctx.count, 8);
    std::size_t index = (ctx.count[0] >> 3) & 0x3f;
    std::size_t pad_len = index < 56 ? 56 - index : 120 - index;
    md5_update(ctx, md5_padding, pad_len);
    md5_update(ctx, bits, 8);
    md5_encode(digest, ctx.state, 16);
    // Clear through a volatile pointer so the store is not optimised away:
    // the context may hold a key's bytes.
    volatile uint8_t *p = reinterpret_cast<volatile uint8_t *>(&ctx);
    for (std::size_t k = 0; k < sizeof ctx; ++k)
        p[k] = 0;
}
