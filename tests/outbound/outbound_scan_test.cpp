// Outbound scans over real directory trees: every kind of entry a scan
// reads, in flavour mode (node flavours, holds, busy marks and the node
// chosen to call) and in list mode (one node's queue and its order).
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "outbound/busy_flags.h"
#include "outbound/node_choice.h"
#include "outbound/outbound_queue.h"
#include "outbound/outbound_scan.h"
#include "outbound/queue_order.h"
#include "outbound_fixture.h"

using namespace outbound_test;

namespace {

// flavours - "<mail><files>" with '-' for 0, then the busy mark when set.
std::string flavours(const node_record *n)
{
    // Looking up an address that has no record yields null, so the helper turns it into text. A
    // failed comparison then prints "no node" instead of crashing on the dereference below.
    if (!n)
        return "no node";
    std::string s;
    // A flavour is stored as its letter, or 0 for none, and the letter keeps the case of the file
    // name. Node 2 of the fixture therefore reads "Hd": upper case H from 139C0002.HUT, lower case
    // d from its .dlo list. A busy node gains a third letter, as in "-ib".
    s += n->mail_flvr ? static_cast<char>(n->mail_flvr) : '-';
    s += n->files_flvr ? static_cast<char>(n->files_flvr) : '-';
    if (n->busy)
        s += static_cast<char>(n->busy);
    return s;
}

// rescan_flavours - reset every node's scan state, then scan every outbound in flavour mode.
outbound_queue rescan_flavours(outbound_config &cfg)
{
    // The reset has to come first. Tests that scan twice, or that clear flavours by hand in
    // between, would otherwise compare values left by the earlier scan. queue_flavour_only() is a
    // marker, not a list, and it selects flavour mode in both calls.
    queue_free(queue_flavour_only(), cfg.get());
    return queue_scan_all(queue_flavour_only(), cfg.get());
}

// Comparable copy of the entry fields that identify what would be sent. Size and time are left
// out, so the tests that care about them read the outbound_entry directly.
struct queued {
    std::string file;
    char type, flvr, action;
    std::string addr;
    // The defaulted comparison covers every member, so a difference in just the type, flavour or
    // action letter fails a test.
    bool operator==(const queued &) const = default;
};

// gtest prints values through this operator when a comparison fails. A zero letter is shown as
// '0', because box entries have type 0 and status entries action 0, and a raw NUL would garble the
// message.
std::ostream &operator<<(std::ostream &os, const queued &q)
{
    return os << "{" << q.file << " type=" << (q.type ? q.type : '0') << " flvr="
              << (q.flvr ? q.flvr : '0') << " action=" << (q.action ? q.action : '0') << " "
              << q.addr << "}";
}

// entries - the queue as comparable records, paths relative to root.
std::vector<queued> entries(outbound_queue q, const std::string &root)
{
    // Only reads the list: the caller still owns the queue and frees it. A null queue gives an
    // empty vector.
    std::vector<queued> out;
    for (const outbound_entry *e = q; e; e = e->next) {
        std::string f = e->file;
        // rfind with position 0 is a prefix test. Paths outside the tree, such as "/x/y.pkt" named
        // by a status file, stay whole. The slash is part of the prefix, so a sibling directory
        // whose name merely begins like the root does not match.
        if (f.rfind(root + "/", 0) == 0)
            f = f.substr(root.size() + 1);
        out.push_back({f, e->type, e->flvr, e->action, fido_address_text(e->addr)});
    }
    return out;
}

// The fixture tree: zone and point directories, a zone directory that is
// the default zone, netmail, lists, requests, status and hold files, busy
// flags, an outbox, brake boxes and file boxes, and names to ignore.
class ScanTree : public ::testing::Test {
protected:
    ScanTree() : cfg(tree)
    {
        // Taken once for the whole fixture, so that the time written to the hold file and the time
        // a test expects agree to the second.
        now = std::time(nullptr);
        cfg->filebox = tree.path("fbox");
        cfg->brakebox = tree.path("brake");
        // The returned pointers are kept while further nodes are added and are read after the
        // scans, so the tests depend on node_table_add leaving earlier records where they are.
        n1 = cfg.add_node(fido(2, 5020, 1));
        p17 = cfg.add_node(fido(2, 5020, 1, 7));
        n2 = cfg.add_node(fido(2, 5020, 2));
        n3 = cfg.add_node(fido(2, 5020, 3));
        n4 = cfg.add_node(fido(2, 5020, 4));
        // mkdir returns the absolute path, which becomes the outbox setting. Its files carry no
        // flavour in their names and take the 'c' given here.
        n6 = cfg.add_node(fido(2, 5020, 6), "host.example", tree.mkdir("obox6"), 'c');
        n7 = cfg.add_node(fido(2, 5020, 7));
        z3 = cfg.add_node(fido(3, 100, 5));

        tree.write("files/att1.zip", "0123456789");
        tree.write("files/att2.zip", "01234");
        // 2:5020/1: crash netmail, a file list, a request, a link status file.
        tree.write("out/outbound/139c0001.cut", std::string(100, 'm'));
        // File names are eight hex digits, four for the net and four for the node: 5020 is 0x139c,
        // so 2:5020/1 becomes 139c0001. The list holds the path of the file to send, one to a
        // line.
        tree.write("out/outbound/139c0001.flo", tree.path("files/att1.zip") + "\n");
        tree.write("out/outbound/139c0001.req", "FILES\n");
        // A status line is path, size and time. The time is far from the fresh file's own
        // modification time, so a test can tell that it came from the line.
        tree.write("out/outbound/139c0001.stc", tree.path("files/att2.zip") + " 5 1000000000\n");
        // Its point 7 in the point directory; the ".pnt" is a directory.
        tree.write("out/outbound/139c0001.pnt/00000007.dut", "m");
        // 2:5020/2: hold netmail (upper case name), a direct list, a brake box.
        tree.write("out/outbound/139C0002.HUT", "m");
        tree.write("out/outbound/139c0002.dlo", "");
        // A brake box is named domain.zone.net.node.point.word. Normal is weaker than the direct
        // list above, so node 2 must keep 'd' as its file flavour.
        tree.write("brake/fidonet.2.5020.2.0.Normal/brake.txt", "b");
        // 2:5020/3: crash files, held until later.
        tree.write("out/outbound/139c0003.clo", "");
        // The content is the end of the hold as a decimal count of seconds since the epoch.
        tree.write("out/outbound/139c0003.hld", std::to_string(now + 100000));
        // 2:5020/4: immediate files, a session runs (.bsy), a call is placed too (.csy).
        tree.write("out/outbound/139c0004.ilo", "");
        // Directory reading order is not guaranteed, so 'b' has to win over the .csy whichever of
        // the two flags the scan meets first.
        tree.write("out/outbound/139c0004.csy", "");
        tree.write("out/outbound/139c0004.bsy", "");
        // 2:5020/6: only its outbox, with a file, a dot file, a directory and a FIFO.
        tree.write("obox6/report.txt", "r");
        // This entry and the three after it must not be queued. If one were, the outbox test would
        // find more than report.txt.
        tree.write("obox6/.hidden", "h");
        tree.mkdir("obox6/subdir");
        ::mkfifo(tree.path("obox6/pipe").c_str(), 0600);
        ::symlink(tree.path("nowhere").c_str(), tree.path("obox6/dangling").c_str());
        // 2:5020/7: a request and a status file only: hold flavour, never called.
        tree.write("out/outbound/139c0007.req", "X\n");
        // 3:100/5: normal netmail in the zone 3 directory.
        tree.write("out/outbound.003/00640005.out", "m");
        // The default zone's extension is not scanned again.
        tree.write("out/outbound.002/139c0002.iut", "m");
        // 2:5020/1 file boxes: the hold box (long name) and the short name.
        tree.write("fbox/2.5020.1.0.H/held.txt", "h");
        // The short name is written in base 32: zone 2 is "02", net 5020 is 4*1024 + 28*32 + 28
        // and gives "4SS", node 1 is "001", and the point follows the dot as "00".
        tree.write("fbox/024SS001.00/short.txt", "s");
        // An unknown node without defnode: passed over in a full scan.
        tree.write("out/outbound/139c0009.cut", "m");
        // Names that are not outbound files.
        tree.write("out/outbound/139c0001.flox", "");
        // Each of these breaks one rule of the name: seven digits instead of eight, a dot inside
        // the extension, a 'g' that is not a hex digit, and an extension of no known kind.
        tree.write("out/outbound/139c000.flo", "");
        tree.write("out/outbound/139c0001.f.o", "");
        tree.write("out/outbound/139g0001.flo", "");
        tree.write("out/outbound/139c0001.txt", "");
    }

