// outbound_scan - walking the outbound directories and boxes.
//
// One walk serves two modes (see outbound_queue): a session's list of
// files, or the node flavours the client manager chooses from.  Names are
// read from the standard form (8 hexadecimal digits, either case), or the
// 4D form with `aso`.  Directory listings are taken in name order, so a
// scan finds the same files in the same order every time.  Only regular
// files are ever queued from a box: a FIFO or a device would block the
// session that opens it, and a dangling link has nothing to send.
// Paths longer than the path limit are passed over rather than cut, since
// a cut path names some other file.
#include "outbound/outbound_scan.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "config/config_record.h"
#include "ftn/domain.h"
#include "ftn/node_table.h"
#include "ftn/outbound_names.h"
#include "ftn/outbound_on_disk.h"
#include "outbound/busy_flags.h"
#include "tools/file_helpers.h"
#include "tools/log.h"
#include "tools/text.h"

namespace {

// Brake box subdirectory words with their flavours, in scan order.
struct brake_word {
    const char *word;
    char flavour;
};
constexpr brake_word brake_words[] = {
    {"Immediate", 'i'}, {"Crash", 'c'}, {"Direct", 'd'}, {"Normal", 'f'}, {"Hold", 'h'},
};

// is_defnode_address - the `defnode` template's own address, never scanned.
bool is_defnode_address(const fido_address &a)
{
    return compare_fido_address(a, defnode_address()) == 0;
}

// is_complete - domain, zone, net, node and point all given.
bool is_complete(const fido_address &a)
{
    return a.domain[0] != '\0' && a.zone != -1 && a.net != -1 && a.node != -1 && a.point != -1;
}

// skip_for_send_if_pwd - an answered session with an unprotected node gets no mail.
bool skip_for_send_if_pwd(const fido_address &a, int outgoing, config_record *config)
{
    if (outgoing || !config->send_if_pwd)
        return false;
    node_record *node = node_table_get(a, config);
    return !node || node->pwd == "-";
}

// qualifies - a file's address may be queued: defnode, a known node or a complete target.
bool qualifies(const fido_address &work, const fido_address &target, config_record *config,
               bool always_look_up)
{
    if (config->have_defnode && !always_look_up)
        return true;
    if (node_table_get(work, config))
        return true;
    return config->have_defnode || is_complete(target);
}

// classify - queue one outbound file by its extension (already known to be three characters).
outbound_queue classify(outbound_queue q, const std::string &path, const std::string &ext,
                        const fido_address &work, config_record *config)
{
    char e0 = ext[0];
    char e1 = ascii_lower(ext[1]);
    char e2 = ascii_lower(ext[2]);
    if (std::strchr("icdohICDOH", e0) && e1 == 'u' && e2 == 't')
        return queue_add(q, path, &work, e0, 'd', 'm', config);
    if (ascii_iequal(ext, "req"))
        return queue_add(q, path, &work, 'h', 's', 'r', config);
    if (ascii_iequal(ext, "hld")) {
        read_hold_file(work, path, config);
        return q;
    }
    if (std::strchr("icdfhICDFH", e0) && e1 == 'l' && e2 == 'o')
        return queue_add(q, path, &work, e0, 'd', 'l', config);
    if (ascii_iequal(ext, "stc"))
        return queue_add(q, path, &work, 'h', 0, 's', config);
    return q;
}

// is_busy_extension - "bsy" or "csy" in either case.
bool is_busy_extension(const std::string &ext)
{
    return ascii_iequal(ext, "bsy") || ascii_iequal(ext, "csy");
}

// scan_standard_name - one name of a standard-form outbound directory.
outbound_queue scan_standard_name(outbound_queue q, const std::string &directory,
                                  const std::string &name, const fido_address &target,
                                  config_record *config)
{
    uint32_t high = 0, low = 0;
    std::string ext;
    if (!parse_standard_outbound_name(name, high, low, ext))
        return q;
    fido_address work = target;
    if (target.node == -1) {
        work.net = static_cast<int32_t>(high);
        work.node = static_cast<int32_t>(low);
    } else if (target.point != 0) {
        work.point = static_cast<int32_t>((high << 16) | low);
    } else {
        work.net = static_cast<int32_t>(high);
        work.node = static_cast<int32_t>(low);
    }
    if (target.node != -1 && target.point != -1 && compare_fido_address(work, target) != 0)
        return q;
    std::string path = path_join(directory, name);
    if (path.size() > built_path_max)
        return q;
    if (ascii_iequal(ext, "pnt") && work.point == -1) {
        if (is_directory(path))
            q = scan_outbound_dir(q, path, work, config);
        return q;
    }
    if (work.point == -1)
        work.point = 0;
    if (is_busy_extension(ext)) {
        check_busy_flag(work, path, config);
        return q;
    }
    if (!qualifies(work, target, config, false))
        return q;
    return classify(q, path, ext, work, config);
}

// printable_name - letters, digits and punctuation only.
bool printable_name(const std::string &name)
{
    for (char c : name)
        if (!std::isgraph(static_cast<unsigned char>(c)))
            return false;
    return !name.empty();
}

// scan_4d_name - one name of a 4D outbound directory.
outbound_queue scan_4d_name(outbound_queue q, const std::string &directory,
                            const std::string &name, const fido_address &target,
                            config_record *config)
{
    fido_address parsed;
    std::string ext;
    if (!printable_name(name) || !parse_4d_outbound_name(name, parsed, ext))
        return q;
    fido_address work = target;
    work.zone = parsed.zone;
    work.net = parsed.net;
    work.node = parsed.node;
    work.point = parsed.point;
    if ((target.zone != -1 && target.zone != work.zone) ||
        (target.net != -1 && target.net != work.net) ||
        (target.node != -1 && target.node != work.node) ||
        (target.point != -1 && target.point != work.point))
        return q;
    std::string path = path_join(directory, name);
    if (path.size() > built_path_max)
        return q;
    if (is_busy_extension(ext)) {
        check_busy_flag(work, path, config);
        return q;
    }
    if (!qualifies(work, target, config, true))
        return q;
    return classify(q, path, ext, work, config);
}

// outbound_zone_of - the zone a domain's directory name stands for; false when it does not qualify.
bool outbound_zone_of(std::string_view name, const domain_entry &entry, int32_t &zone, bool &bare)
{
    const std::string &dir = entry.dir;
    if (name.size() < dir.size() || !ascii_iequal(name.substr(0, dir.size()), dir))
        return false;
    std::string_view rest = name.substr(dir.size());
    if (rest.empty()) {
        bare = true;
        zone = entry.defzone;
        return true;
    }
    if (rest.size() < 2 || rest[0] != '.' || !ascii_is_xdigit(rest[1]))
        return false;
    bare = false;
    uint32_t value = 0;
    for (std::size_t i = 1; i < rest.size() && ascii_is_xdigit(rest[i]); ++i)
        value = value * 16u + static_cast<uint32_t>(hex_digit_value(rest[i]));
    zone = static_cast<int32_t>(value);
    return true;
}

} // namespace

