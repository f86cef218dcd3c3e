// config_record - loading, checking, sharing and reloading the configuration.
//
// Offers `load_config` (read, check and hand out a fresh record), the
// reference counting that keeps a record alive while any holder uses it,
// `reload_config_if_changed` for the managers' check points, and the
// checks after loading (required texts, own address, domains, inbound
// partitions, node boxes).  A load that fails reports through
// config_error and returns null; during a reload the running record stays
// current and "error in configuration, using old config" is logged.
#include <signal.h>
#include <sys/stat.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "config/config_record.h"
#include "config/keyword_table.h"
#include "ftn/domain.h"
#include "ftn/node_table.h"
#include "net/port_text.h"
#include "net/proxy_connect.h"
#include "perlhooks/perl_hooks.h"
#include "tools/build_profile.h"
#include "tools/file_helpers.h"
#include "tools/log.h"
#include "tools/process_flags.h"
#include "tools/process_switches.h"
#include "tools/text.h"

config_record config_work;
config_record *current_config = nullptr;

namespace {

// fill_defaults - the values of a record before any keyword is read.
void fill_defaults(config_record &c) {
    std::string port = validate_port_text("").value_or(default_binkp_port);
    c.iport = port;
    c.oport = port;
    c.oblksize = 4096;
    c.zminsize = 1024;
    c.zlevel = 0;
    c.timeout = 300;
    c.connect_timeout = 0;
    c.rescan_delay = 60;
    c.call_delay = 60;
    c.maxservers = 100;
    c.maxclients = 100;
    c.minfree = -1;
    c.minfree_nonsecure = -1;
    c.hold_skipped = 3600;
    c.loglevel = 4;
    c.conlog = 1;
    c.tzoff = -1;
    c.inbound.assign(1, '.');  // not = ".": GCC 12 warns falsely (-Wrestrict)
    c.root_domain = std::string(default_root_domain);
}

// apply_switch_overrides - -q silences, -v (and -vv) shows more, -v winning.
void apply_switch_overrides(config_record &c) {
    if (opt_quiet) {
        c.percents = 0;
        c.conlog = 0;
        c.printq = 0;
    }
    if (opt_verbose >= 1) {
        c.printq = 1;
        c.percents = 1;
        c.conlog = c.loglevel = (opt_verbose >= 2) ? 6 : 4;
    }
}

// name_bad_proxy_port - warn at load when a `proxy` or `socks` text gives a port that is no port number.
void name_bad_proxy_port(const char *keyword, const std::string &text) {
    // Calls through it are refused; say so before the first of them.
    std::string server = proxy_server_text(text);
    std::optional<std::string> port = proxy_server_port(server);
    if (port && bad_port_number(*port))
        log_msg(1, "%s %s: incorrect port, no call goes through it", keyword, server.c_str());
}

// checks_after_parse - everything a loaded file must give, and the defaults filled after it.
int checks_after_parse() {
    config_record &c = config_work;
    if (!config_require_text(c.sysname, "sysname") || !config_require_text(c.sysop, "sysop") ||
        !config_require_text(c.location, "location") ||
        !config_require_text(c.nodeinfo, "nodeinfo"))
        return 0;
    if (c.akas.empty())
        return config_error("your address should be defined");
    if (c.domains.empty())
        return config_error("at least one domain should be defined");
    std::string message;
    if (!domain_aliases_check(c.domains, message))
        return config_error("%s", message.c_str());

    apply_switch_overrides(c);
    name_bad_proxy_port("proxy", c.proxy);
    name_bad_proxy_port("socks", c.socks);

    if (c.listen.empty())
        c.listen.push_back(listen_entry{});
    for (listen_entry &e : c.listen)
        if (e.port.empty())
            e.port = c.iport;
    if (c.inbound_nonsecure.empty())
        c.inbound_nonsecure = c.inbound;

    if (!c.passwords.empty() && !load_password_file(c.passwords.c_str()))
        return 0;
    return check_inbound_partitions();
}

// device_of - the device of an existing directory, or nothing.
bool device_of(const std::string &path, dev_t &dev) {
    struct stat st {};
    if (path.empty() || ::stat(path.c_str(), &st) != 0)
        return false;
    dev = st.st_dev;
    return true;
}

// take_hup_count - read and clear the SIGHUP counter without losing one in between.
int take_hup_count() {
    // Nothing counted: nothing to take, and no mask to change (the common
    // case at every wake-up of a manager).  A SIGHUP counted after this read
    // stays for the next check.
    if (hup_count == 0)
        return 0;
    sigset_t block, old;
    sigemptyset(&block);
    sigaddset(&block, SIGHUP);
    sigprocmask(SIG_BLOCK, &block, &old);
    int n = hup_count;
    hup_count = 0;
    sigprocmask(SIG_SETMASK, &old, nullptr);
    return n;
}

} // namespace

