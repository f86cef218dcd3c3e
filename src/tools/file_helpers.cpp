// file_helpers - directories, flag and pid files, removal, truncation, times.
//
// Exclusive creation is the only guard between the daemon's processes: a
// flag or pid file that exists is never overwritten.  Every descriptor is
// close-on-exec so that commands started later inherit none of them.
#include "tools/file_helpers.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "tools/keep_alive.h"
#include "tools/log.h"
#include "tools/process_identity.h"
#include "tools/text.h"
#include "tools/text_tools.h"

namespace {

// Longest path make_dirs_for_file works on.
constexpr std::size_t built_path_max = 259;
constexpr int remove_attempts = 5;

// bare_drive - "X:" names a drive, which is never created.
bool bare_drive(const std::string &path)
{
    return path.size() == 2 && ascii_is_alpha(path[0]) && path[1] == ':';
}

} // namespace

// is_directory - whether path names a directory now (links followed).
bool is_directory(std::string_view path)
{
    struct stat st{};
    return ::stat(std::string(path).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// list_directory - the sorted names of a directory, so every pass sees them in one order.
bool list_directory(std::string_view dir, std::vector<std::string> &names)
{
    std::string path = dir.empty() ? std::string("/") : std::string(dir);
    // Read from the descriptor itself: opendir adds a stat of it and a heap
    // buffer, and a session lists a few small directories in every call.
    int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    // Entries are copied out before the next call, so one buffer serves all.
    alignas(8) static char entries[32768];
    for (;;) {
        ssize_t n = ::getdents64(fd, entries, sizeof entries);
        if (n <= 0)
            break; // the end, or an error that ends the listing as readdir's would
        for (ssize_t at = 0; at < n;) {
            const auto *e = reinterpret_cast<const struct dirent64 *>(entries + at);
            at += e->d_reclen;
            std::string_view name(e->d_name);
            if (name == "." || name == "..")
                continue;
            names.emplace_back(name);
        }
    }
    ::close(fd);
    std::sort(names.begin(), names.end());
    return true;
}

// make_dirs - create a directory and its parents.
int make_dirs(std::string_view dir)
{
    std::string path(dir);
    struct stat st{};
    if (::stat(path.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode))
            return 0;
        errno = ENOTDIR;
        return -1;
    }
    std::size_t cut = last_path_separator(path);
    if (cut != std::string::npos && cut > 0 && make_dirs(std::string_view(path).substr(0, cut)) != 0)
        return -1;
    if (bare_drive(path))
        return 0;
    if (::mkdir(path.c_str(), 0755) == 0)
        return 0;
    // Another process may have made it between our stat and mkdir.
    int saved = errno;
    if (saved == EEXIST && is_directory(path))
        return 0;
    errno = saved;
    return -1;
}

// make_dirs_for_file - create the directory a file is to be written in.
int make_dirs_for_file(std::string_view path)
{
    std::string_view bounded = path.substr(0, std::min(path.size(), built_path_max));
    std::size_t cut = last_path_separator(bounded);
    if (cut == std::string_view::npos || cut == 0)
        return 0; // a bare name, or a file in the root
    return make_dirs(bounded.substr(0, cut));
}

// create_flag_file - an empty file, created exclusively.
int create_flag_file(std::string_view path)
{
    int fd = ::open(std::string(path).c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0)
        return 0;
    ::close(fd);
    return 1;
}

// create_pid_file - a file holding this process's id, created exclusively.
int create_pid_file(std::string_view path, int level)
{
    int fd = open_pid_file(path, level);
    if (fd < 0)
        return 0;
    ::close(fd);
    return 1;
}

// open_pid_file - create_pid_file that keeps the file open for the caller.
int open_pid_file(std::string_view path, int level)
{
    std::string name(path);
    // Other users need not write the daemon's pid file: 0644 rather than 0666.
    int fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) {
        int err = errno;
        log_msg(level, "Can't create %s: %s", name.c_str(), std::strerror(err));
        errno = err;
        return -1;
    }
    write_pid_line(fd, name);
    log_msg(5, "created %s", name.c_str());
    return fd;
}

// write_pid_line - this process's id and a line end, in one write.
void write_pid_line(int fd, std::string_view path)
{
    std::string name(path);
    // own_pid is this process's id from start-up on (0 only before it).
    pid_t pid = own_pid != 0 ? own_pid : ::getpid();
    char text[16];
    int length = std::snprintf(text, sizeof text, "%u\n", static_cast<unsigned>(pid));
    ssize_t written = ::write(fd, text, static_cast<std::size_t>(length));
    if (written < 0)
        log_msg(2, "Can't write to %s (handle %d): %s", name.c_str(), fd, std::strerror(errno));
    else if (written < length)
        log_msg(2, "Can't write %d bytes to %s, wrote only %d", length, name.c_str(),
                static_cast<int>(written));
}

// remove_file - unlink, logged.
int remove_file(std::string_view path)
{
    std::string name(path);
    if (::unlink(name.c_str()) == 0) {
        log_msg(5, "unlinked `%s'", name.c_str());
        return 0;
    }
    log_msg(1, "error unlinking `%s': %s", name.c_str(), std::strerror(errno));
    return -1;
}

// remove_file_retry - unlink, waiting out a file that another process holds.
int remove_file_retry(std::string_view path)
{
    std::string name(path);
    int error = 0;
    for (int attempt = 0; attempt < remove_attempts; ++attempt) {
        if (::unlink(name.c_str()) == 0) {
            log_msg(6, "unlinked `%s'", name.c_str());
            return 0;
        }
        error = errno;
        if (error != EPERM && error != EACCES && error != EAGAIN)
            break;
        // The session that waits here still holds its busy flags.
        keep_alive();
        ::sleep(1);
    }
    log_msg(1, "error unlinking `%s': %s", name.c_str(), std::strerror(error));
    errno = error;
    return -1;
}

// truncate_file - cut a file to length 0, keeping its times for the queue order.
int truncate_file(std::string_view path)
{
    std::string name(path);
    struct stat st{};
    bool have_times = ::stat(name.c_str(), &st) == 0;
    // No O_CREAT: a file that vanished meanwhile is not made again.
    int fd = ::open(name.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd < 0) {
        log_msg(1, "cannot truncate `%s': %s", name.c_str(), std::strerror(errno));
        return -1;
    }
    if (have_times) {
        const struct timespec times[2] = {st.st_atim, st.st_mtim};
        ::futimens(fd, times);
    }
    ::close(fd);
    log_msg(4, "truncated %s", name.c_str());
    return 0;
}

// touch - set the access and modification times of an existing file.
int touch(std::string_view path, std::time_t t)
{
    std::string name(path);
    struct stat st{};
    if (::stat(name.c_str(), &st) != 0)
        return 1;
    const struct timespec times[2] = {{t, 0}, {t, 0}};
    return ::utimensat(AT_FDCWD, name.c_str(), times, 0) == 0 ? 0 : 1;
}

// whole_file_write_lock - F_WRLCK from offset 0 with length 0 (to the end, as it grows).
struct flock whole_file_write_lock()
{
    struct flock lk{};
    lk.l_type = F_WRLCK;
    lk.l_whence = SEEK_SET;
    lk.l_start = 0;
    lk.l_len = 0;
    lk.l_pid = 0;
    return lk;
}
