// Frame layer: command frames on the wire, packing, the largest frames,
// partial writes, the receiver's block decoding (fragments, zero-length
// and unknown commands, data blocks without a file, EOF), the CRYPT
// stream in both directions, and completing a received file.
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>

#include "binkp/session/session_setup.h"
#include "binkp/session/session_steps.h"
#include "binkp/wire/frame_queue.h"
#include "tools/packet_header.h"
#include "binkp/session_fixture.h"

using namespace sessiontest;

namespace {

// Each test drives the session s from both ends. On the way out, queue_msg puts frames into
// s.frames, and fill_and_send packs them and writes them, with s.out_pending counting the packed
// bytes still unwritten. On the way in, peer_write supplies bytes and receive_and_dispatch takes
// them in and acts on complete blocks. A result of 0 from either call means the session is over, 1
// means carry on, and 2 from fill_and_send means that the write would block.
class FrameLayer : public SessionFixture {};

// wire is the whole frame as it leaves: two header bytes, the command byte, then text1 and text2
// joined with nothing between them.
struct frame_case {
    int command;
    std::string text1;
    std::string text2;
    bytes wire;
};

TEST_F(FrameLayer, QueuedFrameHasHeaderCommandAndBothTexts)
{
    open_session();
    // The length in the header counts the command byte: "SYS " and "x" make 5 characters, so the
    // body is 6 and the header 0x80 0x06, the high bit marking a command. Without any text the
    // body is still 1. The first two rows are spelled out byte by byte, so they do not depend on
    // the frame() helper.
    const frame_case cases[] = {
        {M_NUL, "SYS ", "x", {0x80, 0x06, 0x00, 'S', 'Y', 'S', ' ', 'x'}},
        {M_EOB, "", "", {0x80, 0x01, 0x05}},
        {M_ADR, " 2:5020/1@fidonet", "", frame(M_ADR, " 2:5020/1@fidonet")},
        {M_SKIP, "a b", " c", frame(M_SKIP, "a b c")},
    };
    for (const frame_case &c : cases) {
        s.frames.clear();
        // Clearing the queue does not reset batch_msgs, which runs on from case to case, so only
        // its growth by one is checked.
        int before = s.batch_msgs;
        queue_msg(s, c.command, c.text1, c.text2);
        ASSERT_EQ(s.frames.size(), 1u);
        EXPECT_EQ(s.frames[0].frame, c.wire) << c.text1;
        EXPECT_EQ(s.frames[0].length, static_cast<int>(c.wire.size()));
        EXPECT_EQ(s.frames[0].command, c.command);
        EXPECT_EQ(s.batch_msgs, before + 1);
    }
}

TEST_F(FrameLayer, FormattedTextIsCutAt339Characters)
{
    open_session();
    std::string long_text(500, 'a');
    // The 500 characters exceed the limit and the frame is still queued, with the text cut: 2
    // header bytes, 1 command byte and 339 characters give a length of 342.
    queue_msgf(s, M_NUL, "%s", long_text.c_str());
    ASSERT_EQ(s.frames.size(), 1u);
    EXPECT_EQ(s.frames[0].length, 2 + 1 + 339);
}

TEST_F(FrameLayer, ShortFramesLeaveInOneWriteInQueueOrder)
{
    open_session();
    queue_msg(s, M_NUL, "SYS a");
    queue_msg(s, M_ADR, " 2:5020/1@fidonet");
    queue_msg(s, M_EOB, "");
    // The queue is empty after the first call although the peer has not been sent everything yet:
    // the frames have moved into the output buffer. Whoever waits for output to finish must
    // therefore look at both s.frames and s.out_pending.
    EXPECT_EQ(fill_and_send(s, cfg), 1); // packs
    EXPECT_TRUE(s.frames.empty());
    EXPECT_EQ(fill_and_send(s, cfg), 1); // writes
    EXPECT_EQ(s.out_pending, 0u);
    bytes expect = frame(M_NUL, "SYS a");
    bytes b = frame(M_ADR, " 2:5020/1@fidonet");
    expect.insert(expect.end(), b.begin(), b.end());
    b = frame(M_EOB, "");
    expect.insert(expect.end(), b.begin(), b.end());
    EXPECT_EQ(peer_read(), expect);
}

TEST_F(FrameLayer, LargestFramesGoOutAloneWithoutStalling)
{
    // The header has 15 bits for the length, so 32767 is the largest body; the command byte is
    // part of it, hence a text of body - 1 characters. The short frames before and after show that
    // the big one neither overtakes its neighbours nor holds them up.
    for (std::size_t body : {32766u, 32767u}) {
        SCOPED_TRACE(body);
        // The second round needs a new session, and the one left from the first must be torn down
        // before s is set up again.
        if (session_open)
            deinit_session_state(s, cfg, 1);
        open_session();
        std::string big(body - 1, 'z');
        queue_msg(s, M_NUL, "SYS a");
        queue_msg(s, M_NUL, big);
        queue_msg(s, M_EOB, "");
        bytes expect = frame(M_NUL, "SYS a");
        bytes b = frame(M_NUL, big);
        expect.insert(expect.end(), b.begin(), b.end());
        b = frame(M_EOB, "");
        expect.insert(expect.end(), b.begin(), b.end());
        EXPECT_EQ(pump(), expect);
        EXPECT_TRUE(s.frames.empty());
    }
}

TEST_F(FrameLayer, FrameAboveTheLargestBodyEndsTheSession)
{
    open_session();
    // 32767 characters and the command byte make 32768, one more than 15 bits can hold. The frame
    // is refused when it is due to be packed, not when it is queued.
    queue_msg(s, M_NUL, std::string(32767, 'z')); // body 32768
    EXPECT_EQ(fill_and_send(s, cfg), 0);
    EXPECT_TRUE(logged("size of msg we want to send is too big (32768)"));
}

TEST_F(FrameLayer, PartialWriteKeepsTheRestAndPacksNothingElse)
{
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    // The frame below takes 2 + 1 + 10000 bytes, far more than a pipe cut down to this size can
    // hold, so the first write has to stop part way.
    ASSERT_GT(fcntl(p[1], F_SETPIPE_SZ, 4096), 0);
    int in_dummy[2];
    ASSERT_EQ(pipe(in_dummy), 0);
    // The session is set up on two separate pipes instead of the fixture's socket pair, which is
    // what pipe_mode reports. As open_session is bypassed, session_open has to be set by hand.
    init_session_state(s, in_dummy[0], p[1], nullptr, nullptr, cfg);
    session_open = true;
    ASSERT_EQ(s.pipe_mode, 1);
    std::string text(10000, 'q');
    queue_msg(s, M_NUL, text);
    ASSERT_EQ(fill_and_send(s, cfg), 1); // packed, and part of it written at once
    EXPECT_GT(s.out_pending, 0u);
    std::size_t left = s.out_pending;
    queue_msg(s, M_EOB, "");
    // The order on the wire depends on this: while the tail of a frame is unwritten, M_EOB must
    // stay in the queue and out_pending must not change.
    EXPECT_EQ(fill_and_send(s, cfg), 2); // pipe full: would block
    EXPECT_EQ(s.out_pending, left);
    EXPECT_EQ(s.frames.size(), 1u);     // the new frame waits behind the rest
    bytes got;
    // Without O_NONBLOCK a read from the drained pipe would hang the test. The loop reads to make
    // room and then sends again, and the limit of 100 rounds turns a stalled sender into a failure
    // instead of an endless run.
    fcntl(p[0], F_SETFL, O_NONBLOCK);
    for (int i = 0; i < 100 && (s.out_pending > 0 || !s.frames.empty()); ++i) {
        uint8_t buf[8192];
        ssize_t n = ::read(p[0], buf, sizeof buf);
        if (n > 0)
            got.insert(got.end(), buf, buf + n);
        ASSERT_NE(fill_and_send(s, cfg), 0);
    }
    // The loop ends as soon as nothing is left to send, which may be right after a write that no
    // read has followed, so one more read collects those last bytes.
    uint8_t buf[8192];
    ssize_t n = ::read(p[0], buf, sizeof buf);
    if (n > 0)
        got.insert(got.end(), buf, buf + n);
    bytes expect = frame(M_NUL, text);
    bytes b = frame(M_EOB, "");
    expect.insert(expect.end(), b.begin(), b.end());
    EXPECT_EQ(got, expect);
    for (int fd : {p[0], p[1], in_dummy[0], in_dummy[1]})
        ::close(fd);
}

// One row of the decoder table: the raw input and the state it must leave behind. batch_msgs is 1
// for any command block, even a zero length or unknown one, and 0 for data blocks.
struct decode_case {
    const char *name;
    bytes input;
    const char *log_line;   // expected in the log, or null
    const char *sysname;    // expected sysname afterwards
    int batch_msgs;
};

// The parameter pairs a table row with a flag: true feeds the input one byte at a time, false
// hands it over in one go. Both ways must end in the same state.
class FrameDecode : public SessionFixture,
                    public ::testing::WithParamInterface<std::tuple<decode_case, bool>> {};

TEST_P(FrameDecode, BlocksAreDecodedWholeOrInOneByteFragments)
{
    const auto &[c, fragments] = GetParam();
    open_session();
    clear_log();
    if (fragments) {
        for (uint8_t byte : c.input) {
            peer_write(bytes{byte});
            ASSERT_EQ(receive_and_dispatch(s, cfg), 1) << c.name;
        }
        // With {0x80, 0x00} the second byte completes the header and there is no body byte to
        // trigger another call. If in_block_len is still 0 then, one more call without new input
        // finishes the block.
        if (s.in_block_len == 0) { // a block with an empty body is handled with its header
            ASSERT_EQ(receive_and_dispatch(s, cfg), 1);
        }
    } else {
        peer_write(c.input);
        ASSERT_EQ(receive_all(), 1) << c.name;
    }
    // -1 means that no block is under way; any other value here would make the decoder take the
    // next header for body bytes.
    EXPECT_EQ(s.in_block_len, -1) << c.name;
    if (c.log_line) {
        EXPECT_TRUE(logged(c.log_line)) << c.name << "\n" << read_log();
    }
    EXPECT_EQ(s.sysname, c.sysname) << c.name;
    EXPECT_EQ(s.batch_msgs, c.batch_msgs) << c.name;
}

// A remote's system name is kept to its first 120 characters.
const std::string kept_sysname(120, 'n');

// kept_sysname has to stay defined above this table, because its c_str() is taken while the table
// is initialised and objects in one file are initialised in order of definition. In the largest
// command block, "SYS " and 32762 letters make 32766 characters, and the command byte brings the
// body to 32767.
const decode_case decode_cases[] = {
    {"system line", frame(M_NUL, "SYS Far Away"), "SYS Far Away", "Far Away", 1},
    {"zero length command", {0x80, 0x00}, "zero length command from remote (must be at least 1)",
     "", 1},
    {"unknown command", {0x80, 0x02, 0x0b, 'x'}, "unknown msg type from remote: 11", "", 1},
    {"data without a file", data_block("abc"), "ignoring data block (3 byte(s))", "", 0},
    {"empty data without a file", {0x00, 0x00}, "got block: 0 (data)", "", 0},
    {"control characters escaped", frame(M_NUL, "SYS a\nb"), "SYS a\\x0ab", "a\\x0ab", 1},
    {"largest command block", frame(M_NUL, "SYS " + std::string(32762, 'n')), "got block: 32767 (msg)",
     kept_sysname.c_str(), 1},
    {"largest data block without a file", data_block(std::string(32767, 'd')),
     "ignoring data block (32767 byte(s))", "", 0},
};

INSTANTIATE_TEST_SUITE_P(Table, FrameDecode,
                         ::testing::Combine(::testing::ValuesIn(decode_cases),
                                            ::testing::Bool()));

TEST_F(FrameLayer, EndOfInputInsideAHeaderOrBodyIsAClosedConnection)
{
    // The first input stops after one of the two header bytes. The second announces a body of 5
    // and delivers only 2 bytes of it.
    const bytes cut[] = {{0x80}, {0x80, 0x05, 0x00, 'S'}};
    for (const bytes &b : cut) {
        // The peer's side is shut down for writing in each round and cannot be used again, so the
        // old session is ended first, then its sockets are closed and a new pair takes their
        // place.
        if (session_open)
            deinit_session_state(s, cfg, 1);
        ::close(fds[0]);
        ::close(fds[1]);
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
        open_session();
        clear_log();
        peer_write(b);
        ::shutdown(fds[1], SHUT_WR);
        int rc = 1;
        // The bytes that did arrive may be taken in by earlier calls that still return 1; the end
        // of input shows only after them. Ten rounds bound the wait.
        for (int i = 0; i < 10 && rc == 1; ++i)
            rc = receive_and_dispatch(s, cfg);
        EXPECT_EQ(rc, 0);
        EXPECT_EQ(s.io_error, 1);
        EXPECT_TRUE(logged("recv: connection closed by foreign host"));
    }
}

TEST_F(FrameLayer, CryptFramesAreEncipheredWhenQueuedNotWhenSent)
{
    open_session();
    queue_msg(s, M_NUL, "SYS plain"); // queued before CRYPT: stays plain
    s.crypt = crypt_active;
    // The session takes the answering side's keys (false) and the peer below the caller's (true),
    // so what goes out under s.out_keys is read with peer_in. CRYPT is switched on directly here,
    // with no negotiation.
    traffic_session_keys(false, "secret", s.out_keys, s.in_keys);
    queue_msg(s, M_NUL, "SYS hidden");
    bytes wire = pump();
    bytes plain1 = frame(M_NUL, "SYS plain");
    bytes plain2 = frame(M_NUL, "SYS hidden");
    ASSERT_EQ(wire.size(), plain1.size() + plain2.size());
    EXPECT_TRUE(std::equal(plain1.begin(), plain1.end(), wire.begin()));
    bytes second(wire.begin() + plain1.size(), wire.end());
    EXPECT_NE(second, plain2);
    traffic_keys peer_out, peer_in;
    traffic_session_keys(true, "secret", peer_out, peer_in);
    // Decryption starts exactly at the second frame, since the plain one did not advance the key
    // state. The header is enciphered along with the body, so the whole frame is passed.
    traffic_decrypt(second.data(), second.size(), peer_in);
    EXPECT_EQ(second, plain2);

    // And the other direction: the caller's enciphered block is read back.
    bytes in = frame(M_NUL, "SYS from caller");
    traffic_encrypt(in.data(), in.size(), peer_out);
    peer_write(in);
    ASSERT_EQ(receive_all(), 1);
    EXPECT_EQ(s.sysname, "from caller");
}

TEST_F(FrameLayer, EmptyDataBlockCompletesAZeroByteFileInNdMode)
{
    open_session();
    std::string path = dir + "/tmp/zero.dt";
    ASSERT_TRUE(s.recv_file.stream.open_path(path, O_WRONLY | O_CREAT | O_TRUNC));
    s.recv_file.netname = "zero.txt";
    s.recv_file.size = 0;
    s.recv_file.mtime = 1234;
    // With this flag set, the completed file is also remembered in nd_pending, besides being
    // closed and answered with M_GOT.
    s.nd_flags = nd_we_receive;
    // A data header with length 0. The file's size is 0 as well, so this empty block is what
    // completes it; the M_GOT text then carries name, size and time.
    peer_write({0x00, 0x00});
    ASSERT_EQ(receive_and_dispatch(s, cfg), 1);
    EXPECT_FALSE(s.recv_file.is_open());
    EXPECT_EQ(s.nd_pending.netname, "zero.txt");
    ASSERT_EQ(s.frames.size(), 1u);
    EXPECT_EQ(s.frames[0].frame, frame(M_GOT, "zero.txt 0 1234"));
}

TEST_F(FrameLayer, DataBeyondTheAnnouncedSizeEndsTheSession)
{
    open_session();
    std::string path = dir + "/tmp/short.dt";
    ASSERT_TRUE(s.recv_file.stream.open_path(path, O_WRONLY | O_CREAT | O_TRUNC));
    s.recv_file.netname = "short.txt";
    s.recv_file.size = 3;
    peer_write(data_block("abcde"));
    int rc = 1;
    // The block brings 5 bytes for a file announced with 3, so 2 are extra. The loop stops at the
    // first result other than 1, or if the file is closed.
    for (int i = 0; i < 5 && rc == 1 && s.recv_file.is_open(); ++i)
        rc = receive_and_dispatch(s, cfg);
    EXPECT_EQ(rc, 0);
    EXPECT_TRUE(logged("rcvd 2 extra bytes!"));
}

TEST_F(FrameLayer, ReceivedBlocksReachTheDiskWhenTheFileIsClosed)
{
    // Blocks are written from the read-ahead before its next read (no
    // write per block); the session loop writes them before it waits on a
    // remote that paused, and closing the file writes them too.
    open_session();
    std::string path = dir + "/tmp/part.dt";
    ASSERT_TRUE(s.recv_file.stream.open_path(path, O_WRONLY | O_CREAT | O_TRUNC));
    s.recv_file.netname = "part.txt";
    // 4 and 2 bytes arrive out of 10, so the file stays incomplete and open. stream_offset counts
    // all 6, whether or not they are on disk yet, which is why the size on disk is checked only
    // after the close.
    s.recv_file.size = 10;
    peer_write(data_block("abcd"));
    peer_write(data_block("ef"));
    receive_all();
    EXPECT_TRUE(s.recv_file.is_open());
    EXPECT_EQ(s.recv_file.stream_offset(), 6u);
    EXPECT_EQ(s.recv_file.close_stream(), 0);
    EXPECT_EQ(std::filesystem::file_size(path), 6u);
}

} // namespace

