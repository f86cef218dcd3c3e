// temp_inbound - the partial pairs (".hr" description, ".dt" data) of the
// temp-inbound directory, as far as the session core uses them.
//
// Offers the removal of the current file's pair and the cleaning of old
// pairs after a good session.  Failures are logged where they happen.
#pragma once

#include "binkp/session_state.h"

// remove_current_tmp - remove the pair of recv_file; 1 removed, 0 not found.
int remove_current_tmp(session_state &session, config_record *config);

// clean_tmp_inbound - remove old partial pairs after a good session.
void clean_tmp_inbound(session_state &session, config_record *config);
