// Polls, hold files and try files: names, bytes on disk and the hold that
// follows too many failed calls.
#include <ctime>
#include <string>

#include <gtest/gtest.h>

#include "outbound/failure_classes.h"
#include "outbound/hold_file.h"
#include "outbound/poll_file.h"
#include "outbound/try_file.h"
#include "outbound_fixture.h"

using namespace outbound_test;

namespace {

// Builds the expected image of a try file: raw header bytes first, then the comment text. The
// header comes as a list of ints because it holds zero bytes, which would end a C string literal
// early, and values such as 0xff.
std::string bytes(std::initializer_list<int> head, std::string_view tail)
{
    std::string s;
    for (int b : head)
        s.push_back(static_cast<char>(b));
    s.append(tail);
    return s;
}

} // namespace

// The eight hex digits are net and node: 5020 is 0x139c and node 1 is 0001. The extension follows
// the flavour letter in either case; 0 and an unlisted letter such as 'x' fall back to .flo.
TEST(PollFile, ExtensionFollowsFlavour)
{
    struct {
        int flavour;
        const char *name;
    } cases[] = {
        {'c', "139c0001.clo"}, {'C', "139c0001.clo"}, {'i', "139c0001.ilo"}, {'D', "139c0001.dlo"},
        {'o', "139c0001.flo"}, {'h', "139c0001.hlo"}, {0, "139c0001.flo"},   {'x', "139c0001.flo"},
        {'F', "139c0001.flo"}, {'H', "139c0001.hlo"},
    };
    for (const auto &c : cases) {
        // A fresh tree for each flavour: 'o', 0, 'x' and 'F' share one file name, so a file left
        // by an earlier case would satisfy the check for a later one.
        temp_tree tree;
        outbound_config cfg(tree);
        EXPECT_EQ(create_poll_file(fido(2, 5020, 1), c.flavour, cfg.get()), 1) << c.flavour;
        std::string rel = std::string("out/outbound/") + c.name;
        EXPECT_TRUE(tree.exists(rel)) << c.flavour;
        EXPECT_EQ(tree.read(rel), "") << c.flavour;
    }
}

// A poll request for a node that already has a list counts as success (1) and must not truncate
// the list, or the files queued in it would be lost.
TEST(PollFile, ExistingPollIsLeftAlone)
{
    temp_tree tree;
    outbound_config cfg(tree);
    tree.write("out/outbound/139c0001.dlo", "/some/file\n");
    EXPECT_EQ(create_poll_file(fido(2, 5020, 1), 'd', cfg.get()), 1);
    EXPECT_EQ(tree.read("out/outbound/139c0001.dlo"), "/some/file\n");
}

TEST(PollFile, MakesZoneAndPointDirectories)
{
    temp_tree tree;
    outbound_config cfg(tree);
    // A point's file goes into its boss node's directory, 139c0002.pnt, and is named by the point
    // number in eight hex digits. Zone 3 gets its own outbound with the suffix .003, where 3:100/5
    // becomes 0064 and 0005.
    EXPECT_EQ(create_poll_file(fido(2, 5020, 2, 5), 'd', cfg.get()), 1);
    EXPECT_TRUE(tree.exists("out/outbound/139c0002.pnt/00000005.dlo"));
    EXPECT_EQ(create_poll_file(fido(3, 100, 5), 'c', cfg.get()), 1);
    EXPECT_TRUE(tree.exists("out/outbound.003/00640005.clo"));
}

TEST(PollFile, UnknownDomainIsReported)
{
    temp_tree tree;
    outbound_config cfg(tree);
    EXPECT_EQ(create_poll_file(make_fido_address(2, 5020, 1, 0, "othernet"), 'd', cfg.get()), 0);
    EXPECT_TRUE(cfg.logged("othernet: unknown domain"));
}

TEST(PollFile, UncreatableIsReported)
{
    temp_tree tree;
    outbound_config cfg(tree);
    // The outbound directory is a plain file: nothing can be made below it.
    tree.write("out/outbound", "not a directory");
    EXPECT_EQ(create_poll_file(fido(2, 5020, 1), 'd', cfg.get()), 0);
    // Compared up to the colon only, since the text after it is not fixed by the test.
    EXPECT_TRUE(cfg.logged("cannot create " + tree.path("out/outbound/139c0001.dlo") + ": "));
}

// A hold lives in two places: the .hld file, as bare digits without a newline, and hold_until in
// the node record. Both have to carry the same time.
TEST(HoldFile, HoldsDecimalDigitsOnlyAndSetsTheNode)
{
    temp_tree tree;
    outbound_config cfg(tree);
    tree.mkdir("out/outbound");
    node_record *n = cfg.add_node(fido(2, 5020, 1));
    put_node_on_hold(fido(2, 5020, 1), 1700000000, cfg.get());
    EXPECT_EQ(tree.read("out/outbound/139c0001.hld"), "1700000000");
    EXPECT_EQ(n->hold_until, 1700000000);
    EXPECT_TRUE(cfg.logged("holding 2:5020/1@fidonet ("));
    // Replacing a hold leaves no temporary file behind.
    put_node_on_hold(fido(2, 5020, 1), 1800000000, cfg.get());
    EXPECT_EQ(tree.read("out/outbound/139c0001.hld"), "1800000000");
    // The .hld file must be the sole entry left; a leftover temporary file would make the count 2.
    int entries = 0;
    for (const auto &e : fs::directory_iterator(tree.path("out/outbound"))) {
        (void)e;
        ++entries;
    }
    EXPECT_EQ(entries, 1);
}