namespace {

using namespace sessiontest;

// Tests of the sending side: open_send places a file in s.send_file, and send_file_blocks runs the
// sender and cuts the wire bytes back into block bodies.
class FrameSender : public SessionFixture {
protected:
    std::string extra_config() override
    {
        // Needed by the redirect test: 100 is the shared address, 101 the node behind it, and
        // PKTPW the packet password expected in the rewritten header.
        return "share 2:5020/100@fidonet 2:5020/101@fidonet\n"
               "node 2:5020/101@fidonet - pw,PKTPW\n";
    }

    // open_send - make path hold data and open it as the file being sent.
    void open_send(const std::string &name, const std::string &data)
    {
        std::string path = dir + "/" + name;
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // it, so the data is in the file before it is opened for sending.
        std::ofstream(path, std::ios::binary) << data;
        s.send_file.path = path;
        s.send_file.netname = name;
        s.send_file.size = data.size();
        ASSERT_TRUE(s.send_file.stream.open_path(path, O_RDONLY));
    }

    // send_file_blocks - run the sender until the file waits for M_GOT; the data blocks sent.
    std::vector<bytes> send_file_blocks()
    {
        bytes wire;
        // The file can be closed while its last bytes still wait in the output buffer, hence both
        // conditions. Reading the peer's end in every round keeps a full socket from stopping the
        // sender.
        for (int i = 0; i < 10000 && (s.send_file.is_open() || s.out_pending > 0); ++i) {
            EXPECT_NE(fill_and_send(s, cfg), 0) << read_log();
            bytes got = peer_read();
            wire.insert(wire.end(), got.begin(), got.end());
        }
        std::vector<bytes> blocks;
        for (std::size_t i = 0; i + 2 <= wire.size();) {
            EXPECT_EQ(wire[i] & 0x80, 0) << "data blocks only";
            // The low 7 bits of the first byte are the high part of the length: 0x10 0x00 gives
            // 4096. The body starts behind these two bytes.
            std::size_t n = ((wire[i] & 0x7f) << 8) | wire[i + 1];
            blocks.emplace_back(wire.begin() + i + 2, wire.begin() + i + 2 + n);
            i += 2 + n;
        }
        return blocks;
    }
};

TEST_F(FrameSender, ZeroByteFileIsOneEmptyBlock)
{
    open_session();
    open_send("empty.txt", "");
    std::vector<bytes> blocks = send_file_blocks();
    // An empty file must still produce a block, as the receiver completes a file on a data block;
    // without one it would wait on.
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_TRUE(blocks[0].empty());
    ASSERT_EQ(s.sent_count(), 1);
    EXPECT_EQ(s.sent_files[0].netname, "empty.txt");
}

TEST_F(FrameSender, FileGoesOutInBlocksOfOblksize)
{
    open_session();
    std::string data;
    for (int i = 0; i < 10000; ++i)
        data += static_cast<char>('a' + i % 26);
    open_send("file.txt", data);
    std::vector<bytes> blocks = send_file_blocks();
    // 10000 bytes split into 4096, 4096 and a last block of 1808.
    ASSERT_EQ(blocks.size(), 3u);
    EXPECT_EQ(blocks[0].size(), 4096u);
    EXPECT_EQ(blocks[1].size(), 4096u);
    std::string joined;
    for (const bytes &b : blocks)
        joined.append(b.begin(), b.end());
    EXPECT_EQ(joined, data);
    EXPECT_EQ(s.sent_count(), 1);
}

TEST_F(FrameSender, RunOfBlocksWrittenInPiecesKeepsTheWireOrder)
{
    // Bodies sit at page boundaries with their headers apart; a socket that
    // takes only part of each gathering write must still see header, body,
    // header, body in file order.
    open_session();
    int small = 8192;
    ASSERT_EQ(::setsockopt(s.out_handle, SOL_SOCKET, SO_SNDBUF, &small, sizeof small), 0);
    std::string data(3 * 262144 + 123, '\0');
    // i * 7 alone repeats every 256 bytes, so all blocks of 4096 would be alike and a swapped pair
    // would go unnoticed. The i / 4093 term makes neighbouring blocks differ.
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<char>((i * 7 + i / 4093) & 0xff);
    open_send("run.bin", data);
    std::vector<bytes> blocks = send_file_blocks();
    // 786555 bytes make 192 full blocks and a last one of 123 bytes, 193 in all.
    ASSERT_EQ(blocks.size(), (data.size() + 4095) / 4096);
    std::string joined;
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        EXPECT_EQ(blocks[i].size(), i + 1 < blocks.size() ? 4096u : data.size() % 4096) << i;
        joined.append(blocks[i].begin(), blocks[i].end());
    }
    EXPECT_EQ(joined, data);
    // Proves that the partial write really happened; otherwise the right order above would say
    // nothing about it.
    EXPECT_TRUE(logged("partially sent"));
}

