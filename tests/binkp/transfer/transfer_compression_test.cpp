// Tests of the GZ/BZ2 stream layer with the real zlib and libbz2, the
// decompression bound, unknown methods and the sender's method choice.
#include <gtest/gtest.h>

#include <bzlib.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "binkp/session_state.h"
#include "binkp/transfer/send_compression.h"
#include "binkp/transfer/transfer_compression.h"
#include "config/config_record.h"

namespace {

// mixed_data - compressible text with some noise, so both libraries work.
std::vector<uint8_t> mixed_data(std::size_t n)
{
    // The seed is fixed, so two calls with the same n give the same bytes and results of separate
    // compressions can be compared.
    std::vector<uint8_t> v(n);
    uint32_t x = 7;
    for (std::size_t i = 0; i < n; ++i) {
        x = x * 1664525u + 1013904223u;
        // In every 97 bytes the first 80 come from the 20-character phrase and the other 17 are
        // noise. The noise is the top byte of x, because the low bits of such a generator repeat
        // after short cycles.
        v[i] = (i % 97 < 80) ? static_cast<uint8_t>("the quick brown fox "[i % 20]) : static_cast<uint8_t>(x >> 24);
    }
    return v;
}

// compress_all - drive a compressor the way the frame layer fills blocks:
// a 1024-byte input buffer, finish once the whole input was read, output
// cut into blocks of block_size.
std::vector<uint8_t> compress_all(int method, int level, const std::vector<uint8_t> &data, std::size_t block_size)
{
    compress_handle ctx;
    // EXPECT rather than ASSERT: a fatal assertion needs a function returning void.
    EXPECT_EQ(compress_init(method, level, ctx), 0);
    std::vector<uint8_t> out;
    uint8_t inbuf[z_in_buf_size];
    std::size_t fill = 0, read_pos = 0;
    std::vector<uint8_t> block(block_size);
    // The guard turns a compressor that never ends into a failed comparison instead of a hang.
    // With blocks of one byte a stream needs at least one call per output byte, so the limit must
    // stay well above the stream sizes used here.
    for (int guard = 0; guard < 1000000; ++guard) {
        // Only the free tail of inbuf is filled. take is 0 when the buffer is still full or the
        // input has run out, and the loop then just goes on collecting output.
        std::size_t take = std::min(sizeof inbuf - fill, data.size() - read_pos);
        std::copy_n(data.begin() + read_pos, take, inbuf + fill);
        fill += take;
        read_pos += take;
        // Both lengths work in two directions: room and bytes offered go in, bytes produced and
        // bytes consumed come out.
        std::size_t out_len = block.size(), in_len = fill;
        // The finish flag is set as soon as the last input byte is in inbuf, even if earlier bytes
        // still wait there. For empty data it is set on the first call, which is what lets an
        // empty stream end.
        int rc = compress_block(method, block.data(), out_len, inbuf, in_len, read_pos == data.size(), ctx.get());
        EXPECT_GE(rc, 0);
        if (rc < 0)
            break;
        // Input not consumed moves to the front and is offered again. With fill 1024 and in_len
        // 1000, 24 bytes move and the next round can add 1000. The target starts before the
        // source, so std::copy may overlap here.
        std::copy(inbuf + in_len, inbuf + fill, inbuf);
        fill -= in_len;
        out.insert(out.end(), block.begin(), block.begin() + out_len);
        if (rc == z_step_end)
            break;
    }
    compress_deinit(method, ctx);
    EXPECT_FALSE(ctx);
    return out;
}

// decompress_all - feed the stream in pieces of piece bytes; the last step result.
int decompress_all(int method, const std::vector<uint8_t> &stream, std::size_t piece, uint64_t bound,
                   std::vector<uint8_t> &plain)
{
    decompress_handle ctx;
    int rc = decompress_init(method, ctx, bound);
    if (rc != 0)
        return rc;
    uint8_t outbuf[777];
    std::size_t pos = 0;
    rc = z_step_more;
    while (rc == z_step_more) {
        // At the end of the stream in_len becomes 0, but the calls go on, since the decoder may
        // still hold output that did not fit in outbuf.
        std::size_t in_len = std::min(piece, stream.size() - pos);
        std::size_t out_len = sizeof outbuf;
        rc = decompress_block(method, outbuf, out_len, stream.data() + pos, in_len, ctx.get());
        // Both lengths are used before rc is looked at, so they must be valid after a failing step
        // too. Output delivered together with an error or overflow therefore counts in plain.
        pos += in_len;
        plain.insert(plain.end(), outbuf, outbuf + out_len);
        // A truncated stream leaves here with z_step_more, which callers can tell from z_step_end.
        if (rc == z_step_more && in_len == 0 && out_len == 0 && pos == stream.size())
            break;  // input exhausted before the stream ended
    }
    decompress_deinit(method, ctx);
    return rc;
}

} // namespace

