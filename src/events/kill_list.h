// kill_list - files a session removes when it ends.
//
// Entries are appended in order; action 's' entries are removed only
// after a successful session, the others after any session.  A file that
// cannot be removed is logged and the rest are still processed.
#pragma once

#include <string>
#include <string_view>
#include <vector>

constexpr std::size_t kill_path_max = 259;

// kill_entry - one file to remove and when.
struct kill_entry {
    std::string path;
    char action = 0;  // 's' only after a successful session, 0 always
};

using kill_list = std::vector<kill_entry>;

// kill_list_add - append a path (cut to 259 characters) with its action.
void kill_list_add(kill_list &list, std::string_view path, char action);

// kill_list_collect - move the files of queue entries with action 'a'
// into the list (action 0), clearing the entry's action.  Entry is any
// outbound entry type with members next, action and file.
template <class Entry>
void kill_list_collect(kill_list &list, Entry *queue)
{
    for (Entry *e = queue; e != nullptr; e = e->next) {
        if (e->action == 'a') {
            e->action = 0;
            kill_list_add(list, std::string_view(e->file), 0);
        }
    }
}

// kill_list_delete_files - remove the listed files; mode 's' after a
// successful session (all entries), 0 otherwise (entries without 's').
void kill_list_delete_files(const kill_list &list, char mode);

// kill_list_free - empty the list.
void kill_list_free(kill_list &list);
