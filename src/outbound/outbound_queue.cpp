// outbound_queue - building, walking and freeing the list of files to send.
//
// Entries are heap records linked both ways; the queue owns them until
// queue_free.  In flavour mode (the all-ones marker in place of a queue)
// nothing is built: queue_add raises the node table's flavours instead,
// for the given address and, through `share` rules, for the addresses that
// share its mail.  Share rules may name each other in a circle, so the
// addresses already raised are carried through the recursion.
// Unusable link status files are logged and not queued.
#include "outbound/outbound_queue.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "config/config_record.h"
#include "ftn/node_table.h"
#include "tools/log.h"
#include "tools/text.h"
#include "tools/text_tools.h"

// flavour_rank - position in flavour_priority; 12 (after all letters) for anything else.
int flavour_rank(int flavour)
{
    if (flavour <= 0 || flavour > 255)
        return static_cast<int>(flavour_priority.size());
    std::string_view::size_type pos = flavour_priority.find(static_cast<char>(flavour));
    if (pos == std::string_view::npos)
        return static_cast<int>(flavour_priority.size());
    return static_cast<int>(pos);
}

// better_flavour - the flavour that ranks first; a on a tie.
int better_flavour(int a, int b)
{
    return flavour_rank(b) < flavour_rank(a) ? b : a;
}

namespace {

// raise_node_flavour - flavour mode for one address and every address sharing its mail.
void raise_node_flavour(const fido_address &address, char flavour, char type,
                        config_record *config, std::vector<fido_address> &visited)
{
    for (const fido_address &seen : visited)
        if (compare_fido_address(seen, address) == 0)
            return;
    visited.push_back(address);

    for (const share_entry &rule : config->share) {
        if (compare_fido_address(rule.shared, address) != 0)
            continue;
        for (const share_member &member : rule.members)
            raise_node_flavour(member.aka, flavour, type, config, visited);
    }

    node_record *node = node_table_get(address, config);
    if (!node)
        return;
    if (type == 'm')
        node->mail_flvr = better_flavour(node->mail_flvr, flavour);
    else
        node->files_flvr = better_flavour(node->files_flvr, flavour);
}

// status_entry_fields - read a link status file's first line into file, size and time.
bool status_entry_fields(std::string_view path, outbound_entry &entry)
{
    std::string p(path);
    std::FILE *f = std::fopen(p.c_str(), "re");
    if (!f) {
        log_msg(1, "Can't open %s: %s", p.c_str(), std::strerror(errno));
        return false;
    }
    char line[261];
    char *got = std::fgets(line, sizeof line, f);
    std::fclose(f);
    if (!got) {
        log_msg(1, "Incorrect status (can't fgets), ignored");
        return false;
    }
    if (ascii_is_space(line[0])) {
        log_msg(1, "Incorrect status (space first), ignored");
        return false;
    }
    std::size_t len = std::strlen(line);
    while (len > 0 && ascii_is_space(line[len - 1]))
        line[--len] = '\0';
    log_msg(2, "Status is '%s'", line);
    std::string_view words[3];
    if (!split_words(words, line, "Status")) {
        log_msg(1, "Incorrect status, ignored");
        return false;
    }
    entry.file.assign(words[0].substr(0, outbound_path_max));
    std::string size_text(words[1]);
    std::string time_text(words[2]);
    entry.size = std::strtoull(size_text.c_str(), nullptr, 10);
    entry.time = static_cast<std::time_t>(parse_long_checked(time_text.c_str(), nullptr));
    return true;
}

} // namespace

// queue_add - one entry at the head (list mode) or one flavour raise (flavour mode).
outbound_queue queue_add(outbound_queue q, std::string_view path, const fido_address *address,
                         char flavour, char action, char type, config_record *config)
{
    if (is_flavour_only(q)) {
        if (address) {
            std::vector<fido_address> visited;
            raise_node_flavour(*address, flavour, type, config, visited);
        }
        return q;
    }

    auto entry = std::make_unique<outbound_entry>();
    entry->addr = address ? *address : empty_fido_address();
    entry->flvr = flavour;
    entry->action = action;
    entry->type = type;
    if (type == 's') {
        if (!status_entry_fields(path, *entry))
            return q;
    } else {
        entry->file.assign(path.substr(0, outbound_path_max));
    }
    entry->next = q;
    if (q)
        q->prev = entry.get();
    return entry.release();
}

// queue_append - one entry built by queue_add, linked at the tail.
outbound_queue queue_append(outbound_queue q, std::string_view path, const fido_address *address,
                            char flavour, char action, char type, config_record *config)
{
    if (is_flavour_only(q))
        return q;
    outbound_entry *entry = queue_add(nullptr, path, address, flavour, action, type, config);
    if (!entry)
        return q;
    if (!q)
        return entry;
    outbound_entry *tail = q;
    while (tail->next)
        tail = tail->next;
    tail->next = entry;
    entry->prev = tail;
    return q;
}

// queue_take_next - mark and return the first entry not yet taken.
outbound_entry *queue_take_next(outbound_queue q)
{
    if (is_flavour_only(q))
        return nullptr;
    for (outbound_entry *e = q; e; e = e->next)
        if (!e->sent) {
            e->sent = 1;
            return e;
        }
    return nullptr;
}

// queue_count_requests - entries of type 'r', taken or not.
int queue_count_requests(outbound_queue q)
{
    if (is_flavour_only(q))
        return 0;
    int n = 0;
    for (const outbound_entry *e = q; e; e = e->next)
        if (e->type == 'r')
            ++n;
    return n;
}

// node_reset_queue_state - forget what the last scan found for the node.
void node_reset_queue_state(node_record *node)
{
    node->hold_until = 0;
    node->busy = 0;
    node->mail_flvr = 0;
    node->files_flvr = 0;
}

// queue_free - free the entries, or with the marker reset the scan state of every node.
void queue_free(outbound_queue q, config_record *config)
{
    if (is_flavour_only(q)) {
        node_table_walk(
            [](node_record *node) {
                node_reset_queue_state(node);
                return 0;
            },
            config);
        return;
    }
    while (q) {
        std::unique_ptr<outbound_entry> owned(q);
        q = q->next;
    }
}
