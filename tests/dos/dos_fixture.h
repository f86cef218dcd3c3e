// dos_fixture - the single-task profile installed for the platform tests,
// and a log file in a fresh directory whose lines a test can read back.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "support/test_profile.h"
#include "tools/build_profile.h"
#include "tools/log.h"

namespace dostest {

// narvo-single's facts with its command-line letters.
inline constexpr build_profile single_task_profile =
    profile_with(single_test_profile,
                 [](build_profile &p) { p.option_string = "CchmP:pqrsvd-:?n"; });

// A test with its own directory and a log file at level 10, nothing on the console.
class LoggedTest : public ::testing::Test {
protected:
    std::string dir;
    std::string log_path;

    void SetUp() override
    {
        install_build_profile(single_task_profile);
        char name[] = "/tmp/narvo-dos-XXXXXX";
        ASSERT_NE(::mkdtemp(name), nullptr);
        dir = name;
        log_path = dir + "/narvo.log";
        set_log_settings(10, -5, log_path, nullptr);
    }

    void TearDown() override
    {
        set_log_settings(-5, -5, "", nullptr);
        std::filesystem::remove_all(dir);
    }

    // log_text - everything logged so far.
    std::string log_text() const
    {
        std::ifstream in(log_path);
        std::stringstream all;
        all << in.rdbuf();
        return all.str();
    }
};

} // namespace dostest
