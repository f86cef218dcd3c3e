// Node records: merging sources, sorted lookup, the defnode template, the walk.
#include <gtest/gtest.h>

#include <sys/socket.h>

#include <ctime>
#include <string>
#include <vector>

#include "config/config_record.h"
#include "ftn/node_table.h"
#include "ftn_test_support.h"

namespace {

// Puts every address in fidonet. Tests that need another domain, or another spelling of it, call
// make_fido_address themselves.
fido_address addr(int zone, int net, int node, int point = 0)
{
    return make_fido_address(zone, net, node, point, "fidonet");
}

// The other fields keep their "not given" markers, so merging these settings into an existing
// record can change nothing but its hosts.
node_settings with_hosts(const char *hosts)
{
    node_settings s;
    s.hosts = hosts;
    return s;
}

// Settings without values must give a record with neutral defaults: no hosts, "-" as the password
// and flavour f. Only the two rates are given, and a negative one is stored unchanged.
TEST(NodeTableAdd, NewRecordDefaults)
{
    node_table t;
    node_settings s;
    s.send_rate = 1000;
    s.recv_rate = -50;
    // Taken before the add, while the upper bound reads the clock again afterwards, so the expiry
    // check holds even if a second passes in between.
    std::time_t before = std::time(nullptr);
    node_record *n = node_table_add_to(t, addr(2, 5020, 1), s);
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(t.size(), 1u);
    EXPECT_FALSE(t.sorted);
    EXPECT_EQ(n->listed, 0);
    EXPECT_FALSE(n->hosts.has_value());
    EXPECT_EQ(n->pwd, "-");
    EXPECT_FALSE(n->packet_password().has_value());
    EXPECT_FALSE(n->outgoing_password().has_value());
    EXPECT_EQ(n->obox_flvr, 'f');
    EXPECT_FALSE(n->obox || n->ibox || n->pipe);
    EXPECT_EQ(n->NR + n->ND + n->MD + n->HC + n->IP + n->NP + n->family, 0);
    EXPECT_EQ(n->send_rate, 1000);
    EXPECT_EQ(n->recv_rate, -50);
    EXPECT_GE(n->expiry, before + node_expiry_seconds);
    EXPECT_LE(n->expiry, std::time(nullptr) + node_expiry_seconds);
}

// Three adds for one address go into a single record. Each shows a different merge rule: values
// set at creation, values replaced or kept, and what an empty string does.
TEST(NodeTableAdd, LaterLinesWinExceptPasswordsAndRates)
{
    node_table t;
    node_settings first;
    first.hosts = "one.example";
    first.pwd = "secret1";
    first.flavour = 'c';
    first.obox = "/box/one";
    first.MD = 1;
    first.NR = 1;
    first.pipe = "ssh -W *H:*I gw";
    first.send_rate = 10240;
    first.recv_rate = 10240;
    node_record *n = node_table_add_to(t, addr(2, 5020, 1), first);

    node_settings second;          // every marker "not given" but the fields set here
    second.hosts = "two.example";
    second.pwd = "secret2";
    second.ibox = "/box/in";
    // -1 is a given value and replaces the 1 from the first add, whereas NR is left unset here and
    // keeps its 1.
    second.MD = -1;
    second.send_rate = 1;          // rates count only when the record is created
    second.recv_rate = 1;
    // The point is written as 0, which is also the default of addr, so this is the same address
    // and the existing record is returned.
    node_record *again = node_table_add_to(t, addr(2, 5020, 1, 0), second);
    EXPECT_EQ(again, n);
    EXPECT_EQ(t.size(), 1u);
    EXPECT_EQ(n->hosts.value_or(""), "two.example");
    EXPECT_EQ(n->pwd, "secret1");
    EXPECT_EQ(n->obox_flvr, 'c');
    EXPECT_EQ(n->obox.value_or(""), "/box/one");
    EXPECT_EQ(n->ibox.value_or(""), "/box/in");
    EXPECT_EQ(n->MD, -1);
    EXPECT_EQ(n->NR, 1);
    EXPECT_EQ(n->pipe.value_or(""), "ssh -W *H:*I gw"); // not given: kept
    EXPECT_EQ(n->send_rate, 10240);
    EXPECT_EQ(n->recv_rate, 10240);

    node_settings third = with_hosts(""); // an empty host list keeps the old one
    third.pipe = "";                      // an empty pipe clears the old one
    third.HC = -1;
    third.family = AF_INET;
    // The returned pointer is not needed: n still refers to the merged record.
    node_table_add_to(t, addr(2, 5020, 1), third);
    EXPECT_EQ(n->hosts.value_or(""), "two.example");
    EXPECT_FALSE(n->has_pipe());
    EXPECT_EQ(n->HC, -1);
    EXPECT_EQ(n->family, AF_INET);
}

// Covers how the session, packet and outgoing passwords depend on each other. A missing or empty
// second or third word follows the session password, "-" switches it off, and without a session
// password both are off whatever was given.
TEST(NodeTableAdd, PasswordTriplets)
{
    using P = std::optional<std::string>;
    struct Case {
        P pwd, pkt, out;
        const char *session;
        P want_pkt, want_out;
        // The kind is checked besides the text because the text alone cannot tell two cases apart:
        // with "a" and "a" the packet password is own, though it reads the same as the session
        // password.
        derived_password::kind_type pkt_kind, out_kind;
    } cases[] = {
        {"s", {}, {}, "s", "s", "s", derived_password::same_as_pwd, derived_password::same_as_pwd},
        {"s", "-", {}, "s", {}, "s", derived_password::none, derived_password::same_as_pwd},
        {"s", "-", "-", "s", {}, {}, derived_password::none, derived_password::none},
        {"s", "p", "o", "s", "p", "o", derived_password::own, derived_password::own},
        {"a", "a", {}, "a", "a", "a", derived_password::own, derived_password::same_as_pwd},
        {"s", "", "", "s", "s", "s", derived_password::same_as_pwd, derived_password::same_as_pwd},
        {"-", "p", "o", "-", {}, {}, derived_password::none, derived_password::none},
        {{}, "p", "o", "-", {}, {}, derived_password::none, derived_password::none},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.pwd.value_or("(none)") + "," + c.pkt.value_or("(none)") + "," +
                     c.out.value_or("(none)"));
        // A fresh table for each row, since the first password given to an address wins and would
        // hide those of later rows.
        node_table t;
        node_settings s;
        s.pwd = c.pwd;
        s.pkt_pwd = c.pkt;
        s.out_pwd = c.out;
        node_record *n = node_table_add_to(t, addr(2, 5020, 1), s);
        EXPECT_EQ(n->pwd, c.session);
        EXPECT_EQ(n->pkt_pwd.kind, c.pkt_kind);
        EXPECT_EQ(n->out_pwd.kind, c.out_kind);
        EXPECT_EQ(n->packet_password(), c.want_pkt);
        EXPECT_EQ(n->outgoing_password(), c.want_out);
    }
}

