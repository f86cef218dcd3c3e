// crc32_table - the standard reflected CRC-32 table (polynomial 0xEDB88320).
//
// Entry i is the CRC remainder of byte i.  Shared by the traffic cipher's
// CRC step and the 4D network-name hash.  Constant data; nothing fails.
#pragma once

#include <array>
#include <cstdint>

extern const std::array<uint32_t, 256> crc32_table;

// crc32_step - one table step without inversion: T[(crc ^ byte) & 0xff] ^ (crc >> 8).
inline uint32_t crc32_step(uint32_t crc, uint8_t byte)
{
    return crc32_table[(crc ^ byte) & 0xffu] ^ (crc >> 8);
}
