// call_node - one outgoing call: the node's host entries in turn, each
// reached through its pipe command, the proxy or SOCKS server, or
// directly, until one connects; then the calling session.
//
// Every failure that means "this call made no session" is written to the
// node's try file where it happens (an entry that does not resolve, a
// refused or timed-out connect, a failed proxy exchange), so one call may
// record several.  The unspecified address is never dialled: on this
// system it would reach the local host.  Proxy credentials are never
// logged.
#include "daemon/client_manager.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "outbound/busy_flags.h"
#include "tools/process_flags.h"
#include "binkp/session/session_loop.h"
#include "config/config_record.h"
#include "config/host_list.h"
#include "daemon/platform.h"
#include "daemon/process_model.h"
#include "daemon/signal_wait.h"
#include "ftn/node_table.h"
#include "tools/process_switches.h"
#include "net/proxy_connect.h"
#include "net/addr_info.h"
#include "net/port_text.h"
#include "net/resolver.h"
#include "outbound/try_file.h"
#include "perlhooks/perl_hooks.h"
#include "tools/build_profile.h"
#include "tools/log.h"
#include "tools/process_title.h"

namespace {

// Room for the numeric texts of an address.
constexpr std::size_t numeric_host_size = 256;
constexpr std::size_t numeric_port_size = 81;

// A socket descriptor closed when it goes out of scope unless released.
struct socket_handle {
    int fd = -1;

    socket_handle() = default;
    explicit socket_handle(int f) : fd(f) {}
    socket_handle(const socket_handle &) = delete;
    socket_handle &operator=(const socket_handle &) = delete;
    ~socket_handle() { reset(); }

    // reset - close the held descriptor.
    void reset()
    {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }
    // release - give the descriptor up to the caller.
    int release()
    {
        int f = fd;
        fd = -1;
        return f;
    }
};

// The proxy or SOCKS server of a call.
struct proxy_target {
    const char *kind = "proxy";  // "proxy" or "socks" in the trying line
    std::string host;
    addrinfo_list addresses;
};

// How the session of a call is reached.
struct connection {
    int in = -1;
    int out = -1;
    pid_t command = -1;          // the pipe command, or -1
    std::string host;
    std::string port;
    std::optional<std::string> peer;  // numeric address of a direct connection
};

// call_hints - the resolver hints of a call.
net_addrinfo call_hints(int family)
{
    return tcp_hints(family > 0 ? family : AF_UNSPEC);
}

// replace_placeholder - every "*X" (either case of the letter) in text by value.
std::string replace_placeholder(const std::string &text, char letter, const std::string &value)
{
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '*' && i + 1 < text.size() &&
            (text[i + 1] == letter || text[i + 1] == letter + ('a' - 'A'))) {
            out += value;
            ++i;
        } else {
            out += text[i];
        }
    }
    return out;
}

// resolve_proxy - the proxy's addresses; false (logged) when it cannot be found.
bool resolve_proxy(const std::string &proxy, const std::string &socks, int family,
                   proxy_target &target)
{
    bool is_proxy = !proxy.empty();
    std::string text = proxy_server_text(is_proxy ? proxy : socks);
    target.kind = is_proxy ? "proxy" : "socks";
    target.host = text.substr(0, text.find(':'));
    std::string port = proxy_server_port(text).value_or(is_proxy ? "squid" : "socks");
    if (bad_port_number(port)) {
        // Not a service this system lacks but a number that is no port:
        // the default port would reach a server nobody configured.
        log_msg(1, "%s %s: incorrect port", is_proxy ? "Proxy" : "Socks", text.c_str());
        return false;
    }
    net_addrinfo hints = call_hints(family);
    net_addrinfo *found = nullptr;
    if (resolve_with_srv(target.host.c_str(), port.c_str(), &hints, &found) == 0) {
        target.addresses.reset(found);
        return true;
    }
    const char *fallback = is_proxy ? "3128" : "1080";
    log_msg(2, "Port %s not found, try default %d", port.c_str(), is_proxy ? 3128 : 1080);
    if (resolve_with_srv(target.host.c_str(), fallback, &hints, &found) == 0) {
        target.addresses.reset(found);
        return true;
    }
    log_msg(1, "%s host %s not found", is_proxy ? "Proxy" : "Socks", target.host.c_str());
    return false;
}

// bind_call_socket - bind to `bindaddr`; false when the address has no form in this family.
bool bind_call_socket(int fd, int family, const config_record *config)
{
    if (config->bindaddr.empty())
        return true;
    net_addrinfo hints = call_hints(family);
    hints.ai_family = family;
    net_addrinfo *found = nullptr;
    int rc = getaddrinfo_v4(config->bindaddr.c_str(), nullptr, &hints, &found);
    if (rc == 0) {
        addrinfo_list local(found);
        if (::bind(fd, found->ai_addr, found->ai_addrlen) != 0)
            log_msg(4, "bind: %s", std::strerror(errno));
        return true;
    }
    if (rc == GAI_FAMILY)
        return false;
    log_msg(2, "bind -- getaddrinfo: %s (%d)", gai_error_text(rc), rc);
    return true;
}

