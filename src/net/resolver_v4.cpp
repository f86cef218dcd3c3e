// resolver_v4 - the daemon's own IPv4 address-information layer.
//
// RFC 3493 getaddrinfo/getnameinfo for IPv4 only, over the C library's
// host-by-name, host-by-address and service-by-name databases (facility
// "rfc2553emu").  Returns the layer's error codes; logs nothing.  A numeric
// service outside 1-65535 is no port: GAI_NONAME.
#include "net/resolver.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <netinet/in.h>

namespace {

// copy_cut - copy text into a buffer of `size` bytes, cut and terminated.
void copy_cut(char *buf, std::size_t size, const char *text) {
    if (buf == nullptr || size == 0)
        return;
    std::snprintf(buf, size, "%s", text);
}

// name_service_error - the layer's code for the name service's h_errno.
int name_service_error(int herr) {
    if (herr == TRY_AGAIN)
        return GAI_AGAIN;
    if (herr == NO_RECOVERY)
        return GAI_FAIL;
    return GAI_NONAME;
}

// Port numbers run from 1 to 65535; other numbers name no port at all.
constexpr unsigned long port_max = 65535;

// numeric_service - the service read as a C-notation number over its whole text.
bool numeric_service(const char *service, unsigned long &value) {
    if (*service == '\0' || *service == '-' || *service == '+' || *service == ' ')
        return false;
    char *end = nullptr;
    errno = 0;
    value = std::strtoul(service, &end, 0);
    return errno == 0 && end != nullptr && *end == '\0';
}

// protocol_for - the transport protocol number of a socket type.
int protocol_for(int socktype) {
    if (socktype == SOCK_STREAM)
        return IPPROTO_TCP;
    if (socktype == SOCK_DGRAM)
        return IPPROTO_UDP;
    return 0;
}

} // namespace

// emu_getaddrinfo - one node per IPv4 address of the host, with the port.
int emu_getaddrinfo(const char *host, const char *service, const net_addrinfo *hints, net_addrinfo **result) {
    if (result == nullptr)
        return GAI_UNKNOWN;
    *result = nullptr;
    int flags = hints != nullptr ? hints->ai_flags : 0;
    int socktype = hints != nullptr && hints->ai_socktype != 0 ? hints->ai_socktype : SOCK_STREAM;
    int hinted_type = hints != nullptr ? hints->ai_socktype : 0;

    std::uint16_t port_net = 0;
    if (service != nullptr) {
        unsigned long number = 0;
        if (numeric_service(service, number)) {
            // Taken modulo 65536, 99999 would quietly become 34463: a listener
            // or a call on a port nobody configured.
            if (number < 1 || number > port_max)
                return GAI_NONAME;
            port_net = htons(static_cast<std::uint16_t>(number));
        } else {
            // An empty text names no service (no caller passes one).
            if (*service == '\0' || hinted_type == 0)
                return GAI_NONAME;
            const char *proto = hinted_type == SOCK_STREAM ? "tcp" : (hinted_type == SOCK_DGRAM ? "udp" : nullptr);
            if (proto == nullptr)
                return GAI_NONAME;
            const servent *se = getservbyname(service, proto);
            if (se == nullptr)
                return GAI_NONAME;
            port_net = static_cast<std::uint16_t>(se->s_port); // already in network order
            int entry_type;
            if (std::strcmp(se->s_proto, "tcp") == 0)
                entry_type = SOCK_STREAM;
            else if (std::strcmp(se->s_proto, "udp") == 0)
                entry_type = SOCK_DGRAM;
            else
                return GAI_NONAME;
            if (hinted_type != 0 && hinted_type != entry_type)
                return GAI_SERVICE;
            socktype = entry_type;
        }
    }
    int protocol = protocol_for(socktype);

    sockaddr_in sin{};
    sin.sin_family = AF_INET;
    sin.sin_port = port_net;

    if (host == nullptr) {
        // A null host without the passive flag has no meaning; refuse it
        // instead of asking the name service about nothing.
        if ((flags & AI_PASSIVE) == 0)
            return GAI_NONAME;
        sin.sin_addr.s_addr = htonl(INADDR_ANY);
        *result = make_addrinfo_node(reinterpret_cast<sockaddr *>(&sin), sizeof sin, socktype, protocol);
        return *result != nullptr ? 0 : GAI_MEMORY;
    }

    hostent hbuf{};
    hostent *he = nullptr;
    int herr = 0;
    std::size_t buflen = 2048;
    std::unique_ptr<char[]> buf;
    for (;;) {
        buf.reset(new (std::nothrow) char[buflen]);
        if (!buf)
            return GAI_MEMORY;
        int rc = gethostbyname2_r(host, AF_INET, &hbuf, buf.get(), buflen, &he, &herr);
        if (rc == ERANGE && buflen < (1u << 20)) {
            buflen *= 2;
            continue;
        }
        break;
    }
    if (he == nullptr)
        return name_service_error(herr);
    if (he->h_addrtype != AF_INET || he->h_length != 4 || he->h_addr_list == nullptr || he->h_addr_list[0] == nullptr)
        return GAI_NONAME;

    net_addrinfo *head = nullptr;
    net_addrinfo **tail = &head;
    for (char **ap = he->h_addr_list; *ap != nullptr; ++ap) {
        std::memcpy(&sin.sin_addr, *ap, 4);
        net_addrinfo *node = make_addrinfo_node(reinterpret_cast<sockaddr *>(&sin), sizeof sin, socktype, protocol);
        if (node == nullptr) {
            freeaddrinfo_v4(head);
            return GAI_MEMORY;
        }
        *tail = node;
        tail = &node->ai_next;
    }
    *result = head;
    return 0;
}

// emu_getnameinfo - name (or dotted quad) and decimal port of an IPv4 address.
int emu_getnameinfo(const sockaddr *addr, socklen_t addrlen, char *host, std::size_t hostlen, char *serv,
                    std::size_t servlen, int flags) {
    if (addr == nullptr || addr->sa_family != AF_INET || addrlen < sizeof(sockaddr_in))
        return GAI_ADDRFAMILY;
    const auto *sin = reinterpret_cast<const sockaddr_in *>(addr);
    if (host != nullptr && hostlen > 0) {
        bool done = false;
        if ((flags & NI_NUMERICHOST) == 0) {
            hostent hbuf{};
            hostent *he = nullptr;
            int herr = 0;
            char buf[4096];
            gethostbyaddr_r(&sin->sin_addr, sizeof sin->sin_addr, AF_INET, &hbuf, buf, sizeof buf, &he, &herr);
            if (he != nullptr && he->h_name != nullptr) {
                copy_cut(host, hostlen, he->h_name);
                done = true;
            } else if ((flags & NI_NAMEREQD) != 0) {
                return name_service_error(herr);
            }
        }
        if (!done) {
            char text[INET_ADDRSTRLEN];
            inet_ntop(AF_INET, &sin->sin_addr, text, sizeof text);
            copy_cut(host, hostlen, text);
        }
    }
    if (serv != nullptr && servlen > 0) {
        char text[8];
        std::snprintf(text, sizeof text, "%u", static_cast<unsigned>(ntohs(sin->sin_port)));
        copy_cut(serv, servlen, text);
    }
    return 0;
}
