// kill_list - files a session removes when it ends.
//
// Offers kill_list_add, kill_list_delete_files and kill_list_free (the
// collection from a queue is a template in the header).  remove_file
// logs each removal and each failure; a failure does not stop the walk.
#include "events/kill_list.h"

#include "tools/file_helpers.h"
#include "tools/log.h"

// kill_list_add - append one entry, path cut to the limit.
void kill_list_add(kill_list &list, std::string_view path, char action)
{
    kill_entry e;
    e.path.assign(path.substr(0, kill_path_max));
    e.action = action;
    list.push_back(std::move(e));
}

// kill_list_delete_files - 's' entries only go after a successful session.
void kill_list_delete_files(const kill_list &list, char mode)
{
    log_msg(6, "processing kill list");
    for (const kill_entry &e : list) {
        if (e.action == 's' && mode != 's')
            continue;
        remove_file(e.path);
    }
}

// kill_list_free - release every entry.
void kill_list_free(kill_list &list)
{
    list.clear();
    list.shrink_to_fit();
}
