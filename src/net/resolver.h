// resolver - the name lookups every part of the daemon uses.
//
// `getaddrinfo_v4`, `getnameinfo_v4` and `freeaddrinfo_v4` are the entry
// points the callers use.  Which resolver stands behind them is a fact of
// the running program (current_profile().ipv6): narvo uses its own IPv4
// layer over the C library's host/service databases (facility
// "rfc2553emu"), narvo-single the system's dual-stack getaddrinfo with its
// codes mapped onto this layer's codes, so log lines read the same in both.
//
// Results are 0 or a gai_error_code; on error the result pointer is null.
// A numeric service outside 1-65535 is no port: GAI_NONAME in both.
#pragma once

#include "net/addr_info.h"

#include <cstddef>

// getaddrinfo_v4 - resolve host and service (either may be null) under
// hints (flags, family, socket type, protocol) into a new chain.
int getaddrinfo_v4(const char *host, const char *service, const net_addrinfo *hints, net_addrinfo **result);

// getnameinfo_v4 - host and service texts of a socket address; flags are
// NI_NUMERICHOST, NI_NUMERICSERV, NI_NAMEREQD, NI_DGRAM.  Returns 0,
// GAI_ADDRFAMILY, or with NI_NAMEREQD GAI_NONAME/GAI_AGAIN/GAI_FAIL.
int getnameinfo_v4(const sockaddr *addr, socklen_t addrlen, char *host, std::size_t hostlen, char *serv,
                   std::size_t servlen, int flags);

// emu_getaddrinfo / emu_getnameinfo - the IPv4-only layer itself, over
// gethostbyname, gethostbyaddr and getservbyname.
int emu_getaddrinfo(const char *host, const char *service, const net_addrinfo *hints, net_addrinfo **result);
int emu_getnameinfo(const sockaddr *addr, socklen_t addrlen, char *host, std::size_t hostlen, char *serv,
                    std::size_t servlen, int flags);

// system_getaddrinfo / system_getnameinfo - the system resolver (IPv4 and
// IPv6) with its error codes turned into this layer's codes.
int system_getaddrinfo(const char *host, const char *service, const net_addrinfo *hints, net_addrinfo **result);
int system_getnameinfo(const sockaddr *addr, socklen_t addrlen, char *host, std::size_t hostlen, char *serv,
                       std::size_t servlen, int flags);

// resolve_with_srv - like getaddrinfo_v4, but where the program looks up
// SRV records (current_profile().has_srv_lookup) a service name is first
// looked up as "_service._tcp.host" and the targets' addresses are
// returned with the ports of their records; every SRV failure falls back
// to the plain lookup.
int resolve_with_srv(const char *host, const char *service, const net_addrinfo *hints, net_addrinfo **result);