// config_acquire - one more holder; the first reference of a zeroed record fills its defaults.
void config_acquire(config_record *record) {
    if (record == nullptr)
        return;
    if (record->use_count++ == 0)
        fill_defaults(*record);
}

// config_release - one holder less; the last one frees the record.
void config_release(config_record *record, int call_exit_hook) {
    if (record == nullptr || record->use_count <= 0)
        return;
    if (--record->use_count > 0)
        return;
    const bool is_work = record == &config_work;
    if (!is_work && !exit_flag)
        log_msg(4, "previous config is no longer in use, unloading");
    if (record->perl_interp != nullptr)
        perl_done(record, call_exit_hook);
    if (is_work) {
        config_work = config_record{};
        return;
    }
    if (exit_flag)
        return;
    if (record == current_config)
        current_config = nullptr;
    delete record;
}

// config_acquire_current - a reference on the record in use.
config_record *config_acquire_current() {
    if (current_config == nullptr)
        return nullptr;
    config_acquire(current_config);
    return current_config;
}

// config_track_file - remember a file of the record being read, with its mtime.
void config_track_file(std::string_view path, int fd) {
    tracked_file t;
    t.path = std::string(path);
    struct stat st {};
    if (::fstat(fd, &st) == 0) {
        t.mtime = st.st_mtime;
    } else {
        log_msg(2, "Cannot get modification time for %s: %s", t.path.c_str(), std::strerror(errno));
        t.mtime = 0;
    }
    config_work.tracked_files.push_back(std::move(t));
}

// load_config - read path into a new record; null when anything fails.
config_record *load_config(std::string_view path) {
    config_work = config_record{};
    reset_config_reader();
    config_acquire(&config_work);
    const std::string main_path(path);
    if (parse_config_file(main_path.c_str()) && checks_after_parse()) {
        auto record = std::make_unique<config_record>(std::move(config_work));
        config_work = config_record{};
        return record.release();
    }
    if (current_config != nullptr) {
        log_msg(1, "error in configuration, using old config");
        config_release(&config_work, 0);
    }
    return nullptr;
}

// check_inbound_partitions - inbound directories beside temp-inbound, then every node's boxes.
int check_inbound_partitions() {
    const config_record &c = config_work;
    dev_t temp_dev = 0;
    const bool have_temp = !c.temp_inbound.empty() && device_of(c.temp_inbound, temp_dev);
    if (have_temp) {
        dev_t dev = 0;
        if (device_of(c.inbound, dev) && dev != temp_dev)
            return config_error("Inbound and temp-inbound must be in the same partition");
        if (device_of(c.inbound_nonsecure, dev) && dev != temp_dev)
            return config_error("Unsecure-inbound and temp-inbound must be in the same partition");
    }
    const dev_t *device = have_temp ? &temp_dev : nullptr;
    int failed = node_table_walk([device](node_record *node) { return check_node_boxes(node, device); },
                                 &config_work);
    return failed ? 0 : 1;
}