TEST(NodeTableAdd, FirstPasswordWinsAndLongPasswordIsReported)
{
    LogCapture log;
    node_table t;
    node_settings s;
    s.pwd = "first";
    s.pkt_pwd = "-";
    node_record *n = node_table_add_to(t, addr(2, 5020, 1), s);
    // Only the session password is given here. It is ignored, and the missing packet word must not
    // turn the earlier "-" back into same_as_pwd.
    node_settings later;
    later.pwd = "second";
    node_table_add_to(t, addr(2, 5020, 1), later);
    EXPECT_EQ(n->pwd, "first");
    EXPECT_EQ(n->pkt_pwd.kind, derived_password::none);

    // Longer than node_password_max, so the stored password is cut to that length and a message
    // names the node.
    const std::string long_pwd(50, 'x');
    node_settings s2;
    s2.pwd = long_pwd;
    node_record *m = node_table_add_to(t, addr(2, 5020, 2), s2);
    EXPECT_EQ(m->pwd, std::string(node_password_max, 'x'));
    EXPECT_TRUE(log.contains("2:5020/2@fidonet"));
    // Searching for the cut form finds both the full password and the stored one, so neither may
    // appear in the log.
    EXPECT_FALSE(log.contains(long_pwd.substr(0, node_password_max)));
}