TEST(TransferCompression, RoundTripsThroughBothLibraries)
{
    std::vector<uint8_t> data = mixed_data(300000);
    for (int method : {z_method_gz, z_method_bz2}) {
        // A block of 1 forces the compressor to keep pending output across calls; the larger sizes
        // take many bytes per call.
        for (std::size_t block : {std::size_t(1), std::size_t(4096), std::size_t(32767)}) {
            std::vector<uint8_t> stream = compress_all(method, 0, data, block);
            ASSERT_FALSE(stream.empty());
            EXPECT_LT(stream.size(), data.size());

            // An independent decoder of the same library reads the stream.
            std::vector<uint8_t> check(data.size() + 10);
            // The ten spare bytes let a slightly too long result decode, so that it fails the
            // comparison with data.
            if (method == z_method_gz) {
                uLongf len = check.size();
                // uncompress expects the zlib wrapper, so this also fixes the format of the GZ
                // method: a gzip header would be refused.
                ASSERT_EQ(uncompress(check.data(), &len, stream.data(), stream.size()), Z_OK);
                check.resize(len);
            } else {
                unsigned len = check.size();
                ASSERT_EQ(BZ2_bzBuffToBuffDecompress(reinterpret_cast<char *>(check.data()), &len,
                                                     reinterpret_cast<char *>(stream.data()), stream.size(), 0, 0),
                          BZ_OK);
                check.resize(len);
            }
            EXPECT_EQ(check, data) << "method " << method << " block " << block;

            for (std::size_t piece : {std::size_t(1), std::size_t(1000), stream.size()}) {
                std::vector<uint8_t> plain;
                EXPECT_EQ(decompress_all(method, stream, piece, data.size(), plain), z_step_end);
                EXPECT_EQ(plain, data) << "method " << method << " piece " << piece;
            }
        }
    }
}

TEST(TransferCompression, EmptyFileGivesAShortCompleteStream)
{
    for (int method : {z_method_gz, z_method_bz2}) {
        std::vector<uint8_t> stream = compress_all(method, 0, {}, 4096);
        EXPECT_FALSE(stream.empty());
        std::vector<uint8_t> plain;
        // A bound of 0 must still allow a stream that yields no bytes to reach its end.
        EXPECT_EQ(decompress_all(method, stream, 4096, 0, plain), z_step_end);
        EXPECT_TRUE(plain.empty());
    }
}

TEST(TransferCompression, DecompressionStopsAtTheAnnouncedSize)
{
    // Ten megabytes of zeros compress to a few kilobytes: a bomb for a
    // receiver that trusts the stream instead of the M_FILE size.
    std::vector<uint8_t> zeros(10 * 1024 * 1024, 0);
    for (int method : {z_method_gz, z_method_bz2}) {
        std::vector<uint8_t> stream = compress_all(method, 9, zeros, 32767);
        ASSERT_LT(stream.size(), 100000u);
        std::vector<uint8_t> plain;
        EXPECT_EQ(decompress_all(method, stream, stream.size(), 5000, plain), decompress_overflow);
        // One byte past the bound is tolerated, as it is what shows the overflow. If six steps
        // fill the 777-byte buffer, 4662 bytes are out, and the seventh may add at most 339.
        EXPECT_LE(plain.size(), 5001u) << "method " << method;

        // The exact size is allowed; one byte less is not.
        std::vector<uint8_t> small(4321, 'x');
        std::vector<uint8_t> s2 = compress_all(method, 0, small, 4096);
        plain.clear();
        EXPECT_EQ(decompress_all(method, s2, 100, small.size(), plain), z_step_end);
        EXPECT_EQ(plain, small);
        plain.clear();
        EXPECT_EQ(decompress_all(method, s2, 100, small.size() - 1, plain), decompress_overflow);
    }
}

