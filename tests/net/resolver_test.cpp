// Tests of the resolver layer: error texts, service numbers, node fields,
// passive lookups, reverse lookups, address comparison and port checks.
#include "net/addr_info.h"
#include "net/port_text.h"
#include "net/resolver.h"
#include "net_test_support.h"

#include <cstring>
#include <sched.h>
#include <sys/mount.h>
#include <sys/un.h>

namespace {

// Family and flags come in the reverse order of tcp_hints, and the defaults describe a listener. A
// test that wants a lookup for calling has to pass 0 as the flags, since AI_PASSIVE is what makes
// a null host acceptable.
net_addrinfo stream_hints(int flags = AI_PASSIVE, int family = AF_UNSPEC) {
    return tcp_hints(family, flags);
}

// The text has to be a dotted IPv4 literal, because the result of inet_pton is not looked at. The
// port is given in host order and stored in network order.
sockaddr_in v4(const char *text, unsigned port) {
    sockaddr_in sin{};
    sin.sin_family = AF_INET;
    sin.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, text, &sin.sin_addr);
    return sin;
}

class ResolverTest : public ::testing::Test {
protected:
    // The profile is state that outlives a test, so it is set again before each one. With false
    // the layer does its own IPv4-only lookups; SystemResolverTest runs with true.
    void SetUp() override { install_net_profile(false); }
};

TEST_F(ResolverTest, ErrorTextsAreTheLayersOwn) {
    // The last three rows lie outside the range -11 to -1: zero, a positive code and the first
    // code below the range. They share the text of -11, so an out-of-range code still gives a
    // printable string.
    struct row {
        int code;
        const char *text;
    } rows[] = {
        {-1, "hostname nor servname provided, or not known"},
        {-2, "Temporary failure in name resolution"},
        {-3, "Non-recoverable failure in name resolution"},
        {-4, "No address associated with hostname"},
        {-5, "ai_family not supported"},
        {-6, "ai_socktype not supported"},
        {-7, "service name not supported for ai_socktype"},
        {-8, "Address family for hostname not supported"},
        {-9, "Memory allocation failure"},
        {-10, "System error returned in errno"},
        {-11, "Unknown error"},
        {0, "Unknown error"},
        {5, "Unknown error"},
        {-12, "Unknown error"},
    };
    // The texts are compared by content, and the code is added to the message because four rows
    // expect the same text.
    for (const auto &r : rows)
        EXPECT_STREQ(gai_error_text(r.code), r.text) << "code " << r.code;
}

TEST_F(ResolverTest, ServiceTextsReadAsCNumbersOrServiceNames) {
    struct row {
        const char *service;
        int rc;
        unsigned port;
    } rows[] = {
        {"24554", 0, 24554},   {"0x5fea", 0, 24554}, {"030", 0, 24},       {"binkp", 0, 24554},
        {"1", 0, 1},           {"65535", 0, 65535},  {"08", GAI_NONAME, 0}, {"24554x", GAI_NONAME, 0},
        {"nosuchsvc", GAI_NONAME, 0}, {"", GAI_NONAME, 0},
        // Numbers that are no port, never taken modulo 65536.
        {"0", GAI_NONAME, 0},  {"65536", GAI_NONAME, 0}, {"90000", GAI_NONAME, 0},
        {"99999", GAI_NONAME, 0}, {"0x10000", GAI_NONAME, 0}, {"4294967297", GAI_NONAME, 0},
    };
    for (const auto &r : rows) {
        net_addrinfo hints = stream_hints();
        net_addrinfo *raw = reinterpret_cast<net_addrinfo *>(1);
        int rc = getaddrinfo_v4(nullptr, r.service, &hints, &raw);
        addrinfo_list list(raw);
        ASSERT_EQ(rc, r.rc) << r.service;
        if (rc != 0) {
            EXPECT_EQ(raw, nullptr) << "result must be null on error: " << r.service;
            continue;
        }
        ASSERT_NE(raw, nullptr);
        EXPECT_EQ(port_of(raw), r.port) << r.service;
        EXPECT_EQ(raw->ai_next, nullptr);
    }
}

