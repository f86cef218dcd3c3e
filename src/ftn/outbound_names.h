// outbound_names - the one rule that names every outbound file of an address,
// and the reverse reading of those names for directory scans.
//
// Offers: `outbound_base_path` (path without extension of all of an
// address's outbound files, '/' as separator, lower-case hexadecimal),
// `path_join`, and readers of the hexadecimal name parts that accept
// either letter case, since other programs may write "139C0001.CLO".
// An address whose domain is unknown has no outbound: the empty text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "ftn/fido_address.h"

struct domain_list;

// Longest path the program builds.
constexpr std::size_t built_path_max = 259;

// path_join - dir + '/' + name; an empty dir gives "/" + name (the root).
std::string path_join(std::string_view dir, std::string_view name);

// dotted_4d_name - "<zone>.<net>.<node>.<point>", the 4D outbound and long file box name.
std::string dotted_4d_name(const fido_address &a);

// outbound_base_path - the outbound base name of a; "" when its domain has no entry.
//   standard: <path>/<dir>[.zzz]/nnnnnnnn[.pnt/pppppppp]   4D (aso): <path>/<dir>/z.n.f.p
std::string outbound_base_path(const fido_address &a, const domain_list *domains, bool aso);

// outbound_zone_dir_name - the outbound directory name of a zone: dir, or dir + ".%03x".
std::string outbound_zone_dir_name(const std::string &dir, int32_t zone, int32_t defzone);

// parse_hex_digits - value of exactly n hexadecimal digits of either case; nullopt otherwise.
std::optional<uint32_t> parse_hex_digits(std::string_view text, std::size_t n);

// parse_outbound_zone_extension - zone of an outbound directory name "<dir>.zzz" (either
// case, three or more hex digits); nullopt when name is not dir with a zone extension.
std::optional<int32_t> parse_outbound_zone_extension(std::string_view name, std::string_view dir);

// parse_standard_outbound_name - net and node of "nnnnffff.ext" (8 hex digits, either case,
// a '.', exactly three characters that are not '.'); the extension goes to ext.
bool parse_standard_outbound_name(std::string_view name, uint32_t &high, uint32_t &low,
                                  std::string &ext);

// parse_4d_outbound_name - zone, net, node and point of "z.n.f.p.ext" (decimal; three-character ext).
bool parse_4d_outbound_name(std::string_view name, fido_address &a, std::string &ext);
