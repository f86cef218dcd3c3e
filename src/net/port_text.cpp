// port_text - checking configured port texts against the services table.
//
// Offers validate_port_text and bad_port_number; validate_port_text logs
// "%s: incorrect port (getaddrinfo: %s)" at level 1 for a text that is
// neither a port number (1-65535) nor a known TCP service.
#include "net/port_text.h"

#include "net/resolver.h"
#include "tools/log.h"
#include "tools/text.h"

namespace {

// resolve_service - the resolver's code for a passive TCP lookup of the service.
int resolve_service(const std::string &service) {
    net_addrinfo hints = tcp_hints(AF_UNSPEC, AI_PASSIVE);
    net_addrinfo *raw = nullptr;
    int rc = getaddrinfo_v4(nullptr, service.c_str(), &hints, &raw);
    addrinfo_list list(raw);
    return rc;
}

} // namespace

// validate_port_text - resolve the text as a passive TCP service.
std::optional<std::string> validate_port_text(std::string_view text) {
    std::string service = text.empty() ? std::string("binkp") : std::string(text);
    int rc = resolve_service(service);
    if (rc == 0)
        return service;
    if (text.empty())
        return std::string(default_binkp_port);
    log_msg(1, "%s: incorrect port (getaddrinfo: %s)", service.c_str(), gai_error_text(rc));
    return std::nullopt;
}

// bad_port_number - a text that starts like a number and does not resolve as a port.
bool bad_port_number(std::string_view text) {
    if (text.empty() || !ascii_is_digit(text[0]))
        return false;
    return resolve_service(std::string(text)) != 0;
}
