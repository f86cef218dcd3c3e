// Tests of the SRV lookup and of the name lookups behind it, against a
// real dnsmasq on a loopback port.  The test process points its resolver
// state at that server (res_init, then the name-server list), which both
// res_search and the host-by-name lookups use; no system file changes.
#include "net/resolver.h"
#include "net_test_support.h"

#include <arpa/nameser.h>
#include <netdb.h>
#include <resolv.h>
#include <set>

namespace {

// An absolute path, so PATH plays no part. If the program is not found there, the suite's tests
// are skipped and do not fail.
constexpr const char *dnsmasq_path = "/usr/sbin/dnsmasq";

// addresses - "a.b.c.d:port" of every node in order.
std::vector<std::string> addresses(const net_addrinfo *list) {
    // List order is kept, as one test compares it with the order in the server's log. A null list
    // gives an empty vector.
    std::vector<std::string> out;
    for (; list != nullptr; list = list->ai_next)
        out.push_back(dotted(list) + ":" + std::to_string(port_of(list)));
    return out;
}

// No passive flag is passed, so these hints are for calling a host; the test with a null host adds
// AI_PASSIVE itself.
net_addrinfo call_hints() { return tcp_hints(AF_UNSPEC); }

class SrvLookupTest : public ::testing::Test {
protected:
    static inline temp_dir *dir = nullptr;
    static inline std::unique_ptr<child_process> server;
    static inline int port = 0;
    // Raised for each mark, so a mark found in the log cannot stem from an earlier call.
    static inline int sentinel = 0;

    static void SetUpTestSuite() {
        if (!program_found(dnsmasq_path))
            return;
        dir = new temp_dir("narvo-net-");
        std::vector<std::string> argv = {dnsmasq_path, "--no-daemon", "--port=",
                                         "--listen-address=127.0.0.1", "--bind-interfaces", "--no-resolv",
                                         "--no-hosts", "--conf-file=/dev/null", "--local=/narvo.test/", "--bogus-priv", "--pid-file=", "--log-queries",
                                         "--log-facility=" + (dir->path() / "queries.log").string(),
                                         "--host-record=two.narvo.test,127.0.0.7",
                                         "--host-record=two.narvo.test,127.0.0.8",
                                         "--host-record=srv.narvo.test,127.0.0.9",
                                         "--host-record=dot.narvo.test,127.0.0.10",
                                         "--host-record=big.narvo.test,127.0.0.11",
                                         "--host-record=single.narvo.test,127.0.0.12",
                                         // the first target has no address, the second has two
                                         "--srv-host=_binkp._tcp.srv.narvo.test,missing.narvo.test,24600,0,0",
                                         "--srv-host=_binkp._tcp.srv.narvo.test,two.narvo.test,24601,1,0",
                                         "--srv-host=_binkp._tcp.single.narvo.test,srv.narvo.test,24602,0,0",
                                         // "no such service here": the target is the root name
                                         "--srv-host=_binkp._tcp.dot.narvo.test"};
        // An answer far larger than the 1024-byte answer buffer.
        for (int i = 0; i < 60; ++i)
            argv.push_back("--srv-host=_binkp._tcp.big.narvo.test,a-rather-long-target-name-number-" +
                           std::to_string(i) + ".narvo.test,24603,0,0");
        server = start_name_server(argv, "two.narvo.test", &port);
    }

    static void TearDownTestSuite() {
        server.reset();
        delete dir;
        dir = nullptr;
        res_init(); // back to the system's own resolver settings
    }

    void SetUp() override {
        if (!program_found(dnsmasq_path))
            GTEST_SKIP() << "dnsmasq is not installed (scripts/setup installs dnsmasq-base)";
        ASSERT_TRUE(server != nullptr && server->running()) << "dnsmasq did not start";
        install_net_profile(false);
    }
    void TearDown() override { install_net_profile(false); }