// base32_digit - one digit of the short file box name.
char base32_digit(long value)
{
    if (value >= 0 && value <= 9)
        return static_cast<char>('0' + value);
    if (value >= 10 && value <= 31)
        return static_cast<char>('A' + (value - 10));
    return 'Z';
}

// brake_box_name - "<domain>.<zone>.<net>.<node>.<point>.<word>".
std::string brake_box_name(const fido_address &a, std::string_view word)
{
    char buf[128];
    std::snprintf(buf, sizeof buf, "%s.%u.%u.%u.%u.", a.domain, static_cast<unsigned>(a.zone),
                  static_cast<unsigned>(a.net), static_cast<unsigned>(a.node),
                  static_cast<unsigned>(a.point));
    std::string name(buf);
    name.append(word);
    return name;
}

// file_box_long_name - "<zone>.<net>.<node>.<point>".
std::string file_box_long_name(const fido_address &a) { return dotted_4d_name(a); }

// file_box_short_name - the 8.3 name in base-32 digits.
std::string file_box_short_name(const fido_address &a)
{
    long zone = a.zone, net = a.net, node = a.node, point = a.point;
    std::string name;
    name += base32_digit(zone / 32);
    name += base32_digit(zone % 32);
    name += base32_digit(net / 1024);
    name += base32_digit((net / 32) % 32);
    name += base32_digit(net % 32);
    name += base32_digit(node / 1024);
    name += base32_digit((node / 32) % 32);
    name += base32_digit(node % 32);
    name += '.';
    name += base32_digit(point / 32);
    name += base32_digit(point % 32);
    return name;
}

// queue_scan_all - every domain's outbound directories, then every node's boxes.
outbound_queue queue_scan_all(outbound_queue q, config_record *config)
{
    for (const auto &owned : config->domains.entries) {
        const domain_entry &entry = *owned;
        if (entry.is_alias())
            continue;
        std::vector<std::string> names;
        if (!list_directory(entry.path, names)) {
            log_msg(1, "cannot opendir %s: %s", entry.path.empty() ? "/" : entry.path.c_str(),
                    std::strerror(errno));
            continue;
        }
        for (const std::string &name : names) {
            int32_t zone = -1;
            bool bare = false;
            if (!outbound_zone_of(name, entry, zone, bare))
                continue;
            fido_address target = empty_fido_address();
            target.set_domain(entry.name);
            if (!config->aso) {
                target.zone = zone;
                if (!bare && zone == entry.defzone)
                    continue;
            }
            q = scan_outbound_dir(q, path_join(entry.path, name), target, config);
        }
    }
    std::vector<fido_address> addresses;
    node_table_walk(
        [&](node_record *node) {
            addresses.push_back(node->addr);
            return 0;
        },
        config);
    for (const fido_address &a : addresses)
        q = queue_scan_boxes(q, std::span<const fido_address>(&a, 1), 1, config);
    return q;
}

