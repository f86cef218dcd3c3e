// network_names - the name under which a file is offered to the remote.
//
// Offers make_net_name and the 4D arcmail hash.  Packets and requests
// get a fresh random name per call (the caller keeps the name of one
// offer); other files keep their file-name part with the arcmail day
// digit spelt out, 4D arcmail names hashed when aso is on, and every
// blank, control character, byte above 126 and backslash escaped so the
// name is one printable word on the wire.  Nothing fails.
#include "binkp/transfer/network_names.h"

#include <array>
#include <cstdio>
#include <sys/stat.h>

#include "binkp/transfer/transfer_record.h"
#include "binkp/wire/crc32_table.h"
#include "tools/text.h"
#include "tools/text_tools.h"
#include "tools/time_helpers.h"
#include "tools/wildcard.h"

namespace {

constexpr std::array<const char *, 7> day_abbreviations = {"su", "mo", "tu", "we", "th", "fr", "sa"};

// hash_step - T[(h ^ x) & 0xff] ^ (x >> 8): the 4D name hash shifts the
// value, not the running hash.
constexpr uint32_t hash_step(uint32_t h, uint32_t x) { return crc32_table[(h ^ x) & 0xffu] ^ (x >> 8); }

// parse_4d_name - "zone.net.node.point.ext": four decimal numbers and a
// three-character extension; false for anything else.
bool parse_4d_name(std::string_view name, uint32_t (&value)[4], std::string_view &ext)
{
    for (int i = 0; i < 4; ++i) {
        std::size_t dot = name.find('.');
        if (dot == 0 || dot == std::string_view::npos)
            return false;
        uint64_t v = 0;
        for (char c : name.substr(0, dot)) {
            if (c < '0' || c > '9')
                return false;
            v = v * 10 + static_cast<uint64_t>(c - '0');
            if (v > 0xffffffffu)
                return false;
        }
        value[i] = static_cast<uint32_t>(v);
        name.remove_prefix(dot + 1);
    }
    if (name.size() != 3 || name.find('.') != std::string_view::npos)
        return false;
    ext = name;
    return true;
}

// file_size_32 - the file's size as a signed 32-bit value; 0 when unreadable.
int32_t file_size_32(std::string_view path)
{
    struct stat st;
    if (stat(std::string(path).c_str(), &st) != 0)
        return 0;
    return static_cast<int32_t>(static_cast<uint32_t>(st.st_size));
}

// random_name - "%08x" of a fresh random tag and an extension.
std::string random_name(const char *ext)
{
    char buf[32];
    std::snprintf(buf, sizeof buf, "%08lx.%s", static_cast<unsigned long>(random_tag()), ext);
    return buf;
}

} // namespace

// arcmail_4d_hash - zone, net, node, point (logical shifts), then the size
// (arithmetic shift).
uint32_t arcmail_4d_hash(uint32_t zone, uint32_t net, uint32_t node, uint32_t point, int32_t size)
{
    uint32_t h = 0;
    h = hash_step(h, zone);
    h = hash_step(h, net);
    h = hash_step(h, node);
    h = hash_step(h, point);
    h = crc32_table[(h ^ static_cast<uint32_t>(size)) & 0xffu] ^ static_cast<uint32_t>(size >> 8);
    return h;
}

// make_net_name - wire name by entry type.
std::string make_net_name(char type, std::string_view local_path, bool aso)
{
    if (type == 'm')
        return random_name("pkt");
    if (type == 'r')
        return random_name("req");

    std::string name(file_name_part(local_path).substr(0, net_name_max));
    std::size_t dot = name.rfind('.');
    if (dot != std::string::npos && name.size() - dot - 1 == 3) {
        char d = name[dot + 1];
        if (d >= '0' && d <= '6' && name[dot + 2] == '#')
            name.replace(dot + 1, 2, day_abbreviations[static_cast<std::size_t>(d - '0')]);
        uint32_t v[4];
        std::string_view ext;
        if (aso && is_arcmail_name(name) && parse_4d_name(name, v, ext)) {
            char buf[32];
            std::snprintf(buf, sizeof buf, "%08lx.%.3s",
                          static_cast<unsigned long>(arcmail_4d_hash(v[0], v[1], v[2], v[3], file_size_32(local_path))),
                          std::string(ext).c_str());
            name = buf;
        }
    }
    // Command arguments on the wire are printable ASCII; a remote may
    // reject or mangle a raw UTF-8 or code-page byte in a name.
    std::string escaped = escape_text(name, escape_control | escape_space | escape_high);
    if (escaped.size() > net_name_max) {
        escaped.resize(net_name_max);
        // Every '\' of the escaped text opens a four-character escape; do
        // not leave half of one at the cut.
        std::size_t bs = escaped.rfind('\\');
        if (bs != std::string::npos && bs + 4 > escaped.size())
            escaped.resize(bs);
    }
    return escaped;
}

// make_net_name - the wire name of a transfer record.
std::string make_net_name(const transfer_record &record, bool aso)
{
    return make_net_name(record.type, record.path, aso);
}