// connect_bounded - connect, cut short by `connect-timeout`; 0 or the error number.
int connect_bounded(int fd, const net_addrinfo *ai, const config_record *config)
{
    const int limit = config->connect_timeout;
    if (limit > 0) {
        // Without SA_RESTART the alarm interrupts the connect.
        set_signal_action(SIGALRM, on_alarm_signal);
        ::alarm(static_cast<unsigned>(limit));
    }
    int rc = ::connect(fd, ai->ai_addr, ai->ai_addrlen);
    int error = rc == 0 ? 0 : errno;
    if (limit > 0)
        ::alarm(0);
    if (error == EINTR && limit > 0 && !exit_flag)
        error = ETIMEDOUT;
    return error;
}

// try_addresses - connect to the first address of the list that answers; the socket or -1.
int try_addresses(const net_addrinfo *list, std::string &host, std::string &port,
                  const proxy_target *proxy, node_record *node, config_record *config,
                  std::optional<std::string> &peer)
{
    const std::string address = fido_address_text(node->addr);
    for (const net_addrinfo *ai = list; ai != nullptr; ai = ai->ai_next) {
        char numeric_host[numeric_host_size] = "";
        char numeric_port[numeric_port_size] = "";
        int name_rc = getnameinfo_v4(ai->ai_addr, ai->ai_addrlen, numeric_host, sizeof numeric_host,
                                     numeric_port, sizeof numeric_port,
                                     NI_NUMERICHOST | NI_NUMERICSERV);
        if (is_any_address(ai->ai_addr)) {
            if (name_rc == 0)
                log_msg(1, "Invalid address: %s", numeric_host);
            else
                log_msg(2, "Error in getnameinfo(): %s (%d)", gai_error_text(name_rc), name_rc);
            continue;
        }
        socket_handle sock(::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC, ai->ai_protocol));
        if (sock.fd < 0) {
            log_msg(1, "socket: %s", std::strerror(errno));
            continue;
        }
        if (name_rc != 0) {
            log_msg(2, "Error in getnameinfo(): %s (%d)", gai_error_text(name_rc), name_rc);
            std::strcpy(numeric_host, "invalid");
            numeric_port[0] = '\0';
        }
        if (proxy != nullptr) {
            std::string shown = host.substr(0, host.find(':'));
            if (port == config->oport)
                log_msg(4, "trying %s via %s %s:%s...", shown.c_str(), proxy->kind, numeric_host,
                        numeric_port);
            else
                log_msg(4, "trying %s:%s via %s %s:%s...", shown.c_str(), port.c_str(), proxy->kind,
                        numeric_host, numeric_port);
        } else {
            if (port == config->oport)
                log_msg(4, "trying %s [%s]...", host.c_str(), numeric_host);
            else
                log_msg(4, "trying %s [%s]:%s...", host.c_str(), numeric_host, port.c_str());
            port = numeric_port;
            peer = numeric_host;
        }
        if (!bind_call_socket(sock.fd, ai->ai_family, config))
            continue;
        // Stopped meanwhile: no connect that could block for minutes.
        if (exit_flag)
            return -1;
        int error = connect_bounded(sock.fd, ai, config);
        if (error == 0) {
            log_msg(4, "connected");
            return sock.release();
        }
        if (exit_flag)
            return -1;
        log_msg(1, "connection to %s failed: %s", address.c_str(), std::strerror(error));
        try_record_failure(node->addr, std::strerror(error), BAD_CALL, config);
    }
    return -1;
}

// start_pipe_command - the node's pipe command for one host entry; false when it cannot start.
bool start_pipe_command(node_record *node, connection &conn)
{
    std::string command = replace_placeholder(*node->pipe, 'H', conn.host);
    command = replace_placeholder(command, 'I', conn.port);
    int to_command = -1;
    int from_command = -1;
    pid_t pid = run_piped(command, &to_command, &from_command, nullptr);
    if (pid < 0) {
        log_msg(1, "connection to %s failed", fido_address_text(node->addr).c_str());
        return false;
    }
    log_msg(4, "connected");
    conn.in = from_command;
    conn.out = to_command;
    conn.command = pid;
    return true;
}

