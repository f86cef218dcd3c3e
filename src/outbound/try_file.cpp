// try_file - good sessions and failures of calls this daemon places.
//
// The file lives beside the node's outbound files ("<base>.try").  It is
// rewritten whole on every record; two processes recording at the same
// moment may lose one update, which costs at most one count.  Read and
// write failures are silent by design: try accounting must never stop a
// call.  Reaching `try` failures puts the node on hold (hold_file).
#include "outbound/try_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <ctime>
#include <string>

#include "config/config_record.h"
#include "ftn/outbound_names.h"
#include "ftn/outbound_on_disk.h"
#include "outbound/hold_file.h"
#include "perlhooks/perl_hooks.h"
#include "tools/file_helpers.h"

namespace {

// try_file_path - "<base>.try", or "" when the address has no outbound.
std::string try_file_path(const fido_address &address, config_record *config)
{
    std::string base = outbound_path_on_disk(address, ".try", &config->domains, config->aso != 0);
    if (base.empty() || base.size() > built_path_max)
        return {};
    return base;
}

// unique_fd - closes its descriptor on every way out.
struct unique_fd {
    int fd = -1;
    explicit unique_fd(int f) : fd(f) {}
    unique_fd(const unique_fd &) = delete;
    unique_fd &operator=(const unique_fd &) = delete;
    ~unique_fd()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

// read_fully - read exactly n bytes unless end of file or an error comes first; bytes read.
std::size_t read_fully(int fd, unsigned char *buf, std::size_t n)
{
    std::size_t got = 0;
    while (got < n) {
        ssize_t r = ::read(fd, buf + got, n - got);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            break;
        got += static_cast<std::size_t>(r);
    }
    return got;
}

// write_fully - write all n bytes; false on an error.
bool write_fully(int fd, const void *data, std::size_t n)
{
    const auto *p = static_cast<const unsigned char *>(data);
    while (n > 0) {
        ssize_t w = ::write(fd, p, n);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            return false;
        p += w;
        n -= static_cast<std::size_t>(w);
    }
    return true;
}

} // namespace

// try_file_read - the two counts from the first four bytes; 0/0 when they cannot be read.
void try_file_read(const fido_address &address, unsigned &good, unsigned &failures,
                   config_record *config)
{
    good = 0;
    failures = 0;
    std::string path = try_file_path(address, config);
    if (path.empty())
        return;
    unique_fd f(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (f.fd < 0)
        return;
    std::array<unsigned char, 4> b{};
    if (read_fully(f.fd, b.data(), b.size()) != b.size())
        return;
    good = b[0] + 256u * b[1];
    failures = b[2] + 256u * b[3];
}

// try_file_write - counts as two little-endian 16-bit numbers, the length byte, the comment.
void try_file_write(const fido_address &address, unsigned good, unsigned failures,
                    std::string_view comment, config_record *config)
{
    if (config->tries == 0)
        return;
    std::string path = try_file_path(address, config);
    if (path.empty())
        return;
    unique_fd f(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (f.fd < 0)
        return;
    std::string bytes;
    bytes.reserve(5 + comment.size());
    bytes.push_back(static_cast<char>(good & 0xff));
    bytes.push_back(static_cast<char>((good >> 8) & 0xff));
    bytes.push_back(static_cast<char>(failures & 0xff));
    bytes.push_back(static_cast<char>((failures >> 8) & 0xff));
    // Other tools read a length byte; the whole comment is kept for people reading the file.
    bytes.push_back(static_cast<char>(comment.size() & 0xff));
    bytes.append(comment);
    write_fully(f.fd, bytes.data(), bytes.size());
}

// try_record_failure - the script hears of every failure; the file only with accounting on.
void try_record_failure(const fido_address &address, std::string_view error_text,
                        int failure_class, config_record *config)
{
    std::string text(error_text);
    perl_on_error(config, &address, text.c_str(), failure_class);
    if (config->tries == 0)
        return;
    unsigned good = 0, failures = 0;
    try_file_read(address, good, failures, config);
    ++failures;
    if (failures >= static_cast<unsigned>(config->tries)) {
        good = 0;
        failures = 0;
        put_node_on_hold(address, std::time(nullptr) + config->hold, config);
    }
    try_file_write(address, good, failures, error_text, config);
}

// try_record_success - one more good session, failures back to 0 (or the file removed).
void try_record_success(const fido_address &address, std::string_view comment,
                        config_record *config)
{
    if (config->tries == 0)
        return;
    if (config->remove_try_files) {
        try_file_delete(address, config);
        return;
    }
    unsigned good = 0, failures = 0;
    try_file_read(address, good, failures, config);
    try_file_write(address, good + 1, 0, comment, config);
}

// try_file_delete - remove the try file when accounting is on and the file exists.
void try_file_delete(const fido_address &address, config_record *config)
{
    if (config->tries == 0)
        return;
    std::string path = try_file_path(address, config);
    if (path.empty() || ::access(path.c_str(), F_OK) != 0)
        return;
    remove_file(path);
}
