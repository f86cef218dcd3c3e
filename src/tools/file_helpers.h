// file_helpers - directory creation, flag and pid files, removal and
// truncation with their log lines, and file times.
//
// Offers the helpers whose log lines are the program's record of every file
// it removes, truncates or creates, and the one lock request of a whole file.  None stops the process: each reports by
// its result (and errno where said) and, except the directory and flag-file
// helpers and `touch`, by a log line.  Every descriptor opened here is
// close-on-exec.
#pragma once

#include <fcntl.h>

#include <ctime>
#include <string>
#include <string_view>
#include <vector>

// is_directory - whether path names a directory now (links followed).
bool is_directory(std::string_view path);
// list_directory - the names in dir ("" is the root) without "." and "..", in byte
// order; false with errno when it cannot be opened.
bool list_directory(std::string_view dir, std::vector<std::string> &names);
// make_dirs - create dir and its missing parents; 0 (also when it exists as a
// directory, or another process made it meanwhile), -1 with errno.
int make_dirs(std::string_view dir);
// make_dirs_for_file - make_dirs of the directory part of path; a bare name succeeds at once.
int make_dirs_for_file(std::string_view path);
// create_flag_file - create an empty file exclusively; 1 created, 0 exists or failed (errno kept).
int create_flag_file(std::string_view path);
// create_pid_file - create exclusively holding "%u\n" of own_pid; 1 created, 0 failed
// (logged at level, errno kept).
int create_pid_file(std::string_view path, int level);
// open_pid_file - create_pid_file that returns the file open for reading and writing
// (close-on-exec), or -1 (errno kept).
int open_pid_file(std::string_view path, int level);
// write_pid_line - write "%u\n" of this process's id to fd in one write; a failed or
// short write is logged at level 2 with the path.
void write_pid_line(int fd, std::string_view path);
// remove_file - unlink with a log line either way; 0 or -1.
int remove_file(std::string_view path);
// remove_file_retry - as remove_file, waiting and retrying while the file is held.
int remove_file_retry(std::string_view path);
// truncate_file - cut to length 0 keeping the file's times; 0 or -1, logged either way.
int truncate_file(std::string_view path);
// touch - set access and modification times to t; 0 on success, 1 on failure.
int touch(std::string_view path, std::time_t t);
// whole_file_write_lock - a lock request (fcntl) for writing over every byte, present and future.
struct flock whole_file_write_lock();
