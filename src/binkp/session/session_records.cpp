// session_records - the binary records appended when a session ends.
//
// Every record is built whole in memory and appended with one write under
// an exclusive lock on the file; a write that stops short is undone by
// cutting the file back to its size before the write, so the fixed-size
// records of a file never go out of step, even when several session
// processes end at once or the disk fills up.  Failures are logged; the
// session end goes on.
#include "binkp/session/session_records.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "config/config_record.h"
#include "ftn/node_table.h"
#include "tools/log.h"
#include "tools/text_tools.h"

namespace {

// put_text - text cut to size-1 bytes, zero-filled to size.
void put_text(std::string_view text, std::size_t size, std::vector<uint8_t> &out)
{
    std::size_t n = std::min(text.size(), size - 1);
    out.insert(out.end(), text.begin(), text.begin() + static_cast<std::ptrdiff_t>(n));
    out.insert(out.end(), size - n, 0);
}

// put_address - the low 16 bits of zone, net, node and point.
void put_address(const fido_address *a, std::vector<uint8_t> &out)
{
    put_u16_le(a ? static_cast<uint16_t>(a->zone) : 0, out);
    put_u16_le(a ? static_cast<uint16_t>(a->net) : 0, out);
    put_u16_le(a ? static_cast<uint16_t>(a->node) : 0, out);
    put_u16_le(a ? static_cast<uint16_t>(a->point) : 0, out);
}

// fd_guard - closes a descriptor on every way out.
struct fd_guard {
    int fd;
    ~fd_guard()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

// log_write_failure - the record could not be written completely.
void log_write_failure(const std::string &path)
{
    log_msg(1, "failed to write to %s: %s", path.c_str(), std::strerror(errno));
}

} // namespace

// put_u16_le - least significant byte first.
void put_u16_le(uint16_t value, std::vector<uint8_t> &out)
{
    out.push_back(static_cast<uint8_t>(value & 0xff));
    out.push_back(static_cast<uint8_t>(value >> 8));
}

// put_u32_le - least significant byte first.
void put_u32_le(uint32_t value, std::vector<uint8_t> &out)
{
    for (int shift = 0; shift < 32; shift += 8)
        out.push_back(static_cast<uint8_t>((value >> shift) & 0xff));
}

// local_record_time - t plus the offset from UTC at t.
uint32_t local_record_time(std::time_t t, long tzoff)
{
    return static_cast<uint32_t>(t + utc_offset_minutes(t, tzoff) * 60);
}

// make_binlog_record - address, times, totals and flags of the session.
binlog_record make_binlog_record(int status, const session_state &s, std::time_t now, long tzoff)
{
    const fido_address *a = s.calling() ? &s.node->addr : s.first_remote_aka();
    uint16_t flags = s.calling() ? binlog_flag_called : (a ? binlog_flag_answered : 0);
    if (status != 0)
        flags |= binlog_flag_failed;
    std::vector<uint8_t> out;
    out.reserve(binlog_record_size);
    put_address(a, out);
    put_u32_le(local_record_time(s.start, tzoff), out);
    put_u32_le(static_cast<uint32_t>(now - s.start), out);
    put_u32_le(static_cast<uint32_t>(s.bytes_rcvd), out);
    put_u32_le(static_cast<uint32_t>(s.bytes_sent), out);
    out.push_back(static_cast<uint8_t>(s.files_rcvd));
    out.push_back(static_cast<uint8_t>(s.files_sent));
    put_u16_le(flags, out);
    binlog_record r{};
    std::copy(out.begin(), out.end(), r.begin());
    return r;
}

// make_history_record - the remote's first address, times, names and totals.
history_record make_history_record(const session_state &s, std::time_t now, long tzoff)
{
    const fido_address *a = s.first_remote_aka();
    std::vector<uint8_t> out;
    out.reserve(history_record_size);
    put_address(a, out);
    put_text(a ? a->domain_text() : std::string_view(), history_domain_size, out);
    put_u32_le(local_record_time(s.start, tzoff), out);
    put_u32_le(local_record_time(now, tzoff), out);
    put_text(s.sysname, history_sysname_size, out);
    put_text(s.location, history_location_size, out);
    put_u32_le(static_cast<uint32_t>(s.bytes_rcvd), out);
    put_u32_le(static_cast<uint32_t>(s.bytes_sent), out);
    put_u32_le(0, out);
    history_record r{};
    std::copy(out.begin(), out.end(), r.begin());
    return r;
}

// append_record - one locked append; a short write is cut off again.
int append_record(std::string_view path_text, std::span<const uint8_t> bytes)
{
    std::string path(path_text);
    fd_guard f{::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666)};
    if (f.fd < 0)
        return 0;
    // Other sessions append to the same file; the lock keeps the size
    // taken below valid until a failed write has been undone.
    while (::flock(f.fd, LOCK_EX) != 0 && errno == EINTR) {
    }
    struct stat st {};
    if (::fstat(f.fd, &st) != 0)
        return -1;
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(f.fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            int err = n < 0 ? errno : ENOSPC;
            if (done > 0 && ::ftruncate(f.fd, st.st_size) != 0)
                err = errno;
            errno = err;
            return -1;
        }
        done += static_cast<std::size_t>(n);
    }
    return 1;
}

// write_binlog - the compact record of every session.
void write_binlog(int status, const session_state &s, std::string_view path, long tzoff)
{
    if (path.empty())
        return;
    binlog_record r = make_binlog_record(status, s, std::time(nullptr), tzoff);
    std::string name(path);
    int rc = append_record(name, r);
    if (rc == 0)
        log_msg(1, "unable to open binary log file `%s'", name.c_str());
    else if (rc < 0)
        log_write_failure(name);
}

// write_fd_history - fdouthist for calls, fdinhist for answered sessions.
void write_fd_history(const session_state &s, std::string_view in_path, std::string_view out_path,
                      long tzoff)
{
    std::string_view path = s.calling() ? out_path : in_path;
    if (path.empty() || s.first_remote_aka() == nullptr)
        return;
    history_record r = make_history_record(s, std::time(nullptr), tzoff);
    std::string name(path);
    int rc = append_record(name, r);
    if (rc == 0)
        log_msg(1, "failed to write to %s", name.c_str());
    else if (rc < 0)
        log_write_failure(name);
}

// write_session_logs - binlog first, then the history record.
void write_session_logs(int status, session_state &s, config_record *config)
{
    write_binlog(status, s, config->binlog, config->tzoff);
    write_fd_history(s, config->fdinhist, config->fdouthist, config->tzoff);
}