// The hints ask for AF_UNSPEC, yet the answer is one IPv4 node: in this profile an open family
// does not add an IPv6 wildcard.
TEST_F(ResolverTest, PassiveWithoutHostIsOneAnyAddressNodeWithTheFixedFields) {
    net_addrinfo hints = stream_hints();
    net_addrinfo *raw = nullptr;
    ASSERT_EQ(getaddrinfo_v4(nullptr, "24554", &hints, &raw), 0);
    addrinfo_list list(raw);
    EXPECT_EQ(raw->ai_family, AF_INET);
    EXPECT_EQ(raw->ai_socktype, SOCK_STREAM);
    EXPECT_EQ(raw->ai_protocol, IPPROTO_TCP);
    // 16 is the size of sockaddr_in, the length that bind and connect expect for an IPv4 address.
    EXPECT_EQ(raw->ai_addrlen, 16u);
    EXPECT_EQ(raw->ai_canonname, nullptr);
    EXPECT_EQ(raw->ai_addr->sa_family, AF_INET);
    EXPECT_EQ(dotted(raw), "0.0.0.0");
    EXPECT_TRUE(is_any_address(raw->ai_addr));
    EXPECT_EQ(raw->ai_next, nullptr);
}

// The same service text can succeed or fail depending on ai_socktype, since the type picks the
// protocol under which a name is looked up. Numbers skip that step.
TEST_F(ResolverTest, SocketTypeDecidesProtocolAndServiceLookup) {
    net_addrinfo dgram{};
    dgram.ai_flags = AI_PASSIVE;
    dgram.ai_socktype = SOCK_DGRAM;
    net_addrinfo *raw = nullptr;
    ASSERT_EQ(getaddrinfo_v4(nullptr, "53", &dgram, &raw), 0);
    EXPECT_EQ(raw->ai_protocol, IPPROTO_UDP);
    EXPECT_EQ(raw->ai_socktype, SOCK_DGRAM);
    // The list is released before raw is used again; the next call overwrites the pointer, and the
    // nodes would be lost.
    freeaddrinfo_v4(raw);

    // binkp is a TCP service only: there is no UDP entry to find.
    EXPECT_EQ(getaddrinfo_v4(nullptr, "binkp", &dgram, &raw), GAI_NONAME);
    // With no hinted type a name is not looked up at all.
    net_addrinfo untyped{};
    // ai_socktype stays 0 from the initialiser, which is the "no type hinted" case for both calls
    // below.
    untyped.ai_flags = AI_PASSIVE;
    EXPECT_EQ(getaddrinfo_v4(nullptr, "binkp", &untyped, &raw), GAI_NONAME);
    // A number needs no lookup; the type defaults to stream.
    ASSERT_EQ(getaddrinfo_v4(nullptr, "24554", &untyped, &raw), 0);
    // The hints held 0, so SOCK_STREAM and the TCP protocol here are filled in by the layer and
    // not copied from the caller.
    EXPECT_EQ(raw->ai_socktype, SOCK_STREAM);
    EXPECT_EQ(raw->ai_protocol, IPPROTO_TCP);
    freeaddrinfo_v4(raw);
}

TEST_F(ResolverTest, HostsAndMissingArguments) {
    // Both hints fix the family to AF_INET and differ in AI_PASSIVE alone, so a different outcome
    // for the same host and service comes from that flag.
    net_addrinfo active = stream_hints(0, AF_INET);
    net_addrinfo passive = stream_hints(AI_PASSIVE, AF_INET);
    net_addrinfo *raw = nullptr;

    // Host and service are valid here, so the error can come only from the missing place for the
    // result.
    EXPECT_EQ(getaddrinfo_v4("127.0.0.1", "24554", &active, nullptr), GAI_UNKNOWN);
    // A null host is only meaningful for a passive (listening) lookup.
    EXPECT_EQ(getaddrinfo_v4(nullptr, "24554", &active, &raw), GAI_NONAME);
    EXPECT_EQ(raw, nullptr);

    ASSERT_EQ(getaddrinfo_v4("127.0.0.1", "24555", &active, &raw), 0);
    EXPECT_EQ(dotted(raw), "127.0.0.1");
    EXPECT_EQ(port_of(raw), 24555u);
    freeaddrinfo_v4(raw);

    // A listener configured for one local address binds that address only.
    ASSERT_EQ(getaddrinfo_v4("127.0.0.2", "24554", &passive, &raw), 0);
    EXPECT_EQ(dotted(raw), "127.0.0.2");
    EXPECT_EQ(raw->ai_next, nullptr);
    freeaddrinfo_v4(raw);

    // This needs "localhost" in the machine's host lookup and "binkp" in its services table. It is
    // the one case here where host and service are both names.
    ASSERT_EQ(getaddrinfo_v4("localhost", "binkp", &active, &raw), 0);
    EXPECT_EQ(dotted(raw), "127.0.0.1");
    EXPECT_EQ(port_of(raw), 24554u);
    freeaddrinfo_v4(raw);

    // The top-level name .invalid is reserved and is not given to real hosts, so the failure does
    // not depend on what the network happens to know.
    EXPECT_EQ(getaddrinfo_v4("no-such-host.invalid", "24554", &active, &raw), GAI_NONAME);
    EXPECT_EQ(raw, nullptr);
    // Freeing a null list has to be harmless, because a failed lookup leaves null behind and
    // callers may free it without a check. The test passes if the call returns.
    freeaddrinfo_v4(nullptr);
}

