// packet_header - the addresses of an FTN type-2 packet header.
//
// Offers reading and writing the origin and destination addresses of the
// 58-byte type-2 / 2+ header (little-endian fields), its type word and its
// password field, as the packet header check of received mail and the
// repacking of outgoing packets need.  A header that is not type 2 (or
// shorter than 58 bytes) is left alone by the address calls and answered
// with 0.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

constexpr std::size_t pkt_header_size = 58;
// A packet of its header and the closing zero word alone: it holds no message.
constexpr std::size_t pkt_empty_size = pkt_header_size + 2;
// The type word (2 for type 2 and 2+ headers) and the password field.
constexpr std::size_t pkt_type_offset = 18;
constexpr std::size_t pkt_password_offset = 26;
constexpr std::size_t pkt_password_size = 8;

// pkt_get_addresses - every non-null output set (-1 when absent); 1 for a type-2 header.
int pkt_get_addresses(std::span<const std::uint8_t> header, int16_t *orig_zone, int16_t *orig_net,
                      int16_t *orig_node, int16_t *orig_point, int16_t *dest_zone, int16_t *dest_net,
                      int16_t *dest_node, int16_t *dest_point);
// pkt_set_addresses - write each value whose low 16 bits are not negative; 1 for a type-2 header.
int pkt_set_addresses(std::span<std::uint8_t> header, int32_t orig_zone, int32_t orig_net,
                      int32_t orig_node, int32_t orig_point, int32_t dest_zone, int32_t dest_net,
                      int32_t dest_node, int32_t dest_point);
// pkt_type - the type word of a header of at least pkt_header_size bytes.
int pkt_type(std::span<const std::uint8_t> header);
// pkt_set_password - the password field of a header of at least pkt_header_size bytes:
// password cut to pkt_password_size bytes, the rest zero.
void pkt_set_password(std::span<std::uint8_t> header, std::string_view password);
