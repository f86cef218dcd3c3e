// receive_rules - skip rules and the packet header check of received files.
//
// Both rules apply by address class: the session's, or for the header
// check the class the `check-pkthdr` line names, a node's own -HC option
// forcing or sparing the check.
#include "binkp/transfer/receive_rules.h"

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "binkp/transfer/inbound_names.h"
#include "config/config_record.h"
#include "ftn/node_table.h"
#include "tools/log.h"
#include "tools/packet_header.h"
#include "tools/text_tools.h"
#include "tools/wildcard.h"

// find_skip_rule - the first rule of the class matching the offered name decides.
const skip_rule *find_skip_rule(const session_state &s, const config_record *config)
{
    int cls = session_class(s);
    for (const skip_rule &r : config->skip) {
        if ((r.type & cls) == 0 || !wildcard_match(r.mask, s.recv_file.netname, true))
            continue;
        if (r.size < 0 || s.recv_file.size < static_cast<uint64_t>(r.size))
            return nullptr;
        return &r;
    }
    return nullptr;
}

// check_pkt_header - the packet's origin must be one of the remote's addresses.
int check_pkt_header(session_state &s, std::string_view netname, std::string_view dt_path,
                     std::string &final_path, config_record *config)
{
    if (!config->check_pkthdr_ext || config->check_pkthdr_ext->empty())
        return 1;
    bool forced = false;
    int listed = s.listed;
    for (const fido_address &a : s.remote_akas) {
        node_record *n = node_table_get(a, config);
        if (n == nullptr)
            continue;
        if (n->HC == -1)
            return 1;
        if (n->HC == 1)
            forced = true;
        if (n->addr.zone > 0)
            listed = 1;
    }
    if (!forced) {
        int cls = config->check_pkthdr_class;
        bool secure = s.security == security_secure;
        bool applies = cls == address_class_all || cls == 0 ||
                       (cls == address_class_secure && secure) ||
                       (cls == address_class_unsecure && !secure) ||
                       (cls == address_class_listed && listed) ||
                       (cls == address_class_unlisted && !listed);
        if (!applies)
            return 1;
    }
    std::string name(netname);
    std::string dt(dt_path);
    bool ok = false;
    std::FILE *f = std::fopen(dt.c_str(), "rbe");
    if (f == nullptr) {
        log_msg(1, "can't open file %s: %s, header check failed for %s", dt.c_str(),
                std::strerror(errno), name.c_str());
    } else {
        std::array<uint8_t, pkt_header_size> header{};
        std::size_t got = std::fread(header.data(), 1, header.size(), f);
        int err = errno;
        std::fclose(f);
        if (got != header.size()) {
            log_msg(1, "file %s read error: %s, header check failed for %s", dt.c_str(),
                    got < header.size() && err == 0 ? "short file" : std::strerror(err),
                    name.c_str());
        } else {
            int16_t oz = -1, on = -1, of = -1, op = -1;
            pkt_get_addresses(header, &oz, &on, &of, &op, nullptr, nullptr, nullptr, nullptr);
            int version = pkt_type(header);
            if (version != 2) {
                log_msg(1, "pkt %s version is %d, expected 2; header check failed",
                        name.c_str(), version);
            } else {
                log_msg(5, "pkt addr is %d:%d/%d.%d for %s", oz, on, of, op, name.c_str());
                for (const fido_address &a : s.remote_akas) {
                    if ((oz == -1 || oz == a.zone) && (on == -1 || on == a.net) &&
                        of == a.node && (op == -1 || op == a.point)) {
                        ok = true;
                        break;
                    }
                }
                if (!ok)
                    log_msg(1, "bad pkt addr: %d:%d/%d.%d (file %s)", oz, on, of, op,
                            name.c_str());
            }
        }
    }
    if (!ok) {
        std::size_t sep = last_path_separator(final_path);
        replace_bad_extension(final_path, *config->check_pkthdr_ext,
                              sep == std::string::npos ? 0 : sep + 1);
    }
    return ok ? 1 : 0;
}
