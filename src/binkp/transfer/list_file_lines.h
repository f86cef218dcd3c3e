// list_file_lines - reading file-attach list lines, ftrans mapping of
// local paths and matching a remote's quoted name, size and time.
//
// read_flo_line returns the next unsent path of a list with its prefix
// action; a line longer than the path limit is logged as an error and
// left unsent (never split).  Nothing here changes a list file.
#pragma once

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

#include "config/config_record.h"

struct transfer_record;

constexpr std::size_t flo_path_max = 259;  // longest path a list line may give

// flo_line - one list line to send.
struct flo_line {
    std::string path;   // the path, prefix character removed
    int action = 0;     // 't' truncate after sending, 'd' remove, 0 nothing
    long offset = -1;   // stream offset of the line's first character (for the '~' mark)
};

// read_flo_line - the next path to send from the open list, or none at
// the end (or on a read error) of the stream.  Each line passed over and
// left in the list (too long to send) adds 1 to *left_unsent when given.
std::optional<flo_line> read_flo_line(std::FILE *list, int *left_unsent = nullptr);

// apply_path_mapping - the path after every ftrans substitution (case-
// insensitive, all occurrences, in order, cut to 259); none without rules.
std::optional<std::string> apply_path_mapping(std::string_view path, const linked_list<ftrans_pair> &rules);

// compare_file_record - 0 when the record's network name (escapes
// decoded), size and time equal the given ones; else the sign says which
// is greater (name, then size, then time).
long compare_file_record(std::string_view record_netname, uint64_t record_size, time_t record_mtime,
                         std::string_view name, uint64_t size, time_t mtime);

// compare_file_record - the same test against a transfer record's
// netname, size and mtime.
long compare_file_record(const transfer_record &record, std::string_view name, uint64_t size, time_t mtime);