// Adds five addresses out of order, sorts once and then finds each of them again.
TEST(NodeTableSearch, SortedLookupOfUnsortedAdds)
{
    node_table t;
    const fido_address order[] = {addr(2, 5020, 9), addr(1, 1, 1), addr(2, 5020, 1, 3),
                                  make_fido_address(1, 1, 1, 0, "aaanet"), addr(2, 5020, 1)};
    for (const fido_address &a : order)
        node_table_add_to(t, a, {});
    node_table_sort_in(t);
    EXPECT_TRUE(t.sorted);
    // Strictly less, not less or equal: neighbours must be in order and no address may occur
    // twice.
    for (std::size_t i = 1; i < t.size(); ++i)
        EXPECT_LT(node_ptr_compare(t.nodes[i - 1].get(), t.nodes[i].get()), 0);
    // 1:1/1 exists in two domains, so the domain name decides which comes first.
    EXPECT_EQ(t.nodes.front()->addr.domain_text(), "aaanet");
    for (const fido_address &a : order) {
        node_record *n = node_table_search_in(t, a);
        ASSERT_NE(n, nullptr);
        EXPECT_EQ(compare_fido_address(n->addr, a), 0);
    }
    EXPECT_EQ(node_table_search_in(t, addr(2, 5020, 2)), nullptr);
    // The lookup ignores the case of the domain name.
    EXPECT_NE(node_table_search_in(t, make_fido_address(2, 5020, 9, 0, "FIDONET")), nullptr);
}

// Seven adds give six records, because 2:5020/5 comes both before and after the first sort and is
// merged.
TEST(NodeTableSearch, AddsAfterASortAreMergedIntoAddressOrder)
{
    node_table t;
    const fido_address first[] = {addr(2, 5020, 9), addr(1, 1, 1), addr(2, 5020, 5)};
    const fido_address later[] = {addr(2, 5020, 7), make_fido_address(1, 1, 1, 0, "aaanet"),
                                  addr(2, 5020, 5) /* merged, not added */, addr(3, 1, 1)};
    for (const fido_address &a : first)
        node_table_add_to(t, a, {});
    node_table_sort_in(t);
    for (const fido_address &a : later)
        node_table_add_to(t, a, {});
    // Adding after a sort clears the flag, yet lookups must already find the new records.
    EXPECT_FALSE(t.sorted);
    ASSERT_EQ(t.size(), 6u);
    for (const fido_address &a : later)
        EXPECT_NE(node_table_search_in(t, a), nullptr); // found before the next sort
    node_table_sort_in(t);
    std::vector<std::string> order;
    for (const auto &n : t.nodes)
        order.push_back(fido_address_text(n->addr));
    EXPECT_EQ(order, (std::vector<std::string>{"1:1/1@aaanet", "1:1/1@fidonet", "2:5020/5@fidonet",
                                               "2:5020/7@fidonet", "2:5020/9@fidonet",
                                               "3:1/1@fidonet"}));
}

