// Tests of the `node` and `defnode` keywords and of host-list entries.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <string>

#include "config/host_list.h"
#include "config_fixture.h"
#include "ftn/node_table.h"

using namespace cfgtest;

namespace {

// Loads small configurations made of `node` and `defnode` lines, then checks the node records, the
// log and the error messages they produce. A test passes its lines to load_lines, which leaves the
// loaded configuration in c, and looks the nodes up again after every load. Tables of bad lines go
// through fails_with or warns_with, which separates lines that stop the load from lines that only
// log. The last test goes one step further and splits a host list into entries with
// next_host_entry.
class NodeKeyword : public LoadedConfigFixture {
protected:
    // Fills in zone 2, net 5020 and the domain, so node(3) looks for 2:5020/3@fidonet. The result
    // can be null, so check it before use when the node may be missing.
    node_record *node(int n, int point = 0) {
        return node_table_search(make_fido_address(2, 5020, n, point, "fidonet"), c);
    }
};

TEST_F(NodeKeyword, AllPositionsNotGiven) {
    // The five dashes stand for hosts, password, flavour, outbound box and inbound box, in that
    // order.
    load_lines("node 2:5020/2 - - - - -\n");
    node_record *n = node(2);
    ASSERT_NE(n, nullptr);
    // A dash is kept as the password text itself, while the dashes for the two boxes leave their
    // optionals empty.
    EXPECT_EQ(n->pwd, "-");
    EXPECT_EQ(n->obox_flvr, 'f');
    EXPECT_FALSE(n->obox.has_value());
    EXPECT_FALSE(n->ibox.has_value());
    EXPECT_EQ(n->listed, 1);
    // A lookup (the walk of the checks after loading is one) makes it a node that is never called.
    node_record *got = node_table_get(make_fido_address(2, 5020, 2, 0, "fidonet"), c);
    ASSERT_NE(got, nullptr);
    ASSERT_TRUE(got->hosts.has_value());
    EXPECT_EQ(*got->hosts, "-");
}

TEST_F(NodeKeyword, OptionsAnywhereAndInAnyCase) {
    // Both boxes must name real directories before the line that mentions them is loaded.
    std::filesystem::create_directory(dir + "/ob");
    std::filesystem::create_directory(dir + "/ib");
    // With the options taken out, the words left are host.example, pw, crash and the two boxes, so
    // an option never shifts a position.
    load_lines("node -NR 2:5020/3 -md host.example -HC pw crash -noproxy " + dir + "/ob/ " + dir +
               "/ib// -ip -4\n"
               "node 2:5020/4 -nd -nomd -nohc -sip\n");
    node_record *n = node(3);
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(n->NR, 1);
    EXPECT_EQ(n->MD, 1);
    EXPECT_EQ(n->HC, 1);
    EXPECT_EQ(n->NP, 1);
    EXPECT_EQ(n->IP, 1);
    EXPECT_EQ(n->family, AF_INET);
    EXPECT_EQ(*n->hosts, "host.example");
    EXPECT_EQ(n->pwd, "pw");
    EXPECT_EQ(n->obox_flvr, 'c');
    // Trailing slashes are cut, however many there are: "/ob/" and "/ib//" end up as "/ob" and
    // "/ib".
    EXPECT_EQ(*n->obox, dir + "/ob");
    EXPECT_EQ(*n->ibox, dir + "/ib");
    n = node(4);
    ASSERT_NE(n, nullptr);
    // The line has no -nr: -nd alone sets NR as well as ND.
    EXPECT_EQ(n->NR, 1);
    EXPECT_EQ(n->ND, 1);
    // A refusal is stored as -1, so it can be told from an option set to 1.
    EXPECT_EQ(n->MD, -1);
    EXPECT_EQ(n->HC, -1);
    EXPECT_EQ(n->IP, 2);
}

TEST_F(NodeKeyword, PasswordWords) {
    // The password word holds up to three parts: session, packet and outgoing. A missing or empty
    // part falls back to the session password, and a dash means no password. So "sess,,out" gives
    // packet "sess" and outgoing "out", while "sess,-,-" gives neither.
    load_lines("node 2:5020/5 h sess\n"
               "node 2:5020/6 h sess,-,-\n"
               "node 2:5020/7 h sess,pkt,out\n"
               "node 2:5020/8 h sess,,out\n");
    EXPECT_EQ(node(5)->pwd, "sess");
    EXPECT_EQ(node(5)->packet_password(), std::optional<std::string_view>("sess"));
    EXPECT_EQ(node(5)->outgoing_password(), std::optional<std::string_view>("sess"));
    EXPECT_EQ(node(6)->packet_password(), std::nullopt);
    EXPECT_EQ(node(6)->outgoing_password(), std::nullopt);
    EXPECT_EQ(node(7)->packet_password(), std::optional<std::string_view>("pkt"));
    EXPECT_EQ(node(7)->outgoing_password(), std::optional<std::string_view>("out"));
    EXPECT_EQ(node(8)->packet_password(), std::optional<std::string_view>("sess"));
    EXPECT_EQ(node(8)->outgoing_password(), std::optional<std::string_view>("out"));
}

TEST_F(NodeKeyword, FailingLines) {
    // Argument numbers in the messages count the address as 1, so the flavour is argument 4. Six
    // words after the address are one more than the five positions; `defnode` takes no address but
    // has the same limit, and its message still says `node'.
    struct {
        std::string line;
        std::string message;
    } cases[] = {
        {"node", "missing node address"},
        {"node -md", "missing node address"},
        {"node - host", "missing node address"},
        {"node 2:5020/x host", "2:5020/x: the address cannot be parsed"},
        {"node 2:5020/9 host \"\"", "empty password"},
        {"node 2:5020/9 host pw x", "argument 4: incorrect flavour"},
        {"node 2:5020/9 host pw \"\"", "argument 4: incorrect flavour"},
        {"node 2:5020/9 a b c d e f", "too many argumets for `node' keyword"},
        {"defnode a b c d e f", "too many argumets for `node' keyword"},
        {"node 2:5020/9 host secretword -Bogus", "-Bogus: unknown option for `node' keyword"},
        {"node 2:5020/9 -46", "-46: unknown option for `node' keyword"},
    };
    for (auto &t : cases) {
        SCOPED_TRACE(t.line);
        fails_with(t.line, t.message);
        // A word that may be a password is never echoed.
        EXPECT_EQ(log_text().find("secretword"), std::string::npos);
    }
}

TEST_F(NodeKeyword, WarningsKeepTheLine) {
    struct {
        std::string line;
        std::string message;
    } cases[] = {
        {"node 2:5020/10 h -crypt", "obsolete -crypt option ignored"},
        {"node 2:5020/10 h -bw 10q", "syntax error near `q'"},
        {"node 2:5020/10 h -bw", "`-bw' option requires parameter"},
        {"node 2:5020/10 h -pipe", "`-pipe' option requires parameter"},
        {"node 2:5020/10 h -4 -4", "`-4' may only be used once and mutually exclusive with `-6'"},
        {"node 2:5020/10 h -6", "IPv6 not supported in your version of NarvO"},
        // A host entry whose port is no port number is named, the others still count.
        {"node 2:5020/10 a,h:99999", "h:99999: incorrect port, the host entry is skipped"},
        {"node 2:5020/10 [::1]:65536", "[::1]:65536: incorrect port, the host entry is skipped"},
        {"node 2:5020/10 h:0;b", "h:0: incorrect port, the host entry is skipped"},
    };
    for (auto &t : cases) {
        SCOPED_TRACE(t.line);
        warns_with(t.line, t.message);
        EXPECT_NE(node(10), nullptr);
        EXPECT_EQ(log_text().find(std::string(41, 'p')), std::string::npos);
    }
}

TEST_F(NodeKeyword, ATooLongPasswordIsReportedByAddressOnly) {
    // 41 characters is the shortest password over the limit of 40.
    load_lines("node 2:5020/10 h " + std::string(41, 'p') + "\n");
    EXPECT_NE(log_text().find("password for 2:5020/10@fidonet is longer than 40 characters"),
              std::string::npos)
        << log_text();
    EXPECT_EQ(log_text().find(std::string(41, 'p')), std::string::npos);
}

TEST_F(NodeKeyword, BandwidthOption) {
    // One value sets both directions, and "a/b" sets send and receive apart. Percentages are
    // stored as negative numbers and a dash as 0. A bad suffix or an overflow also gives 0:
    // 3000000k is 3072000000, more than an int32_t can hold.
    struct {
        const char *word;
        int32_t send, recv;
    } cases[] = {
        {"10k", 10240, 10240}, {"10k/-", 10240, 0}, {"50%%", -50, -50}, {"50%", 50, 50}, {"10q", 0, 0},
        {"1M/2k", 1048576, 2048}, {"-/5", 0, 5}, {"99999999999", 0, 0}, {"3000000k", 0, 0},
    };
    // '%' starts an environment reference in configuration words: a percentage is "50%%".
    for (auto &t : cases) {
        SCOPED_TRACE(t.word);
        load_lines(std::string("node 2:5020/11 h -bw ") + t.word + "\n");
        EXPECT_EQ(node(11)->send_rate, t.send);
        EXPECT_EQ(node(11)->recv_rate, t.recv);
    }
    load_lines("node 2:5020/11 h\n");
    // Leaving -bw out gives node_rate_unset, whereas "-bw -/5" stores an explicit 0 for sending.
    EXPECT_EQ(node(11)->send_rate, node_rate_unset);
    EXPECT_EQ(node(11)->recv_rate, node_rate_unset);
}

TEST_F(NodeKeyword, PipeOptionClearsOrKeeps) {
    load_lines("node 2:5020/12 h -pipe \"ssh *H\"\n");
    EXPECT_EQ(*node(12)->pipe, "ssh *H");
    // Repeating the node with a bare -pipe keeps the earlier command, while the next case, without
    // the option, clears it.
    load_lines("node 2:5020/12 h -pipe \"ssh *H\"\nnode 2:5020/12 h -pipe\n");
    EXPECT_TRUE(node(12)->has_pipe());
    load_lines("node 2:5020/12 h -pipe \"ssh *H\"\nnode 2:5020/12 h\n");
    EXPECT_FALSE(node(12)->has_pipe());
    // Declaring a shared AKA also declares it as a node, which clears its pipe.
    load_lines("node 2:5020/12 h -pipe cmd\nshare 2:5020/12 2:5020/13\n");
    EXPECT_FALSE(node(12)->has_pipe());
}

TEST_F(NodeKeyword, DefnodeSetsTheFlagEvenWhenItFails) {
    load_lines("defnode * -nr\n");
    EXPECT_EQ(c->have_defnode, 1);
    // The defaults live in the node table under a special address, so an ordinary search finds
    // them.
    node_record *t = node_table_search(defnode_address(), c);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(*t->hosts, "*");
    release(c);
    c = nullptr;
    // Start from a fresh record, so that the flag checked at the end can only come from the
    // failing load.
    config_work = config_record{};
    std::string path = write_file("main.cfg", base() + "defnode a b c d e f\n");
    clear_log();
    c = load_config(path);
    EXPECT_EQ(c, nullptr);
    // A failed load returns null, so what it had already set can be read only from config_work.
    EXPECT_EQ(config_work.have_defnode, 1);
}

TEST_F(NodeKeyword, SingleTaskProgramAcceptsIpv6Families) {
    // Install the profile before loading: under the fixture's usual one, -6 draws a warning
    // instead of setting the family.
    install_build_profile(narvo_single);
    load_lines("node 2:5020/14 h -6 -64\nnode 2:5020/15 h -46\n");
    // -6 sets the family and -64 the address order, two separate fields, so both may stand on one
    // line. The order is stored as the first digit: 6 for -64, 4 for -46.
    EXPECT_EQ(node(14)->family, AF_INET6);
    EXPECT_EQ(node(14)->address_order, 6);
    EXPECT_EQ(node(15)->address_order, 4);
    warns_with("node 2:5020/16 h -4 -6", "`-6' may only be used once and mutually exclusive with `-4'");
    // The first option of a conflicting pair wins: -4 stays and the later -6 is dropped.
    EXPECT_EQ(node(16)->family, AF_INET);
    warns_with("node 2:5020/16 h -46 -64", "`-64' may only be used once and mutually exclusive with `-46'");
    warns_with("node 2:5020/16 h -64 -46", "`-46' may only be used once and mutually exclusive with `-64'");
}

TEST_F(NodeKeyword, HostListEntries) {
    load_lines("oport 24554\nroot-domain binkp.net\n");
    fido_address a = make_fido_address(2, 5020, 1, 0, "fidonet");
    struct {
        const char *list;
        int n;
        int result;
        const char *host;
        const char *port;
    } cases[] = {
        {"host1,host2:24555;[::1]:60179", 1, 1, "host1", "24554"},
        {"host1,host2:24555;[::1]:60179", 2, 1, "host2", "24555"},
        {"host1,host2:24555;[::1]:60179", 3, 1, "::1", "60179"},
        {"host1,host2:24555;[::1]:60179", 4, -1, "", ""},
        {"[::1]", 1, 1, "::1", "24554"},
        {"h:", 1, 1, "h", "binkp"},
        {"h:binkp", 1, 1, "h", "binkp"},
        {"h:no-such-service-here", 1, 0, "h", ""},
        {"*", 1, 1, "f1.n5020.z2.binkp.net", "24554"},
        {"*:24556", 1, 1, "f1.n5020.z2.binkp.net", "24556"},
        {"-", 1, 1, "-", "24554"},
        {"a,,b", 2, 1, "", "24554"},
        {"a,", 2, -1, "", ""},
        {"\"a,b\",c", 1, 1, "a,b", "24554"},
        {"host name", 1, 1, "host name", "24554"},
        {"h:65535", 1, 1, "h", "65535"},
        {"h:99999,h:24555", 1, 0, "h", ""},
        {"h:99999,h:24555", 2, 1, "h", "24555"},
        {"h:65536", 1, 0, "h", ""},
        {"h:0", 1, 0, "h", ""},
        {"[::1]:70000", 1, 0, "::1", ""},
    };
    for (auto &t : cases) {
        SCOPED_TRACE(std::string(t.list) + " #" + std::to_string(t.n));
        std::string host = "unset", port = "";
        EXPECT_EQ(next_host_entry(t.n, host, port, t.list, a, c), t.result);
        if (t.result != -1) {
            EXPECT_EQ(host, t.host);
        }
        if (t.result == 1) {
            EXPECT_EQ(port, t.port);
        }
    }
}

} // namespace