TEST(TransferCompression, CorruptStreamIsAnError)
{
    std::vector<uint8_t> data = mixed_data(50000);
    for (int method : {z_method_gz, z_method_bz2}) {
        std::vector<uint8_t> stream = compress_all(method, 0, data, 4096);
        // The damage starts at index 0, so the stream header is hit as well as the data.
        for (std::size_t i = 0; i < stream.size(); i += 3)
            stream[i] ^= 0x5a;
        std::vector<uint8_t> plain;
        EXPECT_LT(decompress_all(method, stream, 512, data.size(), plain), 0) << "method " << method;
    }
    // Plain garbage from the first byte.
    std::vector<uint8_t> garbage(100, 0xff), plain;
    EXPECT_LT(decompress_all(z_method_gz, garbage, 100, 1000, plain), 0);
    EXPECT_LT(decompress_all(z_method_bz2, garbage, 100, 1000, plain), 0);
}

TEST(TransferCompression, UnknownMethodIsAnErrorInEveryStep)
{
    compress_handle c;
    decompress_handle d;
    EXPECT_EQ(compress_init(3, 0, c), z_error_unknown_method);
    EXPECT_FALSE(c);
    EXPECT_EQ(decompress_init(0, d, 100), z_error_unknown_method);
    EXPECT_FALSE(d);

    uint8_t buf[16] = {};
    std::size_t out_len = sizeof buf, in_len = 4;
    // Consumed and produced must both come back as 0, or a caller would advance over input that
    // nobody processed.
    EXPECT_EQ(compress_block(7, buf, out_len, buf, in_len, false, nullptr), z_error_unknown_method);
    EXPECT_EQ(out_len, 0u);
    EXPECT_EQ(in_len, 0u);
    // Decompression with an unknown method must not report "more to come",
    // or a receiver's step loop would spin.
    out_len = sizeof buf;
    in_len = 4;
    EXPECT_LT(decompress_block(7, buf, out_len, buf, in_len, nullptr), 0);

    // A context used under another method's number is refused too.
    ASSERT_EQ(decompress_init(z_method_gz, d, 100), 0);
    out_len = sizeof buf;
    in_len = 4;
    // Both methods share one handle type, so the compiler cannot catch this mix-up; it has to be
    // found at run time.
    EXPECT_LT(decompress_block(z_method_bz2, buf, out_len, buf, in_len, d.get()), 0);
    // The refused call must leave the context usable under its own method, so the normal release
    // still succeeds.
    EXPECT_EQ(decompress_deinit(z_method_gz, d), Z_OK);
    EXPECT_FALSE(d);
    EXPECT_EQ(decompress_purge(z_method_gz, d), 0);  // no context
}

TEST(TransferCompression, LevelZeroIsTheLibraryDefaultAndBzipUsesSmallBlocks)
{
    std::vector<uint8_t> data = mixed_data(200000);
    // Level 0 has to be translated: zlib itself takes 0 as "store without compression", while its
    // default is -1.
    std::vector<uint8_t> ours = compress_all(z_method_gz, 0, data, 32767);
    std::vector<uint8_t> ref(compressBound(data.size()));
    uLongf len = ref.size();
    ASSERT_EQ(compress2(ref.data(), &len, data.data(), data.size(), Z_DEFAULT_COMPRESSION), Z_OK);
    ref.resize(len);
    // Equality is byte for byte, although compress_all feeds small pieces. A flush between the
    // pieces would add bytes and break it.
    EXPECT_EQ(ours, ref);
    // A different level must give a different stream, which shows that nonzero levels reach zlib.
    EXPECT_NE(compress_all(z_method_gz, 1, data, 32767), ref);

    std::vector<uint8_t> bz = compress_all(z_method_bz2, 9, data, 32767);
    ASSERT_GE(bz.size(), 4u);
    // The fourth header byte is the block size in units of 100 kB; level 9 passed on would read
    // "BZh9".
    EXPECT_EQ(std::string(bz.begin(), bz.begin() + 4), "BZh1");  // zlevel never reaches bzip2
}

TEST(TransferCompression, PurgeEndsAStreamMidway)
{
    for (int method : {z_method_gz, z_method_bz2}) {
        compress_handle c;
        ASSERT_EQ(compress_init(method, 0, c), 0);
        std::vector<uint8_t> data = mixed_data(5000);
        uint8_t out[64];
        std::size_t out_len = sizeof out, in_len = data.size();
        EXPECT_GE(compress_block(method, out, out_len, data.data(), in_len, false, c.get()), 0);
        // The stream is unfinished at this point, so purge has to release the context without
        // waiting for z_step_end.
        compress_purge(method, c);
        EXPECT_FALSE(c);

        std::vector<uint8_t> stream = compress_all(method, 0, data, 4096);
        decompress_handle d;
        ASSERT_EQ(decompress_init(method, d, data.size()), 0);
        std::size_t dout = sizeof out, din = stream.size() / 2;
        // Half the input and 64 bytes of room cannot complete 5000 bytes, so the decoder is left
        // in the middle of its work.
        EXPECT_EQ(decompress_block(method, out, dout, stream.data(), din, d.get()), z_step_more);
        decompress_purge(method, d);
        EXPECT_FALSE(d);
    }
}

