// received_list - received files whose exec commands wait for the end
// of the batch.  Appending never fails (memory exhaustion ends the
// process through the allocator).
#pragma once

#include <string>
#include <string_view>
#include <vector>

constexpr std::size_t rcvd_path_max = 259;

// rcvd_entry - one received file.
struct rcvd_entry {
    std::string path;
};

using rcvd_list = std::vector<rcvd_entry>;

// rcvd_list_add - append a path, cut to 259 characters.
void rcvd_list_add(rcvd_list &list, std::string_view path);

// rcvd_list_free - empty the list.
void rcvd_list_free(rcvd_list &list);
