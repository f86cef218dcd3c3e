// link_status - the link status file (".stc") of an address, kept while
// a file waits for the remote's M_GOT in ND mode.
//
// Offers setting and clearing the status.  Failures are logged; a result
// of 0 means the status could not be kept, and the caller keeps the file
// it describes in the outbound.
#pragma once

#include <string_view>

#include "binkp/session_state.h"

// ND_set_status - write (or with an empty text clear) the link status of address; 1 or 0.
int ND_set_status(std::string_view status, const fido_address &address, session_state &session,
                  config_record *config);
