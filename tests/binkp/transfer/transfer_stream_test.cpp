// The stream of a file in transit: its position follows reads, seeks and
// writes; staged and direct pieces reach the file in the order they were
// handed over, and only when flushed or closed; a copy never owns the
// descriptor.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "binkp/session_state.h"
#include "binkp/transfer/transfer_stream.h"
#include "support/file_text.h"
#include "support/temp_dir.h"

namespace {

// pattern - n bytes that differ from one offset to the next.
std::string pattern(std::size_t n)
{
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i)
        s[i] = static_cast<char>((i * 7 + i / 251) & 0xff);
    return s;
}

const uint8_t *bytes_of(const std::string &s)
{
    return reinterpret_cast<const uint8_t *>(s.data());
}

class TransferStream : public ::testing::Test {
protected:
    temp_dir tmp{"narvo-stream-"};
    std::filesystem::path file = tmp.path() / "f.bin";
};

TEST_F(TransferStream, ReadsOfBothKindsAndSeeksKeepTheFileOrder)
{
    const std::string data = pattern(3 * transfer_stream_buffer_size + 123);
    write_file(file, data);
    transfer_record f;
    ASSERT_TRUE(f.stream.open_path(file, O_RDONLY));
    // A small read stages a buffer's worth; a readv behind it takes the
    // staged bytes first and the rest from the file.
    std::string got(100, '\0');
    ASSERT_EQ(f.stream.read(reinterpret_cast<uint8_t *>(got.data()), 100), 100u);
    EXPECT_EQ(got, data.substr(0, 100));
    std::string a(5000, '\0'), b(transfer_stream_buffer_size, '\0');
    iovec areas[] = {{a.data(), a.size()}, {b.data(), b.size()}};
    ASSERT_EQ(f.stream.read_into(areas), a.size() + b.size());
    EXPECT_EQ(a, data.substr(100, a.size()));
    EXPECT_EQ(b, data.substr(100 + a.size(), b.size()));
    EXPECT_EQ(f.stream_offset(), 100 + a.size() + b.size());
    struct step {
        uint64_t seek;
        std::size_t length;
    } steps[] = {{5, 10}, {transfer_stream_buffer_size - 3, 6}, {data.size() - 20, 20}};
    for (const step &st : steps) {
        ASSERT_TRUE(f.stream.seek(st.seek));
        std::string piece(st.length, '\0');
        iovec one{piece.data(), piece.size()};
        ASSERT_EQ(f.stream.read_into(std::span<const iovec>(&one, 1)), st.length);
        EXPECT_EQ(piece, data.substr(st.seek, st.length));
        EXPECT_EQ(f.stream_offset(), st.seek + st.length);
    }
    // At the end a read comes short and says how much it got.
    ASSERT_TRUE(f.stream.seek(data.size() - 4));
    EXPECT_EQ(f.stream.read(reinterpret_cast<uint8_t *>(got.data()), 10), 4u);
    EXPECT_EQ(f.close_stream(), 0);
    EXPECT_FALSE(f.is_open());
    EXPECT_EQ(f.stream_offset(), 0u);
}

TEST_F(TransferStream, WrittenPiecesReachTheFileInOrderWhenFlushed)
{
    const std::string data = pattern(3 * transfer_stream_buffer_size);
    transfer_record f;
    ASSERT_TRUE(f.stream.open_path(file, O_WRONLY | O_CREAT | O_TRUNC));
    // Direct and staged pieces alternate; staged ones overflow the own
    // buffer once, which writes everything before them.
    std::size_t at = 0;
    std::size_t sizes[] = {4096, 100, 32767, 7, transfer_stream_buffer_size, 1};
    bool direct = true;
    for (std::size_t n : sizes) {
        if (direct)
            ASSERT_TRUE(f.stream.write_direct(bytes_of(data) + at, n));
        else
            ASSERT_TRUE(f.stream.write(bytes_of(data) + at, n));
        at += n;
        direct = !direct;
    }
    EXPECT_EQ(f.stream_offset(), at);
    EXPECT_EQ(std::filesystem::file_size(file) + f.stream.pending(), at);
    ASSERT_TRUE(f.stream.flush());
    EXPECT_EQ(f.stream.pending(), 0u);
    EXPECT_EQ(read_file(file), data.substr(0, at));
    // Nothing is written per piece: what is pending waits for the close.
    ASSERT_TRUE(f.stream.write_direct(bytes_of(data) + at, 10));
    EXPECT_EQ(std::filesystem::file_size(file), at);
    EXPECT_EQ(f.close_stream(), 0);
    EXPECT_EQ(read_file(file), data.substr(0, at + 10));
}

TEST_F(TransferStream, CopyOfARecordHasNoStreamAndClearClosesIt)
{
    transfer_record f;
    ASSERT_TRUE(f.stream.open_path(file, O_WRONLY | O_CREAT | O_TRUNC));
    ASSERT_TRUE(f.stream.write(reinterpret_cast<const uint8_t *>("kept"), 4));
    int fd = f.stream.fd();
    {
        transfer_record copy = f.closed_copy();
        EXPECT_FALSE(copy.is_open());
        copy.clear();
    }
    EXPECT_TRUE(f.is_open());
    f.clear();  // flushes and closes
    EXPECT_FALSE(f.is_open());
    EXPECT_EQ(::fcntl(fd, F_GETFD), -1);
    EXPECT_EQ(read_file(file), "kept");
}

TEST_F(TransferStream, FailedWriteLeavesThePositionAtWhatTheFileHolds)
{
    transfer_record f;
    write_file(file, "");
    // A read-only descriptor makes every write fail.
    ASSERT_TRUE(f.stream.open_path(file, O_RDONLY));
    ASSERT_TRUE(f.stream.write_direct(reinterpret_cast<const uint8_t *>("abc"), 3));
    EXPECT_FALSE(f.stream.flush());
    EXPECT_EQ(f.stream_offset(), 0u);
    EXPECT_EQ(f.stream.pending(), 0u);
    EXPECT_EQ(f.close_stream(), 0);
}

} // namespace