// A record pushed straight into nodes bypasses whatever node_table_add_to does on an add. Both the
// search and a later add must still notice it, or the address would end up in the table twice.
TEST(NodeTableSearch, RecordsPlacedWithoutTheAddCallAreFound)
{
    node_table t;
    node_table_add_to(t, addr(2, 5020, 1), {});
    auto placed = std::make_unique<node_record>();
    placed->addr = addr(2, 5020, 2);
    // The plain pointer is taken before the move, after which placed is empty.
    node_record *expected = placed.get();
    t.nodes.push_back(std::move(placed));
    EXPECT_EQ(node_table_search_in(t, addr(2, 5020, 2)), expected);
    EXPECT_EQ(node_table_add_to(t, addr(2, 5020, 2), {}), expected);
    EXPECT_EQ(t.size(), 2u);
}

// A configuration record with one domain and the test profile installed.
class NodeTableConfig : public ::testing::Test {
protected:
    void SetUp() override
    {
        install_test_profile();
        ASSERT_EQ(add_domain_line(cfg.domains, {"fidonet", "/tmp/ftn_none/outbound", "2"}), "");
        cfg.akas.push_back(addr(2, 5020, 1));
        cfg.oport = "24554";
        cfg.root_domain = "binkp.net";
    }
    // Each field gets a value that differs from the defaults of a new record, so a test can tell
    // what was copied from the template. node_table_add leaves listed at 0, so it is set here, as
    // is the flag that says a template exists.
    node_record *add_template(const char *hosts)
    {
        node_settings s = with_hosts(hosts);
        s.MD = 1;
        s.NR = 1;
        s.flavour = 'c';
        s.obox = "/tmp/tmpl-box";
        s.pipe = "nc *H *I";
        s.send_rate = 2048;
        s.recv_rate = -25;
        node_record *t = node_table_add(defnode_address(), s, &cfg);
        t->listed = 1;
        cfg.have_defnode = 1;
        return t;
    }
    node_record *add_password_only(const fido_address &a, const char *pwd)
    {
        node_settings s;
        s.pwd = pwd;
        node_record *n = node_table_add(a, s, &cfg);
        // A record that is already listed as 1 keeps that value; only a new one becomes 2.
        if (n->listed == 0)
            n->listed = 2;
        return n;
    }
    // The test framework builds a new fixture object for each test, so records added by one test
    // are not seen by the next.
    config_record cfg;
};

// With have_defnode unset, a failed lookup returns null and must leave the table at its one
// record.
TEST_F(NodeTableConfig, WithoutTemplateUnknownGivesNullAndAddsNothing)
{
    node_table_add(addr(2, 5020, 7), with_hosts("h.example"), &cfg)->listed = 1;
    EXPECT_EQ(node_table_get(addr(2, 5020, 8), &cfg), nullptr);
    EXPECT_EQ(cfg.nodes.size(), 1u);
}

TEST_F(NodeTableConfig, ListedNodeWithoutHostsIsNeverCalled)
{
    node_record *n = node_table_add(addr(2, 5020, 7), {}, &cfg);
    n->listed = 1;
    // The add leaves hosts without a value. The lookup fills in "-", so callers get a definite
    // host list.
    node_record *got = node_table_get(addr(2, 5020, 7), &cfg);
    ASSERT_EQ(got, n);
    EXPECT_EQ(got->hosts.value_or(""), "-");
}

TEST_F(NodeTableConfig, ExpiredPasswordNodeIsKeptWithoutTemplate)
{
    node_record *n = add_password_only(addr(2, 5020, 7), "pw");
    // One second in the past is enough to make the record stale. Without a template it is returned
    // as it was, not dropped or emptied.
    n->expiry = std::time(nullptr) - 1;
    node_record *got = node_table_get(addr(2, 5020, 7), &cfg);
    ASSERT_EQ(got, n);
    EXPECT_EQ(got->pwd, "pw");
    EXPECT_EQ(got->listed, 2);
    EXPECT_EQ(got->hosts.value_or(""), "-");
}

