// port_text - checking configured port texts against the services table.
//
// Offers validate_port_text; logs "%s: incorrect port (getaddrinfo: %s)"
// at level 1 for a text that is neither a number nor a known TCP service.
#include "net/port_text.h"

#include "net/resolver.h"
#include "tools/log.h"

// validate_port_text - resolve the text as a passive TCP service.
std::optional<std::string> validate_port_text(std::string_view text) {
    std::string service = text.empty() ? std::string("binkp") : std::string(text);
    net_addrinfo hints = tcp_hints(AF_UNSPEC, AI_PASSIVE);
    net_addrinfo *raw = nullptr;
    int rc = getaddrinfo_v4(nullptr, service.c_str(), &hints, &raw);
    addrinfo_list list(raw);
    if (rc == 0)
        return service;
    if (text.empty())
        return std::string(default_binkp_port);
    log_msg(1, "%s: incorrect port (getaddrinfo: %s)", service.c_str(), gai_error_text(rc));
    return std::nullopt;
}
