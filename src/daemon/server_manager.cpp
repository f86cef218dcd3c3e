// server_manager - the listener: one socket per resolved `listen` address,
// a wait for connections, one answering child per connection, and the
// reload check whenever the wait times out or a signal ends it.
//
// Passing trouble of one connection (the peer gave up or reset before the
// accept, a short lack of descriptors or buffers) is logged and the
// manager goes on; anything else that fails ends the manager, except a
// socket that is no longer a socket, which reopens the same entries.
// Listening sockets are close-on-exec and non-blocking: a connection reset
// between the wait and the accept must not block the manager, and a
// wake-up takes every connection that waits (up to `maxservers` of them)
// until accept finds none left.  Finished sessions are reaped before each
// new one is counted, so the count a session compares with `maxservers`
// is of sessions still running.
#include "daemon/server_manager.h"

#include <netinet/in.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "binkp/session/session_loop.h"
#include "config/config_record.h"
#include "daemon/platform.h"
#include "daemon/process_model.h"
#include "daemon/signal_wait.h"
#include "main/children.h"
#include "net/addr_info.h"
#include "net/resolver.h"
#include "tools/build_profile.h"
#include "tools/log.h"
#include "tools/process_flags.h"
#include "tools/process_switches.h"
#include "tools/process_title.h"

int session_tag = 0;

namespace {

// Whether a cycle of this manager has listened on its sockets yet.
bool has_listened = false;

// Room for the texts of a peer address.
constexpr std::size_t peer_host_size = 256;
constexpr std::size_t peer_port_size = 81;

// accept_trouble_is_passing - an accept failure that concerns one connection only.
bool accept_trouble_is_passing(int error)
{
    switch (error) {
    case EINVAL: case EINTR: case EAGAIN:
#if EWOULDBLOCK != EAGAIN
    case EWOULDBLOCK:
#endif
    case ECONNABORTED: case ECONNRESET: case EPROTO: case ENOPROTOOPT: case EHOSTDOWN:
    case ENONET: case EHOSTUNREACH: case EOPNOTSUPP: case ENETUNREACH: case ENETDOWN:
    case EMFILE: case ENFILE: case ENOBUFS: case ENOMEM: case EPERM:
        return true;
    default:
        return false;
    }
}

// accept_is_silent - failures that mean only "nothing to take from this socket now".
bool accept_is_silent(int error)
{
    return error == EINVAL || error == EINTR || error == EAGAIN || error == EWOULDBLOCK;
}

// listen_host - the entry's address for the resolver: null for every address, brackets removed.
std::string listen_host(const std::string &addr)
{
    if (addr.size() >= 2 && addr.front() == '[' && addr.back() == ']')
        return addr.substr(1, addr.size() - 2);
    return addr;
}

// open_listen_entry - the sockets of one entry; 0 or -1 when the manager must end.
int open_listen_entry(const listen_entry &entry)
{
    net_addrinfo hints = tcp_hints(AF_UNSPEC, AI_PASSIVE);
    std::string host = listen_host(entry.addr);
    net_addrinfo *found = nullptr;
    int rc = getaddrinfo_v4(host.empty() ? nullptr : host.c_str(), entry.port.c_str(), &hints, &found);
    if (rc != 0) {
        log_msg(1, "servmgr getaddrinfo: %s (%d)", gai_error_text(rc), rc);
        return -1;
    }
    addrinfo_list results(found);
    for (net_addrinfo *ai = found; ai != nullptr && listen_socket_count < max_listen_sockets;
         ai = ai->ai_next) {
        int fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK,
                          ai->ai_protocol);
        if (fd < 0) {
            log_msg(1, "servmgr socket(): %s", std::strerror(errno));
            return -1;
        }
        int one = 1;
        if (::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0)
            log_msg(1, "servmgr setsockopt (SO_REUSEADDR): %s", std::strerror(errno));
        // Without it an IPv6 wildcard would also take the IPv4 port and the
        // bind of 0.0.0.0 on the same port would fail.
        if (ai->ai_family == AF_INET6)
            ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
        if (::bind(fd, ai->ai_addr, ai->ai_addrlen) != 0) {
            log_msg(1, "servmgr bind(): %s", std::strerror(errno));
            ::close(fd);
            return -1;
        }
        // A backlog of 5 made the kernel drop connections of callers that
        // arrive together, and each of them waited a second to retry.
        if (::listen(fd, SOMAXCONN) != 0) {
            log_msg(1, "servmgr listen(): %s", std::strerror(errno));
            ::close(fd);
            return -1;
        }
        listen_sockets[listen_socket_count++] = fd;
    }
    log_msg(3, "servmgr listen on %s:%s", entry.addr.empty() ? "*" : entry.addr.c_str(),
            entry.port.c_str());
    return 0;
}