TEST_F(NodeTableConfig, TemplateBuildsUnknownNodeOnceAnHour)
{
    // The "-" entry is passed over and the first address after it is taken, so the result holds
    // one host and not the list. Numeric addresses keep the outcome independent of name servers.
    node_record *tmpl = add_template("-,127.0.0.1:24554,127.0.0.2:24555");
    // Counted after the template was added, because the template is itself a record in the table.
    std::size_t before = cfg.nodes.size();
    node_record *n = node_table_get(addr(2, 5020, 9), &cfg);
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(cfg.nodes.size(), before + 1);
    // The lookup added a record and must leave the table sorted again.
    EXPECT_TRUE(cfg.nodes.sorted);
    EXPECT_EQ(n->hosts.value_or(""), "127.0.0.1:24554");
    // The template's own listed value of 1 is not passed on to the records built from it.
    EXPECT_EQ(n->listed, 0);
    EXPECT_EQ(n->pwd, "-");
    EXPECT_EQ(n->MD, 1);
    EXPECT_EQ(n->NR, 1);
    EXPECT_EQ(n->obox_flvr, 'c');
    EXPECT_EQ(n->obox.value_or(""), "/tmp/tmpl-box");
    EXPECT_EQ(n->pipe.value_or(""), "nc *H *I");
    EXPECT_EQ(n->send_rate, 2048);
    EXPECT_EQ(n->recv_rate, -25);

    // Within the hour the record is returned as it is, without a new probe.
    tmpl->hosts = "127.0.0.3:24556";
    EXPECT_EQ(node_table_get(addr(2, 5020, 9), &cfg), n);
    EXPECT_EQ(n->hosts.value_or(""), "127.0.0.1:24554");

    // After it, the record is probed and refreshed once, for another hour.
    n->expiry = std::time(nullptr) - 1;
    // Changed together with the expiry, so that the refresh can be seen to copy flags as well as
    // hosts.
    tmpl->MD = -1;
    EXPECT_EQ(node_table_get(addr(2, 5020, 9), &cfg), n);
    EXPECT_EQ(n->hosts.value_or(""), "127.0.0.3:24556");
    EXPECT_EQ(n->MD, -1);
    // The five seconds allow for time passing between the lookup and this check.
    EXPECT_GE(n->expiry, std::time(nullptr) + node_expiry_seconds - 5);
    EXPECT_EQ(cfg.nodes.size(), before + 1);
}

// A refresh takes hosts and flags from the template but leaves what belongs to the node. Here the
// flavour stays h against the template's c, and its own inbound box stays.
TEST_F(NodeTableConfig, RefreshKeepsPasswordsFlavourAndBoxes)
{
    add_template("127.0.0.1:24554");
    node_record *n = add_password_only(addr(2, 5020, 7), "pw,pk");
    n->obox_flvr = 'h';
    n->ibox = "/tmp/own-in";
    n->expiry = std::time(nullptr) - 1;
    ASSERT_EQ(node_table_get(addr(2, 5020, 7), &cfg), n);
    EXPECT_EQ(n->hosts.value_or(""), "127.0.0.1:24554");
    EXPECT_EQ(n->pwd, "pw,pk"); // the triplet is split by the reader, not here
    EXPECT_EQ(n->obox_flvr, 'h');
    EXPECT_EQ(n->ibox.value_or(""), "/tmp/own-in");
    // The template has an outbound box and this record has none, but a refresh does not fill it
    // in. Only a newly built record receives it.
    EXPECT_FALSE(n->obox.has_value());
    EXPECT_EQ(n->MD, 1);
    EXPECT_EQ(n->listed, 2);
}

TEST_F(NodeTableConfig, ProbeStopsAtAnInvalidPort)
{
    LogCapture log;
    // The port of the first entry is neither a number nor a known service name. The probe ends
    // there and does not go on to the valid second entry, so the node gets "-".
    add_template("127.0.0.1:no-such-service-here,127.0.0.2:24554");
    node_record *n = node_table_get(addr(2, 5020, 9), &cfg);
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(n->hosts.value_or(""), "-");
}

