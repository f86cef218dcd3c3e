// wire_buffer - the one way bytes that arrived from the remote are read.
//
// Offers `wire_reader`, a cursor over a bounded byte span whose get
// functions check the length before they read and report a short buffer
// with false instead of reading past the end, and `put_u16_be`, the
// writer of the binkp block header.  Nothing here allocates or logs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

class wire_reader {
public:
    explicit wire_reader(std::span<const uint8_t> data) : data_(data) {}

    // remaining - bytes not yet read.
    std::size_t remaining() const { return data_.size() - pos_; }

    // get_u8 - one byte; false when none is left.
    bool get_u8(uint8_t &out)
    {
        if (remaining() < 1)
            return false;
        out = data_[pos_++];
        return true;
    }

    // get_u16_be - two bytes, most significant first; false when fewer are left.
    bool get_u16_be(uint16_t &out)
    {
        if (remaining() < 2)
            return false;
        out = static_cast<uint16_t>((data_[pos_] << 8) | data_[pos_ + 1]);
        pos_ += 2;
        return true;
    }

    // get_bytes - the next n bytes as a span; false when fewer are left.
    bool get_bytes(std::size_t n, std::span<const uint8_t> &out)
    {
        if (remaining() < n)
            return false;
        out = data_.subspan(pos_, n);
        pos_ += n;
        return true;
    }

    // get_rest_text - every byte left, as text (may hold zero bytes).
    std::string_view get_rest_text()
    {
        std::string_view text(reinterpret_cast<const char *>(data_.data()) + pos_, remaining());
        pos_ = data_.size();
        return text;
    }

private:
    std::span<const uint8_t> data_;
    std::size_t pos_ = 0;
};

// put_u16_be - store the low 16 bits of value, most significant byte first,
// into the first two bytes of out; false when out is shorter.
inline bool put_u16_be(std::span<uint8_t> out, unsigned value)
{
    if (out.size() < 2)
        return false;
    out[0] = static_cast<uint8_t>((value >> 8) & 0xff);
    out[1] = static_cast<uint8_t>(value & 0xff);
    return true;
}