TEST_F(FrameSender, FirstBlockOfAPacketToASharedAddressIsRedirected)
{
    open_session();
    // The remote presents itself as 101, while the packet is addressed to 100. The list and its
    // count are separate fields and must be changed together.
    s.remote_akas.push_back(make_fido_address(2, 5020, 101, 0, "fidonet"));
    s.remote_aka_count = 1;
    s.security = security_secure;  // the packet password goes only into secure sessions
    std::vector<uint8_t> pkt(80, 0);
    pkt[18] = 2;  // packet type 2
    pkt[44] = 1;  // type 2+ capability word (zones and points) and its swapped copy
    pkt[41] = 1;
    ASSERT_EQ(pkt_set_addresses(pkt, 2, 5020, 9, 0, 2, 5020, 100, 0), 1);
    std::memcpy(pkt.data() + 26, "OLDPASS!", 8);
    open_send("0000abcd.pkt", std::string(pkt.begin(), pkt.end()));
    std::vector<bytes> blocks = send_file_blocks();
    ASSERT_EQ(blocks.size(), 1u);
    int16_t oz, on, of, op, dz, dn, df, dp;
    ASSERT_EQ(pkt_get_addresses(blocks[0], &oz, &on, &of, &op, &dz, &dn, &df, &dp), 1);
    EXPECT_EQ(df, 101);
    EXPECT_EQ(of, 9);
    // The new password has 5 characters and the field 8, so the rest must be zeros; leftovers of
    // "OLDPASS!" would fail here. The explicit length of 8 keeps the zero bytes in the expected
    // string.
    EXPECT_EQ(std::string(blocks[0].begin() + 26, blocks[0].begin() + 34),
              std::string("PKTPW\0\0\0", 8));
    // The file on disk is untouched.
    std::ifstream in(dir + "/0000abcd.pkt", std::ios::binary);
    std::string disk((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(disk, std::string(pkt.begin(), pkt.end()));
    s.remote_akas.clear();
    s.remote_aka_count = 0;
}

TEST_F(FrameSender, CompressedFileDecompressesToTheOriginal)
{
    open_session();
    std::string data(50000, 'x');
    for (std::size_t i = 0; i < data.size(); i += 7)
        data[i] = static_cast<char>('a' + i % 13);
    open_send("big.txt", data);
    s.z_send = z_method_gz;
    ASSERT_EQ(compress_init(z_method_gz, 6, s.z_state), 0);
    std::vector<bytes> blocks = send_file_blocks();
    ASSERT_GE(blocks.size(), 1u);
    decompress_handle d;
    ASSERT_EQ(decompress_init(z_method_gz, d, data.size()), 0);
    std::string out;
    int rc = 0;
    // One decompressor serves all blocks, because the compressed stream runs on across block
    // borders and no block can be unpacked by itself.
    for (const bytes &b : blocks) {
        std::size_t pos = 0;
        while (pos < b.size()) {
            uint8_t buf[4096];
            // Both lengths work in two directions: they go in as the bytes available and the room
            // for output, and come back as the bytes consumed and produced. They must be set again
            // before every call. A call that does neither ends the inner loop, which would
            // otherwise spin.
            std::size_t in_len = b.size() - pos, out_len = sizeof buf;
            rc = decompress_block(z_method_gz, buf, out_len, b.data() + pos, in_len, d.get());
            ASSERT_GE(rc, 0);
            out.append(reinterpret_cast<char *>(buf), out_len);
            pos += in_len;
            if (in_len == 0 && out_len == 0)
                break;
        }
    }
    // 1 from the last call marks the end of the compressed stream, so a truncated one would fail
    // here. z_send falls back to none with the file, so compression does not carry over to the
    // next one.
    EXPECT_EQ(rc, 1);
    EXPECT_EQ(out, data);
    EXPECT_EQ(s.sent_count(), 1);
    EXPECT_EQ(s.z_send, z_method_none);
    EXPECT_TRUE(logged("Compressed 50000 bytes to "));
}

} // namespace