TEST_F(ResolverTest, NameInfoGivesNumericOrLookedUpTextsCutToTheBuffers) {
    sockaddr_in sin = v4("127.0.0.1", 24554);
    const auto *sa = reinterpret_cast<const sockaddr *>(&sin);
    char host[256];
    char serv[81];
    // With both numeric flags no table or name server is consulted, so the texts follow from the
    // sockaddr alone.
    ASSERT_EQ(getnameinfo_v4(sa, sizeof sin, host, sizeof host, serv, sizeof serv, NI_NUMERICHOST | NI_NUMERICSERV), 0);
    EXPECT_STREQ(host, "127.0.0.1");
    EXPECT_STREQ(serv, "24554");

    ASSERT_EQ(getnameinfo_v4(sa, sizeof sin, host, sizeof host, nullptr, 0, 0), 0);
    EXPECT_STREQ(host, "localhost");

    char small[4];
    char small_serv[3];
    // NI_NUMERICSERV is left out on purpose for the expected text: "24" shows the service still
    // comes as its number, where the name binkp would have been cut to "bi".
    ASSERT_EQ(getnameinfo_v4(sa, sizeof sin, small, sizeof small, small_serv, sizeof small_serv, NI_NUMERICHOST), 0);
    EXPECT_STREQ(small, "127");
    EXPECT_STREQ(small_serv, "24");

    // In this profile an IPv6 address is refused even for a purely numeric text.
    // SystemResolverTest turns ::1 into text with the same function.
    sockaddr_in6 sin6{};
    sin6.sin6_family = AF_INET6;
    sin6.sin6_addr = in6addr_loopback;
    EXPECT_EQ(getnameinfo_v4(reinterpret_cast<sockaddr *>(&sin6), sizeof sin6, host, sizeof host, serv, sizeof serv,
                             NI_NUMERICHOST),
              GAI_ADDRFAMILY);
}

TEST_F(ResolverTest, CompareSockaddrMatchesAddressesNotPorts) {
    log_capture log;
    sockaddr_in a = v4("10.1.2.3", 24554);
    // The port differs and the address does not, so a comparison of the whole structure would fail
    // the first check below.
    sockaddr_in same_other_port = v4("10.1.2.3", 1);
    sockaddr_in b = v4("10.1.2.4", 24554);
    // As 32-bit numbers these are 4294967295 and 1. Their difference, 4294967294, reads as -2 in a
    // signed int, so a comparison by plain subtraction would give the wrong sign.
    sockaddr_in high = v4("255.255.255.255", 1);
    sockaddr_in low = v4("0.0.0.1", 1);
    auto sa = [](const auto &x) { return reinterpret_cast<const sockaddr *>(&x); };
    EXPECT_EQ(compare_sockaddr(sa(a), sa(same_other_port)), 0);
    EXPECT_NE(compare_sockaddr(sa(a), sa(b)), 0);
    // Far-apart addresses must not wrap around to "equal" or flip sign.
    EXPECT_NE(compare_sockaddr(sa(high), sa(low)), 0);
    // Swapping the arguments must negate the result. Which of the two addresses counts as greater
    // is left open.
    EXPECT_EQ(compare_sockaddr(sa(high), sa(low)), -compare_sockaddr(sa(low), sa(high)));

    sockaddr_in6 v6{};
    v6.sin6_family = AF_INET6;
    EXPECT_NE(compare_sockaddr(sa(a), sa(v6)), 0);

    sockaddr_un un1{};
    un1.sun_family = AF_UNIX;
    // Even an object compared with itself gives -1, because an unsupported family is reported
    // before any bytes are compared. The 1 in the log text is the value of AF_UNIX.
    EXPECT_EQ(compare_sockaddr(sa(un1), sa(un1)), -1);
    EXPECT_TRUE(log.has("Unsupported address family: 1"));
}