// reap_if_counted - collect finished sessions when SIGCHLD was counted.
void reap_if_counted(bool single_task)
{
    if (!single_task && chld_count != 0)
        reap_children(&n_servers);
}

// start_answering_child - name the peer and hand the connection to a child.
void start_answering_child(int fd, const sockaddr_storage &peer, socklen_t peer_len,
                           bool single_task)
{
    session_tag = std::rand();
    char host[peer_host_size] = "";
    char port[peer_port_size] = "";
    int rc = getnameinfo_v4(reinterpret_cast<const sockaddr *>(&peer), peer_len, host, sizeof host,
                            port, sizeof port, NI_NUMERICHOST | NI_NUMERICSERV);
    if (rc == 0) {
        log_msg(3, "incoming from %s (%s)", host, port);
    } else {
        log_msg(2, "Error in getnameinfo(): %s (%d)", gai_error_text(rc), rc);
        log_msg(3, "incoming from unknown");
    }
    // A session that has ended but whose SIGCHLD is not yet handled (it
    // came while the manager was not waiting) must not keep its slot: the
    // new session compares this count with maxservers.
    if (!single_task)
        reap_children(&n_servers);
    ++n_servers;
    pid_t pid = branch(server_child, &fd, sizeof fd);
    if (pid < 0) {
        ::close(fd);
        --n_servers;
        log_msg(1, "servmgr branch(): cannot branch out");
        if (single_task)
            idle_sleep(1);
        else
            pause_seconds(1);
        return;
    }
    log_msg(5, "started server #%i, id=%i", n_servers, static_cast<int>(pid));
    // The single-task child has served and closed the connection already.
    if (!single_task)
        ::close(fd);
}

// accept_pending - the connections waiting on the readable sockets of one wake-up: one from
// each socket in turn until every socket is drained, at most maxservers of them (at least one;
// the rest wait for the next wake-up).  1 to wait again, else server_cycle's result.
int accept_pending(const config_record *config, const fd_set &readable, bool single_task)
{
    bool pending[max_listen_sockets] = {};
    int open = 0;
    for (int i = 0; i < listen_socket_count; ++i)
        if (FD_ISSET(listen_sockets[i], &readable)) {
            pending[i] = true;
            ++open;
        }
    int budget = config->maxservers > 0 ? config->maxservers : 1;
    while (open > 0 && budget > 0) {
        for (int i = 0; i < listen_socket_count && budget > 0; ++i) {
            if (!pending[i])
                continue;
            sockaddr_storage peer{};
            socklen_t peer_len = sizeof peer;
            // Non-blocking from the start, as the session wants it anyway.
            int fd = ::accept4(listen_sockets[i], reinterpret_cast<sockaddr *>(&peer), &peer_len,
                               SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (fd < 0) {
                int error = errno;
                if (exit_flag)
                    return -1;
                // Whatever went wrong, this socket is done for this wake-up;
                // a connection still queued brings the next one at once.
                pending[i] = false;
                --open;
                if (accept_is_silent(error))
                    continue;
                log_msg(1, "servmgr accept(): %s", std::strerror(error));
                if (error == ENOTSOCK && !single_task) {
                    release_server_sockets();
                    return 0;
                }
                if (!accept_trouble_is_passing(error))
                    return -1;
                // Out of descriptors: the connection stays queued, so give
                // the running sessions a moment instead of spinning on it.
                if (error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM)
                    pause_seconds(1);
                report_stop_signal();
                continue;
            }
            if (exit_flag) {
                ::close(fd);
                return -1;
            }
            start_answering_child(fd, peer, peer_len, single_task);
            --budget;
            report_stop_signal();
            if (exit_flag)
                return -1;
        }
    }
    return 1;
}

} // namespace

