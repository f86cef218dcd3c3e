// host_list - the host lists of `node` and `defnode` lines.
//
// Offers `next_host_entry`, which reads the n-th entry of a host list
// ("host", "host:port", "[v6host]:port", "*" for the address's DNS name,
// "-") into a host and a port text.  A port that does not validate is
// logged by the port check and reported by the result.
#pragma once

#include <string>
#include <string_view>

struct config_record;
struct fido_address;

// Longest port text of a host entry.
constexpr std::size_t host_entry_port_max = 31;

// next_host_entry - entry n (from 1): 1 taken, 0 its port is not valid (host set), -1 no entry.
int next_host_entry(int n, std::string &host, std::string &port, std::string_view hosts,
                    const fido_address &addr, const config_record *config);
