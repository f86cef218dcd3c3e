// Tests of the proxy and SOCKS client against real servers on loopback:
// tinyproxy (CONNECT with basic authorisation), squid with its fake NTLM
// helper (the NTLM round trip), and dante (SOCKS4, SOCKS5 with and without
// user/password).  The tunnel ends at a target server whose greeting names
// its port, so a test sees where the tunnel really leads.
#include "net/proxy_connect.h"
#include "net/base64.h"
#include "net_test_support.h"

#include <cerrno>
#include <set>
#include <netdb.h>
#include <sys/stat.h>

// NEED - skip the test when the server is missing or does not start.
#define NEED(name, what)                                                                                  \
    do {                                                                                                   \
        if (!server(name))                                                                                 \
            GTEST_SKIP() << what << " is not installed or did not start (scripts/setup installs it)";     \
    } while (0)

namespace {

constexpr const char *tinyproxy_path = "/usr/bin/tinyproxy";
constexpr const char *squid_path = "/usr/sbin/squid";
constexpr const char *danted_path = "/usr/sbin/danted";
constexpr const char *dnsmasq_path = "/usr/sbin/dnsmasq";
// Besides going into the server settings, this text is pasted into a Perl string in double quotes
// inside a shell command in single quotes (start_dante), and TearDown searches the log for it. A
// new value must therefore hold no quotes, $, @ or backslash, and must be unlikely to turn up in a
// log line by chance.
constexpr const char *password = "s3cret";

// service - a real server program with its own directory and port.
struct service {
    // Members are destroyed in reverse order, so process stops the server before the directory
    // holding its settings and logs goes away. Keep dir declared ahead of process.
    temp_dir dir{"narvo-net-"};
    // Picked at construction, because the settings file has to name the port before the server
    // starts. The probing socket is closed again, so the port is merely free at that moment, not
    // reserved.
    int port = free_port();
    std::unique_ptr<child_process> process;