TEST_F(ResolverTest, ValidatePortText) {
    log_capture log;
    EXPECT_EQ(validate_port_text(""), std::optional<std::string>("binkp"));
    EXPECT_EQ(validate_port_text("24554"), std::optional<std::string>("24554"));
    EXPECT_EQ(validate_port_text("0x5fea"), std::optional<std::string>("0x5fea"));
    EXPECT_EQ(validate_port_text("binkp"), std::optional<std::string>("binkp"));
    EXPECT_FALSE(log.has("incorrect port"));
    EXPECT_EQ(validate_port_text("nosuchsvc"), std::nullopt);
    EXPECT_TRUE(log.has("nosuchsvc: incorrect port (getaddrinfo: hostname nor servname provided, or not known)"))
        << log.text();
    for (const char *number : {"0", "65536", "99999"}) {
        EXPECT_EQ(validate_port_text(number), std::nullopt) << number;
        EXPECT_TRUE(log.has(std::string(number) + ": incorrect port (getaddrinfo: ")) << log.text();
    }
    EXPECT_EQ(validate_port_text("65535"), std::optional<std::string>("65535"));
}

TEST_F(ResolverTest, BadPortNumberLooksOnlyAtTextsThatStartWithADigit) {
    log_capture log;
    struct row {
        const char *text;
        bool bad;
    } rows[] = {
        {"1", false},     {"24554", false}, {"65535", false}, {"0x5fea", false},
        {"0", true},      {"65536", true},  {"99999", true},  {"24554x", true},
        {"binkp", false}, {"nosuchsvc", false}, {"", false},
    };
    for (const row &r : rows)
        EXPECT_EQ(bad_port_number(r.text), r.bad) << r.text;
    EXPECT_EQ(log.text(), "");
}