// check_node_boxes - the outbox must exist and not be an outbound; the inbox must exist.
int check_node_boxes(node_record *node, const dev_t *device) {
    if (node == nullptr)
        return 0;
    const std::string addr = fido_address_text(node->addr);
    if (node->obox) {
        if (!is_directory(*node->obox)) {
            config_error("Outbox for %s does not exist (link %s)", node->obox->c_str(), addr.c_str());
            return 1;
        }
        if (path_is_outbound(node->obox->c_str())) {
            config_error("Outbox cannot point to outbound! (link %s)", addr.c_str());
            return 1;
        }
    }
    if (node->ibox) {
        if (!is_directory(*node->ibox)) {
            config_error("Inbox for %s does not exist (link %s)", node->ibox->c_str(), addr.c_str());
            return 1;
        }
        dev_t dev = 0;
        if (device != nullptr && device_of(*node->ibox, dev) && dev != *device) {
            config_error("Inbox and temp-inbound must be in the same partition (link %s)", addr.c_str());
            return 1;
        }
    }
    return 0;
}

// path_is_outbound - dir is "path" + separator + "dir" of a real domain, in any case.
int path_is_outbound(const char *dir) {
    if (dir == nullptr)
        return 0;
    const std::string_view d(dir);
    for (const auto &entry : config_work.domains.entries) {
        if (entry->is_alias())
            continue;
        const std::string &p = entry->path;
        if (d.size() != p.size() + 1 + entry->dir.size())
            continue;
        if (!ascii_iequal(d.substr(0, p.size()), p))
            continue;
        const char sep = d[p.size()];
        if (sep != '/' && sep != '\\')
            continue;
        if (ascii_iequal(d.substr(p.size() + 1), entry->dir))
            return 1;
    }
    return 0;
}

// reload_config_if_changed - at a manager's check point: reload after SIGHUP or a changed file.
int reload_config_if_changed() {
    // The single-task program reloads only on changed files: SIGHUP is ignored there.
    const int hups = current_profile().single_task ? (take_hup_count(), 0) : take_hup_count();
    if (hups)
        log_msg(2, "got SIGHUP");
    bool changed = hups != 0;
    if (!opt_check_changes && !hups)
        return 0;
    if (current_config == nullptr)
        return 0;

    for (tracked_file &t : current_config->tracked_files) {
        struct stat st {};
        if (::stat(t.path.c_str(), &st) != 0)
            continue;
        if (t.mtime == 0) {
            t.mtime = st.st_mtime;
        } else if (t.mtime != st.st_mtime) {
            t.mtime = st.st_mtime;
            log_msg(2, "%s changed!", t.path.c_str());
            changed = true;
        }
    }
    if (current_profile().has_perl && !current_config->tracked_files.empty()) {
        int verdict = perl_need_reload(current_config, &current_config->tracked_files.front(),
                                       changed ? 1 : 0);
        if (verdict == 1)
            changed = true;
        else if (verdict == 2)
            changed = false;
    }
    if (!changed || current_config->tracked_files.empty())
        return 0;

    log_msg(2, "Reloading configuration...");
    const std::string main_path = current_config->tracked_files.front().path;
    config_record *fresh = load_config(main_path);
    if (fresh == nullptr)
        return 0;

    config_record *old = current_config;
    if (old->perl_interp != nullptr)
        perl_done(old, 0);
    if (current_profile().has_perl && !fresh->perl_hooks.empty()) {
        if (!perl_init(fresh->perl_hooks, fresh) && fresh->perl_strict)
            log_msg(0, "error parsing Perl script %s", fresh->perl_hooks.c_str());
    }
    set_log_settings(fresh->loglevel, fresh->conlog, fresh->log, &fresh->nolog);
    perl_config_loaded(fresh);
    current_config = fresh;
    config_release(old, 0);
    return 1;
}
