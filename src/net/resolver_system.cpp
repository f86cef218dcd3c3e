// resolver_system - the system's dual-stack resolver behind the layer's API.
//
// Used by the program that resolves IPv4 and IPv6 (narvo-single).  The
// system's results are copied into net_addrinfo nodes and its EAI_* codes
// are turned into the layer's codes, so that log lines carry the same
// codes and texts in every program.  A numeric service outside 1-65535 is
// refused (GAI_NONAME) before the system sees it.
#include "net/resolver.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// layer_code - the layer's code for a system EAI_* code.
int layer_code(int eai) {
    switch (eai) {
    case 0:
        return 0;
    case EAI_NONAME:
        return GAI_NONAME;
    case EAI_AGAIN:
        return GAI_AGAIN;
    case EAI_FAIL:
        return GAI_FAIL;
#ifdef EAI_NODATA
    case EAI_NODATA:
        return GAI_NODATA;
#endif
    case EAI_FAMILY:
        return GAI_FAMILY;
    case EAI_SOCKTYPE:
        return GAI_SOCKTYPE;
    case EAI_SERVICE:
        return GAI_SERVICE;
#ifdef EAI_ADDRFAMILY
    case EAI_ADDRFAMILY:
        return GAI_ADDRFAMILY;
#endif
    case EAI_MEMORY:
        return GAI_MEMORY;
    case EAI_SYSTEM:
        return GAI_SYSTEM;
    default:
        return GAI_UNKNOWN;
    }
}

// decimal_port_out_of_range - a service the system reads as a number (decimal, over the
// whole text) that is no port: 0, or above 65535, which the system takes modulo 65536.
bool decimal_port_out_of_range(const char *service) {
    if (service == nullptr)
        return false;
    char *end = nullptr;
    errno = 0;
    unsigned long value = std::strtoul(service, &end, 10);
    if (end == service || *end != '\0')
        return false;
    return errno == ERANGE || value < 1 || value > 65535 || std::strchr(service, '-') != nullptr;
}

struct system_list_deleter {
    void operator()(addrinfo *list) const { freeaddrinfo(list); }
};

} // namespace

// system_getaddrinfo - getaddrinfo(3), copied node by node in its order.
int system_getaddrinfo(const char *host, const char *service, const net_addrinfo *hints, net_addrinfo **result) {
    if (result == nullptr)
        return GAI_UNKNOWN;
    *result = nullptr;
    if (decimal_port_out_of_range(service))
        return GAI_NONAME;
    addrinfo sys_hints{};
    if (hints != nullptr) {
        sys_hints.ai_flags = hints->ai_flags;
        sys_hints.ai_family = hints->ai_family;
        sys_hints.ai_socktype = hints->ai_socktype;
        sys_hints.ai_protocol = hints->ai_protocol;
    }
    addrinfo *raw = nullptr;
    int rc = getaddrinfo(host, service, hints != nullptr ? &sys_hints : nullptr, &raw);
    std::unique_ptr<addrinfo, system_list_deleter> sys(raw);
    if (rc != 0)
        return layer_code(rc);
    net_addrinfo *head = nullptr;
    net_addrinfo **tail = &head;
    for (const addrinfo *ai = sys.get(); ai != nullptr; ai = ai->ai_next) {
        if (ai->ai_addr == nullptr || (ai->ai_family != AF_INET && ai->ai_family != AF_INET6))
            continue;
        net_addrinfo *node = make_addrinfo_node(ai->ai_addr, ai->ai_addrlen, ai->ai_socktype, ai->ai_protocol);
        if (node == nullptr) {
            freeaddrinfo_v4(head);
            return GAI_MEMORY;
        }
        node->ai_flags = ai->ai_flags;
        *tail = node;
        tail = &node->ai_next;
    }
    if (head == nullptr)
        return GAI_NONAME;
    *result = head;
    return 0;
}

// system_getnameinfo - getnameinfo(3) with the layer's codes.
int system_getnameinfo(const sockaddr *addr, socklen_t addrlen, char *host, std::size_t hostlen, char *serv,
                       std::size_t servlen, int flags) {
    if (addr == nullptr || (addr->sa_family != AF_INET && addr->sa_family != AF_INET6))
        return GAI_ADDRFAMILY;
    int rc = getnameinfo(addr, addrlen, host, host != nullptr ? static_cast<socklen_t>(hostlen) : 0, serv,
                         serv != nullptr ? static_cast<socklen_t>(servlen) : 0, flags);
    return layer_code(rc);
}
