// frames - what a binkp block is to the session's buffers: the sizes that
// bound blocks and the buffers they pass through, and the command frame
// waiting in the queue.
//
// Offers the header bits, the size limits, `queued_frame`, and
// `frame_buffer`, which gives a frame buffer its size when it is first used.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "binkp/wire/page_buffer.h"

// Bit 15 of a block header: a command block; bits 0-14: the body's length.
constexpr uint16_t frame_command_bit = 0x8000;
constexpr uint16_t frame_length_mask = 0x7fff;

constexpr std::size_t frame_body_max = 32767;      // largest block body (15-bit length)
constexpr std::size_t frame_header_len = 2;
constexpr std::size_t frame_buffer_size = 32770;   // header, largest body, terminating zero
constexpr std::size_t frame_pack_limit = 32767;    // bytes of frames packed into one write
constexpr std::size_t bulk_buffer_size = 256 * 1024; // data blocks gathered into one write
// Bytes one read of the connection may take: larger than a send, so that a
// receiver behind its sender catches up in fewer passes of read and writev.
constexpr std::size_t bulk_read_size = 1024 * 1024;

// queued_frame - one command frame waiting to be packed into the output.
struct queued_frame {
    int command = 0;             // command number, 0 to 10
    int length = 0;              // bytes of the whole frame including its header
    std::vector<uint8_t> frame;  // the frame, enciphered when queued under CRYPT; empty once packed
};

// frame_buffer - one of the session's frame buffers, given its frame_buffer_size
// bytes at first use: a session refused before it moves a block never pays for them.
inline page_bytes &frame_buffer(page_bytes &buffer)
{
    if (buffer.size() < frame_buffer_size)
        buffer.allocate(frame_buffer_size);
    return buffer;
}
