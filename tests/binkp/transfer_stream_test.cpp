// The stream of a file in transit: its position is tracked instead of
// asked for each block, its large buffer keeps every byte in order, and
// received bytes reach the file when it is closed.
#include <gtest/gtest.h>

#include <stdio_ext.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "binkp/session_state.h"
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

class TransferStream : public ::testing::Test {
protected:
    temp_dir tmp{"narvo-stream-"};
    std::filesystem::path file = tmp.path() / "f.bin";
};

TEST_F(TransferStream, SendPositionFollowsReadsSeeksAndTheLargeBuffer)
{
    const std::string data = pattern(3 * transfer_stream_buffer_size + 123);
    write_file(file, data);
    transfer_record f;
    f.stream = std::fopen(file.c_str(), "rbe");
    ASSERT_NE(f.stream, nullptr);
    std::string got(100, '\0');
    // Read before the buffer is given: the position must survive the swap.
    ASSERT_EQ(std::fread(got.data(), 1, 100, f.stream), 100u);
    f.moved_by(100);
    EXPECT_EQ(f.stream_offset(), 100u);
    f.give_large_buffer();
    ASSERT_TRUE(f.has_large_buffer());
    struct step {
        long seek;          // -1: no seek before the read
        std::size_t length; // bytes to read
    };
    const step steps[] = {{-1, 4096}, {-1, 32767}, {5, 10}, {-1, transfer_stream_buffer_size + 9},
                          {static_cast<long>(data.size()) - 50, 50}};
    uint64_t expected = 100;
    for (const step &st : steps) {
        if (st.seek >= 0) {
            f.forget_position();
            ASSERT_EQ(::fseeko(f.stream, st.seek, SEEK_SET), 0);
            expected = static_cast<uint64_t>(st.seek);
        }
        got.assign(st.length, '\0');
        ASSERT_EQ(std::fread(got.data(), 1, st.length, f.stream), st.length);
        f.moved_by(st.length);
        EXPECT_EQ(got, data.substr(expected, st.length)) << "at " << expected;
        expected += st.length;
        EXPECT_EQ(f.stream_offset(), expected);
        EXPECT_EQ(static_cast<uint64_t>(::ftello(f.stream)), expected);
    }
    EXPECT_EQ(f.close_stream(), 0);
    EXPECT_FALSE(f.has_large_buffer());
    EXPECT_EQ(f.stream_offset(), 0u);
}

TEST_F(TransferStream, ReceivedBytesReachTheFileWhenItIsClosed)
{
    const std::string data = pattern(transfer_stream_buffer_size / 2);
    transfer_record f;
    f.stream = std::fopen(file.c_str(), "wbe");
    ASSERT_NE(f.stream, nullptr);
    f.give_large_buffer();
    EXPECT_EQ(f.stream_offset(), 0u);
    for (std::size_t at = 0; at < data.size(); at += 4096) {
        std::size_t n = std::min<std::size_t>(4096, data.size() - at);
        ASSERT_EQ(std::fwrite(data.data() + at, 1, n, f.stream), n);
        f.moved_by(n);
    }
    EXPECT_EQ(f.stream_offset(), data.size());
    // Held in the buffer: no write per block.
    EXPECT_EQ(std::filesystem::file_size(file), 0u);
    EXPECT_EQ(::__fpending(f.stream), data.size());
    EXPECT_EQ(f.close_stream(), 0);
    EXPECT_EQ(read_file(file), data);
}

TEST_F(TransferStream, StreamLeftOpenKeepsItsBuffer)
{
    // A stream that a record lets go of without closing it is flushed by
    // stdio when the process ends: the buffer it writes from must still
    // exist then, whatever became of the record and its copies.
    transfer_record f;
    f.stream = std::fopen(file.c_str(), "wbe");
    ASSERT_NE(f.stream, nullptr);
    f.give_large_buffer();
    ASSERT_EQ(std::fwrite("kept", 1, 4, f.stream), 4u);
    std::FILE *left = f.stream;
    {
        transfer_record copy = f;
        copy.clear();
    }
    f.clear();
    EXPECT_EQ(f.stream, nullptr);
    EXPECT_EQ(std::fclose(left), 0); // under AddressSanitizer, a freed buffer would show here
    EXPECT_EQ(read_file(file), "kept");
}

} // namespace
