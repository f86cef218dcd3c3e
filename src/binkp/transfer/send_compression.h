// send_compression - the compression of the file being sent: chosen for
// each offer, dropped when the offer is taken back or answered.
//
// Offers the choice, which starts the compressor and names the method in
// the M_FILE extra, and the reset.  A compressor that cannot start sends
// the file uncompressed (logged).
#pragma once

#include <string>

#include "binkp/session_state.h"

// select_send_compression - choose and start the method of the file being
// sent (`send_file`) from the remote's offer bits (`z_remote`) and EXTCMD,
// the file's size and wire name and the configuration's rules, zminsize
// and zlevel; returns the M_FILE extra: "", " GZ" or " BZ2".
std::string select_send_compression(session_state &session, const config_record &config);

// reset_send_compression - drop the compression of a file taken back by
// M_GET, dropped by M_GOT or skipped by M_SKIP.
void reset_send_compression(session_state &session);
