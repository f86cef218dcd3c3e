// outbound_scan - reading the outbound directories, the per-node outboxes,
// the brake boxes and the file boxes into a queue or into node flavours.
//
// Offers: the full scan of every domain and node (`queue_scan_all`), the
// scans for a session's addresses (`queue_scan_addresses`,
// `queue_scan_boxes`), one outbound directory, one box, and the handling
// of busy flags and hold files met on the way.  A scan never fails as a
// whole: a directory that cannot be listed is logged ("cannot opendir
// %s: %s") and passed over, a missing box is skipped silently, files that
// vanish while scanning are skipped.  Scans also remove stale busy flags
// (`kill-old-bsy`), expired hold files and empty boxes (`deletebox`).
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "ftn/fido_address.h"
#include "outbound/outbound_queue.h"

struct config_record;

// queue_scan_all - the outbound of every domain, then the boxes of every node.
outbound_queue queue_scan_all(outbound_queue q, config_record *config);

// queue_scan_addresses - outbound files and boxes of the given addresses; outgoing 1 = we called.
outbound_queue queue_scan_addresses(outbound_queue q, std::span<const fido_address> addresses,
                                    int outgoing, config_record *config);

// queue_scan_boxes - the boxes only of the given addresses.
outbound_queue queue_scan_boxes(outbound_queue q, std::span<const fido_address> addresses,
                                int outgoing, config_record *config);

// scan_outbound_dir - one outbound directory; a file's address must match target's given parts.
outbound_queue scan_outbound_dir(outbound_queue q, std::string_view directory,
                                 const fido_address &target, config_record *config);

// scan_box_dir - every plain file of one box, for address with the box's flavour.
outbound_queue scan_box_dir(outbound_queue q, const fido_address &address,
                            std::string_view directory, char flavour, int delete_empty,
                            config_record *config);

// check_busy_flag - one ".bsy" or ".csy" found by a scan: remove it when stale, else mark the node.
void check_busy_flag(const fido_address &address, std::string_view path, config_record *config);

// read_hold_file - one ".hld" found by a scan: the node's hold time, the file removed when expired.
void read_hold_file(const fido_address &address, std::string_view path, config_record *config);

// base32_digit - '0'-'9' for 0..9, 'A'-'V' for 10..31, 'Z' otherwise.
char base32_digit(long value);

// brake_box_name - "<domain>.<z>.<n>.<f>.<p>.<word>", the brake box directory name.
std::string brake_box_name(const fido_address &address, std::string_view word);
// file_box_long_name - "<z>.<n>.<f>.<p>", the long file box directory name.
std::string file_box_long_name(const fido_address &address);
// file_box_short_name - the 8.3 base-32 file box directory name (2:5020/1.0 gives "024SS001.00").
std::string file_box_short_name(const fido_address &address);