    // queries_after - the query log once everything asked so far is in it.
    static std::string queries_after() {
        // The log is written by another process and may lag behind. A query for a fresh name is
        // sent last, and once it shows in the file the earlier queries are there too. The name
        // does not exist, so the lookup result is ignored.
        std::string mark = "sentinel-" + std::to_string(++sentinel) + ".narvo.test";
        gethostbyname(mark.c_str());
        std::string log;
        // Waits up to 10 seconds and then returns whatever the log holds, so a lost mark shows up
        // as a failed check in the caller.
        for (int i = 0; i < 400; ++i) {
            log = read_file(dir->path() / "queries.log");
            if (log.find("query[A] " + mark) != std::string::npos)
                break;
            usleep(25000);
        }
        return log;
    }

    static std::size_t count(const std::string &text, const std::string &what) {
        std::size_t n = 0;
        for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
            ++n;
        return n;
    }
};

TEST_F(SrvLookupTest, HostWithTwoAddressesGivesTwoNodesInTheNameServicesOrder) {
    // dnsmasq rotates the addresses between answers; its query log shows
    // the order of each answer, which the nodes must keep.
    queries_after();
    // The start-up loop asked for the same host, so the log already has answers for it.
    // Remembering the size here keeps them out of the comparison.
    std::size_t seen = read_file(dir->path() / "queries.log").size();
    net_addrinfo hints = call_hints();
    net_addrinfo *raw = nullptr;
    ASSERT_EQ(getaddrinfo_v4("two.narvo.test", "24554", &hints, &raw), 0);
    addrinfo_list list(raw);
    std::string log = queries_after().substr(seen);
    std::vector<std::string> answered;
    static const std::string is = "config two.narvo.test is ";
    for (std::size_t at = log.find(is); at != std::string::npos; at = log.find(is, at + 1))
        answered.push_back(log.substr(at + is.size(), log.find('\n', at) - at - is.size()) + ":24554");
    // This compares the order; the set below then makes sure that both addresses were there, as
    // two empty lists would also be equal.
    EXPECT_EQ(addresses(raw), answered);
    EXPECT_EQ(std::set<std::string>(answered.begin(), answered.end()),
              (std::set<std::string>{"127.0.0.7:24554", "127.0.0.8:24554"}));
}

TEST_F(SrvLookupTest, TargetsGetThePortOfTheirRecordAndUnresolvableTargetsAreSkipped) {
    net_addrinfo hints = call_hints();
    net_addrinfo *raw = nullptr;
    ASSERT_EQ(resolve_with_srv("srv.narvo.test", "binkp", &hints, &raw), 0);
    addrinfo_list list(raw);
    auto got = addresses(raw);
    EXPECT_EQ(std::set<std::string>(got.begin(), got.end()),
              (std::set<std::string>{"127.0.0.7:24601", "127.0.0.8:24601"}));
    // The set ignores order, since dnsmasq rotates the addresses, but it also hides duplicates;
    // the size rules those out.
    EXPECT_EQ(got.size(), 2u);
    // The count covers the log of the whole suite, so it holds as long as no other test sends an
    // SRV query for this host.
    EXPECT_EQ(count(queries_after(), "query[SRV] _binkp._tcp.srv.narvo.test"), 1u);
}

TEST_F(SrvLookupTest, OneTargetReplacesTheHostsOwnAddress) {
    net_addrinfo hints = call_hints();
    net_addrinfo *raw = nullptr;
    ASSERT_EQ(resolve_with_srv("single.narvo.test", "binkp", &hints, &raw), 0);
    addrinfo_list list(raw);
    EXPECT_EQ(addresses(raw), std::vector<std::string>{"127.0.0.9:24602"});
}

TEST_F(SrvLookupTest, FallsBackToTheHostsAddressRecords) {
    // A null expected value stands for the host with two addresses, where the order varies and
    // just the number of nodes is checked. Port 24554 comes from the service name, as no SRV
    // record supplies one.
    struct row {
        const char *what;
        const char *host;
        const char *expected;
    } rows[] = {
        {"the only target is the root name", "dot.narvo.test", "127.0.0.10:24554"},
        {"answer larger than the buffer (truncated, not parsed)", "big.narvo.test", "127.0.0.11:24554"},
        {"no SRV records at all", "two.narvo.test", nullptr},
    };
    for (const auto &r : rows) {
        net_addrinfo hints = call_hints();
        net_addrinfo *raw = nullptr;
        ASSERT_EQ(resolve_with_srv(r.host, "binkp", &hints, &raw), 0) << r.what;
        addrinfo_list list(raw);
        auto got = addresses(raw);
        if (r.expected != nullptr)
            EXPECT_EQ(got, std::vector<std::string>{r.expected}) << r.what;
        else
            EXPECT_EQ(got.size(), 2u) << r.what;
        // Proves that the SRV query was sent before falling back. It asks for at least one because
        // the resolver may repeat a truncated query over TCP.
        EXPECT_GE(count(queries_after(), std::string("query[SRV] _binkp._tcp.") + r.host), 1u) << r.what;
    }
}

TEST_F(SrvLookupTest, NoSrvQueryForDottedHostsNumericServicesOrWithoutSrvSupport) {
    struct row {
        const char *what;
        const char *host;
        const char *service;
        // Passed to install_net_profile for the row; true selects the profile that does no SRV
        // lookups.
        bool single;
        const char *expected;
        const char *not_asked;
    } rows[] = {
        {"dotted host", "127.0.0.9", "binkp", false, "127.0.0.9:24554", "query[SRV] _binkp._tcp.127.0.0.9"},
        {"numeric service", "srv.narvo.test", "24554", false, "127.0.0.9:24554", "query[SRV] _24554."},
        {"service with leading 0", "srv.narvo.test", "0x5fea", false, "127.0.0.9:24554", "query[SRV] _0x5fea."},
        {"program without SRV lookups", "single.narvo.test", "binkp", true, "127.0.0.12:24554",
         "query[SRV] _binkp._tcp.single.narvo.test"},
    };
    for (const auto &r : rows) {
        // The last row's host was already asked for by SRV in an earlier test, so only the log
        // written after this point may count.
        std::size_t seen = queries_after().size();
        install_net_profile(r.single);
        net_addrinfo hints = call_hints();
        // Narrowed to IPv4 so that the system lookup of the last row gives one node to compare,
        // like the others.
        hints.ai_family = AF_INET;
        net_addrinfo *raw = nullptr;
        ASSERT_EQ(resolve_with_srv(r.host, r.service, &hints, &raw), 0) << r.what;
        addrinfo_list list(raw);
        EXPECT_EQ(addresses(raw), std::vector<std::string>{r.expected}) << r.what;
        EXPECT_EQ(count(queries_after().substr(seen), r.not_asked), 0u) << r.what;
    }
}

TEST_F(SrvLookupTest, MissingArgumentsUseThePlainLookup) {
    net_addrinfo hints = call_hints();
    // Without a host the plain lookup needs the passive flag; with it the answer is the wildcard
    // address and the port of the service.
    hints.ai_flags = AI_PASSIVE;
    net_addrinfo *raw = nullptr;
    ASSERT_EQ(resolve_with_srv(nullptr, "binkp", &hints, &raw), 0);
    EXPECT_EQ(addresses(raw), std::vector<std::string>{"0.0.0.0:24554"});
    freeaddrinfo_v4(raw);
    EXPECT_EQ(resolve_with_srv("srv.narvo.test", "binkp", &hints, nullptr), GAI_UNKNOWN);
    // This name has neither an SRV record nor an address, so both ways fail. raw still points at
    // the freed list, so the check for null also shows that the call overwrites it.
    EXPECT_EQ(resolve_with_srv("missing.narvo.test", "binkp", &hints, &raw), GAI_NONAME);
    EXPECT_EQ(raw, nullptr);
}

TEST_F(SrvLookupTest, ReverseLookupWithNameRequired) {
    sockaddr_in sin{};
    sin.sin_family = AF_INET;
    sin.sin_port = htons(24554);
    inet_pton(AF_INET, "127.0.0.99", &sin.sin_addr);
    char host[256];
    // No record names 127.0.0.99. With NI_NAMEREQD that is an error, while the same call without
    // the flag falls back to the numeric text.
    EXPECT_EQ(getnameinfo_v4(reinterpret_cast<sockaddr *>(&sin), sizeof sin, host, sizeof host, nullptr, 0, NI_NAMEREQD),
              GAI_NONAME);
    ASSERT_EQ(getnameinfo_v4(reinterpret_cast<sockaddr *>(&sin), sizeof sin, host, sizeof host, nullptr, 0, 0), 0);
    EXPECT_STREQ(host, "127.0.0.99");
}

} // namespace