// queue_scan_addresses - each address's outbound directory, then their boxes.
outbound_queue queue_scan_addresses(outbound_queue q, std::span<const fido_address> addresses,
                                    int outgoing, config_record *config)
{
    for (const fido_address &a : addresses) {
        if (is_defnode_address(a) || skip_for_send_if_pwd(a, outgoing, config))
            continue;
        // An upper-case tree written by another program is served where it is; a twin of
        // another case beside it too, since the full scan calls for the mail of both.
        for (const std::string &dir : outbound_dirs_on_disk(a, &config->domains, config->aso != 0))
            q = scan_outbound_dir(q, dir, a, config);
    }
    return queue_scan_boxes(q, addresses, outgoing, config);
}

// queue_scan_boxes - outbox, brake boxes and file boxes of each address.
outbound_queue queue_scan_boxes(outbound_queue q, std::span<const fido_address> addresses,
                                int outgoing, config_record *config)
{
    for (const fido_address &a : addresses) {
        if (is_defnode_address(a) || skip_for_send_if_pwd(a, outgoing, config))
            continue;
        node_record *node = node_table_get(a, config);
        bool has_obox = node && node->obox && !node->obox->empty();
        if (!has_obox && config->filebox.empty() && config->brakebox.empty())
            continue;
        if (has_obox)
            q = scan_box_dir(q, a, *node->obox, node->obox_flvr, 0, config);
        if (!config->brakebox.empty())
            for (const brake_word &w : brake_words)
                q = scan_box_dir(q, a, path_join(config->brakebox, brake_box_name(a, w.word)),
                                 w.flavour, config->deletebox, config);
        if (!config->filebox.empty()) {
            std::string long_name = path_join(config->filebox, file_box_long_name(a));
            std::string short_name = path_join(config->filebox, file_box_short_name(a));
            q = scan_box_dir(q, a, long_name, 'f', config->deletebox, config);
            q = scan_box_dir(q, a, long_name + ".H", 'h', config->deletebox, config);
            q = scan_box_dir(q, a, short_name, 'f', config->deletebox, config);
            q = scan_box_dir(q, a, short_name + "H", 'h', config->deletebox, config);
        }
    }
    return q;
}

// scan_outbound_dir - every outbound file of one directory that matches target.
outbound_queue scan_outbound_dir(outbound_queue q, std::string_view directory,
                                 const fido_address &target, config_record *config)
{
    std::string dir(directory);
    std::vector<std::string> names;
    if (!list_directory(dir, names)) {
        log_msg(1, "cannot opendir %s: %s", dir.c_str(), std::strerror(errno));
        return q;
    }
    for (const std::string &name : names) {
        if (config->aso)
            q = scan_4d_name(q, dir, name, target, config);
        else
            q = scan_standard_name(q, dir, name, target, config);
    }
    return q;
}

// scan_box_dir - the plain files of one box; an empty box may be removed.
outbound_queue scan_box_dir(outbound_queue q, const fido_address &address,
                            std::string_view directory, char flavour, int delete_empty,
                            config_record *config)
{
    std::string dir(directory);
    std::vector<std::string> names;
    if (!list_directory(dir, names))
        return q;
    int counted = 0;
    for (const std::string &name : names) {
        if (name[0] == '.')
            continue;
        std::string path = path_join(dir, name);
        if (path.size() > built_path_max)
            continue;
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
            continue;
        q = queue_add(q, path, &address, flavour, 'd', 0, config);
        ++counted;
    }
    if (counted == 0 && delete_empty) {
        if (::rmdir(dir.c_str()) == 0)
            log_msg(3, "Empty filebox %s deleted", dir.c_str());
        else
            log_msg(1, "Cannot delete empty filebox %s: %s", dir.c_str(), std::strerror(errno));
    }
    return q;
}

// check_busy_flag - remove a stale flag, else mark the node busy ('b' wins over 'c').
void check_busy_flag(const fido_address &address, std::string_view path, config_record *config)
{
    std::string p(path);
    std::string ext;
    std::string::size_type dot = p.find_last_of('.');
    if (dot != std::string::npos)
        ext = p.substr(dot);
    // A flag of our own is live whatever its time says: a new file may be
    // stamped a little ahead of the clock, and a session scans the outbound
    // right after it has claimed its addresses.
    if (bsy_kill_old(p, address, config))
        return;
    node_record *node = node_table_get(address, config);
    if (node && node->busy != 'b' && ext.size() == 4)
        node->busy = ascii_lower(ext[1]);
}

// read_hold_file - the node's hold time from the file; an expired or unreadable file goes.
void read_hold_file(const fido_address &address, std::string_view path, config_record *config)
{
    node_record *node = node_table_get(address, config);
    if (!node)
        return;
    std::string p(path);
    long value = 0;
    node->hold_until = 0;
    if (std::FILE *f = std::fopen(p.c_str(), "re")) {
        if (std::fscanf(f, "%ld", &value) == 1)
            node->hold_until = static_cast<std::time_t>(value);
        std::fclose(f);
    }
    if (static_cast<uint64_t>(node->hold_until) <= static_cast<uint64_t>(std::time(nullptr))) {
        node->hold_until = 0;
        remove_file(p);
    }
}
