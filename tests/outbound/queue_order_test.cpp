// Queue order, sorting, taking entries and byte totals over real entries
// and real files.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "outbound/outbound_queue.h"
#include "outbound/queue_order.h"
#include "outbound_fixture.h"

using namespace outbound_test;

namespace {

// queue_files - the entries' file names in list order, checking both links on the way.
std::vector<std::string> queue_files(outbound_queue q)
{
    std::vector<std::string> out;
    const outbound_entry *prev = nullptr;
    for (const outbound_entry *e = q; e; e = e->next) {
        // The first entry must have a null prev. The check is not fatal, so the walk goes on and
        // the caller still gets the full list of names.
        EXPECT_EQ(e->prev, prev) << e->file;
        out.push_back(e->file);
        prev = e;
    }
    return out;
}

// owned_queue - frees its queue at the end of a test.
struct owned_queue {
    outbound_queue q = nullptr;
    config_record *cfg;
    explicit owned_queue(config_record *c) : cfg(c) {}
    ~owned_queue() { queue_free(q, cfg); }
    void add(std::string_view file, const fido_address *a, char flvr, char type)
    {
        q = queue_add(q, file, a, flvr, type == 0 ? 'd' : 's', type, cfg);
    }
};

// A loose entry for comparisons, linked to no queue. Its address is 2:5020/1, the first remote
// address in the pairwise table, unless the test replaces it.
outbound_entry entry(std::string_view file, char type, int sent = 0, std::time_t t = 0)
{
    outbound_entry e;
    e.file = std::string(file);
    e.type = type;
    e.sent = sent;
    e.time = t;
    e.addr = fido(2, 5020, 1);
    return e;
}

} // namespace

// A flavour's rank is its place in the string, with the lower rank more urgent: 'F' is 8 and 'f'
// is 9, so 'F' wins. Zero and unknown letters rank 12, behind 'h' at 11, so a known flavour beats
// a missing one from either side.
TEST(QueueOrder, FlavourPriority)
{
    const std::string order = "IiCcDdOoFfHh";
    for (std::size_t i = 0; i < order.size(); ++i)
        EXPECT_EQ(flavour_rank(order[i]), static_cast<int>(i));
    EXPECT_EQ(flavour_rank(0), 12);
    EXPECT_EQ(flavour_rank('x'), 12);
    EXPECT_EQ(better_flavour('f', 'F'), 'F');
    EXPECT_EQ(better_flavour('c', 'h'), 'c');
    EXPECT_EQ(better_flavour(0, 'h'), 'h');
    EXPECT_EQ(better_flavour('h', 0), 'h');
}

