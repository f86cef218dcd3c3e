// config_record - the one record that holds every setting of the daemon,
// its rule lists, and the reference counting and reload around it.
//
// Offers: `config_record` and its rule records, `config_work` (the record
// the reader fills; the keyword table addresses its fields),
// `current_config`, the load, the reference take/release calls, the reload
// check of the managers, the checks after loading, the configuration error
// report, and the small rule-list lookups and rate/class conversions.
//
// Failures: a load that fails returns null after reporting every problem
// through `config_error` (a location line, then the message); during a
// reload the running record stays current.  Keyword values never change
// after a load; only the run-time bookkeeping named below does.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <ctime>
#include <list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ftn/domain.h"
#include "ftn/fido_address.h"
#include "ftn/node_table.h"

// Every rule list of the record keeps its elements in line order; elements
// are never moved once appended, so pointers to them stay valid for the
// life of the record.
template <class T>
using linked_list = std::list<T>;

// Address classes that restrict skip, limit-rate and check-pkthdr rules.
constexpr int address_class_all = -1;
constexpr int address_class_listed = 1;
constexpr int address_class_unlisted = 2;
constexpr int address_class_secure = 4;
constexpr int address_class_unsecure = 8;

// Longest path a configuration value holds.
constexpr std::size_t config_path_max = 259;

// A file the record was read from: main file, includes, passwords file.
struct tracked_file {
    std::string path;       // as written
    std::time_t mtime = 0;  // seconds since 1970; 0 = not yet known
};

// `ftrans` from to: file-name translation of list-file names.
struct ftrans_pair {
    std::string from;
    std::string to;
};

// `overwrite` and `nolog` masks.
struct mask_entry {
    std::string mask;
};

// Kinds of AKA rule; aka_rule_negated is or-ed in for a "!mask".
constexpr int aka_rule_hide = 1;
constexpr int aka_rule_present = 2;
constexpr int aka_rule_negated = 0x80;

// `hide-aka` / `present-aka` aka mask.
struct aka_rule {
    fido_address aka;   // completed
    std::string mask;   // without its '!'
    int kind = 0;       // aka_rule_hide or aka_rule_present, plus aka_rule_negated
};

// Limits of a listen entry's texts.
constexpr std::size_t listen_addr_max = 41;
constexpr std::size_t listen_port_max = 80;

// `listen` address[:port].
struct listen_entry {
    std::string addr;   // at most 41 characters; "" = every local address; "[v6]" keeps brackets
    std::string port;   // at most 80 characters, as written; filled with iport after loading
};

constexpr int compression_allow = 0;
constexpr int compression_deny = 1;

// `zallow` / `zdeny` mask.
struct compression_rule {
    std::string mask;
    int kind = compression_allow;
};

// `skip` / `skipmask` rule.
struct skip_rule {
    std::string mask;
    int type = address_class_all;  // address class
    int64_t size = 0;              // bytes; -1 = let matching files through
    int destr = 0;                 // 1 = destructive skip
};

// `limit-rate` rule.
struct rate_rule {
    std::string mask;
    int type = address_class_all;
    int64_t rate = 0;              // bytes/s, negated percentage, 0 = no limit
};

// `flag` / `exec` rule: exactly one of flag and cmd is set.
struct flag_exec_rule {
    std::optional<std::string> flag;  // flag file to create
    std::optional<std::string> cmd;   // command to run
    std::string mask;
    int imm = 0;                      // 1 = act as soon as the file is received
};

struct share_member {
    fido_address aka;  // completed
};

// `share` shared-aka aka...
struct share_entry {
    fido_address shared;                  // completed
    linked_list<share_member> members;
};

// `perl-var` name value.
struct perl_var_pair {
    std::string name;
    std::string value;
};

struct config_record {
    int use_count = 0;                 // references held

    std::vector<fido_address> akas;    // own addresses; the first is the main address
    node_table nodes;                  // the node table (ftn/node_table.h)
    int queue_scanned = 0;             // run-time: the outbound was scanned for this record

    std::string iport;                 // at most 80 characters (32 in narvo-single)
    std::string oport;
    int oblksize = 0;
    int zminsize = 0;
    int zlevel = 0;
    int timeout = 0;                   // intervals are seconds
    int connect_timeout = 0;
    int rescan_delay = 0;
    int call_delay = 0;
    int maxservers = 0;
    int maxclients = 0;
    int kill_dup_partial_files = 0;
    int kill_old_partial_files = 0;
    int kill_old_bsy = 0;
    int minfree = 0;                   // KB; -1 = no check
    int minfree_nonsecure = 0;
    int tries = 0;                     // keyword `try`
    int hold = 0;
    int hold_skipped = 0;
    int backresolv = 0;
    int send_if_pwd = 0;
    int remove_try_files = 0;
    int loglevel = 0;
    int conlog = 0;
    int printq = 0;
    int percents = 0;
    int tzoff = 0;                     // -1 = take the system's offset
    int prescan = 0;
    int inboundcase = 0;               // 0 save, 1 upper, 2 lower, 3 mixed
    int deletedirs = 0;
    int have_defnode = 0;
    int dont_send_empty = 0;           // 0 no, 1 arcmail, 2 yes
    int rename_style = 0;              // 0 postfix, 1 extension
    int aso = 0;
    int check_pkthdr_class = 0;        // 0 = no packet header check
    std::optional<std::string> check_pkthdr_ext;  // without a leading '.'

