// srv_lookup - DNS SRV records before address records (RFC 2782).
//
// Offers resolve_with_srv.  A name with a service name is first asked for
// "_service._tcp.host" SRV records through the system resolver
// (res_search); each usable target is resolved with its record's port and
// the results are chained in message order.  A failing query, an unusable
// answer or targets that do not resolve fall back to the plain lookup of
// the host; nothing here is logged.
#include "net/resolver.h"

#include "net/dns_parse.h"
#include "tools/build_profile.h"

#include <arpa/inet.h>
#include <arpa/nameser.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <resolv.h>
#include <string>

namespace {

constexpr std::size_t answer_buffer_size = 1024;
constexpr std::uint16_t class_in = 1;
constexpr std::uint16_t type_srv = 33;

// reads_as_positive_number - the text starts with a number above zero.
bool reads_as_positive_number(const char *text) {
    char *end = nullptr;
    long v = std::strtol(text, &end, 10);
    return end != text && v > 0;
}

// skips_srv - the cases in which only the plain lookup is used.
bool skips_srv(const char *host, const char *service, const net_addrinfo *hints, net_addrinfo **result) {
    if (host == nullptr || *host == '\0' || service == nullptr || *service == '\0' || hints == nullptr ||
        result == nullptr)
        return true;
    in_addr dummy{};
    if ((hints->ai_family == AF_INET || hints->ai_family == AF_UNSPEC) && inet_aton(host, &dummy) != 0)
        return true;
    if (service[0] == '0' || reads_as_positive_number(service))
        return true;
    return hints->ai_socktype != SOCK_STREAM && hints->ai_socktype != SOCK_DGRAM;
}

// is_root_name - the expanded target names the root ("" from glibc, "." elsewhere).
bool is_root_name(const char *name) { return name[0] == '\0' || (name[0] == '.' && name[1] == '\0'); }

} // namespace

// resolve_with_srv - SRV targets first, the plain lookup otherwise.
int resolve_with_srv(const char *host, const char *service, const net_addrinfo *hints, net_addrinfo **result) {
    if (!current_profile().has_srv_lookup || skips_srv(host, service, hints, result))
        return getaddrinfo_v4(host, service, hints, result);
    *result = nullptr;

    std::string query;
    try {
        query = std::string("_") + service + "._" + (hints->ai_socktype == SOCK_STREAM ? "tcp" : "udp") + "." + host;
    } catch (const std::bad_alloc &) {
        return GAI_MEMORY;
    }

    std::uint8_t answer[answer_buffer_size];
    int len = res_search(query.c_str(), class_in, type_srv, answer, sizeof answer);
    if (len <= 0)
        return getaddrinfo_v4(host, service, hints, result);
    // A truncated answer may report its full length, which is larger than
    // what the buffer holds; parse only what is there.
    std::size_t used = static_cast<std::size_t>(len) < sizeof answer ? static_cast<std::size_t>(len) : sizeof answer;

    dns_parse_handle handle;
    if (dns_parse_init(answer, used, handle) != 0)
        return getaddrinfo_v4(host, service, hints, result);

    net_addrinfo *head = nullptr;
    net_addrinfo **tail = &head;
    for (int i = 0; i < handle.counts[dns_section_answer]; ++i) {
        dns_record rr;
        if (dns_parse_record(handle, dns_section_answer, i, rr) != 0)
            continue;
        if (rr.rclass != class_in || rr.type != type_srv || rr.rdlength < 8)
            continue;
        char target[dns_max_name + 1];
        if (dn_expand(answer, answer + used, rr.rdata + 6, target, sizeof target) < 0 || is_root_name(target))
            continue;
        unsigned port = (static_cast<unsigned>(rr.rdata[4]) << 8) | rr.rdata[5];
        char port_text[8];
        std::snprintf(port_text, sizeof port_text, "%u", port);
        net_addrinfo *found = nullptr;
        if (getaddrinfo_v4(target, port_text, hints, &found) != 0 || found == nullptr)
            continue;
        *tail = found;
        while (*tail != nullptr)
            tail = &(*tail)->ai_next;
    }
    if (head == nullptr)
        return getaddrinfo_v4(host, service, hints, result);
    *result = head;
    return 0;
}
