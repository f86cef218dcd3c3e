// ntlm - NTLM version 1 messages for the proxy's Proxy-Authorization lines.
//
// The credentials text is user/password/workstation/domain, split from
// the right.  Texts travel as UTF-16LE made by zero-extending each byte;
// domain and workstation are upper-cased (ASCII letters only).  DES and
// MD4 come from OpenSSL's libcrypto (its low-level calls, which need no
// provider configuration).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

inline constexpr std::size_t ntlm_response_size = 24;
inline constexpr std::size_t ntlm_challenge_size = 8;

// ntlm_negotiate_msg - Base64 text of the type 1 message into `out`
// (terminated); 0, or 1/2 when the text has fewer than one/two '/', -1 when
// `out_size` is too small.
int ntlm_negotiate_msg(std::string_view credentials, char *out, std::size_t out_size);

// ntlm_authenticate_msg - Base64 text of the type 3 message answering the
// Base64 challenge; 0, or 1/2/3 when the text has fewer than one/two/three
// '/', -1 when `out_size` is too small, -2 when the challenge is not a
// type 2 message long enough to hold the server challenge.
int ntlm_authenticate_msg(std::string_view credentials, std::string_view challenge, char *out,
                          std::size_t out_size);

// ntlm_responses - the LM and NT responses of NTLM version 1.
void ntlm_responses(std::string_view password, const std::uint8_t challenge[ntlm_challenge_size],
                    std::uint8_t lm_response[ntlm_response_size], std::uint8_t nt_response[ntlm_response_size]);

// ntlm_des_key - spread 7 key bytes into an 8-byte DES key with odd parity.
void ntlm_des_key(const std::uint8_t key7[7], std::uint8_t key8[8]);

// ntlm_des_response - encrypt the challenge under the three 7-byte thirds of
// a 21-byte hash: the 24-byte response.
void ntlm_des_response(const std::uint8_t hash21[21], const std::uint8_t challenge[ntlm_challenge_size],
                       std::uint8_t response[ntlm_response_size]);

// ntlm_credentials_for_log - the credentials text with its password field
// left out, for log lines.
std::string ntlm_credentials_for_log(std::string_view credentials);