TEST_F(ResolverTest, EmptyPortTextIsTheBinkpNumberWhereTheServicesTableLacksBinkp) {
    // A services table without "binkp" is bound over the system's in a
    // private mount namespace of a child process.
    temp_dir dir{"narvo-net-"};
    std::string services = read_file("/etc/services");
    std::string without;
    std::stringstream in(services);
    // Searching backwards from position 0 can match only at the start of the line, so lines that
    // mention binkp further on, for example in a comment, are kept.
    for (std::string line; std::getline(in, line);)
        if (line.rfind("binkp", 0) != 0)
            without += line + "\n";
    write_file(dir.path() / "services", without);
    // The namespace change applies to the calling process, so it is made in a child; the parent
    // and the tests after this one keep the real services table.
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // The order matters: first a separate namespace, then private propagation for the whole
        // tree, then the bind mount. Without the private step the mount could spread back to the
        // namespace the child came from. Each step needs privileges, and a refusal ends with
        // status 2.
        if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount((dir.path() / "services").c_str(), "/etc/services", nullptr, MS_BIND, nullptr) != 0)
            _exit(2);
        auto port = validate_port_text("");
        // The name must now be refused, which proves that the replaced table is in effect;
        // otherwise the number from the empty text would say little.
        auto named = validate_port_text("binkp");
        // _exit leaves without running the destructor of dir or the exit handlers, so the child
        // does not clean up the directory or the test state it shares with the parent.
        _exit(port == std::optional<std::string>("24554") && !named ? 0 : 1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    // Status 2 means the mounts were not permitted and skips the test, while 1 means a wrong
    // answer and fails it. A child killed by a signal is already caught by the WIFEXITED check.
    if (WEXITSTATUS(status) == 2)
        GTEST_SKIP() << "no private mount namespace here";
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(ResolverTest, AnyAddressesAreRecognised) {
    sockaddr_in any = v4("0.0.0.0", 24554);
    sockaddr_in lo = v4("127.0.0.1", 24554);
    // A zeroed sin6_addr is the IPv6 wildcard "::", so only the family needs to be set. The IPv4
    // wildcard above has a non-zero port, which must not matter.
    sockaddr_in6 any6{};
    any6.sin6_family = AF_INET6;
    sockaddr_in6 lo6{};
    lo6.sin6_family = AF_INET6;
    lo6.sin6_addr = in6addr_loopback;
    EXPECT_TRUE(is_any_address(reinterpret_cast<sockaddr *>(&any)));
    EXPECT_FALSE(is_any_address(reinterpret_cast<sockaddr *>(&lo)));
    EXPECT_TRUE(is_any_address(reinterpret_cast<sockaddr *>(&any6)));
    EXPECT_FALSE(is_any_address(reinterpret_cast<sockaddr *>(&lo6)));
}

// The single-task program resolves IPv4 and IPv6 through the system, with
// the layer's codes and texts.
class SystemResolverTest : public ::testing::Test {
protected:
    void SetUp() override { install_net_profile(true); }
    // The other profile is put back, so a later test that sets none of its own does not inherit
    // the system lookups.
    void TearDown() override { install_net_profile(false); }
};

TEST_F(SystemResolverTest, ResolvesBothFamiliesAndMapsErrorsToTheLayersCodes) {
    net_addrinfo hints = stream_hints(0, AF_UNSPEC);
    net_addrinfo *raw = nullptr;
    ASSERT_EQ(getaddrinfo_v4("::1", "24554", &hints, &raw), 0);
    EXPECT_EQ(raw->ai_family, AF_INET6);
    EXPECT_EQ(raw->ai_addr->sa_family, AF_INET6);
    EXPECT_EQ(raw->ai_canonname, nullptr);
    char host[256];
    char serv[81];
    // The node's own ai_addrlen is passed on, so this also checks that the length fits an IPv6
    // address.
    ASSERT_EQ(getnameinfo_v4(raw->ai_addr, raw->ai_addrlen, host, sizeof host, serv, sizeof serv,
                             NI_NUMERICHOST | NI_NUMERICSERV),
              0);
    EXPECT_STREQ(host, "::1");
    EXPECT_STREQ(serv, "24554");
    freeaddrinfo_v4(raw);

    ASSERT_EQ(getaddrinfo_v4("127.0.0.1", "binkp", &hints, &raw), 0);
    EXPECT_EQ(raw->ai_family, AF_INET);
    EXPECT_EQ(port_of(raw), 24554u);
    freeaddrinfo_v4(raw);

    // The exact code is left open: a machine without a name server may report a temporary failure
    // where another reports an unknown name. The code must be in the layer's range and have a text
    // of its own, which also rules out -11.
    int rc = getaddrinfo_v4("no-such-host.invalid", "24554", &hints, &raw);
    EXPECT_LT(rc, 0);
    EXPECT_GE(rc, -11);
    EXPECT_STRNE(gai_error_text(rc), "Unknown error") << rc;
    EXPECT_EQ(raw, nullptr);

    // IPv6 addresses compare by all 16 bytes.
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_addr = in6addr_loopback;
    sockaddr_in6 b = a;
    // The ports now differ while the addresses agree, so equality has to hold for IPv6 as it does
    // for IPv4.
    b.sin6_port = htons(1);
    EXPECT_EQ(compare_sockaddr(reinterpret_cast<sockaddr *>(&a), reinterpret_cast<sockaddr *>(&b)), 0);
    // This changes the first byte, while the last byte, the 1 of ::1, stays equal. A comparison
    // that looked at the tail alone would miss it.
    b.sin6_addr.s6_addr[0] = 0x20;
    EXPECT_NE(compare_sockaddr(reinterpret_cast<sockaddr *>(&a), reinterpret_cast<sockaddr *>(&b)), 0);
}

TEST_F(SystemResolverTest, ValidatePortTextIsTheSame) {
    log_capture log;
    EXPECT_EQ(validate_port_text(""), std::optional<std::string>("binkp"));
    EXPECT_EQ(validate_port_text("24554"), std::optional<std::string>("24554"));
    EXPECT_EQ(validate_port_text("nosuchsvc"), std::nullopt);
    // The check stops at "getaddrinfo: " because the reason after it comes from the system and may
    // vary, unlike the full text expected in the other profile.
    EXPECT_TRUE(log.has("nosuchsvc: incorrect port (getaddrinfo: ")) << log.text();
}

TEST_F(SystemResolverTest, NumbersThatAreNoPortAreRefused) {
    // The system itself would take 99999 as 34463 and 65536 as 0.
    for (const char *service : {"0", "65536", "99999", "4294967297", "-65535"}) {
        net_addrinfo hints = stream_hints();
        net_addrinfo *raw = reinterpret_cast<net_addrinfo *>(1);
        EXPECT_EQ(getaddrinfo_v4("127.0.0.1", service, &hints, &raw), GAI_NONAME) << service;
        EXPECT_EQ(raw, nullptr) << service;
        EXPECT_EQ(bad_port_number(service), service[0] != '-') << service;
    }
    net_addrinfo hints = stream_hints();
    net_addrinfo *raw = nullptr;
    ASSERT_EQ(getaddrinfo_v4("127.0.0.1", "65535", &hints, &raw), 0);
    EXPECT_EQ(port_of(raw), 65535u);
    freeaddrinfo_v4(raw);
}

} // namespace
