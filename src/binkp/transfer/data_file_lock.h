// data_file_lock - the lock a live session holds on the data file of the
// partial pair it writes.
//
// Busy flags that went stale let two sessions with the same node run at
// once; both would then find the same pair and append to one data file.
// The writer therefore holds an open-file-description write lock on the
// data file for as long as it writes it, and until a complete file has
// been moved into the inbound; a second process finds the lock and leaves
// the pair alone.  The lock ends with the last descriptor of that open
// file, so it also ends when the holder dies.  Descriptors are
// close-on-exec: commands the session starts never inherit the lock.
#pragma once

#include <string>

// lock_data_file - take the write lock on an open data file; true taken,
// false held by another open file (errno EAGAIN) or a lock error.
bool lock_data_file(int fd);

// data_file_locked_elsewhere - another open file holds the lock on path
// (checked without opening path for writing); false when path is absent.
bool data_file_locked_elsewhere(const std::string &path);

// held_data_lock - a duplicate of a locked data file's descriptor that
// keeps the lock after the file's stream is closed.
class held_data_lock {
public:
    held_data_lock() = default;
    held_data_lock(const held_data_lock &) = delete;
    held_data_lock &operator=(const held_data_lock &) = delete;
    held_data_lock(held_data_lock &&other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    held_data_lock &operator=(held_data_lock &&other) noexcept;
    ~held_data_lock() { release(); }

    // keep - hold the lock of the open descriptor fd (duplicated); false when that fails.
    bool keep(int fd);
    // lock_path - open the data file at path and take its lock; false when it
    // cannot be opened or another open file holds the lock.
    bool lock_path(const std::string &path);
    // release - drop the lock (closing the duplicate).
    void release();
    // held - a lock is kept.
    bool held() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};
