// addr_info - result nodes of the resolvers, error texts, address compare.
//
// Offers the node allocator and free, the fixed table of error texts and
// the comparison of two socket addresses.  Allocation failures come back
// as null; an unsupported family in a comparison is logged at level 2.
#include "net/addr_info.h"

#include "tools/build_profile.h"
#include "tools/log.h"

#include <array>
#include <cstring>
#include <netinet/in.h>
#include <new>
#include <utility>

namespace {

struct error_row {
    int code;
    const char *text;
};

// The layer's own table: these texts appear in the daemon's log lines.
constexpr std::array<error_row, 11> error_table{{
    {GAI_NONAME, "hostname nor servname provided, or not known"},
    {GAI_AGAIN, "Temporary failure in name resolution"},
    {GAI_FAIL, "Non-recoverable failure in name resolution"},
    {GAI_NODATA, "No address associated with hostname"},
    {GAI_FAMILY, "ai_family not supported"},
    {GAI_SOCKTYPE, "ai_socktype not supported"},
    {GAI_SERVICE, "service name not supported for ai_socktype"},
    {GAI_ADDRFAMILY, "Address family for hostname not supported"},
    {GAI_MEMORY, "Memory allocation failure"},
    {GAI_SYSTEM, "System error returned in errno"},
    {GAI_UNKNOWN, "Unknown error"},
}};

// three_way - -1, 0 or 1 for two unsigned values (a difference would overflow).
template <typename T> int three_way(T a, T b) { return a < b ? -1 : (a > b ? 1 : 0); }

} // namespace

// gai_error_text - look the code up in the table.
const char *gai_error_text(int code) {
    for (const auto &row : error_table)
        if (row.code == code)
            return row.text;
    return "Unknown error";
}

// freeaddrinfo_v4 - free a chain made by make_addrinfo_node.
void freeaddrinfo_v4(net_addrinfo *list) {
    while (list != nullptr) {
        net_addrinfo *next = list->ai_next;
        ::operator delete(list->ai_addr);
        delete[] list->ai_canonname;
        delete list;
        list = next;
    }
}

// make_addrinfo_node - one node with its own copy of the address.
net_addrinfo *make_addrinfo_node(const sockaddr *addr, socklen_t addrlen, int socktype, int protocol) {
    std::unique_ptr<net_addrinfo> node(new (std::nothrow) net_addrinfo{});
    if (!node)
        return nullptr;
    void *copy = ::operator new(addrlen, std::nothrow);
    if (copy == nullptr)
        return nullptr;
    std::memcpy(copy, addr, addrlen);
    node->ai_family = addr->sa_family;
    node->ai_socktype = socktype;
    node->ai_protocol = protocol;
    node->ai_addrlen = addrlen;
    node->ai_addr = static_cast<sockaddr *>(copy);
    return node.release();
}

// compare_sockaddr - same family and same address bytes give 0.
int compare_sockaddr(const sockaddr *a, const sockaddr *b) {
    if (a->sa_family != b->sa_family)
        return a->sa_family - b->sa_family;
    if (a->sa_family == AF_INET) {
        const auto *a4 = reinterpret_cast<const sockaddr_in *>(a);
        const auto *b4 = reinterpret_cast<const sockaddr_in *>(b);
        return three_way(a4->sin_addr.s_addr, b4->sin_addr.s_addr);
    }
    if (a->sa_family == AF_INET6 && current_profile().ipv6) {
        const auto *a6 = reinterpret_cast<const sockaddr_in6 *>(a);
        const auto *b6 = reinterpret_cast<const sockaddr_in6 *>(b);
        int c = std::memcmp(&a6->sin6_addr, &b6->sin6_addr, sizeof a6->sin6_addr);
        return three_way(c, 0);
    }
    log_msg(2, "Unsupported address family: %d", a->sa_family);
    return -1;
}

// is_any_address - 0.0.0.0 or ::.
bool is_any_address(const sockaddr *addr) {
    if (addr->sa_family == AF_INET)
        return reinterpret_cast<const sockaddr_in *>(addr)->sin_addr.s_addr == htonl(INADDR_ANY);
    if (addr->sa_family == AF_INET6)
        return IN6_IS_ADDR_UNSPECIFIED(&reinterpret_cast<const sockaddr_in6 *>(addr)->sin6_addr);
    return false;
}
