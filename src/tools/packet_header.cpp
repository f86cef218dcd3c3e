// packet_header - origin and destination addresses of a type-2 packet header.
//
// Three header dialects carry zones and points in different places: the
// plain type 2 (no zones, no points), two products that keep zones at 34/36,
// and type 2+ with its byte-swapped capability word copy.  A point of a 2+
// header is sent with origin net 0xFFFF and its real net in the auxiliary
// field.
#include "tools/packet_header.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr std::size_t off_orig_node = 0, off_dest_node = 2, off_orig_net = 20,
                      off_dest_net = 22, off_product = 24, off_qorig_zone = 34,
                      off_qdest_zone = 36, off_aux_net = 38, off_cw_copy_hi = 40,
                      off_cw_copy_lo = 41, off_cw_lo = 44, off_cw_hi = 45, off_orig_zone = 46,
                      off_dest_zone = 48, off_orig_point = 50, off_dest_point = 52;

// get16 - a little-endian 16-bit field.
std::uint16_t get16(std::span<const std::uint8_t> h, std::size_t at)
{
    return static_cast<std::uint16_t>(h[at] | (h[at + 1] << 8));
}

// put16 - store a little-endian 16-bit field.
void put16(std::span<std::uint8_t> h, std::size_t at, std::uint16_t v)
{
    h[at] = static_cast<std::uint8_t>(v & 0xFF);
    h[at + 1] = static_cast<std::uint8_t>(v >> 8);
}

// put_if_set - store v unless its low 16 bits are negative as int16 (-1: leave the field).
void put_if_set(std::span<std::uint8_t> h, std::size_t at, int32_t v)
{
    if (static_cast<int16_t>(static_cast<std::uint16_t>(v & 0xFFFF)) >= 0)
        put16(h, at, static_cast<std::uint16_t>(v & 0xFFFF));
}

// set_out - store a field into an output that may be null.
void set_out(int16_t *out, std::uint16_t v)
{
    if (out)
        *out = static_cast<int16_t>(v);
}

bool is_type2(std::span<const std::uint8_t> h)
{
    return h.size() >= pkt_header_size && get16(h, pkt_type_offset) == 2;
}
bool zone_product(std::span<const std::uint8_t> h)
{
    return h[off_product] == 0x29 || h[off_product] == 0x35;
}
bool capability_valid(std::span<const std::uint8_t> h)
{
    return h[off_cw_lo] == h[off_cw_copy_lo] && h[off_cw_hi] == h[off_cw_copy_hi];
}

} // namespace

// pkt_get_addresses - read both addresses; 1 for a type-2 header.
int pkt_get_addresses(std::span<const std::uint8_t> h, int16_t *orig_zone, int16_t *orig_net,
                      int16_t *orig_node, int16_t *orig_point, int16_t *dest_zone, int16_t *dest_net,
                      int16_t *dest_node, int16_t *dest_point)
{
    for (int16_t *out : {orig_zone, orig_net, orig_node, orig_point, dest_zone, dest_net, dest_node,
                         dest_point})
        if (out)
            *out = -1;
    if (!is_type2(h))
        return 0;
    set_out(orig_node, get16(h, off_orig_node));
    set_out(orig_net, get16(h, off_orig_net));
    set_out(dest_node, get16(h, off_dest_node));
    set_out(dest_net, get16(h, off_dest_net));
    if (zone_product(h)) {
        set_out(orig_zone, get16(h, off_qorig_zone));
        set_out(dest_zone, get16(h, off_qdest_zone));
        return 1;
    }
    if (!(h[off_cw_lo] & 1))
        return 1;
    set_out(orig_zone, get16(h, off_orig_zone));
    set_out(dest_zone, get16(h, off_dest_zone));
    set_out(orig_point, get16(h, off_orig_point));
    set_out(dest_point, get16(h, off_dest_point));
    if (capability_valid(h) && orig_net && get16(h, off_orig_point) != 0 && *orig_net == -1)
        *orig_net = static_cast<int16_t>(get16(h, off_aux_net));
    return 1;
}

// pkt_set_addresses - write both addresses; 1 for a type-2 header.
int pkt_set_addresses(std::span<std::uint8_t> h, int32_t orig_zone, int32_t orig_net,
                      int32_t orig_node, int32_t orig_point, int32_t dest_zone, int32_t dest_net,
                      int32_t dest_node, int32_t dest_point)
{
    if (!is_type2(h))
        return 0;
    put_if_set(h, off_orig_node, orig_node);
    put_if_set(h, off_orig_net, orig_net);
    put_if_set(h, off_dest_node, dest_node);
    put_if_set(h, off_dest_net, dest_net);
    if (zone_product(h)) {
        put_if_set(h, off_qorig_zone, orig_zone);
        put_if_set(h, off_qdest_zone, dest_zone);
    } else if (h[off_cw_lo] & 1) {
        put_if_set(h, off_orig_zone, orig_zone);
        put_if_set(h, off_orig_point, orig_point);
        put_if_set(h, off_dest_zone, dest_zone);
        put_if_set(h, off_dest_point, dest_point);
        if (capability_valid(h) && get16(h, off_orig_point) != 0) {
            put16(h, off_aux_net, get16(h, off_orig_net));
            put16(h, off_orig_net, 0xFFFF);
        }
    }
    return 1;
}

// pkt_type - the little-endian type word.
int pkt_type(std::span<const std::uint8_t> h)
{
    return get16(h, pkt_type_offset);
}

// pkt_set_password - zero the field, then the password's first bytes.
void pkt_set_password(std::span<std::uint8_t> h, std::string_view password)
{
    std::memset(h.data() + pkt_password_offset, 0, pkt_password_size);
    if (!password.empty())
        std::memcpy(h.data() + pkt_password_offset, password.data(),
                    std::min(password.size(), pkt_password_size));
}
