// transfer_stream - the open data file of a file in transit.
//
// Writes keep the file order of what was handed over: the own buffer's
// bytes are one more piece in the list of pending pieces, so staged and
// direct bytes may follow each other freely.  Reads ahead happen only for
// the small reads of the compressor; a plain transfer never fills the own
// buffer, and its readv lands in the output directly.
#include "binkp/transfer/transfer_stream.h"

#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace {

// The most pieces one writev or readv takes.
constexpr std::size_t iov_max = IOV_MAX;

} // namespace

transfer_stream::~transfer_stream()
{
    // The result is lost here, so a caller that must know whether the last bytes reached the file
    // calls close itself first.
    close();
}

// Pieces in out_ may point into buf_, so both change hands together and the staged bytes must keep
// their address. The source is left with descriptor -1, so its destructor closes nothing.
transfer_stream::transfer_stream(transfer_stream &&other) noexcept
    : fd_(std::exchange(other.fd_, -1)), position_(std::exchange(other.position_, 0)),
      buf_(std::move(other.buf_)), buf_pos_(std::exchange(other.buf_pos_, 0)),
      buf_end_(std::exchange(other.buf_end_, 0)), out_(std::move(other.out_)),
      pending_(std::exchange(other.pending_, 0))
{
    other.out_.clear();
}

transfer_stream &transfer_stream::operator=(transfer_stream &&other) noexcept
{
    // Without this test a self-move would close the very descriptor it is meant to keep.
    if (this != &other) {
        close();
        fd_ = std::exchange(other.fd_, -1);
        position_ = std::exchange(other.position_, 0);
        buf_ = std::move(other.buf_);
        buf_pos_ = std::exchange(other.buf_pos_, 0);
        buf_end_ = std::exchange(other.buf_end_, 0);
        out_ = std::move(other.out_);
        // A vector that was moved from by assignment has an unspecified content; clearing it
        // matches the pending count of 0.
        other.out_.clear();
        pending_ = std::exchange(other.pending_, 0);
    }
    return *this;
}

bool transfer_stream::open_path(const std::string &path, int flags, mode_t mode)
{
    // The previous file is flushed and closed even if the open below then fails.
    close();
    int fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
    if (fd < 0)
        return false;
    adopt(fd);
    return true;
}

void transfer_stream::adopt(int fd)
{
    close();
    fd_ = fd;
    off_t at = ::lseek(fd, 0, SEEK_CUR);
    // A descriptor that cannot seek, such as a pipe, makes lseek return -1 and starts at position
    // 0.
    position_ = at > 0 ? static_cast<uint64_t>(at) : 0;
}

bool transfer_stream::own_buffer()
{
    // Allocated on first need, so a stream used only through read_into and write_direct never
    // takes this memory.
    if (buf_.empty())
        buf_.allocate(transfer_stream_buffer_size);
    return true;
}

bool transfer_stream::seek(uint64_t offset)
{
    // Pending bytes belong at the old offset, so they must be written before the descriptor moves.
    if (!flush())
        return false;
    buf_pos_ = buf_end_ = 0;
    // After a read ahead the descriptor stands further on than position_; the absolute offset
    // brings the two together again.
    if (::lseek(fd_, static_cast<off_t>(offset), SEEK_SET) < 0)
        return false;
    position_ = offset;
    return true;
}

bool transfer_stream::seek_end()
{
    if (!flush())
        return false;
    buf_pos_ = buf_end_ = 0;
    off_t at = ::lseek(fd_, 0, SEEK_END);
    if (at < 0)
        return false;
    position_ = static_cast<uint64_t>(at);
    return true;
}

std::size_t transfer_stream::read(uint8_t *to, std::size_t n)
{
    std::size_t done = 0;
    while (done < n) {
        if (buf_pos_ == buf_end_) {
            // Reached only with the read-ahead used up. With 50 KiB buffered, a read of 200 KiB
            // copies those 50, then fetches the other 150 directly; with 100 KiB buffered, the
            // other 100 are below the 128 KiB limit and go through a refill.
            if (n - done >= transfer_stream_buffer_size) {
                // A large read needs no staging.
                iovec area{to + done, n - done};
                std::size_t got = read_into(std::span<const iovec>(&area, 1));
                // read_into has already advanced position_ for these bytes.
                return done + got;
            }
            if (!own_buffer())
                return done;
            buf_pos_ = buf_end_ = 0;
            ssize_t got;
            do
                got = ::read(fd_, buf_.data(), transfer_stream_buffer_size);
            while (got < 0 && errno == EINTR);
            if (got <= 0)
                return done;
            buf_end_ = static_cast<std::size_t>(got);
        }
        std::size_t k = std::min(n - done, buf_end_ - buf_pos_);
        std::memcpy(to + done, buf_.data() + buf_pos_, k);
        buf_pos_ += k;
        done += k;
        position_ += k;
    }
    return done;
}

