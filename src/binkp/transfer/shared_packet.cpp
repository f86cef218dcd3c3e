// shared_packet - readdressing the first block of a packet to a shared address.
#include "binkp/transfer/shared_packet.h"

#include <string_view>

#include "config/config_record.h"
#include "ftn/node_table.h"
#include "tools/log.h"
#include "tools/packet_header.h"

// packet_first_block - the first share entry for the destination decides.
void packet_first_block(session_state &s, std::span<uint8_t> block, config_record *config)
{
    int16_t dz, dn, df, dp;
    if (pkt_get_addresses(block, nullptr, nullptr, nullptr, nullptr, &dz, &dn, &df, &dp) != 1)
        return;
    log_msg(9, "First block of %s", s.send_file.path.c_str());
    log_msg(7, "PKT dest: %d:%d/%d.%d", dz, dn, df, dp);
    const share_entry *hit = nullptr;
    for (const share_entry &e : config->share) {
        if (e.shared.zone == dz && e.shared.net == dn && e.shared.node == df &&
            e.shared.point == dp) {
            hit = &e;
            break;
        }
    }
    if (hit == nullptr)
        return;
    const fido_address *dest = s.calling() ? &s.node->addr : s.first_remote_aka();
    if (dest == nullptr)
        return;
    pkt_set_addresses(block, -1, -1, -1, -1, dest->zone, dest->net, dest->node, dest->point);
    pkt_get_addresses(block, nullptr, nullptr, nullptr, nullptr, &dz, &dn, &df, &dp);
    log_msg(7, "Change dest to: %d:%d/%d.%d", dz, dn, df, dp);
    // The node's packet password goes only into a packet of a secure
    // session: an unproven remote must not learn it.
    std::string_view password;
    const node_record *rec = s.calling() ? s.node : node_table_get(*dest, config);
    if (rec != nullptr && s.security == security_secure) {
        if (auto pw = rec->packet_password())
            password = *pw;
    }
    pkt_set_password(block, password);
}
