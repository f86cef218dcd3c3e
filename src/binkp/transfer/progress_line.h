// progress_line - the console line that shows how far a transfer is.
//
// Offers the one line, written over itself with a carriage return when
// `percents` is set; nothing else is affected.
#pragma once

#include "binkp/session_state.h"

// show_percents - the console progress line of a transfer at position.
void show_percents(const transfer_record &file, long position, config_record *config);
