// port_text - checking a configured port text.
#pragma once

#include <optional>
#include <string>
#include <string_view>

// validate_port_text - the port text to store for a configured port: the
// text itself when it resolves as a TCP service or number; for an empty
// text "binkp" when the services table knows it, else "24554".  An
// unusable text logs "%s: incorrect port (getaddrinfo: %s)" at level 1 and
// gives nullopt.
std::optional<std::string> validate_port_text(std::string_view text);

// default_binkp_port - the IANA binkp port, used when the services table
// has no "binkp" entry.
inline constexpr const char *default_binkp_port = "24554";
