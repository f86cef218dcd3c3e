// crc32_table - the standard reflected CRC-32 table, built at compile time.
//
// Offers crc32_table (polynomial 0xEDB88320, entry i = remainder of byte
// i).  Constant data; nothing fails.
#include "binkp/wire/crc32_table.h"

namespace {

// make_crc32_table - the 256 remainders of the reflected polynomial.
constexpr std::array<uint32_t, 256> make_crc32_table()
{
    std::array<uint32_t, 256> table{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i;
        for (int k = 0; k < 8; ++k)
            c = (c & 1) ? 0xedb88320u ^ (c >> 1) : c >> 1;
        table[i] = c;
    }
    return table;
}

} // namespace

constinit const std::array<uint32_t, 256> crc32_table = make_crc32_table();
