// outbound_queue - the list of files one session sends, and the flavour
// letters that rank outbound mail.
//
// Offers: `outbound_entry` (one file to send, a heap record on a doubly
// linked list), `outbound_queue` (the head pointer; null is the empty
// queue), the flavour-only marker that turns a scan into a raise of node
// flavours, and the list operations: add at the head (`queue_add`), add at
// the tail (`queue_append`), take the next unsent entry, count requests and
// free.  `queue_add` reports an unusable link status file by a log line and
// returns the queue unchanged; nothing else here fails.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

#include "ftn/fido_address.h"

struct config_record;
struct node_record;

// Longest path an entry keeps.
constexpr std::size_t outbound_path_max = 259;

// Flavour letters from best to worst; 0 ranks after all of them.
inline constexpr std::string_view flavour_priority = "IiCcDdOoFfHh";

struct outbound_entry {
    outbound_entry *next = nullptr; // following entry; null at the tail
    outbound_entry *prev = nullptr; // preceding entry; null at the head
    fido_address addr;              // empty template when built without an address
    char flvr = 0;                  // one of flavour_priority, case as found
    char action = 0;                // 'd' remove once sent, 's' after a good session, 'a', 0
    char type = 0;                  // 'm' netmail, 'l' file list, 'r' request, 's' status, 0 box file
    std::string file;               // path to send, at most outbound_path_max characters
    uint64_t size = 0;              // bytes to send; 0 until totalled (status entries: given)
    std::time_t time = 0;           // modification time; 0 until totalled
    int sent = 0;                   // 1 once the session has taken it
};

// The head of a queue; null is the empty queue.
using outbound_queue = outbound_entry *;

// queue_flavour_only - the all-ones marker that asks a scan for node flavours only.
inline outbound_entry *queue_flavour_only()
{
    return reinterpret_cast<outbound_entry *>(~static_cast<uintptr_t>(0));
}
// is_flavour_only - the queue argument is the flavour-only marker.
inline bool is_flavour_only(const outbound_entry *q)
{
    return q == queue_flavour_only();
}

// flavour_rank - position of a flavour in flavour_priority; 12 for 0 or any other character.
int flavour_rank(int flavour);
// better_flavour - the better of two flavours (a when they rank equal).
int better_flavour(int a, int b);

// queue_add - list mode: a new entry at the head; flavour mode: raise the node's flavour.
// address may be null (the entry gets the empty template).  Returns the new head.
outbound_queue queue_add(outbound_queue q, std::string_view path, const fido_address *address,
                         char flavour, char action, char type, config_record *config);

// queue_append - one entry built as queue_add does, linked at the tail; unchanged when none built.
outbound_queue queue_append(outbound_queue q, std::string_view path, const fido_address *address,
                            char flavour, char action, char type, config_record *config);

// queue_take_next - the first entry not yet taken, now marked taken; null when all were taken.
outbound_entry *queue_take_next(outbound_queue q);

// queue_count_requests - number of file request entries, taken or not.
int queue_count_requests(outbound_queue q);

// queue_free - free every entry; with the marker, reset every node's scan state instead.
void queue_free(outbound_queue q, config_record *config);

// node_reset_queue_state - hold until, busy mark and both flavours of the node become 0.
void node_reset_queue_state(node_record *node);
