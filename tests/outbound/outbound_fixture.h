// outbound_fixture - a temporary outbound tree and an in-memory
// configuration for the outbound tests: domains, own address, nodes and
// the log routed to a file inside the tree so that tests can read it.
#pragma once

#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "config/config_record.h"
#include "ftn/domain.h"
#include "ftn/fido_address.h"
#include "ftn/node_table.h"
#include "support/file_text.h"
#include "support/temp_dir.h"
#include "tools/log.h"

namespace outbound_test {

namespace fs = std::filesystem;

// temp_tree - a fresh directory removed with everything in it at the end.
class temp_tree {
public:
    temp_tree() : root_(dir_.path().string()) {}
    temp_tree(const temp_tree &) = delete;
    temp_tree &operator=(const temp_tree &) = delete;

    const std::string &root() const { return root_; }
    // path - the absolute path of a name inside the tree.
    std::string path(std::string_view rel) const { return root_ + "/" + std::string(rel); }

    // write - a file with the given content, parents made as needed.
    std::string write(std::string_view rel, std::string_view content = {}) const
    {
        std::string p = path(rel);
        fs::create_directories(fs::path(p).parent_path());
        std::ofstream out(p, std::ios::binary | std::ios::trunc);
        out << content;
        return p;
    }
    // mkdir - a directory with its parents.
    std::string mkdir(std::string_view rel) const
    {
        std::string p = path(rel);
        fs::create_directories(p);
        return p;
    }
    bool exists(std::string_view rel) const { return fs::exists(fs::symlink_status(path(rel))); }
    // read - the bytes of a file ("" when missing).
    std::string read(std::string_view rel) const { return read_file(path(rel)); }

    // set_mtime - the modification time of a file.
    void set_mtime(std::string_view rel, std::time_t t) const
    {
        struct timeval tv[2] = {{t, 0}, {t, 0}};
        ::utimes(path(rel).c_str(), tv);
    }

private:
    temp_dir dir_{"narvo-outbound-"};
    std::string root_;
};

// outbound_config - a configuration record with one domain "fidonet" whose outbound
// is <tree>/out/outbound with default zone 2, the own address 2:5020/10, and the log
// written to <tree>/narvo.log.
class outbound_config {
public:
    explicit outbound_config(const temp_tree &tree, std::string_view outbound_rel = "out/outbound")
        : tree_(tree), log_path_(tree.path("narvo.log"))
    {
        cfg_ = std::make_unique<config_record>();
        add_domain("fidonet", tree.path(outbound_rel), "2");
        cfg_->akas.push_back(make_fido_address(2, 5020, 10, 0, "fidonet"));
        set_log_settings(10, -5, log_path_, nullptr);
    }
    ~outbound_config() { set_log_settings(1, 1, "", nullptr); }

    config_record *get() { return cfg_.get(); }
    config_record *operator->() { return cfg_.get(); }

    // add_domain - a `domain` line.
    void add_domain(std::string_view name, const std::string &path, std::string_view zone)
    {
        std::string n(name), z(zone);
        std::string_view args[3] = {n, path, z};
        std::string message;
        if (!domain_line_parse(args, cfg_->domains, message))
            throw std::runtime_error("domain line: " + message);
    }
    // add_node - a node with a host list (and optionally an outbox and its flavour).
    node_record *add_node(const fido_address &a, std::string_view hosts = "host.example",
                          std::optional<std::string> obox = std::nullopt, char flavour = '-')
    {
        node_settings s;
        s.hosts = std::string(hosts);
        s.obox = obox;
        s.flavour = flavour;
        node_record *n = node_table_add(a, s, cfg_.get());
        n->listed = 1;
        return n;
    }
    // add_defnode - a `defnode` template that never calls ("-" hosts).
    void add_defnode()
    {
        node_settings s;
        s.hosts = std::string("-");
        node_record *n = node_table_add(defnode_address(), s, cfg_.get());
        n->listed = 1;
        cfg_->have_defnode = 1;
    }
    // node - the record of an address, or null (no defnode lookup).
    node_record *node(const fido_address &a) { return node_table_search(a, cfg_.get()); }

    // log_text - everything logged so far.
    std::string log_text() const { return read_file(log_path_); }
    // logged - the log holds a line containing text.
    bool logged(std::string_view text) const
    {
        return log_text().find(text) != std::string::npos;
    }
    // clear_log - forget the lines logged so far.
    void clear_log() const { std::ofstream(log_path_, std::ios::trunc); }

private:
    const temp_tree &tree_;
    std::string log_path_;
    std::unique_ptr<config_record> cfg_;
};

// fido - an address in domain fidonet.
inline fido_address fido(int32_t zone, int32_t net, int32_t node, int32_t point = 0)
{
    return make_fido_address(zone, net, node, point, "fidonet");
}

} // namespace outbound_test
