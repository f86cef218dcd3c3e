// text_tools - small shared tools: platform tag, command-line quoting and
// copying, received-name case, range-checked numbers, path parts and the
// local time-zone offset.
//
// Offers pure helpers; `apply_file_name_case` logs its choice at level 8 and
// `join_args_quoted` treats a buffer of 5 bytes or less as a program fault
// (fatal log line, no core file).
#pragma once

#include <cstddef>
#include <ctime>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// os_tag - "/" and the platform word, as in version, BEGIN and VER lines.
const char *os_tag();

// join_args_quoted - each argument of the null-terminated argv preceded by a
// space, quoted when empty or holding a byte 0x01-0x20, cut to buffer[size].
void join_args_quoted(char *buffer, std::size_t size, const char *const *argv);

// string_vector - an owned copy of an argument vector, with a null-terminated
// char* view for getopt() (which may reorder it).
class string_vector {
public:
    explicit string_vector(std::vector<std::string> items);
    char **argv() { return pointers_.data(); }
    int argc() const { return static_cast<int>(items_.size()); }
    const std::string &operator[](std::size_t i) const { return items_[i]; }

private:
    std::vector<std::string> items_;
    std::vector<char *> pointers_;
};
// copy_string_vector - copy count strings of vector (count < 0: count up to the null); null gives null.
std::unique_ptr<string_vector> copy_string_vector(int count, const char *const *vector);

// Modes of apply_file_name_case (the `inboundcase` values).
constexpr int name_case_save = 0;
constexpr int name_case_upper = 1;
constexpr int name_case_lower = 2;
constexpr int name_case_mixed = 3;
// apply_file_name_case - change the case of a received name in place; returns it.
std::string &apply_file_name_case(std::string &name, int mode);

// parse_long_checked - decimal number of text within the 32-bit ranges; on an
// error *error (if not null) gets the message; trailing text is ignored.
long parse_long_checked(const char *text, const char **error);

// last_path_separator - index of the last '/' or '\' in path, or npos.
std::size_t last_path_separator(std::string_view path);
// file_name_part - the part of path after its last '/', '\' or ':'.
std::string_view file_name_part(std::string_view path);

// utc_offset_minutes - local time minus UTC at t in minutes (tzoff -1: the system's; else tzoff seconds).
long utc_offset_minutes(std::time_t t, long tzoff);
