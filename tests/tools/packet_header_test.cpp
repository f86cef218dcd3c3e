// Addresses of type-2, zone-product and type-2+ packet headers.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>

#include "tools/packet_header.h"

namespace {

using header = std::array<std::uint8_t, pkt_header_size>;

// Low byte first: 5020 is 0x139C, so 0x9C lands at `at` and 0x13 at `at + 1`. The index is
// unchecked, so `at + 1` must stay below pkt_header_size.
void put16(header &h, std::size_t at, std::uint16_t v)
{
    h[at] = static_cast<std::uint8_t>(v & 0xFF);
    h[at + 1] = static_cast<std::uint8_t>(v >> 8);
}
std::uint16_t get16(const header &h, std::size_t at)
{
    return static_cast<std::uint16_t>(h[at] | (h[at + 1] << 8));
}

// type2plus - a 2+ header from orig_zone:orig_net/orig_node.orig_point to 2:5020/1.
header type2plus(std::uint16_t orig_net, std::uint16_t aux_net, std::uint16_t orig_point,
                 bool valid_copy)
{
    // Zero-filled, so the bytes at 24, 34 and 36 stay 0 until a test sets them.
    header h{};
    put16(h, 0, 100);   // orig node
    put16(h, 2, 1);     // dest node
    put16(h, 18, 2);    // type
    put16(h, 20, orig_net);
    put16(h, 22, 5020); // dest net
    put16(h, 38, aux_net);
    // The word at 44 is stored low byte first and its copy at 40 high byte first, so 01 00 pairs
    // with 00 01. The bytes 12 34 break that match.
    h[44] = 0x01;       // capability word 0x0001
    h[45] = 0x00;
    h[40] = valid_copy ? 0x00 : 0x12; // byte-swapped copy
    h[41] = valid_copy ? 0x01 : 0x34;
    put16(h, 46, 2);
    put16(h, 48, 2);
    put16(h, 50, orig_point);
    put16(h, 52, 0);
    return h;
}

// Signed members let -1 stand for a part the header does not give.
struct addresses {
    int16_t oz, onet, onode, opoint, dz, dnet, dnode, dpoint;
};
addresses read_all(const header &h, int *result)
{
    // Starts at zero, so a -1 seen by a test was written by the call.
    addresses a{};
    *result = pkt_get_addresses(h, &a.oz, &a.onet, &a.onode, &a.opoint, &a.dz, &a.dnet, &a.dnode,
                                &a.dpoint);
    return a;
}

TEST(PktGetAddresses, PointOfA2PlusHeaderTakesTheAuxiliaryNet)
{
    int r = 0;
    addresses a = read_all(type2plus(0xFFFF, 5020, 3, true), &r);
    EXPECT_EQ(r, 1);
    EXPECT_EQ(a.oz, 2);
    EXPECT_EQ(a.onet, 5020);
    EXPECT_EQ(a.onode, 100);
    EXPECT_EQ(a.opoint, 3);
    EXPECT_EQ(a.dz, 2);
    EXPECT_EQ(a.dnet, 5020);
    EXPECT_EQ(a.dnode, 1);
    EXPECT_EQ(a.dpoint, 0);
}

TEST(PktGetAddresses, InvalidCapabilityCopyKeepsTheFakeNet)
{
    int r = 0;
    addresses a = read_all(type2plus(0xFFFF, 5020, 3, false), &r);
    EXPECT_EQ(r, 1);
    // The net field's 0xFFFF reads as -1 in an int16_t; the 5020 at offset 38 is not used, though
    // the point still is.
    EXPECT_EQ(a.onet, -1);
    EXPECT_EQ(a.opoint, 3);
}

TEST(PktGetAddresses, ZoneProductsAndPlainType2AndOtherTypes)
{
    header h = type2plus(5020, 0, 0, true);
    // With this code the zones come from 34 and 36, hence 7 and 8 rather than the 2s at 46 and 48.
    h[24] = 0x29;
    put16(h, 34, 7);
    put16(h, 36, 8);
    int r = 0;
    addresses a = read_all(h, &r);
    EXPECT_EQ(r, 1);
    EXPECT_EQ(a.oz, 7);
    EXPECT_EQ(a.dz, 8);
    EXPECT_EQ(a.opoint, -1); // product code wins over the capability word

    h = type2plus(5020, 0, 0, true);
    h[44] = 0; // no 2+ bit
    a = read_all(h, &r);
    EXPECT_EQ(r, 1);
    EXPECT_EQ(a.oz, -1);
    EXPECT_EQ(a.opoint, -1);
    EXPECT_EQ(a.onet, 5020);

    put16(h, 18, 3);
    a = read_all(h, &r);
    EXPECT_EQ(r, 0);
    EXPECT_EQ(a.onet, -1);
    EXPECT_EQ(a.onode, -1);

    // Starts at 0 to show that a header cut to 20 bytes still sets the output to -1. The other
    // outputs may be null.
    int16_t net = 0;
    EXPECT_EQ(pkt_get_addresses(std::span<const std::uint8_t>(h.data(), 20), nullptr, &net, nullptr,
                                nullptr, nullptr, nullptr, nullptr, nullptr),
              0);
    EXPECT_EQ(net, -1);
}

TEST(PktSetAddresses, PointMovesNetToAuxiliaryField)
{
    header h = type2plus(1, 0, 0, true);
    // Point 3 is nonzero, so 0xFFFF replaces the net and 5020 goes to offset 38.
    EXPECT_EQ(pkt_set_addresses(h, 2, 5020, 100, 3, 2, 5020, 1, 0), 1);
    EXPECT_EQ(get16(h, 20), 0xFFFF);
    EXPECT_EQ(get16(h, 38), 5020);
    EXPECT_EQ(get16(h, 50), 3);
    EXPECT_EQ(get16(h, 0), 100);

    header node = type2plus(1, 77, 0, true);
    EXPECT_EQ(pkt_set_addresses(node, 2, 5020, 100, 0, 2, 5020, 1, 0), 1);
    EXPECT_EQ(get16(node, 20), 5020);
    EXPECT_EQ(get16(node, 38), 77); // auxiliary net left alone
}

TEST(PktSetAddresses, NegativeAndHighValuesLeaveFields)
{
    header h = type2plus(1234, 0, 0, true);
    // Negative values and those above 32767 (32768, 40000) are skipped one by one, and the call
    // still returns 1.
    EXPECT_EQ(pkt_set_addresses(h, -1, -1, 32768, -1, -1, 40000, -1, -1), 1);
    EXPECT_EQ(get16(h, 20), 1234);
    EXPECT_EQ(get16(h, 0), 100);
    EXPECT_EQ(get16(h, 22), 5020);

    header q = type2plus(1, 0, 0, true);
    q[24] = 0x35;
    EXPECT_EQ(pkt_set_addresses(q, 3, 1, 1, 9, 4, 1, 1, 9), 1);
    EXPECT_EQ(get16(q, 34), 3);
    EXPECT_EQ(get16(q, 36), 4);
    EXPECT_EQ(get16(q, 50), 0); // no 2+ fields for the zone products

    header other = type2plus(1, 0, 0, true);
    // Type 0 is refused before anything is written, which the comparison of the whole array
    // proves.
    put16(other, 18, 0);
    header before = other;
    EXPECT_EQ(pkt_set_addresses(other, 1, 2, 3, 4, 5, 6, 7, 8), 0);
    EXPECT_EQ(other, before);
}

} // namespace