    service() { chmod(dir.path().c_str(), 0777); } // the servers drop root
    std::filesystem::path file(const char *name) const { return dir.path() / name; }
    // Success means that something accepts on port, not that the program was spawned. The wait
    // does not look at the child, so a program that exits at once still costs all 400 tries of 25
    // ms, about 10 seconds. After false, process still holds the child, and dropping the service
    // cleans it up.
    bool start(const std::vector<std::string> &argv) {
        process = std::make_unique<child_process>(argv);
        return wait_for_tcp(port);
    }
};

std::unique_ptr<service> start_tinyproxy() {
    auto s = std::make_unique<service>();
    write_file(s->file("tinyproxy.conf"), "User nobody\nGroup nogroup\nPort " + std::to_string(s->port) +
                                              "\nListen 127.0.0.1\nTimeout 60\nMaxClients 20\nAllow 127.0.0.1\n"
                                              "BasicAuth joe " + password + "\nDisableViaHeader Yes\n");
    // -d keeps tinyproxy in the foreground. If it went to the background, child_process would hold
    // the pid of a parent that has already exited and could not stop the server. On failure, s
    // goes out of scope and takes the child and the directory object with it.
    if (!s->start({tinyproxy_path, "-d", "-c", s->file("tinyproxy.conf").string()}))
        return nullptr;
    return s;
}

std::unique_ptr<service> start_squid_ntlm() {
    auto s = std::make_unique<service>();
    std::string d = s->dir.path().string();
    // Squid takes the first http_access line that matches, so "allow authed" has to stand before
    // "deny all". All the files it writes are kept in the service's own directory, and the zero
    // shutdown_lifetime lets it end on SIGTERM without waiting for open connections.
    write_file(s->file("squid.conf"),
               "http_port 127.0.0.1:" + std::to_string(s->port) + "\npid_filename " + d + "/squid.pid\ncache_log " + d +
                   "/cache.log\naccess_log " + d + "/access.log\ncache_store_log none\ncoredump_dir " + d +
                   "\ncache deny all\nshutdown_lifetime 0 seconds\n"
                   "auth_param ntlm program /usr/lib/squid/ntlm_fake_auth\nauth_param ntlm children 2\n"
                   "acl authed proxy_auth REQUIRED\nhttp_access allow authed\nhttp_access deny all\n");
    // -N keeps squid in one foreground process, so the pid in child_process is the server itself.
    if (!s->start({squid_path, "-N", "-f", s->file("squid.conf").string()}))
        return nullptr;
    return s;
}

// start_dante - SOCKS4/5 without authentication, or SOCKS5 with a user
// "joe" that exists only in a private mount namespace of the server.
std::unique_ptr<service> start_dante(bool with_user, int blocked_port) {
    auto s = std::make_unique<service>();
    std::string rules = "logoutput: " + s->file("danted.log").string() + "\ninternal: 127.0.0.1 port = " +
                        std::to_string(s->port) + "\nexternal: 127.0.0.1\nclientmethod: none\nsocksmethod: " +
                        (with_user ? "username" : "none") +
                        "\nuser.privileged: root\nuser.unprivileged: nobody\n"
                        "client pass {\n from: 127.0.0.0/8 to: 0.0.0.0/0\n}\n"
                        "socks block {\n from: 0.0.0.0/0 to: 127.0.0.7/32\n}\n"
                        "socks block {\n from: 0.0.0.0/0 to: 127.0.0.1/32 port = " +
                        std::to_string(blocked_port) +
                        "\n}\n"
                        "socks pass {\n from: 0.0.0.0/0 to: 0.0.0.0/0\n protocol: tcp\n}\n";
    write_file(s->file("danted.conf"), rules);
    if (!with_user)
        return s->start({danted_path, "-f", s->file("danted.conf").string()}) ? std::move(s) : nullptr;
    // The user exists only for this server: its own copies of the account
    // files are bound over the system's inside a private mount namespace.
    std::string passwd = read_file("/etc/passwd") + "joe:x:4242:4242::/nonexistent:/usr/sbin/nologin\n";
    // The line for joe is added to a full copy of the system file, because the copy hides the
    // original from the server, which must still find root and nobody by name.
    write_file(s->file("passwd"), passwd);
    // The $6$ prefix selects SHA-512 crypt. The shell's single quotes and Perl's q() both keep the
    // dollar signs from being expanded. print adds no newline, which matters because the hash is
    // placed in the middle of the shadow line below.
    std::string hash_cmd = std::string("perl -e 'print crypt(\"") + password + "\", q($6$narvotest$))' > " +
                           s->file("hash").string();
    // A failing command, for instance because perl is missing, gives null, and the tests that need
    // this server are skipped.
    if (std::system(hash_cmd.c_str()) != 0)
        return nullptr;
    write_file(s->file("shadow"), read_file("/etc/shadow") + "joe:" + read_file(s->file("hash")) + ":19000:0:99999:7:::\n");
    // The copy also holds the system's own password hashes and lies in a directory open to
    // everyone, so its mode is narrowed to the owner.
    chmod(s->file("shadow").c_str(), 0600);
    // The && chain starts danted only when both mounts worked; otherwise the port never opens and
    // start() reports false. exec replaces the shell, and unshare without a fork option replaces
    // itself too, so the pid that child_process signals is danted's own. The mounts vanish with
    // the namespace when that process ends.
    std::string script = "mount --bind " + s->file("passwd").string() + " /etc/passwd && mount --bind " +
                         s->file("shadow").string() + " /etc/shadow && exec " + danted_path + " -f " +
                         s->file("danted.conf").string();
    return s->start({"/usr/bin/unshare", "-m", "/bin/sh", "-c", script}) ? std::move(s) : nullptr;
}

// silent_listener - accepts into its backlog and never answers.
struct silent_listener {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int port = 0;
    silent_listener() {
        port = bind_loopback(fd);
        // The kernel completes the handshake for queued connections, so a client's connect
        // succeeds although accept is never called. A connection the client has closed still keeps
        // its place in the queue; the backlog of 4 covers the three made by the timeout test, and
        // more rows there may need a larger one.
        listen(fd, 4);
    }
    ~silent_listener() { close(fd); }
};

// The servers and targets are static and shared by the whole suite, while the log file and the
// socket belong to one test. Log checks therefore see everything the current test has written so
// far, but nothing from other tests.
class ProxyTest : public ::testing::Test {
protected:
    static inline std::unique_ptr<target_server> target;
    static inline std::unique_ptr<target_server> second_target;
    // Null means not started yet, not installed or failed to start; NEED turns it into a skip.
    static inline std::unique_ptr<service> tinyproxy, squid, dante, dante_user, dns;
    static inline int blocked_port = 0;

