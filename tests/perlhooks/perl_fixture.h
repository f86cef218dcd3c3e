// perl_fixture - a temporary directory, a real log file and a configuration
// record for tests that load hook scripts into the embedded interpreter.
//
// Every test gets its own directory with the script files it writes, a log
// file that the real logger fills at level 10, and a configuration with one
// domain and own addresses that is the process's current configuration.
// The interpreter is torn down after each test.
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "config/config_record.h"
#include "ftn/domain.h"
#include "ftn/fido_address.h"
#include "perlhooks/perl_hooks.h"
#include "perlhooks/perl_layer.h"
#include "support/log_file.h"
#include "support/test_profile.h"
#include "tools/log.h"
#include "tools/process_identity.h"

// The program profile of narvo with the Perl layer.
inline constexpr const build_profile &perl_test_profile = narvo_perl_test_profile;

class perl_fixture : public ::testing::Test {
protected:
    std::filesystem::path dir;
    std::filesystem::path log_path;
    config_record config;

    void SetUp() override
    {
        install_build_profile(perl_test_profile);
        char templ[] = "/tmp/narvo-perl-XXXXXX";
        ASSERT_NE(mkdtemp(templ), nullptr);
        dir = templ;
        log_path = dir / "narvo.log";
        own_pid = getpid();
        set_log_settings(10, -2, log_path.string(), nullptr);
        fill_config(config);
        current_config = &config;
    }

    void TearDown() override
    {
        perl_done(&config, 0);
        current_config = nullptr;
        set_log_settings(10, -2, "", nullptr);
        std::filesystem::remove_all(dir);
    }

    // fill_config - own addresses 2:5020/1 and 2:5020/1.5 in domain fidonet (zone 2).
    static void fill_config(config_record &c)
    {
        c.use_count = 1;
        auto fidonet = std::make_unique<domain_entry>();
        fidonet->name = "fidonet";
        fidonet->path = "/var/ftn";
        fidonet->dir = "out";
        fidonet->defzone = 2;
        c.domains.entries.push_back(std::move(fidonet));
        c.akas.push_back(make_fido_address(2, 5020, 1, 0, "fidonet"));
        c.akas.push_back(make_fido_address(2, 5020, 1, 5, "fidonet"));
        c.sysop = "Test Sysop";
        c.sysname = "Test System";
        c.inbound = "/var/in";
        c.inbound_nonsecure = "/var/in";
    }

    // write_script - a script file in the test directory; its path.
    std::string write_script(std::string_view text, std::string_view name = "hooks.pl")
    {
        std::filesystem::path p = dir / std::string(name);
        std::ofstream(p) << text;
        return p.string();
    }

    // load - write the script and load it into the configuration; perl_init's result.
    int load(std::string_view text)
    {
        perl_done(&config, 0);
        clear_log();
        return perl_init(write_script(text), &config);
    }

    // load_mode_hook - a script whose hook records seen (text interpolated by
    // Perl) in $seen and answers what the code in $mode gives (see set_mode);
    // perl_init's result.
    int load_mode_hook(std::string_view hook, std::string_view seen)
    {
        return load("our $mode; sub " + std::string(hook) + " { our $seen = \"" + std::string(seen) +
                    "\"; do { my $r = eval $mode; die $@ if $@; $r } }\n1;\n");
    }

    // set_mode - the Perl code a mode hook runs from now on.
    void set_mode(std::string_view body) { eval("$mode = q{" + std::string(body) + "}"); }

    // eval - a Perl expression's string value in the loaded interpreter.
    std::string eval(std::string_view code)
    {
        return perl_eval_text(&config, code).value_or("<undef>");
    }

    // log_lines - every line of the log file since the last clear.
    std::vector<logged_line> log_lines() const { return read_log_lines(log_path); }

    // texts - the texts of the log lines, without traces above level 5.
    std::vector<std::string> texts() const
    {
        std::vector<std::string> out;
        for (const auto &l : log_lines())
            if (l.text.rfind("perl_", 0) != 0)
                out.push_back(l.text);
        return out;
    }

    // count_logged - how many lines carry exactly this text at level character c.
    int count_logged(std::string_view text, char c = '?') const
    {
        int n = 0;
        for (const auto &l : log_lines())
            if (l.text == text && l.mark == c)
                ++n;
        return n;
    }

    // clear_log - forget what was logged so far.  The file is emptied, not
    // removed: the logger notices a removed file only within a second.
    void clear_log() const { std::ofstream(log_path, std::ios::trunc); }
};
