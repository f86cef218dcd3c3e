// resolver - the program's resolver, chosen by its build profile.
//
// narvo resolves through its own IPv4 layer, narvo-single through the
// system's dual-stack resolver; callers see one interface and one set of
// error codes.
#include "net/resolver.h"

#include "tools/build_profile.h"

// getaddrinfo_v4 - the program's address lookup.
int getaddrinfo_v4(const char *host, const char *service, const net_addrinfo *hints, net_addrinfo **result) {
    if (current_profile().ipv6)
        return system_getaddrinfo(host, service, hints, result);
    return emu_getaddrinfo(host, service, hints, result);
}

// getnameinfo_v4 - the program's reverse lookup.
int getnameinfo_v4(const sockaddr *addr, socklen_t addrlen, char *host, std::size_t hostlen, char *serv,
                   std::size_t servlen, int flags) {
    if (current_profile().ipv6)
        return system_getnameinfo(addr, addrlen, host, hostlen, serv, servlen, flags);
    return emu_getnameinfo(addr, addrlen, host, hostlen, serv, servlen, flags);
}