    // Each server starts on first use, so a test run starts only the
    // servers its tests need.
    static void SetUpTestSuite() {
        target = std::make_unique<target_server>();
        // Behind the name with two addresses: 127.0.0.7 is refused by the
        // SOCKS server's rules, 127.0.0.8 is served on the same port.
        second_target = std::make_unique<target_server>("127.0.0.8", target->port());
        blocked_port = free_port();
    }

    static void TearDownTestSuite() {
        tinyproxy.reset();
        squid.reset();
        dante.reset();
        dante_user.reset();
        // A set dns means that start_name_server has pointed this process's resolver at the child.
        // The system's settings are brought back before the child stops, so later lookups do not
        // go to a dead port.
        if (dns)
            res_init();
        dns.reset();
        second_target.reset();
        target.reset();
        // The pointers are empty again, so the names must be forgotten too. Otherwise a repeated
        // run in the same process would take each server as already tried and skip its tests.
        started.clear();
    }

    // Names whose start has been tried, whether it worked or not.
    static inline std::set<std::string> started;

    // server - the named server, started once.
    static const std::unique_ptr<service> &server(const std::string &name) {
        // insert() reports true just for the first request of a name. A server that failed is not
        // tried again, so its long wait is paid once and later tests skip at once.
        if (started.insert(name).second) {
            if (name == "tinyproxy" && program_found(tinyproxy_path))
                tinyproxy = start_tinyproxy();
            else if (name == "squid" && program_found(squid_path))
                squid = start_squid_ntlm();
            else if (name == "dante" && program_found(danted_path))
                dante = start_dante(false, blocked_port);
            else if (name == "dante_user" && program_found(danted_path))
                dante_user = start_dante(true, blocked_port);
            else if (name == "dns" && program_found(dnsmasq_path))
                dns = start_dns();
        }
        if (name == "tinyproxy")
            return tinyproxy;
        if (name == "squid")
            return squid;
        if (name == "dante")
            return dante;
        if (name == "dante_user")
            return dante_user;
        // Any name not matched above also ends here, so a new server needs a branch in both
        // chains.
        return dns;
    }

    static std::unique_ptr<service> start_dns() {
        auto s = std::make_unique<service>();
        // start_name_server fills in the bare "--port=" word, which must stay in the list. No
        // port_out is passed, so s->port keeps the constructor's pick and is not where dnsmasq
        // listens; lookups reach it through the resolver state. The remaining options keep the
        // system's hosts, upstream servers and settings out of the answers.
        s->process = start_name_server(
            {dnsmasq_path, "--no-daemon", "--port=", "--listen-address=127.0.0.1", "--bind-interfaces",
             "--no-resolv", "--no-hosts", "--conf-file=/dev/null", "--pid-file=", "--local=/narvo.test/",
             "--host-record=two4.narvo.test,127.0.0.7", "--host-record=two4.narvo.test,127.0.0.8"},
            "two4.narvo.test");
        return s;
    }

    void SetUp() override { install_net_profile(false); }

