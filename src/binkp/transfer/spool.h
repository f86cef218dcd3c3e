// spool - the spool side of sending: which local file a transfer record
// stands for, and the removal of a confirmed file from the spool (its list
// line marked, its after-send action, a finished list deleted).  The offer
// and the M_GET/M_GOT/M_SKIP handlers are sending_files.h.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "binkp/session_state.h"

// opened_path - the file a record's data comes from: its path, mapped by
// ftrans when it came from a file list.
std::string opened_path(const transfer_record &file, const config_record *config);

// remove_from_spool - mark the file's line in the list (when given), delete
// a list left without unsent lines, carry out the action; 1 done, 0 the
// list could not be opened.
int remove_from_spool(session_state &session, std::optional<std::string_view> flo,
                      std::optional<std::string_view> file, char action, config_record *config);

// apply_after_send_action - what happens to a confirmed file ('d', 't', 's'); returns 1.
int apply_after_send_action(session_state &session, std::string_view path, char action);
