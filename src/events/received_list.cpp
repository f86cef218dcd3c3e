// received_list - received files whose exec commands wait for the end of
// the batch.  Offers rcvd_list_add and rcvd_list_free; nothing fails.
#include "events/received_list.h"

// rcvd_list_add - append one path, cut to the limit.
void rcvd_list_add(rcvd_list &list, std::string_view path)
{
    rcvd_entry e;
    e.path.assign(path.substr(0, rcvd_path_max));
    list.push_back(std::move(e));
}

// rcvd_list_free - release every entry.
void rcvd_list_free(rcvd_list &list)
{
    list.clear();
    list.shrink_to_fit();
}