std::size_t transfer_stream::read_into(std::span<const iovec> areas)
{
    std::size_t done = 0;
    std::size_t first = 0;  // first area not yet filled
    std::size_t into = 0;   // bytes of that area already filled
    // Bytes read ahead come first (a stream that served small reads before).
    while (first < areas.size() && buf_pos_ < buf_end_) {
        std::size_t room = areas[first].iov_len - into;
        std::size_t k = std::min(room, buf_end_ - buf_pos_);
        std::memcpy(static_cast<uint8_t *>(areas[first].iov_base) + into, buf_.data() + buf_pos_, k);
        buf_pos_ += k;
        position_ += k;
        done += k;
        into += k;
        if (into == areas[first].iov_len) {
            ++first;
            into = 0;
        }
    }
    std::vector<iovec> rest;
    while (first < areas.size()) {
        // The caller's areas are const, so each round builds its own list, with the first entry
        // shortened by what is already filled. Areas beyond iov_max wait for a later round.
        rest.clear();
        for (std::size_t i = first; i < areas.size() && rest.size() < iov_max; ++i) {
            iovec v = areas[i];
            if (i == first) {
                v.iov_base = static_cast<uint8_t *>(v.iov_base) + into;
                v.iov_len -= into;
            }
            if (v.iov_len > 0)
                rest.push_back(v);
        }
        // Only areas of length zero are left; a readv on none would look like the end of the file.
        if (rest.empty())
            break;
        ssize_t got = ::readv(fd_, rest.data(), static_cast<int>(rest.size()));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        std::size_t left = static_cast<std::size_t>(got);
        done += left;
        position_ += left;
        // A short readv may end inside an area. With areas of 100 and 50 bytes and 120 read, first
        // becomes 1 and into 20, so the next round asks for the last 30 bytes.
        while (left > 0 && first < areas.size()) {
            std::size_t room = areas[first].iov_len - into;
            std::size_t k = std::min(room, left);
            into += k;
            left -= k;
            if (into == areas[first].iov_len) {
                ++first;
                into = 0;
            }
        }
    }
    return done;
}

bool transfer_stream::write(const uint8_t *data, std::size_t n)
{
    while (n > 0) {
        if (!own_buffer())
            return false;
        // A buffer that is exactly full stays pending until more bytes come. With 72 bytes free, a
        // write of 200 stages 72, flushes, then stages 128 at the start of the buffer.
        if (buf_end_ == transfer_stream_buffer_size && !flush())
            return false;
        std::size_t k = std::min(n, transfer_stream_buffer_size - buf_end_);
        uint8_t *at = buf_.data() + buf_end_;
        std::memcpy(at, data, k);
        // Bytes behind the last staged piece extend it.
        if (!out_.empty() && static_cast<uint8_t *>(out_.back().iov_base) + out_.back().iov_len == at)
            out_.back().iov_len += k;
        else
            out_.push_back(iovec{at, k});
        buf_end_ += k;
        pending_ += k;
        position_ += k;
        data += k;
        n -= k;
    }
    return true;
}

bool transfer_stream::write_direct(const uint8_t *data, std::size_t n)
{
    if (n == 0)
        return true;
    // iovec has no const form; writev only reads through this pointer.
    out_.push_back(iovec{const_cast<uint8_t *>(data), n});
    pending_ += n;
    position_ += n;
    // Flushing at this count lets the gathered pieces go out in a single writev.
    if (out_.size() >= iov_max)
        return flush();
    return true;
}

bool transfer_stream::write_out()
{
    std::size_t first = 0;
    while (first < out_.size()) {
        std::size_t count = std::min(out_.size() - first, iov_max);
        ssize_t put = ::writev(fd_, out_.data() + first, static_cast<int>(count));
        if (put < 0 && errno == EINTR)
            continue;
        if (put < 0)
            return false;
        // No piece is empty, since write_direct drops empty input, so 0 means no progress and
        // trying again could loop forever. The call sets no errno for it, hence EIO.
        if (put == 0) {
            errno = EIO;
            return false;
        }
        std::size_t left = static_cast<std::size_t>(put);
        // Lowered with each partial write, so after a failure pending_ is exactly the number of
        // bytes that did not get out.
        pending_ -= left;
        while (left > 0) {
            iovec &v = out_[first];
            std::size_t k = std::min(left, v.iov_len);
            v.iov_base = static_cast<uint8_t *>(v.iov_base) + k;
            v.iov_len -= k;
            left -= k;
            if (v.iov_len == 0)
                ++first;
        }
    }
    return true;
}

bool transfer_stream::flush()
{
    if (out_.empty())
        return true;
    bool ok = write_out();
    if (!ok) {
        // What did not reach the file is dropped: the position says what
        // the file holds, so a resume asks for the rest again.
        position_ -= pending_;
    }
    out_.clear();
    pending_ = 0;
    // The staging area may be reused from its start only now that no piece points into it.
    buf_end_ = 0;
    return ok;
}

int transfer_stream::close()
{
    if (fd_ < 0)
        return 0;
    bool ok = flush();
    // Saved because ::close may overwrite the errno of the failed flush, which is the one
    // reported.
    int err = errno;
    int rc = ::close(fd_);
    if (!ok) {
        errno = err;
        rc = -1;
    }
    // Given up even when ::close failed: the number may already belong to another file, so it must
    // not be closed twice.
    fd_ = -1;
    position_ = 0;
    buf_pos_ = buf_end_ = 0;
    return rc == 0 ? 0 : -1;
}

void transfer_stream::release()
{
    // Dropping the pieces ends the hold on the callers' bytes, which are not read again.
    out_.clear();
    pending_ = 0;
    buf_pos_ = buf_end_ = 0;
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
    position_ = 0;
}