// An unknown node still gets a record when the template has no hosts, unlike the null result
// without a template.
TEST_F(NodeTableConfig, TemplateWithoutHostsGivesNeverCalled)
{
    node_settings s;
    node_table_add(defnode_address(), s, &cfg)->listed = 1;
    cfg.have_defnode = 1;
    node_record *n = node_table_get(addr(2, 5020, 9), &cfg);
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(n->hosts.value_or(""), "-");
}

TEST_F(NodeTableConfig, TemplateHostListKeepsIpv6Brackets)
{
    // Replaces the profile from SetUp, because only this variant switches ipv6 on.
    install_test_profile(true);
    // The brackets part the colons of the address from the one before the port, so they must
    // survive into the stored host.
    add_template("[::1]:24554");
    node_record *n = node_table_get(addr(2, 5020, 9), &cfg);
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(n->hosts.value_or(""), "[::1]:24554");
    install_test_profile(false);
}

TEST_F(NodeTableConfig, HaveDefnodeWithoutTemplateRecordKeepsFoundRecord)
{
    cfg.have_defnode = 1; // a defnode line that failed leaves the flag set
    node_record *n = add_password_only(addr(2, 5020, 7), "pw");
    n->expiry = std::time(nullptr) - 1;
    EXPECT_EQ(node_table_get(addr(2, 5020, 7), &cfg), n);
    // The flag alone builds nothing: with no template record to copy, an unknown address still
    // gives null.
    EXPECT_EQ(node_table_get(addr(2, 5020, 8), &cfg), nullptr);
}

TEST_F(NodeTableConfig, WalkVisitsSnapshotInAddressOrder)
{
    // On an empty table the callback must not run and the result is 0. The lambda counts its calls
    // and returns 0, which means carry on.
    int calls = 0;
    EXPECT_EQ(node_table_walk([&](node_record *) { return ++calls, 0; }, &cfg), 0);
    EXPECT_EQ(calls, 0);

    // Added out of order, so that the order of the visits shows the sorting.
    for (int node : {30, 10, 20})
        node_table_add(addr(2, 5020, node), with_hosts("h"), &cfg)->listed = 1;
    node_table_add(addr(2, 5020, 40), {}, &cfg); // no host list: looked up on the way
    std::vector<int> seen;
    // The callback adds nodes 110, 120, 130 and 140 during the walk. They are stored but not
    // visited: four visits, and 4 + 4 = 8 records at the end.
    int r = node_table_walk(
        [&](node_record *n) {
            seen.push_back(n->addr.node);
            // Node 40 was added without hosts, so this holds only because the walk looks each
            // record up before passing it on.
            EXPECT_TRUE(n->hosts.has_value());
            node_table_add(addr(2, 5020, 100 + n->addr.node), {}, &cfg); // not visited
            return 0;
        },
        &cfg);
    EXPECT_EQ(r, 0);
    EXPECT_EQ(seen, (std::vector<int>{10, 20, 30, 40}));
    EXPECT_EQ(cfg.nodes.size(), 8u);

    seen.clear();
    // A result other than 0 ends the walk and becomes its return value: the second call returns 5,
    // and the other six of the eight records are not visited.
    r = node_table_walk([&](node_record *n) { seen.push_back(n->addr.node); return seen.size() == 2 ? 5 : 0; },
                        &cfg);
    EXPECT_EQ(r, 5);
    EXPECT_EQ(seen.size(), 2u);
}

TEST_F(NodeTableConfig, FreeEmptiesTheTable)
{
    node_table_add(addr(2, 5020, 1), with_hosts("h"), &cfg);
    node_table_free(&cfg);
    EXPECT_EQ(cfg.nodes.size(), 0u);
    // The freed table can still be searched and, with no template, gives null.
    EXPECT_EQ(node_table_get(addr(2, 5020, 1), &cfg), nullptr);
}

} // namespace
