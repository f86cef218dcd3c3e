// Choice of the node to call and the printq listing, over a node table
// whose flavours, busy marks and holds are set as a scan leaves them.
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "outbound/node_choice.h"
#include "outbound/outbound_queue.h"
#include "outbound_fixture.h"

using namespace outbound_test;

namespace {

// Flavours are single letters with 0 for nothing to send, busy is 0, 'b' or 'c', and hold is an
// absolute time with 0 for none. Null hosts get a callable default, while "-" marks a node that is
// not to be called.
struct node_state {
    int mail, files, busy;
    std::time_t hold;
    const char *hosts;
};

// table_with - nodes 2:5020/1, /2, ... with the given states.
std::vector<node_record *> table_with(outbound_config &cfg, const std::vector<node_state> &states)
{
    std::vector<node_record *> nodes;
    int32_t n = 1;
    for (const node_state &s : states) {
        // Numbers start at 1, so index 0 is 2:5020/1. The vector keeps earlier pointers while more
        // nodes are added, so add_node has to leave existing records in place.
        node_record *r = cfg.add_node(fido(2, 5020, n++), s.hosts ? s.hosts : "host.example");
        r->mail_flvr = s.mail;
        r->files_flvr = s.files;
        r->busy = s.busy;
        r->hold_until = s.hold;
        nodes.push_back(r);
    }
    return nodes;
}

// chosen_index - index of the chosen node in nodes, -1 for none.
int chosen_index(const std::vector<node_record *> &nodes, const node_record *chosen)
{
    // Compares record identity, not addresses. A record from outside the vector also gives -1, the
    // same as no choice.
    for (std::size_t i = 0; i < nodes.size(); ++i)
        if (nodes[i] == chosen)
            return static_cast<int>(i);
    return -1;
}

} // namespace

TEST(NodeChoice, Table)
{
    // 100000 seconds is more than a day, so a slow run cannot carry either time across the
    // present.
    std::time_t later = std::time(nullptr) + 100000;
    std::time_t past = std::time(nullptr) - 100000;
    // Table order matters only between equal flavours. In the third row the second node has 'h'
    // and 'c': the better one, 'c', counts and beats the 'd' of the first. Rows that pass over a
    // node give it the strong flavour 'i', so it would win if its hold, busy mark or hosts were
    // ignored.
    struct {
        const char *what;
        std::vector<node_state> nodes;
        int expected;
    } cases[] = {
        {"later F beats earlier f", {{0, 'f', 0, 0, nullptr}, {0, 'F', 0, 0, nullptr}}, 1},
        {"equal flavours: earliest", {{'c', 0, 0, 0, nullptr}, {'c', 0, 0, 0, nullptr}}, 0},
        {"netmail or files, better of both", {{0, 'd', 0, 0, nullptr}, {'h', 'c', 0, 0, nullptr}}, 1},
        {"hold mail never calls", {{'h', 'H', 0, 0, nullptr}, {0, 'h', 0, 0, nullptr}}, -1},
        {"held node passed over", {{'i', 0, 0, later, nullptr}, {0, 'f', 0, 0, nullptr}}, 1},
        {"expired hold calls", {{'i', 0, 0, past, nullptr}, {0, 'f', 0, 0, nullptr}}, 0},
        {"busy node passed over", {{'i', 0, 'b', 0, nullptr}, {0, 'f', 0, 0, nullptr}}, 1},
        {"calling node passed over", {{'i', 0, 'c', 0, nullptr}, {0, 'o', 0, 0, nullptr}}, 1},
        {"no-call hosts passed over", {{'i', 0, 0, 0, "-"}, {0, 'f', 0, 0, nullptr}}, 1},
        {"nothing to send", {{0, 0, 0, 0, nullptr}}, -1},
    };
    for (const auto &c : cases) {
        // Each row gets its own tree and configuration, so nodes of one row cannot be chosen in
        // the next.
        temp_tree tree;
        outbound_config cfg(tree);
        auto nodes = table_with(cfg, c.nodes);
        EXPECT_EQ(chosen_index(nodes, find_node_to_call(cfg.get())), c.expected) << c.what;
    }
}

