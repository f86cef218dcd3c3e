// poll_file - polls: empty file lists that make the next scan call a node.
//
// Offers: `create_poll_file` and the name rule of its extension.  Reports
// an unknown domain ("%s: unknown domain") and creation errors ("cannot
// create %s: %s") at level 1 and returns 0 for them.
#pragma once

#include <string>

#include "ftn/fido_address.h"

struct config_record;

// poll_extension - ".ilo" .. ".hlo" for the flavours "icdfhICDFH", ".flo" for any other.
std::string poll_extension(int flavour);

// create_poll_file - 1 when the poll exists afterwards (made now or earlier), 0 when it could not be made.
int create_poll_file(const fido_address &address, int flavour, config_record *config);
