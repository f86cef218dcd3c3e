// traffic_cipher - the CRYPT stream cipher of a binkp session.
//
// This is the traditional PKWARE ZIP 2.0 stream cipher: three 32-bit key
// words moved on by every plain byte.  A session keeps one key set per
// direction; each side's out keys equal the other side's in keys.  The
// operations work in place and never fail or allocate.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

// traffic_keys - one direction's key set.
struct traffic_keys {
    uint32_t key0 = 0;
    uint32_t key1 = 0;
    uint32_t key2 = 0;
};

// traffic_keys_update - move the key set on by one plain byte.
void traffic_keys_update(traffic_keys &keys, uint8_t byte);

// traffic_keys_init - the standard initial keys, then one update per
// character of password.
void traffic_keys_init(traffic_keys &keys, std::string_view password);

// traffic_stream_byte - the next key-stream byte; the keys are unchanged.
uint8_t traffic_stream_byte(const traffic_keys &keys);

// traffic_encrypt - encipher len bytes in place.
void traffic_encrypt(uint8_t *buf, std::size_t len, traffic_keys &keys);

// traffic_decrypt - decipher len bytes in place.
void traffic_decrypt(uint8_t *buf, std::size_t len, traffic_keys &keys);

// traffic_session_keys - both key sets of a session from the password P:
// the calling side sends under init(P) and receives under init("-") + P;
// the answering side the other way round.
void traffic_session_keys(bool calling_side, std::string_view password, traffic_keys &out_keys,
                          traffic_keys &in_keys);