TEST(NodeChoice, TakeMarksTheNodeUntilTheNextScan)
{
    temp_tree tree;
    outbound_config cfg(tree);
    auto nodes = table_with(cfg, {{'c', 'f', 0, 0, nullptr}, {0, 'd', 0, 0, nullptr}});
    // 'c' beats 'd', so the first node goes first. Taking it sets busy to 'c' and clears both
    // flavours, so the second call moves on and the third finds nothing.
    node_record *first = take_node_to_call(cfg.get());
    node_record *second = take_node_to_call(cfg.get());
    EXPECT_EQ(first, nodes[0]);
    EXPECT_EQ(second, nodes[1]);
    EXPECT_EQ(take_node_to_call(cfg.get()), nullptr);
    EXPECT_EQ(nodes[0]->busy, 'c');
    EXPECT_EQ(nodes[0]->mail_flvr, 0);
    EXPECT_EQ(nodes[0]->files_flvr, 0);
    // The reset before a scan clears the marks of every node.
    nodes[1]->hold_until = 5;
    // Besides the marks left by the two calls, a hold time has been set by hand, so the reset is
    // seen to clear all four fields.
    queue_free(queue_flavour_only(), cfg.get());
    for (node_record *n : nodes) {
        EXPECT_EQ(n->busy, 0);
        EXPECT_EQ(n->hold_until, 0);
        EXPECT_EQ(n->mail_flvr, 0);
        EXPECT_EQ(n->files_flvr, 0);
    }
}

TEST(NodeChoice, DefnodeTemplateIsNeverCalled)
{
    temp_tree tree;
    outbound_config cfg(tree);
    cfg.add_defnode();
    node_record *tmpl = cfg.node(defnode_address());
    ASSERT_NE(tmpl, nullptr);
    // The template gets hosts and an urgent flavour, which would make an ordinary node callable,
    // so being the template is the one thing left to rule it out.
    tmpl->hosts = std::string("host.example");
    tmpl->mail_flvr = 'i';
    EXPECT_EQ(find_node_to_call(cfg.get()), nullptr);
}

TEST(QueuePrint, ListingLines)
{
    temp_tree tree;
    outbound_config cfg(tree);
    node_record *a = cfg.add_node(fido(2, 5020, 1));
    node_record *b = cfg.add_node(fido(2, 5020, 2));
    node_record *c = cfg.add_node(fido(2, 5020, 3), "-");
    cfg.add_node(fido(2, 5020, 4));
    a->mail_flvr = 'c';
    b->busy = 'b';
    c->files_flvr = 'f';
    c->busy = 'c';
    // A fixed time in the past: the listing still prints the hold, even though it has expired.
    std::time_t hold = 1700000000;
    c->hold_until = hold;
    struct tm tm_buf {};
    // The expected text is built in local time, so the test passes in any time zone.
    localtime_r(&hold, &tm_buf);
    char when[64];
    std::strftime(when, sizeof when, " (hold until %Y/%m/%d %H:%M:%S)", &tm_buf);

    char *buf = nullptr;
    std::size_t len = 0;
    std::FILE *mem = open_memstream(&buf, &len);
    queue_print(mem, cfg.get());
    // The stream has to be closed before buf and len are read, as that is when they are sure to be
    // current. The buffer then belongs to the caller, hence the free.
    std::fclose(mem);
    std::string out(buf, len);
    std::free(buf);
    // Mail flavour comes before files flavour, with "-" for none. Node 1 alone has a flavour and
    // no busy mark, and it gets the "$". Busy 'b' prints as "busy" and 'c' as "call". Node 4 has
    // nothing set and gets no line.
    EXPECT_EQ(out, std::string("$ c- 2:5020/1@fidonet\n") + "  -- 2:5020/2@fidonet\tbusy\n" +
                       "  -f 2:5020/3@fidonet" + when + "\tcall\n");
}