    void TearDown() override {
        // Whatever happened, no password may have reached the log.
        std::string text = log.text();
        // The password is looked for in two forms: as plain text, and as the base64 of "joe:" plus
        // password, which is how a Basic authorisation header carries it. Log lines that print a
        // raw header would show the second form alone.
        EXPECT_EQ(text.find(password), std::string::npos) << text;
        EXPECT_EQ(text.find(base64_encode_text(std::string("joe:") + password)), std::string::npos) << text;
        // A test that closes the socket itself sets sock to -1, which prevents a second close of a
        // number that may by then belong to another descriptor.
        if (sock >= 0)
            close(sock);
    }


    // tunnel - connect to the first hop and run the exchange.
    int tunnel(int first_hop, const std::string &host, const std::string &port, const std::string &proxy,
               const std::string &socks, long timeout = 30, const char *oport = "binkp") {
        // sock is overwritten without closing the old one, so a test that calls tunnel again must
        // close it first. first_hop is the port really connected to and has to match the server
        // named in proxy, or in socks when proxy is empty.
        sock = connect_loopback(first_hop);
        // An EXPECT, because the ASSERT macros return without a value and do not compile in a
        // function returning int.
        EXPECT_GE(sock, 0);
        proxy_settings settings;
        settings.timeout_seconds = timeout;
        settings.oport = oport;
        return proxy_connect_with(sock, host, port, settings, proxy, socks);
    }

    std::string target_port() const { return std::to_string(target->port()); }
    static std::string hop(const std::unique_ptr<service> &s) { return "127.0.0.1:" + std::to_string(s->port); }

