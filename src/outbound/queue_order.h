// queue_order - the order in which a session sends its queue, and the
// byte totals it announces.
//
// Offers: the entry order (taken first, then the remote's address order,
// then link status, requests, netmail, file lists, box files), the stable
// sort over the list, the file kind weight, and the totals that also fill
// in entry sizes and times.  Nothing here fails: unreadable lists and
// files count 0 bytes.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "ftn/fido_address.h"
#include "outbound/outbound_queue.h"

// Type letters in the order they are sent; box files (type 0) come after all.
inline constexpr std::string_view queue_type_order = "srmld";

// file_kind_rank - 100 packet, 50 arcmail, -100 tic, 0 anything else.
int file_kind_rank(std::string_view name);

// compare_file_kind - order of two type 'd' entries: higher weight, then earlier time first.
long compare_file_kind(const outbound_entry &a, const outbound_entry &b);

// queue_entry_order - negative when a goes first, positive when b does, 0 when equal.
long queue_entry_order(const outbound_entry &a, const outbound_entry &b,
                       std::span<const fido_address> addresses);

// queue_sort - stable sort of the queue for the remote's addresses; returns the new head.
outbound_queue queue_sort(outbound_queue q, std::span<const fido_address> addresses);

// queue_totals - netmail and other bytes to send; fills in entry sizes and times on the way.
void queue_totals(outbound_queue q, uint64_t &netmail_bytes, uint64_t &file_bytes);
