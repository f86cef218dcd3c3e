// proxy_connect - tunnels through an HTTP proxy and/or a SOCKS server.
//
// The call connects its socket to the configured `proxy` (or, without
// one, the `socks` server) and hands it here.  `proxy_connect` asks for a
// tunnel to the node's host and port: HTTP CONNECT with basic or NTLM
// authorisation, SOCKS4, or SOCKS5 with user/password authentication, the
// HTTP proxy carrying the SOCKS exchange when both are set.
//
// Returns 0 when the tunnel is open (or neither text is set) and 1 on
// failure with errno EACCES, except when a SOCKS5 port text does not
// resolve, which leaves errno as it was.  Failures are logged here; the
// socket stays open for the caller to close.  Trying another address
// through a SOCKS server that refused one re-opens the connection to the
// server on the same descriptor number.  No log line ever shows a
// password.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

struct config_record;

// proxy_limits - sizes of the exchange buffer and of the configured texts.
inline constexpr std::size_t proxy_buffer_size = 1024;
inline constexpr std::size_t proxy_text_max = 294;

// Longest part of a `proxy` or `socks` text that a call reads.
inline constexpr std::size_t proxy_text_used = 260;

// proxy_server_text - the "host[:port]" of a `proxy` or `socks` text
// ("host[:port][/credentials]"): the credentials left out, so it may be
// logged.
std::string proxy_server_text(std::string_view text);

// proxy_server_port - the port text of a proxy_server_text, or nullopt without ':'.
std::optional<std::string> proxy_server_port(std::string_view server);

// proxy_connect - open the tunnel to host:port over the connected socket.
int proxy_connect(int sock, std::string_view host, std::string_view port, const config_record &config,
                  std::string_view proxy, std::string_view socks);

// proxy_settings - what proxy_connect reads from the configuration: the
// per-byte wait in seconds (`timeout`) and the `oport` text.
struct proxy_settings {
    long timeout_seconds = 300;
    std::string_view oport = "binkp";
};

// proxy_connect_with - proxy_connect with the settings given directly.
int proxy_connect_with(int sock, std::string_view host, std::string_view port, const proxy_settings &settings,
                       std::string_view proxy, std::string_view socks);
