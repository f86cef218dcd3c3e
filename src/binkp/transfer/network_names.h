// network_names - the name under which a file is offered to the remote.
//
// Packets and requests get a fresh random name on every call; other
// files are offered by their file-name part with the arcmail day digit
// spelt out, 4D arcmail names hashed (with aso) and blanks, control
// characters and backslashes escaped.  Nothing here fails; a file whose
// size cannot be read hashes as size 0.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

struct transfer_record;

constexpr std::size_t net_name_max = 254;

// arcmail_4d_hash - the hash of a 4D arcmail name (zone, net, node,
// point and the file's size).
uint32_t arcmail_4d_hash(uint32_t zone, uint32_t net, uint32_t node, uint32_t point, int32_t size);

// make_net_name - the wire name of a queue entry: type 'm' netmail, 'r'
// request, anything else a file at local_path; aso enables the 4D hash.
std::string make_net_name(char type, std::string_view local_path, bool aso);

// make_net_name - the wire name of a transfer record (its type and path).
std::string make_net_name(const transfer_record &record, bool aso);
