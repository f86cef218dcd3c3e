// outbound_names - names of an address's outbound files and their reading.
//
// Every outbound file of an address (packets, lists, requests, polls, hold,
// try, busy and status files) is its base path plus an extension, so this is
// the one place that knows the layout.  Built names use '/' and lower-case
// hexadecimal; the readers accept either case because other mail programs
// on the same system may write upper-case names.
#include "ftn/outbound_names.h"

#include <cstdio>

#include "ftn/domain.h"
#include "tools/text.h"

namespace {

// valid_extension - exactly three characters, none of them '.'.
bool valid_extension(std::string_view ext)
{
    return ext.size() == 3 && ext.find('.') == std::string_view::npos;
}

// read_decimal - a run of decimal digits at pos, wrapped into 32 bits; false when none.
bool read_decimal(std::string_view s, std::size_t &pos, uint32_t &v)
{
    std::size_t start = pos;
    v = 0;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9')
        v = v * 10u + static_cast<uint32_t>(s[pos++] - '0');
    return pos > start;
}

// hex_text - value in lower-case hexadecimal, at least width digits ("%0*x"):
// a session builds these names many times, and printf is the costly part.
std::string hex_text(uint32_t value, std::size_t width)
{
    static constexpr char digits[] = "0123456789abcdef";
    char text[8];
    std::size_t n = 0;
    do {
        text[n++] = digits[value & 0xf];
        value >>= 4;
    } while (value != 0);
    std::string out(width > n ? width - n : 0, '0');
    while (n > 0)
        out += text[--n];
    return out;
}

} // namespace

// path_join - join a directory and a name with '/'.
std::string path_join(std::string_view dir, std::string_view name)
{
    std::string s(dir);
    if (s.empty() || s.back() != '/')
        s += '/';
    s += name;
    return s;
}

// outbound_zone_dir_name - the zone's outbound directory name.
std::string outbound_zone_dir_name(const std::string &dir, int32_t zone, int32_t defzone)
{
    if (zone == defzone)
        return dir;
    char ext[16];
    std::snprintf(ext, sizeof ext, ".%03x", static_cast<unsigned>(zone));
    return dir + ext;
}

// dotted_4d_name - the four address parts joined by dots.
std::string dotted_4d_name(const fido_address &a)
{
    char name[64];
    std::snprintf(name, sizeof name, "%u.%u.%u.%u", static_cast<unsigned>(a.zone),
                  static_cast<unsigned>(a.net), static_cast<unsigned>(a.node),
                  static_cast<unsigned>(a.point));
    return name;
}

// outbound_base_path - the base name of every outbound file of an address.
std::string outbound_base_path(const fido_address &a, const domain_list *domains, bool aso)
{
    const domain_entry *d = domain_base_entry(find_domain(a.domain_text(), domains));
    if (d == nullptr)
        return {};
    std::string out;
    if (aso) {
        out = path_join(path_join(d->path, d->dir), dotted_4d_name(a));
    } else {
        std::string name = hex_text(static_cast<uint32_t>(a.net), 4);
        name += hex_text(static_cast<uint32_t>(a.node), 4);
        out = path_join(path_join(d->path, outbound_zone_dir_name(d->dir, a.zone, d->defzone)),
                        name);
        if (a.point != 0)
            out = path_join(out + ".pnt", hex_text(static_cast<uint32_t>(a.point), 8));
    }
    if (out.size() > built_path_max)
        out.resize(built_path_max);
    return out;
}

// parse_hex_digits - exactly n hexadecimal digits of either case.
std::optional<uint32_t> parse_hex_digits(std::string_view text, std::size_t n)
{
    if (text.size() != n || n == 0 || n > 8)
        return std::nullopt;
    uint32_t v = 0;
    for (char c : text) {
        int h = hex_digit_value(c);
        if (h < 0)
            return std::nullopt;
        v = (v << 4) | static_cast<uint32_t>(h);
    }
    return v;
}

// parse_outbound_zone_extension - the zone of "<dir>.zzz", either case.
std::optional<int32_t> parse_outbound_zone_extension(std::string_view name, std::string_view dir)
{
    if (name.size() < dir.size() + 4 || !ascii_iequal(name.substr(0, dir.size()), dir) ||
        name[dir.size()] != '.')
        return std::nullopt;
    std::string_view digits = name.substr(dir.size() + 1);
    if (digits.size() > 8)
        return std::nullopt;
    std::optional<uint32_t> v = parse_hex_digits(digits, digits.size());
    if (!v)
        return std::nullopt;
    return static_cast<int32_t>(*v);
}

// parse_standard_outbound_name - "nnnnffff.ext" with hexadecimal digits of either case.
bool parse_standard_outbound_name(std::string_view name, uint32_t &high, uint32_t &low,
                                  std::string &ext)
{
    if (name.size() != 12 || name[8] != '.' || !valid_extension(name.substr(9)))
        return false;
    std::optional<uint32_t> h = parse_hex_digits(name.substr(0, 4), 4);
    std::optional<uint32_t> l = parse_hex_digits(name.substr(4, 4), 4);
    if (!h || !l)
        return false;
    high = *h;
    low = *l;
    ext.assign(name.substr(9));
    return true;
}

// parse_4d_outbound_name - "zone.net.node.point.ext" in decimal.
bool parse_4d_outbound_name(std::string_view name, fido_address &a, std::string &ext)
{
    uint32_t part[4];
    std::size_t pos = 0;
    for (uint32_t &p : part) {
        if (!read_decimal(name, pos, p) || pos >= name.size() || name[pos] != '.')
            return false;
        ++pos;
    }
    if (!valid_extension(name.substr(pos)))
        return false;
    a = empty_fido_address();
    a.zone = static_cast<int32_t>(part[0]);
    a.net = static_cast<int32_t>(part[1]);
    a.node = static_cast<int32_t>(part[2]);
    a.point = static_cast<int32_t>(part[3]);
    ext.assign(name.substr(pos));
    return true;
}