TEST(HoldFile, UnwritableHoldLeavesTheNodeAlone)
{
    temp_tree tree;
    outbound_config cfg(tree);
    node_record *n = cfg.add_node(fido(2, 5020, 1));
    // No outbound directory: the hold file cannot be written (no dirs are made).
    put_node_on_hold(fido(2, 5020, 1), 1700000000, cfg.get());
    // The record follows the file: when the write fails, hold_until stays 0, so memory does not
    // claim a hold that the disk lacks.
    EXPECT_EQ(n->hold_until, 0);
    EXPECT_TRUE(cfg.logged(tree.path("out/outbound/139c0001.hld") + ": "));
    // Unknown domain: the holding line is still logged, nothing written.
    cfg.clear_log();
    put_node_on_hold(make_fido_address(2, 5020, 1, 0, "othernet"), 1700000000, cfg.get());
    EXPECT_TRUE(cfg.logged("holding 2:5020/1@othernet ("));
}

// Shared setup for try file tests: three failed calls put the node on hold for 600 seconds. The
// member order matters, because cfg is constructed from tree and the constructor body needs addr,
// which its initialiser has set by then.
class TryFile : public ::testing::Test {
protected:
    TryFile() : cfg(tree)
    {
        tree.mkdir("out/outbound");
        cfg->tries = 3;
        cfg->hold = 600;
        node = cfg.add_node(addr);
    }
    std::string try_bytes() { return tree.read("out/outbound/139c0001.try"); }

    temp_tree tree;
    outbound_config cfg;
    fido_address addr = fido(2, 5020, 1);
    node_record *node = nullptr;
};

TEST_F(TryFile, FailureThenSuccessBytes)
{
    try_file_write(addr, 2, 0, "CONNECT/BND", cfg.get());
    try_record_failure(addr, "Timeout!", BAD_IO, cfg.get());
    // The layout is two 16-bit counters, low byte first, good calls and then failures, followed by
    // one length byte and the comment. Starting from 2 good and 0 failed, the failure gives 02 00
    // 01 00 and length 8.
    EXPECT_EQ(try_bytes(), bytes({0x02, 0x00, 0x01, 0x00, 0x08}, "Timeout!"));
    try_record_success(addr, "CONNECT/BND", cfg.get());
    // A success raises the good count from 2 to 3, clears the failures and replaces the comment,
    // now 11 (0x0B) bytes long.
    EXPECT_EQ(try_bytes(), bytes({0x03, 0x00, 0x00, 0x00, 0x0B}, "CONNECT/BND"));
    // Seeded with a value the file does not hold, so the read has to set both.
    unsigned good = 9, failures = 9;
    try_file_read(addr, good, failures, cfg.get());
    EXPECT_EQ(good, 3u);
    EXPECT_EQ(failures, 0u);
}

// With a limit of 3, two failures only count up and create no hold file. The third sets the hold
// and writes both counters as zero, the 5 good calls included, but keeps its own comment. Failures
// of different classes, BAD_CALL and BAD_AKA, add to the same count.
TEST_F(TryFile, ReachingTryHoldsTheNodeAndResetsCounts)
{
    try_file_write(addr, 5, 0, "", cfg.get());
    try_record_failure(addr, "Connection refused", BAD_CALL, cfg.get());
    EXPECT_EQ(try_bytes(), bytes({0x05, 0x00, 0x01, 0x00, 0x12}, "Connection refused"));
    try_record_failure(addr, "Connection refused", BAD_CALL, cfg.get());
    EXPECT_EQ(try_bytes(), bytes({0x05, 0x00, 0x02, 0x00, 0x12}, "Connection refused"));
    EXPECT_FALSE(tree.exists("out/outbound/139c0001.hld"));

    // The hold is the current time plus 600, so the clock is read on both sides of the call and
    // the result must lie between the two sums.
    std::time_t before = std::time(nullptr);
    try_record_failure(addr, "Remote has no needed AKA", BAD_AKA, cfg.get());
    std::time_t after = std::time(nullptr);
    EXPECT_EQ(try_bytes(), bytes({0x00, 0x00, 0x00, 0x00, 0x18}, "Remote has no needed AKA"));
    std::string hold = tree.read("out/outbound/139c0001.hld");
    // Fatal on purpose: std::stol below throws on an empty string.
    ASSERT_FALSE(hold.empty());
    EXPECT_EQ(hold.find_first_not_of("0123456789"), std::string::npos) << hold;
    long until = std::stol(hold);
    EXPECT_GE(until, before + 600);
    EXPECT_LE(until, after + 600);
    EXPECT_EQ(node->hold_until, until);
    EXPECT_TRUE(cfg.logged("holding 2:5020/1@fidonet ("));
}

