// node_table - the remote systems a configuration knows: one `node_record`
// per address, merged from `node` lines, the passwords file, polls and the
// `defnode` template.
//
// Offers: `node_record`, `node_settings` (what one source line gives, with
// the "not given" markers as defaults), the `node_table` that the
// configuration record owns, and the table operations: add/merge, the
// indexed lookup with the `defnode` template, the walk, poll requests and
// the lock points.  Records are heap records owned by the table; a pointer
// stays valid until the table is freed with its configuration.
// Failures: a lookup of an unknown address without `defnode` gives null;
// memory exhaustion is fatal through the heap wrappers.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ftn/fido_address.h"

struct config_record;
struct domain_list;

// Longest session password a record keeps.
constexpr std::size_t node_password_max = 40;
// Seconds a record that is not from a `node` line stays valid after its last add.
constexpr std::time_t node_expiry_seconds = 3600;
// Rate that leaves the `limit-rate` rules' rates unchanged (no `-bw`).
constexpr int32_t node_rate_unset = -100;

// A packet or outgoing password: the session password itself, none, or its own text.
struct derived_password {
    enum kind_type { same_as_pwd, none, own } kind = none;
    std::string text; // for own only

    bool operator==(const derived_password &) const = default;
};

struct node_record {
    int32_t listed = 0;                 // 1 node/defnode line, 2 passwords file, 0 poll/defnode
    std::optional<std::string> hosts;   // host list; "-" = never called
    fido_address addr;
    std::string pwd = "-";              // session password, at most 40 characters; "-" = none
    derived_password pkt_pwd;           // packet password
    derived_password out_pwd;           // password presented when calling the node
    char obox_flvr = 'f';               // flavour of the outbox files
    std::optional<std::string> obox;    // outbox directory
    std::optional<std::string> ibox;    // inbox directory
    std::optional<std::string> pipe;    // pipe transport command; "" or none = none
    int32_t NR = 0;                     // 1 = NR mode
    int32_t ND = 0;                     // 1 = ND mode
    int32_t MD = 0;                     // CRAM-MD5: 1 required, -1 never, 0 default
    int32_t HC = 0;                     // packet header check: 1 always, -1 never, 0 by rule
    int32_t IP = 0;                     // remote address check: 1, 2 strict, 0 none
    int32_t NP = 0;                     // 1 = never through the proxy
    std::time_t hold_until = 0;         // not called before this time; 0 = not held
    int32_t busy = 0;                   // 0, 'b' (.bsy seen) or 'c' (.csy seen or taken)
    int32_t mail_flvr = 0;              // best netmail flavour at the last scan; 0 none
    int32_t files_flvr = 0;             // best flavour of everything else; 0 none
    int32_t send_rate = node_rate_unset; // bytes/s (0 no limit) or negated percentage
    int32_t recv_rate = node_rate_unset;
    int32_t family = 0;                 // 0 any, AF_INET (-4), AF_INET6 (-6, narvo-single)
    std::time_t expiry = 0;             // last add + node_expiry_seconds
    int32_t address_order = 0;          // narvo-single: 0, 4 (-46) or 6 (-64)

    // packet_password - the packet password text, or nullopt for none.
    std::optional<std::string_view> packet_password() const;
    // outgoing_password - the outgoing password text, or nullopt for none.
    std::optional<std::string_view> outgoing_password() const;
    // has_pipe - a pipe command is set.
    bool has_pipe() const { return pipe && !pipe->empty(); }
};

