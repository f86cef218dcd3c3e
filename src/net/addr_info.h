// addr_info - the resolver's result nodes, their error codes and texts.
//
// Every resolution in the daemon (calls, the listener, the proxies, the
// handshake, the default node) hands back a chain of `net_addrinfo` nodes.
// The node keeps the RFC 3493 field order (flags, family, socket type,
// protocol, address length, canonical name, address, next).  It is not
// glibc's `struct addrinfo`, whose order differs (address before canonical
// name), so it has a name of its own and both can be used in one file; the
// AI_* and NI_* flag values of <netdb.h> are the ones this layer reads.
//
// Error codes are the layer's own (negative, see gai_error_code); they and
// their texts appear in log lines, so they never come from gai_strerror.
#pragma once

#include <memory>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

struct net_addrinfo {
    int ai_flags;
    int ai_family;
    int ai_socktype;
    int ai_protocol;
    socklen_t ai_addrlen;
    char *ai_canonname;     // always null in nodes made here
    sockaddr *ai_addr;      // separately allocated, owned by the node
    net_addrinfo *ai_next;
};

// The layer's error codes; the value is what the callers log with "(%d)".
enum gai_error_code : int {
    GAI_NONAME = -1,      // unknown host or service, empty address list
    GAI_AGAIN = -2,       // name service says try again
    GAI_FAIL = -3,        // name service says unrecoverable
    GAI_NODATA = -4,
    GAI_FAMILY = -5,      // ai_family not supported
    GAI_SOCKTYPE = -6,
    GAI_SERVICE = -7,     // service protocol differs from the hinted type
    GAI_ADDRFAMILY = -8,  // getnameinfo on an unsupported family
    GAI_MEMORY = -9,
    GAI_SYSTEM = -10,
    GAI_UNKNOWN = -11,    // no result pointer given
};

// gai_error_text - the text of a resolver error code; "Unknown error" for
// any code outside the table (0 included).
const char *gai_error_text(int code);

// tcp_hints - resolver hints for a TCP stream socket of the family (AF_UNSPEC
// for any) with the given AI_* flags.
inline net_addrinfo tcp_hints(int family, int flags = 0) {
    net_addrinfo hints{};
    hints.ai_flags = flags;
    hints.ai_family = family;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    return hints;
}

// freeaddrinfo_v4 - free every node of a chain and its address; null is fine.
void freeaddrinfo_v4(net_addrinfo *list);

// addrinfo_deleter / addrinfo_list - owner of a result chain.
struct addrinfo_deleter {
    void operator()(net_addrinfo *list) const { freeaddrinfo_v4(list); }
};
using addrinfo_list = std::unique_ptr<net_addrinfo, addrinfo_deleter>;

// make_addrinfo_node - one node holding a copy of the given socket address
// (IPv4 or IPv6); null when memory runs out.  For the resolvers.
net_addrinfo *make_addrinfo_node(const sockaddr *addr, socklen_t addrlen, int socktype, int protocol);

// compare_sockaddr - 0 when both are the same address (the port is not
// compared); different families give the difference of the family numbers.
// IPv4 is always compared; IPv6 only where the program resolves IPv6, and
// any other family logs "Unsupported address family: %d" and gives -1.
int compare_sockaddr(const sockaddr *a, const sockaddr *b);

// is_any_address - the address is 0.0.0.0 or the unspecified IPv6 address,
// which a call must never dial (on Linux it reaches the local host).
bool is_any_address(const sockaddr *addr);
