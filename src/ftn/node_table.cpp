// node_table - node records and the table operations that need no
// configuration: merging a source's settings into a record, sorting and
// searching by address, the lock points.
//
// Merging follows what a sysop writes: the first password given for a node
// wins (so a `node` line beats the passwords file read after it), while
// hosts, boxes, flavour, pipe and options take the last value given.  Rates
// and the address order are taken only when the record is created.
#include "ftn/node_table.h"

#include <algorithm>

#include "tools/log.h"

namespace {

// password_of - a derived password as text, nullopt for none.
std::optional<std::string_view> password_of(const derived_password &p, const std::string &pwd)
{
    switch (p.kind) {
    case derived_password::same_as_pwd:
        return std::string_view(pwd);
    case derived_password::own:
        return std::string_view(p.text);
    case derived_password::none:
        break;
    }
    return std::nullopt;
}

// derive_password - not given (or empty) is the session password, "-" none, else a copy.
derived_password derive_password(const std::optional<std::string> &given)
{
    if (!given || given->empty())
        return {derived_password::same_as_pwd, {}};
    if (*given == "-")
        return {derived_password::none, {}};
    return {derived_password::own, *given};
}

// apply_passwords - take the source's passwords unless the record already has some.
void apply_passwords(node_record &rec, const node_settings &s)
{
    if (!s.pwd || s.pwd->empty() || *s.pwd == "-")
        return;
    if (rec.pwd != "-" || rec.pkt_pwd.kind != derived_password::none ||
        rec.out_pwd.kind != derived_password::none)
        return;
    rec.pwd = s.pwd->substr(0, node_password_max);
    if (s.pwd->size() > node_password_max)
        // Cutting changes what the remote must present; say so, but never show the password.
        log_msg(1, "password for %s is longer than %d characters, only the first %d are used",
                fido_address_text(rec.addr).c_str(), static_cast<int>(node_password_max),
                static_cast<int>(node_password_max));
    rec.pkt_pwd = derive_password(s.pkt_pwd);
    rec.out_pwd = derive_password(s.out_pwd);
    if (rec.out_pwd.kind == derived_password::own && rec.out_pwd.text.size() > node_password_max)
        // A session password has at most that many characters; calls present only those.
        log_msg(1, "outgoing password for %s is longer than %d characters, only the first %d are used",
                fido_address_text(rec.addr).c_str(), static_cast<int>(node_password_max),
                static_cast<int>(node_password_max));
}

// find_indexed - the record of addr through the index, or null.
node_record *find_indexed(node_table &table, const fido_address &addr)
{
    if (table.index.size() != table.nodes.size()) {
        // Records placed in the table without the add call: index them all.
        table.index.clear();
        for (const auto &n : table.nodes)
            table.index.emplace(&n->addr, n.get());
    }
    auto it = table.index.find(&addr);
    return it == table.index.end() ? nullptr : it->second;
}

} // namespace

// node_record::packet_password - the packet password, nullopt for none.
std::optional<std::string_view> node_record::packet_password() const
{
    return password_of(pkt_pwd, pwd);
}

// node_record::outgoing_password - the password presented when calling, nullopt for none.
std::optional<std::string_view> node_record::outgoing_password() const
{
    return password_of(out_pwd, pwd);
}

// defnode_address - 0:0/0.0@defnode, the template's address.
fido_address defnode_address() { return make_fido_address(0, 0, 0, 0, "defnode"); }

// node_table_init - nothing to prepare.
void node_table_init() {}
// node_table_done - nothing to release.
void node_table_done() {}
// node_table_lock - every process has one thread.
void node_table_lock() {}
// node_table_unlock - every process has one thread.
void node_table_unlock() {}

// node_ptr_compare - order of two records by their addresses.
int node_ptr_compare(const node_record *a, const node_record *b)
{
    return compare_fido_address(a ? &a->addr : nullptr, b ? &b->addr : nullptr);
}

// node_table_add_to - find or create addr's record and merge settings into it.
node_record *node_table_add_to(node_table &table, const fido_address &addr,
                               const node_settings &s)
{
    node_record *rec = find_indexed(table, addr);
    if (rec == nullptr) {
        auto fresh = std::make_unique<node_record>();
        fresh->addr = addr;
        fresh->send_rate = s.send_rate;
        fresh->recv_rate = s.recv_rate;
        fresh->address_order = s.address_order;
        rec = fresh.get();
        table.nodes.push_back(std::move(fresh));
        table.index.emplace(&rec->addr, rec);
        table.sorted = false;
    }
    rec->expiry = std::time(nullptr) + node_expiry_seconds;

    if (s.MD != 0)
        rec->MD = s.MD;
    if (s.IP != -1)
        rec->IP = s.IP;
    if (s.NR != -1)
        rec->NR = s.NR;
    if (s.ND != -1)
        rec->ND = s.ND;
    if (s.NP != -1)
        rec->NP = s.NP;
    if (s.HC != 0)
        rec->HC = s.HC;
    if (s.family != -1)
        rec->family = s.family;
    if (s.pipe)
        rec->pipe = s.pipe;
    if (s.hosts && !s.hosts->empty())
        rec->hosts = s.hosts;
    apply_passwords(*rec, s);
    if (s.flavour != '-')
        rec->obox_flvr = s.flavour;
    if (s.obox)
        rec->obox = s.obox;
    if (s.ibox)
        rec->ibox = s.ibox;
    return rec;
}

// node_table_sort_in - sort the records by address.
void node_table_sort_in(node_table &table)
{
    auto less = [](const auto &a, const auto &b) { return node_ptr_compare(a.get(), b.get()) < 0; };
    // Records added since the last sort sit behind the sorted ones: sort
    // only those and merge, so a node built on demand costs no full sort.
    // Addresses are unique, so this gives the order a full sort gives.
    std::size_t prefix = table.sorted ? table.nodes.size() : table.sorted_prefix;
    if (prefix > table.nodes.size())
        prefix = 0;
    auto middle = table.nodes.begin() + static_cast<std::ptrdiff_t>(prefix);
    std::sort(middle, table.nodes.end(), less);
    std::inplace_merge(table.nodes.begin(), middle, table.nodes.end(), less);
    table.sorted_prefix = table.nodes.size();
    table.sorted = true;
}

// node_table_search_in - the record of addr, or null.
node_record *node_table_search_in(node_table &table, const fido_address &addr)
{
    return find_indexed(table, addr);
}