TEST_F(TryFile, CountersKeepLow16BitsAndLongCommentsAreWhole)
{
    std::string comment(300, 'x');
    try_file_write(addr, 0x12345, 0x1ffff, comment, cfg.get());
    // 0x12345 is cut to 0x2345 and stored as 45 23; 0x1ffff becomes ff ff. The length byte wraps
    // too, 300 to 44, while all 300 characters are written, so that byte does not give the length
    // of a comment above 255.
    EXPECT_EQ(try_bytes(), bytes({0x45, 0x23, 0xff, 0xff, 300 % 256}, comment));
}

TEST_F(TryFile, ShortOrMissingFileReadsZero)
{
    unsigned good = 7, failures = 7;
    try_file_read(addr, good, failures, cfg.get());
    EXPECT_EQ(good, 0u);
    EXPECT_EQ(failures, 0u);
    // The explicit length keeps the embedded zero byte. These three bytes hold a complete good
    // count of 5 but half a failure count, and both still read as zero: a short file gives no
    // partial result.
    tree.write("out/outbound/139c0001.try", std::string("\x05\x00\x01", 3));
    good = failures = 7;
    try_file_read(addr, good, failures, cfg.get());
    EXPECT_EQ(good, 0u);
    EXPECT_EQ(failures, 0u);
}

// The setting does not stop a failure from being recorded; it makes a success unlink the file
// instead of rewriting it.
TEST_F(TryFile, RemoveTryFilesRemovesOnSuccess)
{
    cfg->remove_try_files = 1;
    try_record_failure(addr, "Timeout!", BAD_IO, cfg.get());
    ASSERT_TRUE(tree.exists("out/outbound/139c0001.try"));
    try_record_success(addr, "CONNECT/BND", cfg.get());
    EXPECT_FALSE(tree.exists("out/outbound/139c0001.try"));
    EXPECT_TRUE(cfg.logged("unlinked `" + tree.path("out/outbound/139c0001.try") + "'"));
}

// A limit of zero switches off recording, direct writes and deletion alike. The last part places a
// file by hand to show that even try_file_delete leaves it there.
TEST_F(TryFile, NoAccountingWithTryZero)
{
    cfg->tries = 0;
    try_record_failure(addr, "Timeout!", BAD_IO, cfg.get());
    try_record_success(addr, "CONNECT/BND", cfg.get());
    try_file_write(addr, 1, 1, "x", cfg.get());
    EXPECT_FALSE(tree.exists("out/outbound/139c0001.try"));
    tree.write("out/outbound/139c0001.try", "keep");
    try_file_delete(addr, cfg.get());
    EXPECT_TRUE(tree.exists("out/outbound/139c0001.try"));
}

TEST_F(TryFile, PointAddressUsesItsPointDirectory)
{
    tree.mkdir("out/outbound/139c0001.pnt");
    // The point has no node record here, and its failure is counted all the same.
    try_record_failure(fido(2, 5020, 1, 7), "Timeout!", BAD_IO, cfg.get());
    EXPECT_EQ(tree.read("out/outbound/139c0001.pnt/00000007.try"),
              bytes({0x00, 0x00, 0x01, 0x00, 0x08}, "Timeout!"));
}

TEST(UpperCaseTree, PollsHoldsAndTriesGoWhereTheTreeIs)
{
    // A tosser on another system wrote this tree; every file of an address
    // joins it, and a list it wrote in upper case already is the poll.
    temp_tree tree;
    outbound_config cfg(tree);
    cfg->tries = 3;
    cfg->hold = 600;
    tree.mkdir("out/OUTBOUND.003");
    tree.write("out/outbound/139C0002.PNT/00000005.DLO", "/some/file\n");
    tree.write("out/OUTBOUND.003/00640005.HLD", "1");

    EXPECT_EQ(create_poll_file(fido(3, 100, 5), 'c', cfg.get()), 1);
    EXPECT_EQ(create_poll_file(fido(2, 5020, 2, 5), 'd', cfg.get()), 1);
    // The existing upper case .HLD must be overwritten in place; a second, lower case hold file
    // would leave two different times for one address.
    put_node_on_hold(fido(3, 100, 5), 2000000000, cfg.get());
    try_record_failure(fido(2, 5020, 2, 5), "Timeout!", BAD_IO, cfg.get());

    // An existing directory keeps its case, but a file that is new in it gets a lower case name.
    EXPECT_TRUE(tree.exists("out/OUTBOUND.003/00640005.clo"));
    EXPECT_EQ(tree.read("out/outbound/139C0002.PNT/00000005.DLO"), "/some/file\n");
    EXPECT_EQ(tree.read("out/OUTBOUND.003/00640005.HLD"), "2000000000");
    EXPECT_TRUE(tree.exists("out/outbound/139C0002.PNT/00000005.try"));
    // Lower case twins would split the tree in two. The check needs a file system that tells case
    // apart, as otherwise these names would find the upper case entries.
    for (const char *twin : {"out/outbound.003", "out/outbound/139c0002.pnt",
                             "out/OUTBOUND.003/00640005.hld"})
        EXPECT_FALSE(tree.exists(twin)) << twin;
}
