// hold_file - the ".hld" file that keeps a node from being called.
//
// The client manager learns of a hold only through this file at its next
// scan, and the scan removes a hold file it finds empty.  Truncating and
// then writing in place would let a scan running in between drop the hold,
// so the time is written to a temporary file in the same directory and
// renamed over the old one.
#include "outbound/hold_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "config/config_record.h"
#include "ftn/node_table.h"
#include "ftn/outbound_names.h"
#include "ftn/outbound_on_disk.h"
#include "tools/time_helpers.h"
#include "tools/log.h"

namespace {

// write_text_file - write text to a fresh file at path; false with errno on failure.
bool write_text_file(const std::string &path, const std::string &text)
{
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0)
        return false;
    std::size_t done = 0;
    while (done < text.size()) {
        ssize_t w = ::write(fd, text.data() + done, text.size() - done);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0) {
            int saved = errno ? errno : EIO;
            ::close(fd);
            ::unlink(path.c_str());
            errno = saved;
            return false;
        }
        done += static_cast<std::size_t>(w);
    }
    if (::close(fd) != 0) {
        int saved = errno;
        ::unlink(path.c_str());
        errno = saved;
        return false;
    }
    return true;
}

// hold_temp_path - a name beside path that no scan takes for an outbound file.
std::string hold_temp_path(const std::string &path)
{
    std::string dir;
    std::string::size_type slash = path.find_last_of('/');
    if (slash != std::string::npos)
        dir = path.substr(0, slash + 1);
    return dir + ".hld-" + std::to_string(static_cast<unsigned long>(::getpid())) + "-" +
           std::to_string(static_cast<unsigned long>(std::time(nullptr)));
}

} // namespace

// put_node_on_hold - log the hold, write the hold file, and hold the node in this process.
void put_node_on_hold(const fido_address &address, std::time_t until, config_record *config)
{
    struct tm tm_buf {};
    copy_localtime(until, tm_buf);
    char when[80];
    if (std::strftime(when, sizeof when, "%Y/%m/%d %H:%M:%S", &tm_buf) == 0)
        when[0] = '\0';
    log_msg(2, "holding %s (%s)", fido_address_text(address).c_str(), when);

    std::string path = outbound_path_on_disk(address, ".hld", &config->domains, config->aso != 0);
    if (path.empty() || path.size() > built_path_max)
        return;

    std::string temp = hold_temp_path(path);
    ::unlink(temp.c_str());
    if (!write_text_file(temp, std::to_string(static_cast<unsigned long>(until)))) {
        log_msg(1, "%s: %s", path.c_str(), std::strerror(errno));
        return;
    }
    if (::rename(temp.c_str(), path.c_str()) != 0) {
        int saved = errno;
        ::unlink(temp.c_str());
        log_msg(1, "%s: %s", path.c_str(), std::strerror(saved));
        return;
    }
    if (node_record *node = node_table_get(address, config))
        node->hold_until = until;
}