// server_cycle - open this configuration's sockets, then wait and accept.
int server_cycle(config_record *config)
{
    const bool single_task = current_profile().single_task;
    for (const listen_entry &entry : config->listen)
        if (open_listen_entry(entry) != 0)
            return -1;
    if (listen_socket_count == 0) {
        log_msg(1, "servmgr: No listen socket open");
        return -1;
    }
    process_title_set("server manager (listen %s)",
                      config->listen.empty() ? "" : config->listen.front().port.c_str());
    has_listened = true;

    for (;;) {
        // A stop signal during a session ends the manager now, not after
        // one more wait.
        report_stop_signal();
        if (exit_flag)
            return -1;
        reap_if_counted(single_task);
        fd_set readable;
        FD_ZERO(&readable);
        int top = -1;
        for (int i = 0; i < listen_socket_count; ++i) {
            FD_SET(listen_sockets[i], &readable);
            if (listen_sockets[i] > top)
                top = listen_sockets[i];
        }
        int rc = wait_readable(top + 1, &readable, config->rescan_delay);
        int error = errno;
        report_stop_signal();
        if (rc == 0 || (rc < 0 && error == EINTR)) {
            if (exit_flag)
                return -1;
            if (rc < 0)
                reap_if_counted(single_task);
            if (reload_config_if_changed()) {
                release_server_sockets();
                return 0;
            }
            reap_if_counted(single_task);
            continue;
        }
        if (rc < 0) {
            if (exit_flag)
                return -1;
            log_msg(1, "servmgr select(): %s", std::strerror(error));
            if (error == ENOTSOCK && !single_task) {
                release_server_sockets();
                return 0;
            }
            return -1;
        }
        int taken = accept_pending(config, readable, single_task);
        if (taken <= 0)
            return taken;
    }
}

// servmgr - one cycle per configuration until a cycle ends the manager.
int servmgr()
{
    const bool single_task = current_profile().single_task;
    std::srand(static_cast<unsigned>(std::time(nullptr)));
    process_title_set("server manager");
    log_msg(4, "servmgr started");
    if (!single_task) {
        install_hup_or_child(SIGCHLD);
        block_wait_signals();
    }
    for (;;) {
        report_stop_signal();
        config_record *config = config_acquire_current();
        int rc = server_cycle(config);
        config_release(config, 0);
        if (rc != 0 || exit_flag)
            break;
    }
    log_msg(4, "downing servmgr...");
    // Ending before it ever listened (a taken port, an address not on this
    // host) is a start that failed, not an orderly end: a service manager
    // must not see a clean exit, nor find a pid file of a dead daemon.
    if (!has_listened)
        return 1;
    servmgr_pid = 0;
    return 0;
}

// server_child - the answering session of one accepted connection.
void server_child(void *arg)
{
    const bool single_task = current_profile().single_task;
    int fd = *static_cast<int *>(arg);
    std::free(arg);
    clientmgr_pid = 0;
    // A listener held by a session would keep the port taken after a
    // reload closed the manager's copy.
    if (!single_task)
        forget_server_sockets();
    config_record *config = config_acquire_current();
    run_session(fd, fd, nullptr, nullptr, nullptr, nullptr, nullptr, config);
    log_msg(5, "downing server...");
    ::close(fd);
    config_release(config, 0);
    if (single_task)
        --n_servers;
}
