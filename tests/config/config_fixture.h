// config_fixture - a temporary directory with real configuration files, the
// program profiles, and the log lines a load produced.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "config/config_record.h"
#include "config/keyword_table.h"
#include "support/log_file.h"
#include "support/test_profile.h"
#include "tools/log.h"

namespace cfgtest {

// The three programs the configuration is read for.
inline constexpr const build_profile &narvo_perl = narvo_perl_test_profile;
inline constexpr const build_profile &narvo_no_perl = narvo_test_profile;
inline constexpr const build_profile &narvo_single = single_test_profile;

// One logged line: its level mark and text.
using log_line = logged_line;

class ConfigFixture : public ::testing::Test {
protected:
    std::string dir;
    std::string log_path;

    void SetUp() override {
        install_build_profile(narvo_perl);
        char tmpl[] = "/tmp/narvo-config-test-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        log_path = dir + "/test.log";
        std::filesystem::create_directory(dir + "/outbound");
        current_config = nullptr;
        quiet_log();
    }

    void TearDown() override {
        if (current_config != nullptr) {
            config_record *c = current_config;
            current_config = nullptr;
            while (c->use_count > 1)
                config_release(c, 0);
            config_release(c, 0);
        }
        set_log_settings(1, 1, "", nullptr);
        std::filesystem::remove_all(dir);
    }

    // quiet_log - every line into the test's log file, nothing on the console.
    void quiet_log() { set_log_settings(10, -5, log_path, nullptr); }

    // write_file - create dir/name with exactly these bytes; returns the path.
    std::string write_file(const std::string &name, const std::string &text) {
        std::string path = dir + "/" + name;
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }

    // base - the four required texts, one domain and the own address.
    std::string base() const {
        return "domain fidonet " + dir + "/outbound 2\n"
               "address 2:5020/1\n"
               "sysname \"Test System\"\n"
               "sysop Sysop\n"
               "location Here\n"
               "nodeinfo IBN\n";
    }

    // load_text - write main.cfg with text and load it (first load).
    config_record *load_text(const std::string &text) {
        std::string path = write_file("main.cfg", text);
        clear_log();
        return load_config(path);
    }

    void clear_log() {
        std::ofstream(log_path, std::ios::trunc);
        quiet_log();
    }

    // lines - the logged lines since the last clear.
    std::vector<log_line> lines() const { return read_log_lines(log_path); }

    // log_text - every logged text joined with newlines.
    std::string log_text() const {
        std::string s;
        for (const log_line &l : lines())
            s += l.text + "\n";
        return s;
    }

    // release - drop a record returned by a load.
    static void release(config_record *c) {
        if (c != nullptr)
            config_release(c, 0);
    }
};

// LoadedConfigFixture - one record loaded from base() and a test's own lines,
// released after the test; its own lines start at line 7 of main.cfg.
class LoadedConfigFixture : public ConfigFixture {
protected:
    config_record *c = nullptr;

    void TearDown() override {
        release(c);
        c = nullptr;
        ConfigFixture::TearDown();
    }

    // load_lines - base plus the given lines; the load must succeed.
    void load_lines(const std::string &lines) {
        release(c);
        c = load_text(base() + lines);
        ASSERT_NE(c, nullptr) << log_text();
    }

    // fails_with - the line fails the load with message (at line 7).
    void fails_with(const std::string &line, const std::string &message) {
        release(c);
        c = load_text(base() + line + "\n");
        EXPECT_EQ(c, nullptr) << line;
        expect_reported(line, message);
    }

    // warns_with - the line is taken and message was reported.
    void warns_with(const std::string &line, const std::string &message) {
        load_lines(line + "\n");
        expect_reported(line, message);
    }

private:
    // expect_reported - the load logged message as the error of line 7.
    void expect_reported(const std::string &line, const std::string &message) {
        EXPECT_NE(log_text().find("main.cfg: line 7: error in configuration files\n" + message + "\n"),
                  std::string::npos)
            << line << "\n" << log_text();
    }
};

} // namespace cfgtest
