// node_choice - which node the client manager calls next, and the console
// listing of the node table after a flavour scan.
//
// Offers: `find_node_to_call` (best flavour among nodes that are not busy,
// not held and not "-" hosts; hold mail never causes a call),
// `take_node_to_call` (the same, then marks the node taken until the next
// scan) and `queue_print` (the `printq` listing).  Nothing here fails.
#pragma once

#include <cstdio>
#include <ctime>
#include <string>

struct config_record;
struct node_record;

// find_node_to_call - the node to call next, or null.
node_record *find_node_to_call(config_record *config);
// take_node_to_call - find_node_to_call, then clear its flavours and mark it 'c'; the node or null.
node_record *take_node_to_call(config_record *config);

// node_state_line - one listing line of a node, or "" when it has nothing to show.
std::string node_state_line(const node_record &node, bool first);
// queue_print - the node listing, one line per node with mail or a busy mark.
void queue_print(std::FILE *stream, config_record *config);
