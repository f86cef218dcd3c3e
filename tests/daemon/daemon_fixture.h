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
#include "tools/build_profile.h"
#include "tools/log.h"
#include "tools/process_identity.h"

namespace daemontest {

inline const build_profile test_profile{
    .option_string = "", .usage_line = "", .os_tag = "/Linux", .compilation_flags = "",
    .facilities = "", .has_perl = false, .has_aso = true, .has_inetd = true,
    .has_srv_lookup = false, .single_task = false, .ipv6 = false, .wide_sizes_in_log = true,
    .max_host_len = 255};

// wait_status - waitpid without giving up on EINTR; the raw status.
inline int wait_status(pid_t pid)
{
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
}

// read_all - everything from fd until end-of-file.
inline std::string read_all(int fd)
{
    std::string out;
    char buf[4096];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    return out;
}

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
