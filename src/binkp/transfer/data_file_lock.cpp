// data_file_lock - open-file-description locks on partial data files.
//
// OFD locks (not POSIX record locks) because a session may open the same
// data file twice in one process (the header check reads it back), and a
// POSIX lock would be dropped by closing either descriptor.
#include "binkp/transfer/data_file_lock.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "tools/file_helpers.h"

// lock_data_file - non-blocking: a busy pair is skipped, never waited for.
bool lock_data_file(int fd)
{
    struct flock fl = whole_file_write_lock();
    return ::fcntl(fd, F_OFD_SETLK, &fl) == 0;
}

// data_file_locked_elsewhere - ask for the conflicting lock through a read-only descriptor.
bool data_file_locked_elsewhere(const std::string &path)
{
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0)
        return false;
    struct flock fl = whole_file_write_lock();
    bool locked = ::fcntl(fd, F_OFD_GETLK, &fl) == 0 && fl.l_type != F_UNLCK;
    ::close(fd);
    return locked;
}

held_data_lock &held_data_lock::operator=(held_data_lock &&other) noexcept
{
    if (this != &other) {
        release();
        fd_ = other.fd_;
        other.fd_ = -1;
    }
    return *this;
}

// keep - the duplicate shares the open file description, and with it the lock.
bool held_data_lock::keep(int fd)
{
    release();
    fd_ = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    return fd_ >= 0;
}

// lock_path - a link is not a data file this side wrote: refused.
bool held_data_lock::lock_path(const std::string &path)
{
    release();
    int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return false;
    if (!lock_data_file(fd)) {
        ::close(fd);
        return false;
    }
    fd_ = fd;
    return true;
}

// release - closing the last descriptor of the description ends the lock.
void held_data_lock::release()
{
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
}
