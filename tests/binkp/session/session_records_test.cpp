// Binary session records: every field of the binlog and history records
// decoded from the bytes (little-endian, zero-filled texts), the flags of
// each kind of session, wrapped counts, fixed time-zone offsets, the file
// of each direction, and records that are appended whole or not at all.
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "binkp/session/session_records.h"
#include "config/config_record.h"
#include "ftn/node_table.h"
#include "binkp/session_fixture.h"

using namespace sessiontest;
namespace fs = std::filesystem;

namespace {

// Gives an empty vector when the file cannot be opened, so a record file that was never written
// shows up as a size of 0 in the checks below.
bytes slurp_bytes(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return bytes(std::istreambuf_iterator<char>(in), {});
}

// Returns 32 bits although only 16 are read, so the result compares with the uint32_t columns of
// FlagCase and with unsigned literals without a signedness mismatch.
uint32_t u16(const uint8_t *p) { return p[0] | (p[1] << 8); }
uint32_t u32(const uint8_t *p)
{
    // The top byte is widened before the shift: p[3] alone would be promoted to int, and a value
    // of 0x80 or more shifted by 24 does not fit there.
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
std::string text_at(const uint8_t *p, std::size_t size)
{
    // The explicit length keeps zero bytes in the string, so comparisons cover the padding after a
    // text and not just the text up to its first zero.
    return std::string(reinterpret_cast<const char *>(p), size);
}

constexpr std::time_t start_time = 1700000000;
// Offsets are passed to the record makers as plain seconds, so the expected times do not depend on
// the time zone of the machine that runs the tests.
constexpr long tz_plus_2h = 7200;

// Fills the session state by hand with values that overflow their fields on disk. No test here
// calls open_session(), so session_open stays false and the base TearDown() skips
// deinit_session_state().
class Records : public SessionFixture {
protected:
    node_record called;

    void SetUp() override
    {
        // Has to come first: it creates the directory and the configuration that the tests change
        // through dir and cfg.
        SessionFixture::SetUp();
        called.addr = make_fido_address(2, 5020, 1000, 0, "fidonet");
        s.start = start_time;
        s.bytes_rcvd = 0x1'2345'6789ULL;  // low 32 bits on disk
        s.bytes_sent = 4096;
        // The binlog keeps this count in one byte, at offset 24: 300 - 256 = 44.
        s.files_rcvd = 300;               // wraps to 44
        s.files_sent = 7;
        s.sysname = "Remote System";
        s.location = "Somewhere";
    }

    void with_remote()
    {
        // The second address differs in every number, so a record that took the wrong entry would
        // fail. Its net 70000 would read back as 4464 from a 16-bit field.
        s.remote_akas = {make_fido_address(2, 5020, 2, 3, "fidonet"),
                         make_fido_address(1, 70000, 4, 0, "fidonet")};
        // The count is separate from the vector, and the two must be changed together, as the
        // tests that clear the addresses do.
        s.remote_aka_count = 2;
    }
};

struct FlagCase {
    bool calling;
    bool remote;
    int status;
    uint16_t flags;
    uint32_t zone, net, node, point;
};

// Status 1 gives flags 3 in either direction. With status 0 the flags tell the kinds apart: 1 for
// a call, 2 for an answered session with a remote address, 0 for one without.
TEST_F(Records, BinlogFlagsAndAddressOfEveryKindOfSession)
{
    const FlagCase cases[] = {
        {true, true, 0, 1, 2, 5020, 1000, 0},   // a call: the called node
        {true, true, 1, 3, 2, 5020, 1000, 0},
        {true, false, 1, 3, 2, 5020, 1000, 0},
        {false, true, 0, 2, 2, 5020, 2, 3},     // answered: the first remote address
        {false, true, 1, 3, 2, 5020, 2, 3},
        {false, false, 0, 0, 0, 0, 0, 0},       // nothing presented
        {false, false, 1, 3, 0, 0, 0, 0},
    };
    for (const FlagCase &c : cases) {
        // The node pointer is what makes a session a call; null means the answering side. One
        // state serves all rows, so the pointer, the addresses and their count are set afresh each
        // time.
        s.node = c.calling ? &called : nullptr;
        s.remote_akas.clear();
        s.remote_aka_count = 0;
        if (c.remote)
            with_remote();
        binlog_record r = make_binlog_record(c.status, s, start_time + 95, tz_plus_2h);
        SCOPED_TRACE(testing::Message() << "calling " << c.calling << " remote " << c.remote
                                        << " status " << c.status);
        // Zone, net, node and point are 16-bit values at offsets 0, 2, 4 and 6; the flags sit in
        // the last two bytes of the 28-byte record.
        EXPECT_EQ(u16(&r[0]), c.zone);
        EXPECT_EQ(u16(&r[2]), c.net);
        EXPECT_EQ(u16(&r[4]), c.node);
        EXPECT_EQ(u16(&r[6]), c.point);
        EXPECT_EQ(u16(&r[26]), c.flags);
    }
}

TEST_F(Records, BinlogFieldsAreLittleEndianWithLocalStartAndPlainDuration)
{
    with_remote();
    // Numbers too big for 16 bits lose their upper part: net 70001 is stored as 70001 - 65536 =
    // 4465 and node 65537 as 1.
    s.remote_akas[0] = make_fido_address(2, 70001, 65537, 0, "fidonet");
    binlog_record r = make_binlog_record(0, s, start_time + 95, tz_plus_2h);
    EXPECT_EQ(u16(&r[2]), 70001u & 0xffff);
    EXPECT_EQ(u16(&r[4]), 1u);
    // The offset moves the start only, to 1700007200. The duration on the next line is the plain
    // difference of 95 seconds; adding the offset there as well would give 7295.
    EXPECT_EQ(u32(&r[8]), static_cast<uint32_t>(start_time + tz_plus_2h));
    EXPECT_EQ(u32(&r[12]), 95u);
    EXPECT_EQ(u32(&r[16]), 0x23456789u);
    EXPECT_EQ(u32(&r[20]), 4096u);
    EXPECT_EQ(r[24], 44);
    EXPECT_EQ(r[25], 7);
    // Looks at a raw byte without u32(), so the byte order is checked independently of the
    // helper's own arithmetic: the low byte of 0x23456789 is 0x89.
    EXPECT_EQ(r[16], 0x89);  // least significant byte first
}

// Unlike the binlog, this record holds the remote's address even for a call, and an end time in
// place of a duration. Both times are shifted by the offset, here three hours back.
TEST_F(Records, HistoryRecordFieldByField)
{
    s.node = &called;  // a call too shows the remote's own first address
    with_remote();
    s.sysname = std::string(40, 'S');
    s.location = std::string(50, 'L');
    history_record r = make_history_record(s, start_time + 60, -3600 * 3);
    EXPECT_EQ(u16(&r[0]), 2u);
    EXPECT_EQ(u16(&r[2]), 5020u);
    EXPECT_EQ(u16(&r[4]), 2u);
    EXPECT_EQ(u16(&r[6]), 3u);
    EXPECT_EQ(text_at(&r[8], 16), std::string("fidonet") + std::string(9, '\0'));
    EXPECT_EQ(u32(&r[24]), static_cast<uint32_t>(start_time - 3600 * 3));
    EXPECT_EQ(u32(&r[28]), static_cast<uint32_t>(start_time + 60 - 3600 * 3));
    // A text always leaves room for a closing zero: 40 characters are cut to 31 in the 32-byte
    // field, and 50 to 39 in the 40-byte one.
    EXPECT_EQ(text_at(&r[32], 32), std::string(31, 'S') + '\0');
    EXPECT_EQ(text_at(&r[64], 40), std::string(39, 'L') + '\0');
    EXPECT_EQ(u32(&r[104]), 0x23456789u);
    EXPECT_EQ(u32(&r[108]), 4096u);
    EXPECT_EQ(u32(&r[112]), 0u);
}

TEST_F(Records, EmptyTextsAndLongDomainAreZeroFilled)
{
    with_remote();
    s.remote_akas[0].set_domain("averyveryverylongdomain");
    s.sysname.clear();
    s.location.clear();
    history_record r = make_history_record(s, start_time, 0);
    // The domain follows the same rule in its 16 bytes: 15 characters are kept and the last byte
    // stays zero.
    EXPECT_EQ(text_at(&r[8], 16), std::string("averyveryverylo") + '\0');
    // One comparison spans both empty texts, 32 + 40 bytes, so leftover bytes in either field
    // would be seen.
    EXPECT_EQ(text_at(&r[32], 72), std::string(72, '\0'));
}

// Three sessions go through the same state and configuration, and the binlog collects a record for
// each. The history file is chosen by s.node: answered sessions go to fdinhist, calls to
// fdouthist.
TEST_F(Records, EachDirectionWritesItsOwnFile)
{
    std::string bin = dir + "/binlog", in = dir + "/in.hist", out = dir + "/out.hist";
    cfg->binlog = bin;
    cfg->fdinhist = in;
    cfg->fdouthist = out;
    cfg->tzoff = 0;
    with_remote();
    write_session_logs(0, s, cfg);  // answered
    s.node = &called;
    write_session_logs(1, s, cfg);  // called
    s.node = nullptr;
    s.remote_akas.clear();
    s.remote_aka_count = 0;
    write_session_logs(1, s, cfg);  // answered, no address: binlog only

    bytes b = slurp_bytes(bin);
    ASSERT_EQ(b.size(), 3 * binlog_record_size);
    EXPECT_EQ(u16(&b[26]), 2u);
    // Records follow each other without separators, so the second starts at byte 28 and the third
    // at 56; the added number is the field's offset inside the record.
    EXPECT_EQ(u16(&b[28 + 26]), 3u);
    EXPECT_EQ(u16(&b[28 + 4]), 1000u);
    EXPECT_EQ(u16(&b[56 + 26]), 3u);
    EXPECT_EQ(u16(&b[56 + 0]), 0u);
    // Two sessions were answered but there is room for one record only: the session without a
    // remote address must leave no history.
    EXPECT_EQ(slurp_bytes(in).size(), history_record_size);
    bytes o = slurp_bytes(out);
    ASSERT_EQ(o.size(), history_record_size);
    EXPECT_EQ(u16(&o[4]), 2u);  // the remote's address, not the called 1000
}

TEST_F(Records, EmptyPathsTurnRecordsOffAndUnwritableFilesAreLogged)
{
    with_remote();
    cfg->binlog.clear();
    cfg->fdinhist.clear();
    auto entries = [this] {
        return std::distance(fs::directory_iterator(dir), fs::directory_iterator());
    };
    // Counted before the call and compared after it, so a file created under any name in the
    // directory would be noticed.
    auto before = entries();
    write_session_logs(0, s, cfg);
    EXPECT_EQ(entries(), before);
    // The directory in these paths does not exist, so opening for append fails. The failure must
    // end in the log, one line for each file.
    cfg->binlog = dir + "/nodir/binlog";
    cfg->fdinhist = dir + "/nodir/hist";
    write_session_logs(0, s, cfg);
    EXPECT_TRUE(logged("unable to open binary log file `" + dir + "/nodir/binlog'"));
    EXPECT_TRUE(logged("failed to write to " + dir + "/nodir/hist"));
}

TEST(RecordAppend, ShortWriteIsUndoneSoRecordsStayInStep)
{
    char tmpl[] = "/tmp/narvo-records-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    std::string path = std::string(tmpl) + "/binlog";
    bytes first(binlog_record_size, 0x11), second(binlog_record_size, 0x22);
    // The size limit is set in a child process because it holds for a whole process and its hard
    // part cannot normally be raised again; the parent needs to write freely afterwards.
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // A file-size limit between one and two records: the second write stops short.
        signal(SIGXFSZ, SIG_IGN);
        // The first record ends at byte 28. The second would end at 56, so just 12 of its bytes
        // fit below 40. With SIGXFSZ ignored the write reports this instead of killing the
        // process.
        rlimit lim{40, 40};
        setrlimit(RLIMIT_FSIZE, &lim);
        int a = append_record(path, first);
        int b = append_record(path, second);
        // The child reports through its exit status, since a failed expectation there would not
        // reach the parent, and _exit() keeps it from running the parent's exit handlers.
        _exit(a == 1 && b == -1 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // The 12 bytes that did fit must be gone again. Had they stayed, the parent's append would
    // start at byte 40 and every later record would be read out of step.
    EXPECT_EQ(slurp_bytes(path), first);
    EXPECT_EQ(append_record(path, second), 1);
    EXPECT_EQ(slurp_bytes(path).size(), 2 * binlog_record_size);
    fs::remove_all(tmpl);
}

} // namespace