// wait_for_command - collect the pipe command after its session.
void wait_for_command(pid_t pid)
{
    int status = 0;
    pid_t rc;
    do
        rc = ::waitpid(pid, &status, 0);
    while (rc < 0 && errno == EINTR);
    if (rc < 0)
        log_msg(1, "waitpid(%u) error: %s", static_cast<unsigned>(pid), std::strerror(errno));
    else if (WIFSIGNALED(status))
        log_msg(2, "process %u exited by signal %u", static_cast<unsigned>(pid),
                static_cast<unsigned>(WTERMSIG(status)));
    else
        log_msg(4, "rc(%u)=%u", static_cast<unsigned>(pid),
                static_cast<unsigned>(WEXITSTATUS(status)));
}

} // namespace

// on_alarm_signal - nothing: the interrupted connect reports the time-out.
void on_alarm_signal(int)
{
}

// call_node - reach the node through its host entries and run the session.
call_outcome call_node(node_record *node, config_record *config)
{
    std::string hosts = node->hosts.value_or("");
    std::string proxy = config->proxy;
    std::string socks = config->socks;
    if (perl_on_call(node, config, hosts, proxy, socks) == 0) {
        log_msg(1, "call aborted by Perl on_call()");
        return call_outcome::not_placed;
    }
    const std::string address = fido_address_text(node->addr);
    log_msg(2, "call to %s", address.c_str());
    process_title_set("call to %s", address.c_str());

    std::optional<proxy_target> through;
    if (!node->NP && !node->has_pipe() && (!proxy.empty() || !socks.empty())) {
        through.emplace();
        if (!resolve_proxy(proxy, socks, node->family, *through))
            return call_outcome::failed;
    }

    connection conn;
    bool connected = false;
    for (int entry = 1; !connected; ++entry) {
        std::string host, port;
        int taken = next_host_entry(entry, host, port, hosts, node->addr, config);
        if (taken < 0)
            break;
        if (taken == 0) {
            log_msg(1, "%s: %i: error parsing host list", hosts.c_str(), entry);
            continue;
        }
        conn.host = host;
        conn.port = port;
        conn.peer.reset();
        if (node->has_pipe()) {
            connected = start_pipe_command(node, conn);
            continue;
        }
        addrinfo_list resolved;
        const net_addrinfo *candidates = nullptr;
        if (through) {
            candidates = through->addresses.get();
        } else {
            net_addrinfo hints = call_hints(node->family);
            net_addrinfo *found = nullptr;
            int rc = resolve_with_srv(host.c_str(), port.c_str(), &hints, &found);
            if (rc != 0) {
                log_msg(2, "getaddrinfo failed: %s (%d)", gai_error_text(rc), rc);
                try_record_failure(node->addr, "Cannot getaddrinfo", BAD_CALL, config);
                continue;
            }
            resolved.reset(found);
            candidates = found;
        }
        int fd = try_addresses(candidates, conn.host, conn.port, through ? &*through : nullptr,
                               node, config, conn.peer);
        if (fd < 0) {
            if (exit_flag)
                return call_outcome::failed;
            continue;
        }
        if (through) {
            if (proxy_connect(fd, conn.host, conn.port, *config, proxy, socks) != 0) {
                int error = errno;
                if (!exit_flag)
                    try_record_failure(node->addr, std::strerror(error), BAD_CALL, config);
                ::close(fd);
                if (exit_flag)
                    return call_outcome::failed;
                continue;
            }
            conn.peer.reset();
        }
        conn.in = conn.out = fd;
        connected = true;
    }
    if (!connected)
        return call_outcome::failed;

    int status = run_session(conn.in, conn.out, node, nullptr, conn.host.c_str(),
                             conn.port.c_str(), conn.peer ? conn.peer->c_str() : nullptr, config);
    if (conn.command > 0) {
        // Both ends go before the wait: a command still writing to a pipe
        // nobody reads would otherwise never end.
        ::close(conn.out);
        ::close(conn.in);
        wait_for_command(conn.command);
    } else {
        ::close(conn.in);
    }
    return status == 0 ? call_outcome::ended_well : call_outcome::failed;
}

// call_child - claim the node's ".csy", place the call, let go of everything.
void call_child(void *arg)
{
    call_args args = *static_cast<call_args *>(arg);
    std::free(arg);
    node_record *node = args.node;
    config_record *config = args.config;
    bsy_new_session();
    if (!bsy_claim(node->addr, 'c', config)) {
        // Another process calls it: no call of ours, so none that failed.
        log_msg(4, "%s busy, skipping", fido_address_text(node->addr).c_str());
    } else {
        // The manager of -p learns from this status whether every call
        // ended well, whichever process model runs the call.  A daemon's
        // calls end with 0, as every child does: nobody asks them.
        if (call_node(node, config) == call_outcome::failed && opt_poll_once)
            branch_status = 1;
        bsy_release(node->addr, 'c', config);
    }
    config_release(config, 0);
    if (current_profile().single_task)
        --n_calls;
}
