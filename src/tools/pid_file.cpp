// pid_file - claiming the daemon's pid file under a lock, and letting it go.
//
// Two starts at the same moment must not both take the file, and neither
// may remove the file of the other.  So a start removes a file only while
// it holds that file's lock itself, and a file it created counts as its
// own only once it holds the lock of it: whoever loses a lock to the other
// looks again and finds the winner's file locked.
#include "tools/pid_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tools/file_helpers.h"
#include "tools/log.h"

namespace {

// How often a claim looks again after losing its file to another start.
constexpr int claim_rounds = 8;

// The pid file this process holds: its descriptor (the lock lives with
// it), the path it was claimed under, and what it was when claimed.
struct held_file {
    int fd = -1;
    pid_t owner = 0;
    std::string path;
    dev_t dev = 0;
    ino_t ino = 0;
};
held_file held;

enum class lock_result { taken, held_elsewhere, unsupported };

// try_lock - take the write lock without waiting.
lock_result try_lock(int fd)
{
    struct flock lk = whole_file_write_lock();
    if (::fcntl(fd, F_SETLK, &lk) == 0)
        return lock_result::taken;
    if (errno == EACCES || errno == EAGAIN)
        return lock_result::held_elsewhere;
    return lock_result::unsupported;  // a file system without locks: as if nobody held it
}

// locked_elsewhere - whether another process holds a lock on a file opened read-only.
bool locked_elsewhere(int fd)
{
    struct flock lk = whole_file_write_lock();
    return ::fcntl(fd, F_GETLK, &lk) == 0 && lk.l_type != F_UNLCK;
}

// holder_of - the running daemon's id: what its file says, else the lock's owner.
unsigned long holder_of(int fd)
{
    char text[32];
    ssize_t n = ::pread(fd, text, sizeof text - 1, 0);
    if (n > 0) {
        text[n] = '\0';
        char *end = nullptr;
        errno = 0;
        unsigned long id = std::strtoul(text, &end, 10);
        if (end != text && (*end == '\n' || *end == '\0') && errno == 0 && id > 0)
            return id;
    }
    // Its daemon may not have written it yet.
    struct flock lk = whole_file_write_lock();
    if (::fcntl(fd, F_GETLK, &lk) == 0 && lk.l_type != F_UNLCK && lk.l_pid > 0)
        return static_cast<unsigned long>(lk.l_pid);
    return 0;
}

// remove_leftover - unlink a pid file nobody holds, with today's lines.
void remove_leftover(const std::string &path)
{
    if (::unlink(path.c_str()) == 0) {
        log_msg(1, "unexpected pid_file: %s: unlinked", path.c_str());
        return;
    }
    int error = errno;
    log_msg(error == ENOENT ? 8 : 1, "unlink_pid_file: %s: %s", path.c_str(), std::strerror(error));
}

// look_at_existing - a file already at path: false with *holder when a
// running daemon holds it, true once any leftover is gone.
bool look_at_existing(const std::string &path, unsigned long *holder)
{
    int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY);
    bool read_only = false;
    if (fd < 0 && (errno == EACCES || errno == EROFS || errno == EPERM)) {
        // Not ours to write: its lock can still be looked at.
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
        read_only = true;
    }
    if (fd < 0) {
        if (errno == ENOENT)
            log_msg(8, "unlink_pid_file: %s: %s", path.c_str(), std::strerror(ENOENT));
        else
            remove_leftover(path);
        return true;
    }
    bool running = read_only ? locked_elsewhere(fd) : try_lock(fd) == lock_result::held_elsewhere;
    if (running) {
        *holder = holder_of(fd);
        ::close(fd);
        return false;
    }
    // While we hold its lock no other start can take it for a leftover too
    // and remove a file made after it.
    remove_leftover(path);
    ::close(fd);
    return true;
}

} // namespace

// claim_pid_file - leftovers removed, our own file created and locked.
pid_claim_result claim_pid_file(std::string_view path_text)
{
    std::string path(path_text);
    int error = EEXIST;
    for (int round = 0; round < claim_rounds; ++round) {
        unsigned long holder = 0;
        if (!look_at_existing(path, &holder))
            return {pid_claim::running, holder};
        // Other users need not write the daemon's pid file: 0644 rather than 0666.
        int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0644);
        if (fd < 0) {
            error = errno;
            if (error == EEXIST)
                continue;  // another start made one meanwhile: look at it
            break;
        }
        if (try_lock(fd) == lock_result::held_elsewhere) {
            // Another start took it for a leftover before we locked it; it
            // removes it and makes its own, which we find next.
            ::close(fd);
            continue;
        }
        write_pid_line(fd, path);
        log_msg(5, "created %s", path.c_str());
        struct stat st {};
        ::fstat(fd, &st);
        held = held_file{fd, ::getpid(), path, st.st_dev, st.st_ino};
        return {pid_claim::claimed, 0};
    }
    log_msg(1, "Can't create %s: %s", path.c_str(), std::strerror(error));
    return {pid_claim::failed, 0};
}

// release_pid_file - our file removed (not one that replaced it), the lock ended.
void release_pid_file()
{
    // A forked child has a copy of the record but never the lock.
    if (held.fd < 0 || held.owner != ::getpid())
        return;
    struct stat st {};
    if (::stat(held.path.c_str(), &st) == 0 && st.st_dev == held.dev && st.st_ino == held.ino)
        remove_file(held.path);
    ::close(held.fd);
    held = held_file{};
}
