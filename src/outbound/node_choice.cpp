// node_choice - the next node to call and the `printq` listing.
//
// The choice reads only what the last flavour scan left in the node
// table.  A node taken for a call has its flavours cleared and is marked
// 'c', so the next choice before a new scan picks another one.  The
// `defnode` template is a pattern, not a system: it is never called.
#include "outbound/node_choice.h"

#include <cstdint>
#include <cstring>
#include <ctime>

#include "config/config_record.h"
#include "ftn/node_table.h"
#include "outbound/outbound_queue.h"
#include "tools/time_helpers.h"

namespace {

// is_defnode_template - the record is the `defnode` template itself.
bool is_defnode_template(const node_record &node)
{
    return compare_fido_address(node.addr, defnode_address()) == 0;
}

// node_is_held - hold until not earlier than now, as unsigned seconds; 0 never holds.
bool node_is_held(const node_record &node, std::time_t now)
{
    return node.hold_until != 0 &&
           static_cast<uint64_t>(node.hold_until) >= static_cast<uint64_t>(now);
}

} // namespace

// find_node_to_call - the first node in address order with the strictly best flavour.
node_record *find_node_to_call(config_record *config)
{
    node_record *choice = nullptr;
    int choice_flavour = 0;
    std::time_t now = std::time(nullptr);
    node_table_walk(
        [&](node_record *node) {
            if (is_defnode_template(*node) || node->busy != 0 ||
                (node->hosts && *node->hosts == "-") || node_is_held(*node, now))
                return 0;
            int flavour = better_flavour(node->mail_flvr, node->files_flvr);
            if (flavour_rank(flavour) < flavour_rank(choice_flavour)) {
                choice = node;
                choice_flavour = flavour;
            }
            return 0;
        },
        config);
    if (!choice || choice_flavour == 'h' || choice_flavour == 'H')
        return nullptr;
    return choice;
}

// take_node_to_call - the chosen node, now out of the choice until the next scan.
node_record *take_node_to_call(config_record *config)
{
    node_record *node = find_node_to_call(config);
    if (node) {
        node->mail_flvr = 0;
        node->files_flvr = 0;
        node->busy = 'c';
    }
    return node;
}

// node_state_line - "%c %c%c %s%s%s\n" for a node with mail or a busy mark, else "".
std::string node_state_line(const node_record &node, bool first)
{
    if (node.mail_flvr == 0 && node.files_flvr == 0 && node.busy == 0)
        return {};
    std::string line;
    line += first ? '$' : ' ';
    line += ' ';
    line += node.mail_flvr ? static_cast<char>(node.mail_flvr) : '-';
    line += node.files_flvr ? static_cast<char>(node.files_flvr) : '-';
    line += ' ';
    line += fido_address_text(node.addr);
    if (node.hold_until != 0) {
        struct tm tm_buf {};
        copy_localtime(node.hold_until, tm_buf);
        char when[60];
        if (std::strftime(when, sizeof when, " (hold until %Y/%m/%d %H:%M:%S)", &tm_buf) > 0)
            line += when;
    }
    if (node.busy == 'c')
        line += "\tcall";
    else if (node.busy != 0)
        line += "\tbusy";
    line += '\n';
    return line;
}

// queue_print - write the node listing to stream.
void queue_print(std::FILE *stream, config_record *config)
{
    bool first = true;
    node_table_walk(
        [&](node_record *node) {
            if (is_defnode_template(*node))
                return 0;
            std::string line = node_state_line(*node, first);
            if (!line.empty()) {
                std::fputs(line.c_str(), stream);
                first = false;
            }
            return 0;
        },
        config);
    std::fflush(stream);
}
