// hold_file - holding a node: the ".hld" file beside its outbound files
// and the node table's hold time.
//
// Offers: `put_node_on_hold`.  The file holds the time as decimal digits
// alone.  It is written under a temporary name and renamed into place, so
// a scan running at the same moment never sees it empty.  Logs "holding
// %s (%s)" at level 2; a file that cannot be written logs "%s: %s" at
// level 1 and leaves the node table unchanged.
#pragma once

#include <ctime>

#include "ftn/fido_address.h"

struct config_record;

// put_node_on_hold - record that address is not called before until.
void put_node_on_hold(const fido_address &address, std::time_t until, config_record *config);
