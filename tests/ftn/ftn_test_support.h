// ftn_test_support - small fixtures shared by the address, domain and node table tests.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "ftn/domain.h"
#include "support/file_text.h"
#include "support/test_profile.h"

// install_test_profile - a profile like narvo's (or narvo-single's) for code that asks it.
inline void install_test_profile(bool single = false)
{
    // narvo's facts, without SRV look-ups before address records and with narrow log sizes.
    static constexpr build_profile narvo = profile_with(narvo_test_profile, [](build_profile &p) {
        p.has_srv_lookup = false;
        p.wide_sizes_in_log = false;
    });
    static constexpr build_profile dos = profile_with(narvo, [](build_profile &p) {
        p.has_aso = false;
        p.single_task = true;
        p.ipv6 = true;
        p.dns_name_max = 1024;
    });
    install_build_profile(single ? dos : narvo);
}

// add_domain_line - run one `domain` line's words into the list; the message on failure.
inline std::string add_domain_line(domain_list &domains, std::initializer_list<std::string_view> words)
{
    std::vector<std::string_view> args(words);
    std::string message;
    if (domain_line_parse(args, domains, message))
        return "";
    return message;
}

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "tools/log.h"

// LogCapture - routes every log line into a temporary file for the test's lifetime.
class LogCapture {
public:
    LogCapture()
    {
        char name[] = "/tmp/ftn_log_XXXXXX";
        int fd = mkstemp(name);
        if (fd >= 0)
            ::close(fd);
        path_ = name;
        saved_ = current_log_settings();
        saved_file_ = std::string(saved_.log_file);
        set_log_settings(10, -5, path_, nullptr);
    }
    ~LogCapture()
    {
        set_log_settings(saved_.file_level, saved_.console_level, saved_file_, saved_.nolog);
        ::unlink(path_.c_str());
    }
    LogCapture(const LogCapture &) = delete;
    LogCapture &operator=(const LogCapture &) = delete;

    // text - everything logged so far.
    std::string text() const { return read_file(path_); }
    bool contains(std::string_view s) const { return text().find(s) != std::string::npos; }

private:
    std::string path_;
    std::string saved_file_;
    log_settings_view saved_{};
};