    // Must stay declared before cfg. The configuration's constructor takes paths from the tree,
    // and as members are destroyed in reverse order, the log is switched away from its file before
    // the directory is removed.
    temp_tree tree;
    outbound_config cfg;
    std::time_t now = 0;
    node_record *n1, *p17, *n2, *n3, *n4, *n6, *n7, *z3;
};

} // namespace

TEST_F(ScanTree, FlavourScanOfEverything)
{
    // Flavour mode builds no list. It hands the marker back, and its results are found in the node
    // records.
    EXPECT_EQ(rescan_flavours(cfg), queue_flavour_only());
    // The strongest flavour of each kind wins. Node 1 has a normal list and a normal box beside a
    // request, a status file and a hold box, all of hold flavour, and ends with 'f' for files.
    // Node 3 keeps its crash flavour although it is held: the hold is recorded separately in
    // hold_until and does not lower the flavour.
    struct {
        node_record *node;
        const char *expected;
    } cases[] = {
        {n1, "cf"}, {p17, "d-"}, {n2, "Hd"}, {n3, "-c"}, {n4, "-ib"},
        {n6, "-c"}, {n7, "-h"},  {z3, "o-"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(flavours(c.node), c.expected) << fido_address_text(c.node->addr);
    EXPECT_EQ(n3->hold_until, now + 100000);
    EXPECT_EQ(n1->hold_until, 0);
    // The crash netmail for node 9 must not create a record as a side effect of the scan.
    EXPECT_EQ(cfg.node(fido(2, 5020, 9)), nullptr);
    // Hold and busy files stay; the outbox is never deleted.
    EXPECT_TRUE(tree.exists("out/outbound/139c0003.hld"));
    EXPECT_TRUE(tree.exists("out/outbound/139c0004.bsy"));
    EXPECT_TRUE(tree.exists("obox6"));
}

TEST_F(ScanTree, NodeChoiceOrderAfterScan)
{
    rescan_flavours(cfg);
    std::vector<std::string> called;
    // The loop ends only when null comes back, so each call has to use up the node it returns.
    // Node 2 is called for its direct list even though its netmail is on hold.
    while (node_record *n = take_node_to_call(cfg.get()))
        called.push_back(fido_address_text(n->addr));
    // Crash first (address order), then direct, then normal; held, busy and hold-only never.
    EXPECT_EQ(called, (std::vector<std::string>{"2:5020/1@fidonet", "2:5020/6@fidonet",
                                                "2:5020/1.7@fidonet", "2:5020/2@fidonet",
                                                "3:100/5@fidonet"}));
}

TEST_F(ScanTree, HeldNodeIsCalledOnceItsHoldHasPassed)
{
    rescan_flavours(cfg);
    // Clearing every node that could be called leaves node 3 held, node 4 busy and node 7 with
    // hold flavour only. The null result below therefore shows that none of these three is chosen.
    for (node_record *n : {n1, n2, p17, n6, z3}) {
        n->mail_flvr = 0;
        n->files_flvr = 0;
    }
    EXPECT_EQ(find_node_to_call(cfg.get()), nullptr);
    // The clock passes the hold time: the file now holds a time in the past.
    tree.write("out/outbound/139c0003.hld", std::to_string(now - 1));
    // Reading the expired time makes the scan delete the file and leave hold_until at 0.
    rescan_flavours(cfg);
    EXPECT_FALSE(tree.exists("out/outbound/139c0003.hld"));
    EXPECT_EQ(n3->hold_until, 0);
    // The rescan raised these nodes again from the files still on disk, so they are cleared a
    // second time. Otherwise node 1, also crash, would come before node 3 in address order.
    for (node_record *n : {n1, n2, p17, n6, z3}) {
        n->mail_flvr = 0;
        n->files_flvr = 0;
    }
    EXPECT_EQ(find_node_to_call(cfg.get()), n3);
}

TEST_F(ScanTree, QueueOfOneNodeInSendingOrder)
{
    fido_address a1 = fido(2, 5020, 1);
    // A null first argument starts an empty queue and selects list mode. The 1 marks the calling
    // side; 0 would be an answered session.
    outbound_queue q = queue_scan_addresses(nullptr, std::span<const fido_address>(&a1, 1), 1,
                                            cfg.get());
    // Sorting relinks the entries, so the returned head replaces the old one. The same addresses
    // are passed as for the scan.
    q = queue_sort(q, std::span<const fido_address>(&a1, 1));
    const std::string addr = "2:5020/1@fidonet";
    // Status and request come first despite their hold flavour. Then follow the netmail, and the
    // files from normal to hold, with the list ahead of the box of equal flavour. Box files have
    // type 0. The first row's path is replaced below because entries() strips the root from any
    // path inside the tree.
    std::vector<queued> expected = {
        {tree.path("files/att2.zip"), 's', 'h', 0, addr},
        {"out/outbound/139c0001.req", 'r', 'h', 's', addr},
        {"out/outbound/139c0001.cut", 'm', 'c', 'd', addr},
        {"out/outbound/139c0001.flo", 'l', 'f', 'd', addr},
        {"fbox/024SS001.00/short.txt", 0, 'f', 'd', addr},
        {"fbox/2.5020.1.0.H/held.txt", 0, 'h', 'd', addr},
    };
    // The status entry names its file by the path inside the status file.
    expected[0].file = "files/att2.zip";
    EXPECT_EQ(entries(q, tree.root()), expected);
    for (const outbound_entry *e = q; e; e = e->next)
        if (e->type == 's') {
            EXPECT_EQ(e->size, 5u);
            EXPECT_EQ(e->time, 1000000000);
        }
    // Netmail is totalled apart from everything else: the .cut holds 100 bytes.
    uint64_t netmail = 0, files = 0;
    queue_totals(q, netmail, files);
    EXPECT_EQ(netmail, 100u);
    // The 10 is the size of att1.zip, which the list names, not the size of the .flo itself. The
    // sum is 23.
    EXPECT_EQ(files, 5u + 6u + 10u + 1u + 1u);  // status, request, list, two box files
    EXPECT_EQ(queue_count_requests(q), 1);
    EXPECT_TRUE(cfg.logged("Status is '" + tree.path("files/att2.zip") + " 5 1000000000'"));
    queue_free(q, cfg.get());
}

TEST_F(ScanTree, PointQueueAndPointDirectoryOnlyForPoints)
{
    // A point's file sits in the boss node's .pnt directory and is named by the point number in
    // eight hex digits. None of the boss's own files may appear in this queue, just as the point's
    // netmail is absent from the boss's queue in the test above.
    fido_address p = fido(2, 5020, 1, 7);
    outbound_queue q = queue_scan_addresses(nullptr, std::span<const fido_address>(&p, 1), 1,
                                            cfg.get());
    EXPECT_EQ(entries(q, tree.root()),
              (std::vector<queued>{{"out/outbound/139c0001.pnt/00000007.dut", 'm', 'd', 'd',
                                    "2:5020/1.7@fidonet"}}));
    queue_free(q, cfg.get());
}

TEST_F(ScanTree, OutboxPassesOverWhatIsNotAPlainFile)
{
    fido_address a6 = fido(2, 5020, 6);
    // Scans only the boxes, so the outbound directories play no part in the result.
    outbound_queue q = queue_scan_boxes(nullptr, std::span<const fido_address>(&a6, 1), 1,
                                        cfg.get());
    EXPECT_EQ(entries(q, tree.root()),
              (std::vector<queued>{{"obox6/report.txt", 0, 'c', 'd', "2:5020/6@fidonet"}}));
    queue_free(q, cfg.get());
}

TEST_F(ScanTree, SendIfPwdGivesUnprotectedAnsweredSessionsNothing)
{
    // With this set, an answered session gets files only if the node record has a password. Node 1
    // starts without one, is refused with the third argument 0, and is served once pwd is filled
    // in. No rescan or reset is needed between the calls.
    cfg->send_if_pwd = 1;
    fido_address a1 = fido(2, 5020, 1);
    std::span<const fido_address> one(&a1, 1);
    outbound_queue q = queue_scan_addresses(nullptr, one, 0, cfg.get());
    EXPECT_EQ(q, nullptr);
    // The calling side sends whatever the password.
    q = queue_scan_addresses(nullptr, one, 1, cfg.get());
    EXPECT_NE(q, nullptr);
    queue_free(q, cfg.get());
    n1->pwd = "secret";
    q = queue_scan_addresses(nullptr, one, 0, cfg.get());
    EXPECT_NE(q, nullptr);
    queue_free(q, cfg.get());
}

TEST(OutboundScan, ZoneDirectories)
{
    temp_tree tree;
    outbound_config cfg(tree);
    cfg.add_node(fido(2, 5020, 1));
    cfg.add_node(fido(3, 5020, 1));
    cfg.add_node(fido(0xba, 5020, 1));
    cfg.add_node(fido(4, 5020, 1));
    tree.write("out/outbound/139c0001.cut", "");
    tree.write("out/outbound.003/139c0001.dut", "");
    // Zone 2 is the default and lives in the directory without an extension. If this one were read
    // too, the immediate netmail would outrank the crash netmail and turn "c-" into "i-".
    tree.write("out/outbound.002/139c0001.iut", "");
    // The directory name is matched without regard to case, and its extension is read as hex up to
    // the first other character: "bak" gives 0xba, zone 186.
    tree.write("out/OUTBOUND.bak/139c0001.hut", "");
    tree.write("out/outboundx/139c0001.out", "");
    // The extension starts with a character that is no hex digit, so it gives no zone. Zone 4 has
    // to stay at "--".
    tree.write("out/outbound.x04/139c0001.out", "");
    rescan_flavours(cfg);
    EXPECT_EQ(flavours(cfg.node(fido(2, 5020, 1))), "c-");
    EXPECT_EQ(flavours(cfg.node(fido(3, 5020, 1))), "d-");
    EXPECT_EQ(flavours(cfg.node(fido(0xba, 5020, 1))), "h-");
    EXPECT_EQ(flavours(cfg.node(fido(4, 5020, 1))), "--");
}

TEST(OutboundScan, NamesAndExtensionsInListMode)
{
    temp_tree tree;
    outbound_config cfg(tree);
    cfg.add_node(fido(2, 0, 10));
    // Address 2:0/10 gives the name 0000000a. The flavour is the first letter of the extension
    // exactly as written, so .Iut yields 'I' and .oUT yields 'o'. Requests are the exception:
    // their flavour is 'h' in either case.
    struct {
        const char *name;
        char type, flvr, action;
    } cases[] = {
        {"0000000a.cut", 'm', 'c', 'd'}, {"0000000A.CUT", 'm', 'C', 'd'},
        {"0000000a.Iut", 'm', 'I', 'd'}, {"0000000a.oUT", 'm', 'o', 'd'},
        {"0000000a.flo", 'l', 'f', 'd'}, {"0000000a.HLO", 'l', 'H', 'd'},
        {"0000000a.req", 'r', 'h', 's'}, {"0000000a.REQ", 'r', 'h', 's'},
    };
    for (const auto &c : cases) {
        // A tree for each case keeps names that differ only in case from adding entries to one
        // another's queue.
        temp_tree t;
        outbound_config local(t);
        local.add_node(fido(2, 0, 10));
        t.write(std::string("out/outbound/") + c.name, "");
        outbound_queue q = queue_scan_all(nullptr, local.get());
        auto got = entries(q, t.root());
        // ASSERT leaves the test here, because got[0] on an empty vector would be undefined.
        ASSERT_EQ(got.size(), 1u) << c.name;
        EXPECT_EQ(got[0], (queued{std::string("out/outbound/") + c.name, c.type, c.flvr, c.action,
                                  "2:0/10@fidonet"}))
            << c.name;
        queue_free(q, local.get());
    }
    // The names fail for different reasons: an extension of two or four characters, a dot within
    // it, a non-hex digit, seven digits, a first letter that is no flavour, and an unrelated
    // extension.
    for (const char *ignored : {"0000000a.fo", "0000000a.flox", "0000000a.f.o", "0000000x.flo",
                                "000000a.flo", "0000000a.xut", "0000000a.elo", "0000000a.pkt"}) {
        temp_tree t;
        outbound_config local(t);
        local.add_node(fido(2, 0, 10));
        t.write(std::string("out/outbound/") + ignored, "");
        outbound_queue q = queue_scan_all(nullptr, local.get());
        EXPECT_EQ(q, nullptr) << ignored;
        queue_free(q, local.get());
    }
}

TEST(OutboundScan, UnknownNodesQualifyWithDefnodeOrAFullTarget)
{
    temp_tree tree;
    outbound_config cfg(tree);
    tree.write("out/outbound/139c0009.cut", "");
    // The tree has a file for 2:5020/9 but the node table has no record for it, so a full scan
    // passes it over.
    outbound_queue q = queue_scan_all(nullptr, cfg.get());
    EXPECT_EQ(q, nullptr);
    // A scan for the complete address takes its files even without a node.
    fido_address a9 = fido(2, 5020, 9);
    q = queue_scan_addresses(nullptr, std::span<const fido_address>(&a9, 1), 1, cfg.get());
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(q->type, 'm');
    queue_free(q, cfg.get());
    // With a defnode every address qualifies.
    cfg.add_defnode();
    q = queue_scan_all(nullptr, cfg.get());
    ASSERT_NE(q, nullptr);
    // The entry carries the address taken from the file name, not that of the defnode template.
    EXPECT_EQ(fido_address_text(q->addr), "2:5020/9@fidonet");
    queue_free(q, cfg.get());
}

TEST(OutboundScan, StatusFiles)
{
    // A valid line needs a path in the first column, a size and a time. Further words and a CRLF
    // ending are accepted. A leading space, a missing time and an empty file each have their own
    // log message and queue nothing.
    struct {
        const char *content;
        bool queued;
        const char *log;
    } cases[] = {
        {"/out/file.pkt 1234 1000000000\n", true, "Status is '/out/file.pkt 1234 1000000000'"},
        {"/out/file.pkt 1234 1000000000 extra words\r\n", true, "Status is '"},
        {" /out/file.pkt 1234 1000000000\n", false, "Incorrect status (space first), ignored"},
        {"/out/file.pkt 1234\n", false, "Incorrect status, ignored"},
        {"", false, "Incorrect status (can't fgets), ignored"},
    };
    for (const auto &c : cases) {
        temp_tree tree;
        outbound_config cfg(tree);
        cfg.add_node(fido(2, 5020, 1));
        tree.write("out/outbound/139c0001.stc", c.content);
        outbound_queue q = queue_scan_all(nullptr, cfg.get());
        EXPECT_EQ(q != nullptr, c.queued) << c.content;
        EXPECT_TRUE(cfg.logged(c.log)) << c.content << "\n" << cfg.log_text();
        if (q) {
            // Path, size and time are copied from the line. The named file was never created by
            // the test, so they cannot come from the disk.
            EXPECT_EQ(q->file, "/out/file.pkt");
            EXPECT_EQ(q->size, 1234u);
            EXPECT_EQ(q->time, 1000000000);
            EXPECT_EQ(q->type, 's');
            EXPECT_EQ(q->flvr, 'h');
            EXPECT_EQ(q->action, 0);
        }
        // The scan leaves the status file in place whether its line was accepted or not.
        EXPECT_TRUE(tree.exists("out/outbound/139c0001.stc"));
        queue_free(q, cfg.get());
    }
}

TEST(OutboundScan, BusyFlags)
{
    std::time_t now = std::time(nullptr);
    // Ages count back from now, so a negative age is a time in the future. With a limit of 3600,
    // flags 7200 seconds old or 7200 ahead are removed. One 55 seconds ahead is kept even with a
    // limit of 5, which allows for clocks that differ a little. A limit of 0 turns removal off.
    struct {
        const char *what;
        std::vector<std::pair<const char *, std::time_t>> flags;  // name, age in seconds
        int kill_old;
        int busy;
        std::vector<const char *> removed;
    } cases[] = {
        {"young bsy marks b", {{"139c0001.bsy", 10}}, 3600, 'b', {}},
        {"old bsy removed", {{"139c0001.bsy", 7200}}, 3600, 0, {"139c0001.bsy"}},
        {"far future bsy removed", {{"139c0001.bsy", -7200}}, 3600, 0, {"139c0001.bsy"}},
        {"bsy a second ahead marks b", {{"139c0001.bsy", -1}}, 1, 'b', {}},
        {"bsy two seconds ahead marks b", {{"139c0001.bsy", -2}}, 60, 'b', {}},
        {"bsy a minute ahead marks b", {{"139c0001.bsy", -55}}, 5, 'b', {}},
        {"no kill-old-bsy keeps old", {{"139c0001.bsy", 7200}}, 0, 'b', {}},
        {"csy marks c", {{"139c0001.csy", 10}}, 0, 'c', {}},
        {"csy and bsy leave b", {{"139c0001.csy", 10}, {"139c0001.bsy", 10}}, 0, 'b', {}},
        {"upper case BSY", {{"139C0001.BSY", 10}}, 0, 'b', {}},
    };
    for (const auto &c : cases) {
        temp_tree tree;
        outbound_config cfg(tree);
        node_record *n = cfg.add_node(fido(2, 5020, 1));
        cfg->kill_old_bsy = c.kill_old;
        for (const auto &[name, age] : c.flags) {
            std::string rel = std::string("out/outbound/") + name;
            tree.write(rel, "");
            // Has to follow the write, which would set the modification time to the present.
            tree.set_mtime(rel, now - age);
        }
        rescan_flavours(cfg);
        EXPECT_EQ(n->busy, c.busy) << c.what;
        for (const char *gone : c.removed) {
            EXPECT_FALSE(tree.exists(std::string("out/outbound/") + gone)) << c.what;
            EXPECT_TRUE(cfg.logged("found old .bsy file for 2:5020/1@fidonet")) << c.what;
        }
    }
    // A bsy seen before a csy is not replaced by it.
    temp_tree tree;
    outbound_config cfg(tree);
    node_record *n = cfg.add_node(fido(2, 5020, 1));
    tree.write("out/outbound/139c0001.bsy", "");
    // Calling the check directly fixes the order in which the flags are seen, which a directory
    // scan cannot promise. The .csy is only named here, not created.
    check_busy_flag(fido(2, 5020, 1), tree.path("out/outbound/139c0001.bsy"), cfg.get());
    check_busy_flag(fido(2, 5020, 1), tree.path("out/outbound/139c0001.csy"), cfg.get());
    EXPECT_EQ(n->busy, 'b');
    // Stale flags of an address no node describes are removed too.
    cfg->kill_old_bsy = 60;
    tree.write("out/outbound/139c0042.bsy", "");
    tree.set_mtime("out/outbound/139c0042.bsy", std::time(nullptr) - 600);
    queue_scan_all(queue_flavour_only(), cfg.get());
    EXPECT_FALSE(tree.exists("out/outbound/139c0042.bsy"));
}

TEST(OutboundScan, OwnFlagIsNeverTakenForStale)
{
    temp_tree tree;
    outbound_config cfg(tree);
    node_record *n = cfg.add_node(fido(2, 5020, 1));
    cfg->kill_old_bsy = 60;
    // The claim creates 139c0001.bsy for this process, and the scan must recognise it as its own
    // whatever its time says.
    ASSERT_EQ(bsy_claim(fido(2, 5020, 1), 'b', cfg.get()), 1);
    // Ten minutes old, an hour ahead and a day ahead. With the same limit of 60, the test above
    // shows a foreign flag 600 seconds old being deleted.
    for (std::time_t ahead : {std::time_t(-600), std::time_t(3600), std::time_t(86400)}) {
        tree.set_mtime("out/outbound/139c0001.bsy", std::time(nullptr) + ahead);
        queue_free(queue_scan_addresses(nullptr, std::span<const fido_address>(&n->addr, 1), 0,
                                        cfg.get()),
                   cfg.get());
        EXPECT_TRUE(tree.exists("out/outbound/139c0001.bsy")) << ahead;
        EXPECT_FALSE(cfg.logged("found old .bsy file")) << ahead;
    }
    // Releasing the claim does delete the file, so it was the scan that spared it and not a
    // failure to delete.
    bsy_remove_all(cfg.get());
    EXPECT_FALSE(tree.exists("out/outbound/139c0001.bsy"));
}

TEST(OutboundScan, HoldFiles)
{
    std::time_t now = std::time(nullptr);
    // Only a time still to come keeps the file and sets hold_until. A past time, text that is no
    // number and an empty file all end with the file deleted and no hold.
    struct {
        std::string content;
        bool kept;
        std::time_t hold;
    } cases[] = {
        {std::to_string(now + 5000), true, now + 5000},
        {std::to_string(now - 5000), false, 0},
        {"abc", false, 0},
        {"", false, 0},
    };
    for (const auto &c : cases) {
        temp_tree tree;
        outbound_config cfg(tree);
        node_record *n = cfg.add_node(fido(2, 5020, 1));
        tree.write("out/outbound/139c0001.hld", c.content);
        rescan_flavours(cfg);
        EXPECT_EQ(tree.exists("out/outbound/139c0001.hld"), c.kept) << c.content;
        EXPECT_EQ(n->hold_until, c.hold) << c.content;
    }
    // The hold file of an unknown node is left alone.
    temp_tree tree;
    outbound_config cfg(tree);
    // For a known node this time, one second after the epoch, would be long expired and the file
    // deleted.
    tree.write("out/outbound/139c0001.hld", "1");
    queue_scan_all(queue_flavour_only(), cfg.get());
    EXPECT_TRUE(tree.exists("out/outbound/139c0001.hld"));
}

TEST(OutboundScan, FileBoxNamesAndOrder)
{
    EXPECT_EQ(file_box_short_name(fido(2, 5020, 1)), "024SS001.00");
    EXPECT_EQ(file_box_long_name(fido(2, 5020, 1)), "2.5020.1.0");
    EXPECT_EQ(brake_box_name(fido(2, 5020, 1), "Hold"), "fidonet.2.5020.1.0.Hold");
    EXPECT_EQ(file_box_short_name(fido(2, 5020, 1, 33)), "024SS001.11");
    // Only the leading digit can overflow, and it becomes 'Z'. Zone 1024 is 32*32 + 0, giving
    // "Z0". Net 40000 is 39*1024 + 2*32 + 0, giving "Z20".
    EXPECT_EQ(file_box_short_name(fido(1024, 40000, 1)), "Z0Z20001.00");
    struct {
        long value;
        // Values 0 to 31 map to 0-9 and A-V. Anything outside, negative values included, gives
        // 'Z'.
        char digit;
    } digits[] = {{0, '0'}, {9, '9'}, {10, 'A'}, {31, 'V'}, {32, 'Z'}, {-1, 'Z'}};
    for (const auto &d : digits)
        EXPECT_EQ(base32_digit(d.value), d.digit) << d.value;

    temp_tree tree;
    outbound_config cfg(tree);
    cfg->filebox = tree.path("fbox");
    cfg.add_node(fido(2, 5020, 1));
    // The hold box adds ".H" to the long name but a bare "H" to the short one. The last two differ
    // from valid names only in case and must yield nothing.
    for (const char *box : {"fbox/2.5020.1.0", "fbox/2.5020.1.0.H", "fbox/024SS001.00",
                            "fbox/024SS001.00H", "fbox/2.5020.1.0.h", "fbox/024ss001.00"})
        tree.write(std::string(box) + "/f", "x");
    fido_address a1 = fido(2, 5020, 1);
    outbound_queue q = queue_scan_boxes(nullptr, std::span<const fido_address>(&a1, 1), 1,
                                        cfg.get());
    // Head insertion: the list holds the reverse of the scan order.  Exact case only.
    const std::string addr = "2:5020/1@fidonet";
    EXPECT_EQ(entries(q, tree.root()),
              (std::vector<queued>{{"fbox/024SS001.00H/f", 0, 'h', 'd', addr},
                                   {"fbox/024SS001.00/f", 0, 'f', 'd', addr},
                                   {"fbox/2.5020.1.0.H/f", 0, 'h', 'd', addr},
                                   {"fbox/2.5020.1.0/f", 0, 'f', 'd', addr}}));
    queue_free(q, cfg.get());
}

TEST(OutboundScan, BrakeBoxesAndDeleteBox)
{
    temp_tree tree;
    outbound_config cfg(tree);
    cfg->brakebox = tree.path("brake");
    cfg->deletebox = 1;
    cfg.add_node(fido(2, 5020, 1));
    // The words stand for the flavours i, c, d, f and h, in the order the scan tries them.
    const char *words[] = {"Immediate", "Crash", "Direct", "Normal", "Hold"};
    for (const char *w : words)
        tree.write(std::string("brake/fidonet.2.5020.1.0.") + w + "/file", "x");
    // A valid name with something after it is no box, and neither is the lower case word below,
    // which would add a second 'c' to the result.
    tree.mkdir("brake/fidonet.2.5020.1.0.Crash.x");
    tree.write("brake/fidonet.2.5020.1.0.crash/lower", "x");
    fido_address a1 = fido(2, 5020, 1);
    std::span<const fido_address> one(&a1, 1);
    outbound_queue q = queue_scan_boxes(nullptr, one, 1, cfg.get());
    std::string flavours_found;
    for (const outbound_entry *e = q; e; e = e->next)
        flavours_found.insert(flavours_found.begin(), e->flvr);
    EXPECT_EQ(flavours_found, "icdfh");
    queue_free(q, cfg.get());

    // Emptied boxes go on the next scan; a box with only a dot file cannot go.
    for (const char *w : {"Crash", "Hold"})
        ::unlink(tree.path(std::string("brake/fidonet.2.5020.1.0.") + w + "/file").c_str());
    // Dot files are passed over, so the box counts as empty, yet the directory is not. Removing it
    // fails and the scan logs that instead.
    tree.write("brake/fidonet.2.5020.1.0.Direct/.keep", "");
    ::unlink(tree.path("brake/fidonet.2.5020.1.0.Direct/file").c_str());
    cfg.clear_log();
    queue_scan_boxes(queue_flavour_only(), one, 1, cfg.get());
    EXPECT_FALSE(tree.exists("brake/fidonet.2.5020.1.0.Crash"));
    EXPECT_FALSE(tree.exists("brake/fidonet.2.5020.1.0.Hold"));
    EXPECT_TRUE(tree.exists("brake/fidonet.2.5020.1.0.Immediate"));
    EXPECT_TRUE(tree.exists("brake/fidonet.2.5020.1.0.Direct/.keep"));
    EXPECT_TRUE(cfg.logged("Empty filebox " + tree.path("brake/fidonet.2.5020.1.0.Crash") +
                           " deleted"));
    EXPECT_TRUE(cfg.logged("Cannot delete empty filebox " +
                           tree.path("brake/fidonet.2.5020.1.0.Direct") + ": "));
    // The immediate and normal boxes still hold a file, and the stronger flavour shows.
    EXPECT_EQ(flavours(cfg.node(a1)), "-i");
}

TEST(OutboundScan, SharedAddressesRaiseMembersAndSurviveCycles)
{
    temp_tree tree;
    outbound_config cfg(tree);
    node_record *shared = cfg.add_node(fido(2, 5020, 0));
    node_record *m1 = cfg.add_node(fido(2, 5020, 1));
    node_record *m2 = cfg.add_node(fido(2, 5020, 2));
    // Netmail for the shared address 2:5020/0 has to raise both members as well. With the second
    // rule, following members from 0 leads to 2 and back to 0, so the scan must stop at addresses
    // it has already visited.
    share_entry rule;
    rule.shared = fido(2, 5020, 0);
    rule.members.push_back({fido(2, 5020, 1)});
    rule.members.push_back({fido(2, 5020, 2)});
    cfg->share.push_back(rule);
    // A circle back to the shared address and a self-reference.
    share_entry back;
    back.shared = fido(2, 5020, 2);
    back.members.push_back({fido(2, 5020, 0)});
    back.members.push_back({fido(2, 5020, 2)});
    cfg->share.push_back(back);
    tree.write("out/outbound/139c0000.cut", "");
    rescan_flavours(cfg);
    EXPECT_EQ(flavours(shared), "c-");
    EXPECT_EQ(flavours(m1), "c-");
    EXPECT_EQ(flavours(m2), "c-");
    // List mode: one entry, for the shared address only.
    fido_address s = fido(2, 5020, 0);
    outbound_queue q = queue_scan_addresses(nullptr, std::span<const fido_address>(&s, 1), 1,
                                            cfg.get());
    EXPECT_EQ(entries(q, tree.root()),
              (std::vector<queued>{{"out/outbound/139c0000.cut", 'm', 'c', 'd',
                                    "2:5020/0@fidonet"}}));
    queue_free(q, cfg.get());
}

TEST(OutboundScan, FourDimensionalOutbound)
{
    temp_tree tree;
    outbound_config cfg(tree);
    // In this layout the names are decimal zone.net.node.point with the same extensions, and the
    // point's files lie beside the node's instead of in a .pnt directory.
    cfg->aso = 1;
    cfg.add_node(fido(2, 5020, 1));
    cfg.add_node(fido(2, 5020, 1, 7));
    tree.write("out/outbound/2.5020.1.7.cut", "");
    tree.write("out/outbound/2.5020.1.0.stc", "/x/y.pkt 10 20\n");
    // The extension is too long here, and the point is missing in the next name. If either were
    // taken for netmail, the node's flavours would read "cf" instead of "-f".
    tree.write("out/outbound/2.5020.1.0.cutx", "");
    tree.write("out/outbound/2.5020.1.cut", "");
    tree.write("out/outbound/2.5020.1.0.flo", "");
    tree.write("out/outbound/2.5020.1.0.hld", std::to_string(std::time(nullptr) + 1000));
    fido_address point = fido(2, 5020, 1, 7), node = fido(2, 5020, 1);
    outbound_queue q = queue_scan_addresses(nullptr, std::span<const fido_address>(&point, 1), 1,
                                            cfg.get());
    EXPECT_EQ(entries(q, tree.root()),
              (std::vector<queued>{{"out/outbound/2.5020.1.7.cut", 'm', 'c', 'd',
                                    "2:5020/1.7@fidonet"}}));
    queue_free(q, cfg.get());
    q = queue_scan_addresses(nullptr, std::span<const fido_address>(&node, 1), 1, cfg.get());
    q = queue_sort(q, std::span<const fido_address>(&node, 1));
    // The hold file adds no entry in list mode. Its effect shows only in the flavour scan below,
    // as hold_until.
    EXPECT_EQ(entries(q, tree.root()),
              (std::vector<queued>{{"/x/y.pkt", 's', 'h', 0, "2:5020/1@fidonet"},
                                   {"out/outbound/2.5020.1.0.flo", 'l', 'f', 'd',
                                    "2:5020/1@fidonet"}}));
    queue_free(q, cfg.get());
    // A full 4D scan: every qualifying directory with zone -1, zones from the names.
    rescan_flavours(cfg);
    EXPECT_EQ(flavours(cfg.node(node)), "-f");
    EXPECT_NE(cfg.node(node)->hold_until, 0);
    EXPECT_EQ(flavours(cfg.node(point)), "c-");
}

TEST(OutboundScan, UnreadableDirectoriesAreLogged)
{
    temp_tree tree;
    outbound_config cfg(tree, "missing/outbound");
    // A full scan opens the parent directory to find the zone directories, so the log names
    // "missing". The scan for one address further down opens the outbound itself and names
    // "missing/outbound". Neither failure stops the program; the queue just stays empty.
    queue_scan_all(queue_flavour_only(), cfg.get());
    EXPECT_TRUE(cfg.logged("cannot opendir " + tree.path("missing") + ": "));
    fido_address a1 = fido(2, 5020, 1);
    cfg.clear_log();
    outbound_queue q = queue_scan_addresses(nullptr, std::span<const fido_address>(&a1, 1), 1,
                                            cfg.get());
    EXPECT_EQ(q, nullptr);
    EXPECT_TRUE(cfg.logged("cannot opendir " + tree.path("missing/outbound") + ": "));
}

TEST(OutboundScan, DefnodeTemplateIsNotScanned)
{
    temp_tree tree;
    outbound_config cfg(tree);
    cfg.add_defnode();
    node_record *tmpl = cfg.node(defnode_address());
    ASSERT_NE(tmpl, nullptr);
    // The template is given an outbox with a file in it, so an empty queue shows that the template
    // was skipped and not that there was nothing to find. This must hold even when its address is
    // asked for by name.
    tmpl->obox = tree.mkdir("tobox");
    tree.write("tobox/file", "x");
    queue_free(queue_flavour_only(), cfg.get());
    outbound_queue q = queue_scan_all(nullptr, cfg.get());
    EXPECT_EQ(q, nullptr);
    fido_address t = defnode_address();
    q = queue_scan_boxes(nullptr, std::span<const fido_address>(&t, 1), 1, cfg.get());
    EXPECT_EQ(q, nullptr);
}

TEST(OutboundScan, BoxesOfARemoteWithoutANodeRecord)
{
    // An answered session from an address the node table does not know (no
    // node line, no defnode): its file and brake boxes are still sent.
    temp_tree tree;
    outbound_config cfg(tree);
    cfg->filebox = tree.path("fbox");
    cfg->brakebox = tree.path("brake");
    tree.write("fbox/2.5020.9.0/f", "x");
    tree.write("brake/fidonet.2.5020.9.0.Crash/b", "x");
    fido_address a9 = fido(2, 5020, 9);
    // States the premise: with a record for this address the test would prove nothing about
    // unknown remotes.
    ASSERT_EQ(cfg.node(a9), nullptr);
    // The test creates no out/outbound directory, so a failure to open it must not end the scan
    // before the boxes are read.
    outbound_queue q = queue_scan_addresses(nullptr, std::span<const fido_address>(&a9, 1), 0,
                                            cfg.get());
    const std::string addr = "2:5020/9@fidonet";
    EXPECT_EQ(entries(q, tree.root()),
              (std::vector<queued>{{"fbox/2.5020.9.0/f", 0, 'f', 'd', addr},
                                   {"brake/fidonet.2.5020.9.0.Crash/b", 0, 'c', 'd', addr}}));
    queue_free(q, cfg.get());
    // Flavour mode has no node to raise: nothing happens, nothing breaks.
    EXPECT_EQ(queue_scan_boxes(queue_flavour_only(), std::span<const fido_address>(&a9, 1), 1,
                               cfg.get()),
              queue_flavour_only());
}