TEST(QueueOrder, PairwiseTable)
{
    std::vector<fido_address> remote = {fido(2, 5020, 1), fido(2, 5020, 2)};
    outbound_entry other_addr = entry("b", 's');
    other_addr.addr = fido(2, 5020, 2);
    // Neither 99 nor 98 is in the remote list, so the two count as equal by address and their
    // types decide, although the addresses differ.
    outbound_entry unlisted = entry("u", 's');
    unlisted.addr = fido(2, 5020, 99);
    outbound_entry unlisted_req = entry("r", 'r');
    unlisted_req.addr = fido(2, 5020, 98);
    outbound_entry no_addr = entry("n", 0);
    no_addr.addr = empty_fido_address();
    // A sign of -1 means that a goes first. The rows show the order of the tests: taken entries
    // lead, then the address decides, then the type, and for 'd' entries the kind of file. Thus a
    // listed request goes before an unlisted status entry, although by type alone the status entry
    // would lead.
    struct {
        const char *what;
        outbound_entry a, b;
        int sign;
    } cases[] = {
        {"status before request", entry("a", 's'), entry("b", 'r'), -1},
        {"request before netmail", entry("a", 'r'), entry("b", 'm'), -1},
        {"netmail before list", entry("a", 'm'), entry("b", 'l'), -1},
        {"list before box file", entry("a", 'l'), entry("b", 0), -1},
        {"box file after netmail", entry("a", 0), entry("b", 'm'), 1},
        {"two box files equal", entry("a", 0), entry("b", 0), 0},
        {"two lists equal", entry("a", 'l'), entry("b", 'l'), 0},
        {"taken first", entry("a", 0, 1), entry("b", 's'), -1},
        {"two taken equal", entry("a", 0, 1), entry("b", 's', 1), 0},
        {"first remote address first", entry("a", 0), other_addr, -1},
        {"addresses not in list fall to type", unlisted, unlisted_req, -1},
        {"listed address before unlisted", unlisted, entry("b", 'r'), 1},
        {"no address first", no_addr, entry("b", 's'), -1},
        {"packet before arcmail", entry("x.pkt", 'd'), entry("y.su0", 'd'), -1},
        {"arcmail before plain", entry("y.mo1", 'd'), entry("z.txt", 'd'), -1},
        {"tic after plain", entry("a.tic", 'd'), entry("z.txt", 'd'), 1},
        {"tics by time", entry("a.tic", 'd', 0, 100), entry("b.zic", 'd', 0, 50), 1},
        {"same kind same time equal", entry("a.txt", 'd', 0, 5), entry("b.txt", 'd', 0, 5), 0},
    };
    for (const auto &c : cases) {
        long r = queue_entry_order(c.a, c.b, remote);
        // Reduced to its sign, because the size of the result is not part of what the table
        // promises.
        int sign = r < 0 ? -1 : (r > 0 ? 1 : 0);
        EXPECT_EQ(sign, c.sign) << c.what;
    }
    // A higher kind rank goes earlier: packets 100, arcmail 50, other files 0, tics -100. The
    // extension is matched without regard to case.
    EXPECT_EQ(file_kind_rank("A.PKT"), 100);
    EXPECT_EQ(file_kind_rank("0000abcd.we3"), 50);
    EXPECT_EQ(file_kind_rank("x.tic"), -100);
    EXPECT_EQ(file_kind_rank("x.zip"), 0);
}

TEST(QueueOrder, SortForOneRemote)
{
    temp_tree tree;
    outbound_config cfg(tree);
    fido_address a1 = fido(2, 5020, 1);
    owned_queue q(cfg.get());
    // Scan order: a box file, a file list, a netmail packet, a request.
    q.add("box", &a1, 'f', 0);
    q.add("list", &a1, 'f', 'l');
    q.add("mail", &a1, 'c', 'm');
    q.add("req", &a1, 'h', 'r');
    std::vector<fido_address> remote = {a1};
    q.q = queue_sort(q.q, remote);
    // Type decides here and flavour does not: the request has flavour 'h', the lowest of the four,
    // and still goes before netmail of flavour 'c'.
    EXPECT_EQ(queue_files(q.q), (std::vector<std::string>{"req", "mail", "list", "box"}));
}

TEST(QueueOrder, SortByRemoteAddressesThenTypes)
{
    temp_tree tree;
    outbound_config cfg(tree);
    fido_address a1 = fido(2, 5020, 1), a2 = fido(2, 5020, 2);
    owned_queue q(cfg.get());
    q.add("a2-req", &a2, 'h', 'r');
    q.add("a1-box", &a1, 'f', 0);
    q.add("a2-mail", &a2, 'c', 'm');
    q.add("none-box", nullptr, 'h', 0);
    q.add("a1-list", &a1, 'f', 'l');
    std::vector<fido_address> remote = {a1, a2};
    q.q = queue_sort(q.q, remote);
    // The entry without an address leads, then come those of a1 and then those of a2, each group
    // ordered by type. A request would precede a list by type, yet a2-req waits until both a1
    // entries are through.
    EXPECT_EQ(queue_files(q.q),
              (std::vector<std::string>{"none-box", "a1-list", "a1-box", "a2-req", "a2-mail"}));
}

