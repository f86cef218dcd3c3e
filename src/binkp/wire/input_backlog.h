// input_backlog - bytes read from the remote ahead of the block being
// assembled.
//
// Offers `input_backlog`: one read fills it with as much as the connection
// holds (up to first_read_size, and up to bulk_read_size once a read has
// filled that), and the receiver takes from it exactly
// the bytes of the current header or body, so blocks are still handled one
// at a time.  The bytes stay as they came off the wire: the receiver
// deciphers them when it takes them, so a cipher that a handler switches on
// applies from the very byte behind that handler's block, however much was
// read past it.  A data block wholly read is used where it lies (`view`,
// then `skip`): deciphered in place and written to the file from there.
// The buffer starts at a page boundary.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "binkp/wire/page_buffer.h"

// Bytes of the first reads of a session: its handshake fits many times over.
constexpr std::size_t first_read_size = 32 * 1024;

class input_backlog {
public:
    // available - bytes read and not yet taken.
    std::size_t available() const { return end_ - pos_; }

    // fill - one read of at most max bytes (max capped at the capacity)
    // from the handle into the empty backlog: the result of read or recv.
    ssize_t fill(int handle, bool pipe_mode, std::size_t max);

    // take - move up to n bytes to `to`; the number moved.
    std::size_t take(uint8_t *to, std::size_t n)
    {
        std::size_t k = n < available() ? n : available();
        std::memcpy(to, data_.data() + pos_, k);
        pos_ += k;
        return k;
    }

    // view - the next n bytes where they lie, when that many are held; null otherwise.
    uint8_t *view(std::size_t n) { return n <= available() ? data_.data() + pos_ : nullptr; }
    // skip - the n bytes of a view are taken.
    void skip(std::size_t n) { pos_ += n < available() ? n : available(); }

    // clear - forget what is held and give the memory back.
    void clear()
    {
        data_.clear();
        pos_ = end_ = 0;
    }

private:
    page_bytes data_;
    std::size_t pos_ = 0;
    std::size_t end_ = 0;
};
