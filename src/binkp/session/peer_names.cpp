// peer_names - host and address texts of a session's two ends.
//
// The addresses come from the caller (a call knows whom it dialled, an
// inherited socket may be named by the environment), else from the
// socket itself; an IPv4 peer seen through a dual-stack socket is named
// as the IPv4 host it is.
#include "binkp/session/peer_names.h"

#include <arpa/inet.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "config/config_record.h"
#include "net/addr_info.h"
#include "net/resolver.h"
#include "tools/log.h"
#include "tools/process_flags.h"
#include "tools/text.h"

namespace {

// Texts of the peer names, as large as the resolver fills them.
constexpr std::size_t name_text_size = 256;
constexpr std::size_t port_text_size = 81;

// unmap_v4 - an IPv4 address seen through a dual-stack IPv6 socket becomes plain IPv4.
// An inherited socket (-i) may be such a socket; the peer is still an IPv4 host, and its
// address text must compare equal to the IPv4 addresses its host list resolves to.
void unmap_v4(sockaddr_storage &addr, socklen_t &len)
{
    if (addr.ss_family != AF_INET6 || len < static_cast<socklen_t>(sizeof(sockaddr_in6)))
        return;
    const auto *a6 = reinterpret_cast<const sockaddr_in6 *>(&addr);
    if (!IN6_IS_ADDR_V4MAPPED(&a6->sin6_addr))
        return;
    sockaddr_in a4{};
    a4.sin_family = AF_INET;
    a4.sin_port = a6->sin6_port;
    std::memcpy(&a4.sin_addr, a6->sin6_addr.s6_addr + 12, sizeof a4.sin_addr);
    addr = sockaddr_storage{};
    std::memcpy(&addr, &a4, sizeof a4);
    len = sizeof a4;
}

// ip_family - the address is an IPv4 or IPv6 one.
bool ip_family(const sockaddr_storage &addr)
{
    return addr.ss_family == AF_INET || addr.ss_family == AF_INET6;
}

} // namespace

// name_peer - ip, host, our_ip and our_port of the session; logs the session line.
void name_peer(session_state &s, const char *host, const char *port, const char *peer,
               config_record *config)
{
    std::string addr_text;
    sockaddr_storage remote{};
    socklen_t remote_len = 0;
    bool known = false;
    if (host != nullptr) {
        addr_text = peer != nullptr ? peer : host;
    } else if (peer != nullptr) {
        addr_text = peer;
    } else if (s.pipe_mode) {
        addr_text = "unknown";
    } else {
        remote_len = sizeof remote;
        if (::getpeername(s.in_handle, reinterpret_cast<sockaddr *>(&remote), &remote_len) != 0) {
            if (!exit_flag)
                log_msg(1, "getpeername: %s", std::strerror(errno));
            addr_text = "unknown";
        } else if (remote_len == 0 || !ip_family(remote)) {
            // A Unix socket pair (socat's EXEC, say) has no address to show.
            addr_text = "unknown";
        } else {
            unmap_v4(remote, remote_len);
            char h[name_text_size], p[port_text_size];
            int rc = getnameinfo_v4(reinterpret_cast<sockaddr *>(&remote), remote_len, h, sizeof h,
                                    p, sizeof p, NI_NUMERICHOST | NI_NUMERICSERV);
            if (rc != 0) {
                log_msg(1, "Error in numeric getnameinfo(): %s (%d)", gai_error_text(rc), rc);
                addr_text = "unknown";
            } else {
                addr_text = h;
                known = true;
            }
        }
    }
    if (peer != nullptr) {
        net_addrinfo *list = nullptr;
        net_addrinfo hints{};
        hints.ai_socktype = SOCK_STREAM;
        hints.ai_flags = AI_NUMERICHOST;
        int rc = getaddrinfo_v4(peer, nullptr, &hints, &list);
        if (rc != 0) {
            if (!s.calling())
                log_msg(1, "%s, getaddrinfo error: %s (%d)", escape_text(peer, escape_control).c_str(),
                        gai_error_text(rc), rc);
        } else if (list == nullptr) {
            if (!s.calling())
                log_msg(1, "%s, getaddrinfo error (empty result)",
                        escape_text(peer, escape_control).c_str());
        } else if (list->ai_addrlen <= sizeof remote) {
            std::memcpy(&remote, list->ai_addr, list->ai_addrlen);
            remote_len = list->ai_addrlen;
            known = true;
        }
        freeaddrinfo_v4(list);
    }
    std::string name;
    if (known && config->backresolv && host == nullptr) {
        char h[name_text_size];
        int rc = getnameinfo_v4(reinterpret_cast<sockaddr *>(&remote), remote_len, h, sizeof h,
                                nullptr, 0, NI_NAMEREQD);
        if (rc == 0)
            name = h;
        else if (rc != GAI_NONAME)
            log_msg(2, "Error in getnameinfo(): %s (%d)", gai_error_text(rc), rc);
    }
    if (name.empty())
        name = host != nullptr ? host : addr_text;
    if (!name.empty() && name.back() == '.')
        name.pop_back();
    s.host = name;
    s.ip = addr_text;
    std::string shown_host = escape_text(name, escape_control);
    std::string shown_ip = escape_text(addr_text, escape_control);
    const char *dir = s.calling() ? "outgoing" : "incoming";
    if (name == addr_text)
        log_msg(2, "%s session with %s%s%s", dir, shown_host.c_str(), port ? ":" : "",
                port ? port : "");
    else
        log_msg(2, "%s session with %s%s%s [%s]", dir, shown_host.c_str(), port ? ":" : "",
                port ? port : "", shown_ip.c_str());
    if (!s.pipe_mode) {
        sockaddr_storage local{};
        socklen_t len = sizeof local;
        if (::getsockname(s.in_handle, reinterpret_cast<sockaddr *>(&local), &len) != 0) {
            if (!exit_flag)
                log_msg(1, "getsockname: %s", std::strerror(errno));
        } else if (ip_family(local)) {
            unmap_v4(local, len);
            char h[name_text_size], p[port_text_size];
            int rc = getnameinfo_v4(reinterpret_cast<sockaddr *>(&local), len, h, sizeof h, p,
                                    sizeof p, NI_NUMERICHOST | NI_NUMERICSERV);
            if (rc != 0) {
                log_msg(2, "Error in getnameinfo(): %s (%d)", gai_error_text(rc), rc);
            } else {
                s.our_ip = h;
                s.our_port = std::atoi(p);
            }
        }
    }
}

// peer_text - the remote as the session line names it.
std::string peer_text(const session_state &s)
{
    std::string host = s.host.value_or("unknown");
    std::string ip = s.ip.value_or("unknown");
    std::string text = escape_text(host, escape_control);
    if (host != ip)
        text += " [" + escape_text(ip, escape_control) + "]";
    return text;
}
