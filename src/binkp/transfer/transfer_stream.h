// transfer_stream - the open data file of a file in transit.
//
// Offers `transfer_stream`, which owns the descriptor, its position and its
// buffer.  File data moves with one copy: a block being sent is read
// straight into its place in the output (`read_into`, one readv for several
// blocks), and a block received is written straight from the bytes read off
// the connection (`write_direct`, several per writev).  Data that has to be
// staged anyway goes through the stream's own page-aligned buffer: the
// compressor's small reads (`read`) and the decompressor's output (`write`).
// The position is the one the transfer sees: bytes consumed when reading,
// bytes handed over when writing (`pending` of them not yet in the file).
//
// Bytes handed to write_direct stay the caller's: they must not change
// until the next flush, which every seek and close does first.  A stream
// moves and is never copied: an open descriptor never has two owners.
#pragma once

#include <sys/types.h>
#include <sys/uio.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "binkp/wire/page_buffer.h"

// Size of a stream's own buffer; the largest piece written at once from it.
constexpr std::size_t transfer_stream_buffer_size = 128 * 1024;

class transfer_stream {
public:
    transfer_stream() = default;
    ~transfer_stream();
    transfer_stream(const transfer_stream &) = delete;
    transfer_stream &operator=(const transfer_stream &) = delete;
    transfer_stream(transfer_stream &&other) noexcept;
    transfer_stream &operator=(transfer_stream &&other) noexcept;

    // open_path - open path with open(2) flags (close-on-exec added); false
    // with errno set.  The position is the descriptor's.
    bool open_path(const std::string &path, int flags, mode_t mode = 0666);
    // adopt - take over an open descriptor; the position is its offset.
    void adopt(int fd);

    bool is_open() const { return fd_ >= 0; }
    int fd() const { return fd_; }
    // position - the transfer's position in the file.
    uint64_t position() const { return position_; }

    // seek - flush, forget what was read ahead, move to offset; false with errno.
    bool seek(uint64_t offset);
    // seek_end - flush and move to the end; false with errno.
    bool seek_end();

    // read - exactly n bytes to `to`, from the own buffer refilled with
    // large reads; the bytes read (fewer at the end of the file or on an
    // error, errno then set).
    std::size_t read(uint8_t *to, std::size_t n);
    // read_into - fill the areas in order with one readv where nothing was
    // read ahead; the bytes read (fewer at the end or on an error).
    std::size_t read_into(std::span<const iovec> areas);

    // write - copy n bytes into the own buffer (written when it fills);
    // false after a failed write (errno set).
    bool write(const uint8_t *data, std::size_t n);
    // write_direct - hand n bytes over without a copy: they reach the file
    // at the next flush (or when enough gathered); false after a failed write.
    bool write_direct(const uint8_t *data, std::size_t n);
    // pending - bytes handed over and not yet in the file.
    std::size_t pending() const { return pending_; }
    // flush - everything pending into the file; false after a failed write.
    bool flush();

    // close - flush and close; 0, or -1 when the flush or close failed
    // (errno set).  The stream is closed afterwards in any case.
    int close();
    // release - close without flushing (a stream abandoned after a failure).
    void release();

private:
    bool own_buffer();
    bool write_out();

    int fd_ = -1;
    uint64_t position_ = 0;
    page_bytes buf_;              // own buffer: read ahead, or staged output
    std::size_t buf_pos_ = 0;     // reading: next unread byte; writing: unused
    std::size_t buf_end_ = 0;     // reading: end of the bytes read ahead; writing: fill
    std::vector<iovec> out_;      // writing: the pieces pending, in file order
    std::size_t pending_ = 0;
};
