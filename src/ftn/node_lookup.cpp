// node_lookup - the node table of a configuration: adds, lookups with the
// `defnode` template, the walk and freeing.
//
// A lookup returns the record of a `node` line as it is, and a record from
// any other source (the passwords file, a poll, the template) only while it
// is fresh; after its hour it is rebuilt from the template when there is
// one.  Without a template the stale record is still returned: a node known
// only from the passwords file must keep its password check, or its mail
// would go to any caller presenting its address.
#include "ftn/node_table.h"

#include <netdb.h>
#include <sys/socket.h>

#include <vector>

#include "config/config_record.h"
#include "config/host_list.h"
#include "ftn/domain.h"
#include "net/addr_info.h"
#include "net/resolver.h"
#include "tools/log.h"

namespace {

// host_entry_text - "host:port", with brackets around a host that holds ':' (IPv6).
std::string host_entry_text(const std::string &host, const std::string &port)
{
    std::string s;
    if (host.find(':') != std::string::npos)
        s = "[" + host + "]";
    else
        s = host;
    s += ':';
    s += port;
    return s;
}

// probe_template_hosts - the first template entry that resolves for addr, or "-".
std::string probe_template_hosts(const node_record &tmpl, const fido_address &addr,
                                 const config_record *config)
{
    if (!tmpl.hosts)
        return "-";
    for (int n = 1;; ++n) {
        std::string host, port;
        int r = next_host_entry(n, host, port, *tmpl.hosts, addr, config);
        if (r != 1)
            break; // no further entry, or a port that does not validate ends the probe
        if (host == "-")
            continue;
        net_addrinfo hints = tcp_hints(AF_UNSPEC);
        net_addrinfo *result = nullptr;
        int rc = resolve_with_srv(host.c_str(), port.c_str(), &hints, &result);
        addrinfo_list owned(result);
        if (rc == 0 && result != nullptr)
            return host_entry_text(host, port);
    }
    return "-";
}

// template_settings - what a node built from the template takes from it.
node_settings template_settings(const node_record &tmpl, std::string hosts)
{
    node_settings s;
    s.hosts = std::move(hosts);
    s.flavour = tmpl.obox_flvr;
    s.obox = tmpl.obox;
    s.ibox = tmpl.ibox;
    s.NR = tmpl.NR;
    s.ND = tmpl.ND;
    s.MD = tmpl.MD;
    s.IP = tmpl.IP;
    s.HC = tmpl.HC;
    s.NP = tmpl.NP;
    s.pipe = tmpl.pipe;
    s.family = tmpl.family;
    s.send_rate = tmpl.send_rate;
    s.recv_rate = tmpl.recv_rate;
    s.address_order = tmpl.address_order;
    return s;
}

} // namespace

// node_table_add - add or merge under the table lock.
node_record *node_table_add(const fido_address &addr, const node_settings &settings,
                            config_record *config)
{
    node_table_lock();
    node_record *rec = node_table_add_unlocked(addr, settings, config);
    node_table_unlock();
    return rec;
}

// node_table_add_unlocked - add or merge into the configuration's table.
node_record *node_table_add_unlocked(const fido_address &addr, const node_settings &settings,
                                     config_record *config)
{
    return node_table_add_to(config->nodes, addr, settings);
}

// node_table_sort - sort the configuration's table.
void node_table_sort(config_record *config) { node_table_sort_in(config->nodes); }

// node_table_search - binary search of the configuration's (sorted) table.
node_record *node_table_search(const fido_address &addr, config_record *config)
{
    return node_table_search_in(config->nodes, addr);
}

// node_table_get - lookup under the table lock.
node_record *node_table_get(const fido_address &addr, config_record *config)
{
    node_table_lock();
    node_record *rec = node_table_get_unlocked(addr, config);
    node_table_unlock();
    return rec;
}

// node_table_get_unlocked - the record of addr, fresh or rebuilt from the template.
node_record *node_table_get_unlocked(const fido_address &addr, config_record *config)
{
    if (!config->nodes.sorted)
        node_table_sort(config);
    node_record *found = node_table_search(addr, config);
    node_record *result = found;
    bool fresh = found != nullptr &&
                 (found->listed == 1 || std::time(nullptr) <= found->expiry);
    if (!fresh && config->have_defnode)
        result = node_from_defnode(addr, found, config);
    if (result != nullptr && !result->hosts)
        result->hosts = "-";
    return result;
}

// node_from_defnode - build or refresh addr's record from the template.
node_record *node_from_defnode(const fido_address &addr, node_record *existing,
                               config_record *config)
{
    if (!config->nodes.sorted)
        node_table_sort(config);
    const node_record *tmpl = node_table_search(defnode_address(), config);
    if (tmpl == nullptr)
        return existing;
    std::string hosts = probe_template_hosts(*tmpl, addr, config);
    if (existing == nullptr) {
        node_record *rec = node_table_add_unlocked(addr, template_settings(*tmpl, hosts), config);
        node_table_sort(config);
        return rec;
    }
    existing->hosts = hosts;
    existing->NR = tmpl->NR;
    existing->ND = tmpl->ND;
    existing->MD = tmpl->MD;
    existing->NP = tmpl->NP;
    existing->HC = tmpl->HC;
    existing->IP = tmpl->IP;
    existing->pipe = tmpl->pipe;
    existing->family = tmpl->family;
    existing->send_rate = tmpl->send_rate;
    existing->recv_rate = tmpl->recv_rate;
    existing->expiry = std::time(nullptr) + node_expiry_seconds;
    return existing;
}

// node_table_walk - visit a snapshot of the table in address order.
int node_table_walk(const std::function<int(node_record *)> &fn, config_record *config)
{
    node_table_lock();
    if (!config->nodes.sorted)
        node_table_sort(config);
    std::vector<node_record *> snapshot;
    snapshot.reserve(config->nodes.size());
    for (const auto &n : config->nodes.nodes)
        snapshot.push_back(n.get());
    node_table_unlock();
    for (node_record *rec : snapshot) {
        if (!rec->hosts) {
            node_record *got = node_table_get(rec->addr, config);
            if (got != nullptr)
                rec = got;
        }
        if (int r = fn(rec); r != 0)
            return r;
    }
    return 0;
}

// node_table_free - release every record; pointers handed out end here.
void node_table_free(config_record *config)
{
    config->nodes.index.clear();
    config->nodes.nodes.clear();
    config->nodes.sorted = false;
    config->nodes.sorted_prefix = 0;
}
