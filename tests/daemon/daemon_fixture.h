// daemon_fixture - a loaded configuration in a temporary tree, a log file
// to read back, and helpers to collect children, for the process-model
// and external-command tests.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "config/config_record.h"
#include "daemon/pipe_text.h"
#include "support/test_profile.h"
#include "tools/build_profile.h"
#include "tools/log.h"
#include "tools/process_identity.h"

namespace daemontest {

// narvo without SRV lookups.
inline constexpr build_profile test_profile =
    profile_with(narvo_test_profile, [](build_profile &p) { p.has_srv_lookup = false; });

// wait_status - waitpid without giving up on EINTR; the raw status.
inline int wait_status(pid_t pid)
{
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
}

using pipetext::read_all;

class DaemonFixture : public ::testing::Test {
protected:
    std::string dir;
    std::string log_path;
    config_record *cfg = nullptr;

    // extra_config - lines a test adds to the base configuration.
    virtual std::string extra_config() { return ""; }

    void SetUp() override
    {
        install_build_profile(test_profile);
        own_pid = ::getpid();
        char tmpl[] = "/tmp/narvo-daemon-test-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        dir = tmpl;
        log_path = dir + "/test.log";
        std::filesystem::create_directories(dir + "/outbound");
        std::filesystem::create_directories(dir + "/in");
        std::ofstream(dir + "/main.cfg") << "domain fidonet " << dir << "/outbound 2\n"
                                         << "address 2:5020/1@fidonet\n"
                                         << "sysname Test\nsysop Sysop\nlocation Here\n"
                                         << "nodeinfo IBN\n"
                                         << "inbound " << dir << "/in\n"
                                         << "log " << log_path << "\nloglevel 10\n"
                                         << extra_config();
        set_log_settings(10, -5, log_path, nullptr);
        cfg = load_config(dir + "/main.cfg");
        ASSERT_NE(cfg, nullptr) << log_text();
        current_config = cfg;
        set_log_settings(10, -5, log_path, nullptr);
    }

    void TearDown() override
    {
        set_log_settings(1, -5, "", nullptr);
        current_config = nullptr;
        if (cfg != nullptr)
            config_release(cfg, 0);
        std::filesystem::remove_all(dir);
    }

    // log_text - the whole log so far.
    std::string log_text() const
    {
        std::ifstream in(log_path);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    // logged - a line of the log ends with text, written by pid when pid is not 0.
    bool logged(const std::string &text, pid_t pid = 0) const
    {
        std::istringstream in(log_text());
        std::string line;
        std::string tag = pid ? "[" + std::to_string(pid) + "] " : "] ";
        while (std::getline(in, line)) {
            std::size_t at = line.find(tag);
            if (at != std::string::npos && line.compare(at + tag.size(), std::string::npos, text) == 0)
                return true;
        }
        return false;
    }
};

} // namespace daemontest
