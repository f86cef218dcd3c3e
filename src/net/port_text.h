// port_text - checking a configured port text.
#pragma once

#include <optional>
#include <string>
#include <string_view>

// validate_port_text - the port text to store for a configured port: the
// text itself when it resolves as a TCP service or a number from 1 to
// 65535; for an empty text "binkp" when the services table knows it, else
// "24554".  An unusable text logs "%s: incorrect port (getaddrinfo: %s)"
// at level 1 and gives nullopt.
std::optional<std::string> validate_port_text(std::string_view text);

// bad_port_number - a port text that starts with a digit and is no port
// number from 1 to 65535 (99999, 0, 24554x).  Logs nothing, and asks no
// services table about a text that starts otherwise, so a load can check
// every host entry cheaply.
bool bad_port_number(std::string_view text);

// default_binkp_port - the IANA binkp port, used when the services table
// has no "binkp" entry.
inline constexpr const char *default_binkp_port = "24554";
