// shared_packet - the first block of a packet sent to one of our shared
// addresses, readdressed to the remote.
//
// Offers the one rewrite: when the packet's destination is a shared
// address, the destination becomes the remote's address and the password
// field the node's packet password (in a secure session only; else it is
// cleared).  A block that is not a type-2 packet header is left alone.
#pragma once

#include <cstdint>
#include <span>

#include "binkp/session_state.h"

// packet_first_block - rewrite the destination and password of a packet's
// first block when it is addressed to one of our shared addresses.
void packet_first_block(session_state &session, std::span<uint8_t> block, config_record *config);