    linked_list<tracked_file> tracked_files;
    domain_list domains;
    linked_list<mask_entry> overwrite;
    linked_list<mask_entry> nolog;
    linked_list<skip_rule> skip;               // `skip` and `skipmask`
    linked_list<ftrans_pair> ftrans;
    linked_list<flag_exec_rule> flag_exec;     // `flag` and `exec`
    linked_list<aka_rule> aka_rules;           // `hide-aka` and `present-aka`
    linked_list<listen_entry> listen;
    linked_list<share_entry> share;
    linked_list<compression_rule> compression; // `zallow` and `zdeny`
    linked_list<rate_rule> limit_rate;
    linked_list<perl_var_pair> perl_vars;

    std::string proxy;                 // may hold credentials: never log or dump in clear
    std::string socks;                 // the same
    std::string root_domain;
    std::string sysname;
    std::string bindaddr;
    std::string sysop;
    std::string location;
    std::string nodeinfo;
    std::string inbound;
    std::string inbound_nonsecure;
    std::string temp_inbound;
    std::string log;
    std::string binlog;
    std::string fdinhist;
    std::string fdouthist;
    std::string pid_file;
    std::string passwords;
    std::string filebox;
    std::string brakebox;
    int deletebox = 0;
    std::string perl_hooks;
    std::string perl_dll;
    int perl_strict = 0;
    void *perl_interp = nullptr;       // run-time: the record's Perl interpreter
    int perl_hooks_mask = 0;           // run-time: hooks the script defines

    // first_nolog - the first `nolog` entry or null (for the logger).
    const mask_entry *first_nolog() const { return nolog.empty() ? nullptr : &nolog.front(); }
};

// The record the reader fills; reset at the start of every load.
extern config_record config_work;
// The record in use by this process; null before the first load.
extern config_record *current_config;

// Default root of "*" host entries.
inline constexpr std::string_view default_root_domain = "binkp.net";

// config_acquire - take a reference; going from 0 to 1 fills the defaults.
void config_acquire(config_record *record);
// config_release - drop a reference; at 0 the record is freed (flag: run the Perl exit hook).
void config_release(config_record *record, int call_exit_hook);
// config_acquire_current - a reference on current_config, or null when none is loaded.
config_record *config_acquire_current();
// load_config - read and check a configuration; a new record with one reference, or null.
config_record *load_config(std::string_view path);
// reload_config_if_changed - 1 when a new record became current_config, else 0.
int reload_config_if_changed();
// config_track_file - remember a file the record being read comes from (fd: its open descriptor).
void config_track_file(std::string_view path, int fd);
// check_inbound_partitions - inbound/temp-inbound device and node box checks; 1 ok, 0 error.
int check_inbound_partitions();
// check_node_boxes - a node's outbox and inbox checks; 0 ok, 1 error (reported).
int check_node_boxes(node_record *node, const dev_t *device);
// path_is_outbound - 1 when dir is exactly the outbound directory of a non-alias domain.
int path_is_outbound(const char *dir);

// config_error - the configuration error report: a location line at level -1, the
// message at level 1.  Always returns 0.
int config_error(const char *format, ...) __attribute__((format(printf, 1, 2)));

// mask_list_find - the first mask of the list that matches text, or null.
const std::string *mask_list_find(std::string_view text, const linked_list<mask_entry> &list);
// compression_rule_find - the first rule whose mask matches name when its kind equals kind.
const compression_rule *compression_rule_find(int kind, std::string_view name,
                                              const linked_list<compression_rule> &rules);
// parse_address_class - value of a class word; 0 for a word that is no class.
int parse_address_class(std::string_view word);
// address_class_text - the word of a class value; "???" for another value.
const char *address_class_text(int value);
// parse_rate - "-" 0, N, Nk, NM or N% (negated); on a bad text 0 with *error at the rest.
int64_t parse_rate(const char *text, const char **error);
// rate_text - "-", "N%", "NM", "Nk" or "N" for logs and the dump.
std::string rate_text(int64_t rate);
