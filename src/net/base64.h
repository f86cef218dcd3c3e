// base64 - RFC 4648 Base64 (with '=' padding) for proxy authorisation.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// base64_encoded_size - characters base64_encode writes for `len` bytes.
constexpr std::size_t base64_encoded_size(std::size_t len) { return (len + 2) / 3 * 4; }

// base64_encode - encode `len` bytes into `out` (no terminator); returns
// the number of characters written.  `out` holds base64_encoded_size(len).
std::size_t base64_encode(const std::uint8_t *data, std::size_t len, char *out);

// base64_encode_text - the Base64 form of a text.
std::string base64_encode_text(std::string_view text);

// ntlm_base64_decode - decode until the first character outside the
// alphabet ('=', a line end, the end of the text), writing at most
// `out_size` bytes; returns the number of bytes decoded.
std::size_t ntlm_base64_decode(std::string_view text, std::uint8_t *out, std::size_t out_size);