    log_capture log;
    int sock = -1;
};

TEST_F(ProxyTest, NeitherProxyNorSocksIsNothingToDo) {
    // With both texts empty the result is 0 even for descriptor -1, so this success cannot come
    // from any exchange on a socket.
    EXPECT_EQ(proxy_connect_with(-1, "h", "1", proxy_settings{}, "", ""), 0);
}

TEST_F(ProxyTest, HttpBasicAuthorisationOpensTheTunnel) {
    NEED("tinyproxy", "tinyproxy");
    ASSERT_EQ(tunnel(tinyproxy->port, "127.0.0.1", target_port(), hop(tinyproxy) + "/joe/" + password, ""), 0)
        << log.text();
    EXPECT_EQ(read_line(sock), target->greeting());
    EXPECT_TRUE(log.has("connected to proxy " + hop(tinyproxy)));
    // The logged request names the scheme but leaves out the credentials that follow it.
    EXPECT_TRUE(log.has("request: CONNECT 127.0.0.1:" + target_port() + " HTTP/1.0\r\nProxy-Authorization: basic\r\n\r\n"))
        << log.text();
}

TEST_F(ProxyTest, HttpRefusalsFailWithTheStatusLine) {
    NEED("tinyproxy", "tinyproxy");
    struct row {
        const char *what;
        std::string credentials;
    } rows[] = {{"wrong password", "/joe/wrong"}, {"no credentials", ""}};
    for (const auto &r : rows) {
        // Cleared for each row, so that EACCES left by the previous refusal cannot satisfy the
        // check.
        errno = 0;
        EXPECT_EQ(tunnel(tinyproxy->port, "127.0.0.1", target_port(), hop(tinyproxy) + r.credentials, ""), 1) << r.what;
        EXPECT_EQ(errno, EACCES) << r.what;
        // The text stops after "40" so that it matches status 401 as well as 407.
        EXPECT_TRUE(log.has("Connection rejected by proxy (HTTP/1.0 40")) << r.what << "\n" << log.text();
        close(sock);
        sock = -1;
    }
}

TEST_F(ProxyTest, HttpConnectNamesANumericPortForAServiceName) {
    NEED("tinyproxy", "tinyproxy");
    tunnel(tinyproxy->port, "127.0.0.1", "binkp", hop(tinyproxy) + "/joe/" + password, "");
    // The result of tunnel is not checked, since nothing has to listen on 24554. What counts is
    // the request line, where the service name binkp has become its number.
    EXPECT_TRUE(log.has("request: CONNECT 127.0.0.1:24554 HTTP/1.0\r\n")) << log.text();
    EXPECT_FALSE(log.has("CONNECT 127.0.0.1:binkp"));
}

TEST_F(ProxyTest, NtlmRoundTripThroughSquid) {
    NEED("squid", "squid");
    ASSERT_EQ(tunnel(squid->port, "127.0.0.1", target_port(), hop(squid) + "/joe/" + password + "/ws/dom", ""), 0)
        << log.text();
    EXPECT_EQ(read_line(sock), target->greeting());
    std::string text = log.text();
    // NTLM authenticates a connection rather than a single request, so the first request asks the
    // proxy to keep the connection open for the second. Both are logged without the message that
    // follows the scheme name.
    std::string first = "request: CONNECT 127.0.0.1:" + target_port() +
                        " HTTP/1.1\r\nConnection: keep-alive\r\nProxy-Authorization: NTLM\r\n\r\n";
    std::string second = "request: CONNECT 127.0.0.1:" + target_port() + " HTTP/1.1\r\nProxy-Authorization: NTLM\r\n\r\n";
    EXPECT_NE(text.find(first), std::string::npos) << text;
    EXPECT_NE(text.find(second), std::string::npos) << text;
}

TEST_F(ProxyTest, NtlmWithTooFewFieldsFailsAtTheSecondStepWithoutShowingThePassword) {
    NEED("squid", "squid");
    errno = 0;
    EXPECT_EQ(tunnel(squid->port, "127.0.0.1", target_port(), hop(squid) + "/" + password + "/ws/dom", ""), 1);
    EXPECT_EQ(errno, EACCES);
    // The text "/s3cret/ws/dom" lacks one field, so the password stands where the user name
    // belongs. The expected message starts at "/ws/dom", without that first field; TearDown
    // confirms that the password is nowhere else in the log.
    EXPECT_TRUE(log.has("Invalid username/password/host/domain string (/ws/dom) 3")) << log.text();
}

TEST_F(ProxyTest, Socks5WithoutAuthentication) {
    NEED("dante", "dante-server");
    struct row {
        const char *host;
        const char *credentials;
    } rows[] = {{"127.0.0.1", "/"}, {"localhost", "/"}, {"127.0.0.1", "/joe"}};
    // A user without a password offers "no authentication" beside method 1,
    // which this server picks.
    for (const auto &r : rows) {
        ASSERT_EQ(tunnel(dante->port, r.host, target_port(), "", hop(dante) + r.credentials), 0) << r.host << log.text();
        EXPECT_EQ(read_line(sock), target->greeting()) << r.host;
        close(sock);
        sock = -1;
    }
    EXPECT_TRUE(log.has("connected to socks5 " + hop(dante)));
    EXPECT_TRUE(log.has("Socks5, Auth=0"));
}

TEST_F(ProxyTest, Socks5RefusedByTheRuleset) {
    NEED("dante", "dante-server");
    errno = 0;
    EXPECT_EQ(tunnel(dante->port, "127.0.0.1", std::to_string(blocked_port), "", hop(dante) + "/"), 1);
    EXPECT_EQ(errno, EACCES);
    // The refusal comes from the block rule for blocked_port. Without that rule, dante would try
    // the port and report a failed connection instead, since no one is meant to listen there.
    EXPECT_TRUE(log.has("connection not allowed by ruleset (socks5)")) << log.text();
}

TEST_F(ProxyTest, Socks5UserAndPassword) {
    NEED("dante_user", "dante-server (with a private mount namespace)");
    ASSERT_EQ(tunnel(dante_user->port, "127.0.0.1", target_port(), "", hop(dante_user) + "/joe/" + password), 0)
        << log.text();
    EXPECT_EQ(read_line(sock), target->greeting());
    // Method numbers are those of SOCKS5: 2 is user and password, 0 is no authentication.
    EXPECT_TRUE(log.has("Socks5, Auth=2"));
    close(sock);
    sock = -1;

    errno = 0;
    EXPECT_EQ(tunnel(dante_user->port, "127.0.0.1", target_port(), "", hop(dante_user) + "/joe/wrong"), 1);
    EXPECT_EQ(errno, EACCES);
    EXPECT_TRUE(log.has("Authentication failed (socks5 returns 01")) << log.text();
    close(sock);
    sock = -1;

    // Without a user the server has no method to offer.
    EXPECT_EQ(tunnel(dante_user->port, "127.0.0.1", target_port(), "", hop(dante_user) + "/"), 1);
    EXPECT_TRUE(log.has("Auth. method not supported by socks5 server")) << log.text();
}

TEST_F(ProxyTest, Socks5PortThatDoesNotResolveKeepsErrno) {
    NEED("dante", "dante-server");
    // A value that no other test expects, set beforehand to show that this failure leaves errno
    // alone, where the refusals by a server set EACCES.
    errno = EBADMSG;
    EXPECT_EQ(tunnel(dante->port, "127.0.0.1", "nosuchsvc", "", hop(dante) + "/"), 1);
    EXPECT_EQ(errno, EBADMSG);
    EXPECT_TRUE(log.has("getaddrinfo failed: hostname nor servname provided, or not known (-1)")) << log.text();
}

TEST_F(ProxyTest, Socks4GrantsAndRefuses) {
    NEED("dante", "dante-server");
    ASSERT_EQ(tunnel(dante->port, "127.0.0.1", target_port(), "", hop(dante)), 0) << log.text();
    EXPECT_EQ(read_line(sock), target->greeting());
    EXPECT_TRUE(log.has("connected to socks4 " + hop(dante)));
    EXPECT_TRUE(log.has("trying 127.0.0.1:" + target_port() + "..."));
    close(sock);
    sock = -1;

    // The port text equal to oport gives the short "trying" line.
    tunnel(dante->port, "127.0.0.1", target_port(), "", hop(dante), 30, target_port().c_str());
    // The line logged by the first tunnel cannot satisfy this check, because there a colon and the
    // port follow the address instead of the dots.
    EXPECT_TRUE(log.has("trying 127.0.0.1...")) << log.text();
    close(sock);
    sock = -1;

    errno = 0;
    EXPECT_EQ(tunnel(dante->port, "127.0.0.1", std::to_string(blocked_port), "", hop(dante)), 1);
    EXPECT_EQ(errno, EACCES);
    // 91 is the SOCKS4 reply for a rejected request; a granted one is answered with 90.
    EXPECT_TRUE(log.has("connection rejected by socks4 server (91)")) << log.text();
}

TEST_F(ProxyTest, Socks4TriesTheNextAddressOverAFreshConnection) {
    NEED("dante", "dante-server");
    NEED("dns", "dnsmasq");
    NEED("tinyproxy", "tinyproxy");
    struct row {
        const char *what;
        // The rows read the ports through server(), which is possible because the NEED lines above
        // have already ruled out null pointers.
        int first_hop;
        std::string proxy;
    } rows[] = {
        {"direct", server("dante")->port, ""},
        // Through the HTTP proxy the fresh connection asks the proxy again.
        {"through the http proxy", server("tinyproxy")->port, hop(server("tinyproxy")) + "/joe/" + password},
    };
    for (const auto &r : rows) {
        // The name service rotates the two addresses; within two calls one
        // of them meets the refused address first and must go on to the
        // second.
        bool refused_then_granted = false;
        for (int attempt = 0; attempt < 4 && !refused_then_granted; ++attempt) {
            // The log grows over all attempts and both rows, so the search for a refusal starts at
            // the length it had before this attempt.
            std::size_t before = log.text().size();
            ASSERT_EQ(tunnel(r.first_hop, "two4.narvo.test", target_port(), r.proxy, hop(server("dante"))), 0)
                << r.what << "\n" << log.text();
            EXPECT_EQ(read_line(sock), second_target->greeting()) << r.what;
            refused_then_granted = log.text().substr(before).find("connection rejected by socks4 server (91)") !=
                                   std::string::npos;
            close(sock);
            sock = -1;
        }
        EXPECT_TRUE(refused_then_granted) << r.what << "\n" << log.text();
    }
}

TEST_F(ProxyTest, HttpProxyCarriesTheSocksExchange) {
    NEED("tinyproxy", "tinyproxy");
    NEED("dante", "dante-server");
    ASSERT_EQ(tunnel(tinyproxy->port, "127.0.0.1", target_port(), hop(tinyproxy) + "/joe/" + password, hop(dante) + "/"),
              0)
        << log.text();
    EXPECT_EQ(read_line(sock), target->greeting());
    // The HTTP proxy is asked for dante's address, not the target's. The target is named
    // afterwards, in the SOCKS5 exchange that runs inside the opened tunnel.
    EXPECT_TRUE(log.has("request: CONNECT " + hop(dante) + " HTTP/1.0\r\n")) << log.text();
    close(sock);
    sock = -1;

    // A SOCKS text without a port is reached on 1080.
    tunnel(tinyproxy->port, "127.0.0.1", target_port(), hop(tinyproxy) + "/joe/" + password, "127.0.0.1/");
    // Again the request line is all that matters, so the result is ignored and nothing needs to
    // listen on 1080.
    EXPECT_TRUE(log.has("request: CONNECT 127.0.0.1:1080 HTTP/1.0\r\n")) << log.text();
}

TEST_F(ProxyTest, ServersThatDoNotSpeakTheProtocol) {
    // The target greets with a text line and closes: neither an HTTP
    // reply nor a SOCKS reply.
    struct row {
        const char *what;
        // The greeting begins with "NA", bytes 78 and 65, where SOCKS5 expects version 5 and a
        // method, and SOCKS4 a leading 0. For HTTP, the connection ends before the blank line that
        // closes a reply header.
        std::string proxy, socks, expected;
    } rows[] = {
        {"http", "127.0.0.1:" + target_port(), "", "Connection closed by proxy..."},
        {"socks4", "", "127.0.0.1:" + target_port(), "Bad reply from socks server"},
        {"socks5", "", "127.0.0.1:" + target_port() + "/", "Auth. method not supported by socks5 server"},
    };
    for (const auto &r : rows) {
        // Port 24554 is just text for the request: each exchange fails at the first hop, so
        // nothing connects there.
        EXPECT_EQ(tunnel(target->port(), "127.0.0.1", "24554", r.proxy, r.socks), 1) << r.what;
        EXPECT_TRUE(log.has(r.expected)) << r.what << "\n" << log.text();
        close(sock);
        sock = -1;
    }
}

TEST_F(ProxyTest, AReplyThatDoesNotComeInTimeEndsTheExchange) {
    silent_listener silent;
    struct row {
        const char *what;
        std::string proxy, socks, expected;
    } rows[] = {
        {"http", "127.0.0.1:" + std::to_string(silent.port), "", "proxy timeout..."},
        {"socks5", "", "127.0.0.1:" + std::to_string(silent.port) + "/", "socks timeout..."},
        {"socks4", "", "127.0.0.1:" + std::to_string(silent.port), "socks timeout..."},
    };
    for (const auto &r : rows) {
        errno = 0;
        // The timeout is 1 second instead of the default 30, because each row has to wait it out
        // in full.
        EXPECT_EQ(tunnel(silent.port, "127.0.0.1", "24554", r.proxy, r.socks, 1), 1) << r.what;
        EXPECT_EQ(errno, EACCES) << r.what;
        EXPECT_TRUE(log.has(r.expected)) << r.what << "\n" << log.text();
        close(sock);
        sock = -1;
    }
}

} // namespace