// What one source (a node line, the passwords file, a poll, the template)
// gives for a node.  The defaults are the "not given" markers.
struct node_settings {
    std::optional<std::string> hosts;    // nullopt or "" = keep
    std::optional<std::string> pwd;      // nullopt = none given; "-" = none
    std::optional<std::string> pkt_pwd;  // nullopt = same as session; "-" = none
    std::optional<std::string> out_pwd;  // nullopt = same as session; "-" = none
    char flavour = '-';                  // '-' = keep
    std::optional<std::string> obox;     // nullopt = keep
    std::optional<std::string> ibox;
    int32_t NR = -1;                     // -1 = keep
    int32_t ND = -1;
    int32_t MD = 0;                      // 0 = keep
    int32_t IP = -1;
    int32_t HC = 0;                      // 0 = keep
    int32_t NP = -1;
    std::optional<std::string> pipe;     // nullopt = keep; "" clears
    int32_t family = -1;                 // -1 = keep
    int32_t send_rate = node_rate_unset; // used only when the record is created
    int32_t recv_rate = node_rate_unset;
    int32_t address_order = 0;           // used only when the record is created
};

// Order of two addresses by compare_fido_address, for the table's index.
struct fido_address_less {
    bool operator()(const fido_address *a, const fido_address *b) const
    {
        return compare_fido_address(a, b) < 0;
    }
};

struct node_table {
    std::vector<std::unique_ptr<node_record>> nodes;
    bool sorted = false;
    // Every record by its address: a hub's list of thousands of `node`
    // lines made each add a walk over the whole table.  Keys point into the
    // records, whose addresses never change.
    std::map<const fido_address *, node_record *, fido_address_less> index;
    std::size_t sorted_prefix = 0;      // leading records already in address order

    std::size_t size() const { return nodes.size(); }
};

// The template's address: 0:0/0.0@defnode.
fido_address defnode_address();

// node_table_init - start-up hook of the table; does nothing.
void node_table_init();
// node_table_done - end hook of the table; does nothing.
void node_table_done();
// node_table_lock - the table lock; does nothing (every process has one thread).
void node_table_lock();
// node_table_unlock - releases the table lock; does nothing.
void node_table_unlock();

// node_table_add - find or create the record of addr and merge settings into it (locked).
// A session password longer than node_password_max is cut with a level-1 warning that
// names the node's address (never the password); callers need not warn themselves.
node_record *node_table_add(const fido_address &addr, const node_settings &settings,
                            config_record *config);
// node_table_add_unlocked - the same without taking the lock.
node_record *node_table_add_unlocked(const fido_address &addr, const node_settings &settings,
                                     config_record *config);
// node_table_get - the record of addr, built from `defnode` when needed; null for unknown (locked).
// A record that is not from a `node` line and has expired is rebuilt from the template; with no
// template it is returned as it is (a passwords-file node keeps its password check).  A result
// without a host list gets "-".
node_record *node_table_get(const fido_address &addr, config_record *config);
// node_table_get_unlocked - the same without taking the lock.
node_record *node_table_get_unlocked(const fido_address &addr, config_record *config);
// node_table_search - the record of addr (through the address index); null when none.
node_record *node_table_search(const fido_address &addr, config_record *config);
// node_table_sort - sort the records by address and set the sorted flag.
void node_table_sort(config_record *config);
// node_ptr_compare - order of two records by address (-1, 0, 1).
int node_ptr_compare(const node_record *a, const node_record *b);
// node_from_defnode - build or refresh a record from the template; existing when there is none.
// The template's host entries are probed in order ("-" skipped, an invalid port ends the probe);
// the first that resolves becomes the host list "host:port" ("[host]:port" for IPv6), else "-".
node_record *node_from_defnode(const fido_address &addr, node_record *existing,
                               config_record *config);
// node_table_walk - call fn on every node in address order; the first non-zero result stops it.
int node_table_walk(const std::function<int(node_record *)> &fn, config_record *config);
// request_poll - the -P poll of the command line: 1 when a poll was created, 0 otherwise.
int request_poll(std::string_view address_text, config_record *config);
// node_table_free - free every record of the configuration's table.
void node_table_free(config_record *config);

// Operations on a bare table, for code that holds one outside a configuration.
node_record *node_table_add_to(node_table &table, const fido_address &addr,
                               const node_settings &settings);
node_record *node_table_search_in(node_table &table, const fido_address &addr);
void node_table_sort_in(node_table &table);