namespace {

// One row of the method choice: what the remote offers, the local rules and the file, with the
// expected return value in extra. That text also tells which method must be set, and an empty one
// means none.
struct select_case {
    const char *what;
    int z_remote;
    int extcmd;
    std::vector<std::pair<std::string, int>> rules;  // mask, compression_allow/deny
    int zminsize;
    std::string netname;
    uint64_t size;
    std::string extra;
};

} // namespace

TEST(TransferCompression, ChoiceOfMethodPerFile)
{
    const int A = compression_allow, D = compression_deny;
    // The rows show that the first matching mask decides: a zip file is refused when the deny rule
    // comes first and compressed when "*" is allowed before it. A file that no mask matches goes
    // uncompressed, and a size equal to zminsize is enough.
    const select_case cases[] = {
        {"both offered gives bzip2", 3, 1, {{"*", A}}, 1024, "a.txt", 5000, " BZ2"},
        {"gzip only", 1, 1, {{"*", A}}, 1024, "a.txt", 5000, " GZ"},
        {"bzip2 only", 2, 1, {{"*", A}}, 1024, "a.txt", 5000, " BZ2"},
        {"no EXTCMD", 1, 0, {{"*", A}}, 1024, "a.txt", 5000, ""},
        {"no offer", 0, 1, {{"*", A}}, 1024, "a.txt", 5000, ""},
        {"exactly zminsize", 3, 1, {{"*", A}}, 1024, "a.txt", 1024, " BZ2"},
        {"one byte below zminsize", 3, 1, {{"*", A}}, 1024, "a.txt", 1023, ""},
        {"no zallow line", 3, 1, {}, 1024, "a.txt", 5000, ""},
        {"only a zdeny line", 3, 1, {{"*.zip", D}}, 1024, "a.txt", 5000, ""},
        {"zdeny zip then zallow all: zip", 3, 1, {{"*.zip", D}, {"*", A}}, 1024, "a.ZIP", 5000, ""},
        {"zdeny zip then zallow all: txt", 3, 1, {{"*.zip", D}, {"*", A}}, 1024, "a.txt", 5000, " BZ2"},
        {"zallow all then zdeny zip: zip", 3, 1, {{"*", A}, {"*.zip", D}}, 1024, "a.zip", 5000, " BZ2"},
    };
    for (const auto &c : cases) {
        config_record cfg;
        cfg.zminsize = c.zminsize;
        // The rules are added in table order, which the rows with two rules depend on.
        for (const auto &[mask, kind] : c.rules)
            cfg.compression.push_back(compression_rule{mask, kind});
        session_state s;
        s.z_remote = c.z_remote;
        s.remote_extcmd = c.extcmd;
        s.send_file.netname = c.netname;
        s.send_file.size = c.size;
        EXPECT_EQ(select_send_compression(s, cfg), c.extra) << c.what;
        if (c.extra.empty()) {
            EXPECT_EQ(s.z_send, z_method_none) << c.what;
            EXPECT_FALSE(s.z_state) << c.what;
        } else {
            EXPECT_EQ(s.z_send, c.extra == " GZ" ? z_method_gz : z_method_bz2) << c.what;
            EXPECT_TRUE(s.z_state) << c.what;
        }
        // Nonzero totals make the clearing visible. The reset also runs for rows where no method
        // was chosen, so it must accept an empty z_state.
        s.z_in_total = 10;
        s.z_out_total = 5;
        reset_send_compression(s);
        EXPECT_EQ(s.z_send, z_method_none);
        EXPECT_FALSE(s.z_state);
        EXPECT_EQ(s.z_in_total, 0u);
        EXPECT_EQ(s.z_out_total, 0u);
    }
}

TEST(TransferCompression, MethodStillSetIsKept)
{
    config_record cfg;
    cfg.compression.push_back(compression_rule{"*", compression_allow});
    session_state s;
    s.z_remote = 3;
    s.remote_extcmd = 1;
    s.send_file.netname = "f.txt";
    s.send_file.size = 100;
    // With z_remote 3 a fresh choice would be bzip2, so the " GZ" below can only come from the
    // method set here.
    s.z_send = z_method_gz;
    EXPECT_EQ(select_send_compression(s, cfg), " GZ");
    reset_send_compression(s);
}