// The sort must be stable: b3, b2 and b1 compare equal and have to keep their places, as do two
// taken entries, which also compare equal whatever their types.
TEST(QueueOrder, EqualEntriesKeepListOrderAndTakenGoFirst)
{
    temp_tree tree;
    outbound_config cfg(tree);
    fido_address a1 = fido(2, 5020, 1);
    owned_queue q(cfg.get());
    for (const char *f : {"b1", "b2", "b3"})
        q.add(f, &a1, 'f', 0);
    q.add("mail", &a1, 'o', 'm');
    std::vector<fido_address> remote = {a1};
    // Entries go to the head: the list holds the reverse of the scan order.
    EXPECT_EQ(queue_files(q.q), (std::vector<std::string>{"mail", "b3", "b2", "b1"}));
    q.q = queue_sort(q.q, remote);
    EXPECT_EQ(queue_files(q.q), (std::vector<std::string>{"mail", "b3", "b2", "b1"}));

    // Taking marks the first entry not yet taken and returns it without unlinking it, so mail and
    // b3 stay in the list and are still freed with it.
    outbound_entry *first = queue_take_next(q.q);
    outbound_entry *second = queue_take_next(q.q);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->file, "mail");
    EXPECT_EQ(second->file, "b3");
    // A new netmail entry arrives at the head; after sorting the taken entries lead.
    q.add("mail2", &a1, 'o', 'm');
    q.q = queue_sort(q.q, remote);
    // Before this sort the list is mail2, mail, b3, b2, b1. The taken mail and b3 move to the
    // front in their list order, then mail2 passes the box files by type.
    EXPECT_EQ(queue_files(q.q), (std::vector<std::string>{"mail", "b3", "mail2", "b2", "b1"}));
    EXPECT_EQ(queue_take_next(q.q)->file, "mail2");
    EXPECT_EQ(queue_take_next(q.q)->file, "b2");
    EXPECT_EQ(queue_take_next(q.q)->file, "b1");
    // Null means that all entries are taken, not that the list is empty.
    EXPECT_EQ(queue_take_next(q.q), nullptr);
    EXPECT_EQ(queue_sort(nullptr, remote), nullptr);
}

// queue_append puts an entry at the tail and queue_add at the head, so "head" leads although it
// was added last. Both return the head to keep, and append can start a list from null.
TEST(QueueOrder, AppendAndCountRequests)
{
    temp_tree tree;
    outbound_config cfg(tree);
    fido_address a1 = fido(2, 5020, 1);
    outbound_queue q = queue_append(nullptr, "first", &a1, 'h', 'a', 0, cfg.get());
    q = queue_append(q, "second", &a1, 'h', 'd', 'r', cfg.get());
    q = queue_add(q, "head", &a1, 'h', 's', 'r', cfg.get());
    // A status file that does not exist builds nothing.
    q = queue_append(q, tree.path("missing.stc"), &a1, 'h', 0, 's', cfg.get());
    EXPECT_EQ(queue_files(q), (std::vector<std::string>{"head", "first", "second"}));
    EXPECT_EQ(queue_count_requests(q), 2);
    // Takes "head", which is itself a request. The count stays at 2 because taken requests are
    // counted too.
    queue_take_next(q);
    EXPECT_EQ(queue_count_requests(q), 2);
    queue_free(q, cfg.get());
    // In flavour mode nothing is built (and nothing is left allocated).
    EXPECT_EQ(queue_append(queue_flavour_only(), "x", &a1, 'h', 0, 0, cfg.get()),
              queue_flavour_only());
}

