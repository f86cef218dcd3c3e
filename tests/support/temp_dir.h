// temp_dir - a fresh directory for one test, removed with everything in it.
//
// The directory is made with mkdtemp below the system's temporary
// directory; a failure to make it throws, so a test never writes into a
// directory it does not own.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>

class temp_dir {
public:
    // temp_dir - make "<tmp>/<prefix>XXXXXX".
    explicit temp_dir(std::string_view prefix = "narvo-test-")
    {
        std::string tmpl =
            (std::filesystem::temp_directory_path() / (std::string(prefix) + "XXXXXX")).string();
        char *made = ::mkdtemp(tmpl.data());
        if (made == nullptr)
            throw std::runtime_error("mkdtemp failed");
        path_ = made;
    }
    ~temp_dir()
    {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    temp_dir(const temp_dir &) = delete;
    temp_dir &operator=(const temp_dir &) = delete;

    const std::filesystem::path &path() const { return path_; }

private:
    std::filesystem::path path_;
};
