// traffic_cipher - the CRYPT stream cipher (traditional PKWARE ZIP 2.0).
//
// Offers the key update, key set-up, stream byte, in-place encipher and
// decipher, and the derivation of a session's two key sets.  Both
// directions move the keys on with the plain byte, so sender and
// receiver stay in step whatever the piece sizes.  Nothing fails.
#include "binkp/wire/traffic_cipher.h"

#include "binkp/wire/crc32_table.h"

namespace {

constexpr uint32_t initial_key0 = 0x12345678u;
constexpr uint32_t initial_key1 = 0x23456789u;
constexpr uint32_t initial_key2 = 0x34567890u;
constexpr uint32_t key1_multiplier = 134775813u;

} // namespace

// traffic_keys_update - the standard key update with one plain byte.
void traffic_keys_update(traffic_keys &keys, uint8_t byte)
{
    keys.key0 = crc32_step(keys.key0, byte);
    keys.key1 = (keys.key1 + (keys.key0 & 0xffu)) * key1_multiplier + 1;
    keys.key2 = crc32_step(keys.key2, static_cast<uint8_t>(keys.key1 >> 24));
}

// traffic_keys_init - initial values, then each password character.
void traffic_keys_init(traffic_keys &keys, std::string_view password)
{
    keys.key0 = initial_key0;
    keys.key1 = initial_key1;
    keys.key2 = initial_key2;
    for (char c : password) {
        if (c == '\0')  // the text ends at its terminator, as a C string would
            break;
        traffic_keys_update(keys, static_cast<uint8_t>(c));
    }
}

// traffic_stream_byte - bits 8..15 of t*(t^1), t = (key2 & 0xffff) | 2.
uint8_t traffic_stream_byte(const traffic_keys &keys)
{
    uint32_t t = (keys.key2 & 0xffffu) | 2u;
    return static_cast<uint8_t>((t * (t ^ 1u)) >> 8);
}

// traffic_encrypt - stream byte first, then update with the plain byte.
void traffic_encrypt(uint8_t *buf, std::size_t len, traffic_keys &keys)
{
    for (std::size_t i = 0; i < len; ++i) {
        uint8_t s = traffic_stream_byte(keys);
        traffic_keys_update(keys, buf[i]);
        buf[i] ^= s;
    }
}

// traffic_decrypt - recover the plain byte, then update with it.
void traffic_decrypt(uint8_t *buf, std::size_t len, traffic_keys &keys)
{
    for (std::size_t i = 0; i < len; ++i) {
        uint8_t p = buf[i] ^ traffic_stream_byte(keys);
        buf[i] = p;
        traffic_keys_update(keys, p);
    }
}

// traffic_session_keys - the caller-to-answerer stream runs under init(P),
// the way back under init("-") followed by P.
void traffic_session_keys(bool calling_side, std::string_view password, traffic_keys &out_keys,
                          traffic_keys &in_keys)
{
    traffic_keys plain;
    traffic_keys_init(plain, password);
    traffic_keys dashed;
    traffic_keys_init(dashed, "-");
    for (char c : password) {
        if (c == '\0')
            break;
        traffic_keys_update(dashed, static_cast<uint8_t>(c));
    }
    if (calling_side) {
        out_keys = plain;
        in_keys = dashed;
    } else {
        in_keys = plain;
        out_keys = dashed;
    }
}