TEST(QueueTotals, FileListLinesAndSizes)
{
    temp_tree tree;
    outbound_config cfg(tree);
    std::string ten(10, 'x');
    std::string a = tree.write("files/a", ten), b = tree.write("files/b", ten);
    std::string c = tree.write("files/c", ten), d = tree.write("files/d", ten);
    std::string e = tree.write("files/e", std::string(7, 'y'));
    // A path beyond the path limit is never sent, so it is no traffic.
    std::string too_long = tree.write("long/" + std::string(130, 'a') + "/" +
                                      std::string(130, 'b') + "/f", "333");
    ASSERT_GT(too_long.size(), 259u);
    // The list mixes the four line marks, both line endings, a blank line, a missing file and the
    // overlong path. The carriage return must be stripped, or d and e would not be found. The last
    // three kinds of line add no bytes and do not stop the reading.
    std::string list = tree.write("out/outbound/139c0001.flo",
                                  "~" + a + "\n$" + b + "\n#" + c + "\n^" + d + "\r\n" + e +
                                      "\r\n\n" + tree.path("files/missing") + "\n" + too_long +
                                      "\n");
    std::string pkt = tree.write("out/outbound/139c0001.cut", std::string(60, 'p'));
    std::string box = tree.write("box/file.zip", std::string(5, 'z'));
    std::string empty_list = tree.write("out/outbound/139c0001.dlo", "");
    tree.set_mtime("files/c", 1000000000);
    tree.set_mtime("files/d", 1100000000);
    tree.set_mtime("files/e", 1050000000);

    fido_address a1 = fido(2, 5020, 1);
    outbound_queue q = nullptr;
    q = queue_add(q, list, &a1, 'f', 'd', 'l', cfg.get());
    q = queue_add(q, pkt, &a1, 'c', 'd', 'm', cfg.get());
    q = queue_add(q, box, &a1, 'f', 'd', 0, cfg.get());
    q = queue_add(q, empty_list, &a1, 'd', 'd', 'l', cfg.get());
    // A link status entry carries its own size.
    outbound_entry *status = std::make_unique<outbound_entry>().release();
    status->type = 's';
    status->size = 1234;
    status->file = "/elsewhere/file.pkt";
    status->next = q;
    q->prev = status;
    q = status;

    uint64_t netmail = 0, files = 0;
    queue_totals(q, netmail, files);
    // Only the 'm' entry of 60 bytes counts as netmail. The status entry goes to files even though
    // its name ends in .pkt.
    EXPECT_EQ(netmail, 60u);
    EXPECT_EQ(files, 10u + 10u + 7u + 5u + 1234u);
    const outbound_entry *list_entry = q;
    while (list_entry && list_entry->file != list)
        list_entry = list_entry->next;
    ASSERT_NE(list_entry, nullptr);
    // The list entry takes on the sum of its files, 10 for c, 10 for d and 7 for e, and the newest
    // of their times, which is d's. Files a and b keep their fresh times, so counting either would
    // have moved the time to the present.
    EXPECT_EQ(list_entry->size, 27u);
    EXPECT_EQ(list_entry->time, 1100000000);

    // The list's size is remembered: a second total does not read it again.
    tree.write("files/e", std::string(100, 'y'));
    // netmail and files still hold the first results, so getting the same figures also shows that
    // the totals are set anew and not added up.
    queue_totals(q, netmail, files);
    EXPECT_EQ(files, 10u + 10u + 7u + 5u + 1234u);
    queue_free(q, cfg.get());
}

TEST(QueueTotals, ListOfFourMarkedLines)
{
    temp_tree tree;
    outbound_config cfg(tree);
    std::string ten(10, 'x');
    std::string body;
    body += "~" + tree.write("a", ten) + "\n";
    body += "$" + tree.write("b", ten) + "\n";
    body += "#" + tree.write("c", ten) + "\n";
    body += "^" + tree.write("d", ten) + "\n";
    std::string list = tree.write("list.flo", body);
    fido_address a1 = fido(2, 5020, 1);
    outbound_queue q = queue_add(nullptr, list, &a1, 'f', 'd', 'l', cfg.get());
    // Both start at 1 to show that the call overwrites them. Of the four marked files of ten
    // bytes, two count, which gives 20, and no entry is netmail.
    uint64_t netmail = 1, files = 1;
    queue_totals(q, netmail, files);
    EXPECT_EQ(netmail, 0u);
    EXPECT_EQ(files, 20u);
    queue_free(q, cfg.get());
}
