// queue_order - the order a session sends its queue in, and its totals.
//
// The order is not a plain key comparison: taken entries lead, then the
// remote's own address order decides, then the entry types.  The sort is
// the stable insertion the order was designed for, so equal entries keep
// the order the scan left them in.  Totals read file lists once and cache
// the result in the entry; a list whose files are all gone is read again.
#include "outbound/queue_order.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "tools/wildcard.h"

namespace {

// is_empty_template - the address an entry gets when it was built without one.
bool is_empty_template(const fido_address &a)
{
    return a.domain[0] == '\0' && a.zone == -1 && a.net == -1 && a.node == -1 && a.point == -1;
}

// list_file_total - bytes of the files a file list names; updates the entry's size and time.
void list_file_total(outbound_entry &e, uint64_t &file_bytes)
{
    std::FILE *f = std::fopen(e.file.c_str(), "re");
    if (!f)
        return;
    e.size = 0;
    e.time = 0;
    char *line = nullptr;
    std::size_t cap = 0;
    ssize_t n;
    while ((n = ::getline(&line, &cap, f)) >= 0) {
        std::string text(line, static_cast<std::size_t>(n));
        if (text.empty() || text[0] == '~' || text[0] == '$')
            continue;
        // Lists written by DOS tools end their lines in CR LF.
        std::string::size_type end = text.find_first_of("\r\n");
        if (end != std::string::npos)
            text.resize(end);
        if (!text.empty() && (text[0] == '#' || text[0] == '^'))
            text.erase(0, 1);
        // The sender leaves a path longer than the limit unsent; it is no traffic either.
        struct stat st {};
        if (text.empty() || text.size() > outbound_path_max || ::stat(text.c_str(), &st) != 0)
            continue;
        file_bytes += static_cast<uint64_t>(st.st_size);
        e.size += static_cast<uint64_t>(st.st_size);
        if (st.st_mtime > e.time)
            e.time = st.st_mtime;
    }
    std::free(line);
    std::fclose(f);
}

} // namespace

// file_kind_rank - weight of a name: packets first, arcmail next, tic files last.
int file_kind_rank(std::string_view name)
{
    if (is_packet_name(name))
        return 100;
    if (is_arcmail_name(name))
        return 50;
    if (is_tic_name(name))
        return -100;
    return 0;
}

// compare_file_kind - higher weight first, then the earlier file.
long compare_file_kind(const outbound_entry &a, const outbound_entry &b)
{
    int wa = file_kind_rank(a.file);
    int wb = file_kind_rank(b.file);
    if (wa != wb)
        return wb - wa;
    if (a.time == b.time)
        return 0;
    return a.time < b.time ? -1 : 1;
}

// queue_entry_order - taken first, then the remote's address order, then the type order.
long queue_entry_order(const outbound_entry &a, const outbound_entry &b,
                       std::span<const fido_address> addresses)
{
    if (a.sent || b.sent)
        return static_cast<long>(b.sent) - static_cast<long>(a.sent);
    if (compare_fido_address(a.addr, b.addr) != 0) {
        if (is_empty_template(a.addr))
            return -1;
        if (is_empty_template(b.addr))
            return 1;
        for (const fido_address &remote : addresses) {
            if (compare_fido_address(a.addr, remote) == 0)
                return -1;
            if (compare_fido_address(b.addr, remote) == 0)
                return 1;
        }
    }
    if (a.type != b.type) {
        for (char t : queue_type_order) {
            if (a.type == t)
                return -1;
            if (b.type == t)
                return 1;
        }
        return 0;
    }
    if (a.type == 'd')
        return compare_file_kind(a, b);
    return 0;
}

// queue_sort - stable insertion of each entry before the first sorted one that must follow it.
outbound_queue queue_sort(outbound_queue q, std::span<const fido_address> addresses)
{
    if (!q || is_flavour_only(q))
        return q;
    outbound_entry *rest = q->next;
    outbound_entry *head = q;
    outbound_entry *tail = q;
    head->next = nullptr;
    head->prev = nullptr;
    while (rest) {
        outbound_entry *e = rest;
        rest = rest->next;
        e->next = nullptr;
        e->prev = nullptr;
        outbound_entry *at = head;
        while (at && queue_entry_order(*at, *e, addresses) <= 0)
            at = at->next;
        if (!at) {
            tail->next = e;
            e->prev = tail;
            tail = e;
        } else {
            e->next = at;
            e->prev = at->prev;
            if (at->prev)
                at->prev->next = e;
            else
                head = e;
            at->prev = e;
        }
    }
    return head;
}

// queue_totals - netmail bytes and all other bytes still listed in the queue.
void queue_totals(outbound_queue q, uint64_t &netmail_bytes, uint64_t &file_bytes)
{
    netmail_bytes = 0;
    file_bytes = 0;
    if (is_flavour_only(q))
        return;
    for (outbound_entry *e = q; e; e = e->next) {
        if (e->type == 'l') {
            if (e->size != 0)
                file_bytes += e->size;
            else
                list_file_total(*e, file_bytes);
            continue;
        }
        if (e->type == 's') {
            file_bytes += e->size;
            continue;
        }
        struct stat st {};
        if (e->size == 0 && ::stat(e->file.c_str(), &st) == 0) {
            e->size = static_cast<uint64_t>(st.st_size);
            e->time = st.st_mtime;
        }
        if (e->type == 'm')
            netmail_bytes += e->size;
        else
            file_bytes += e->size;
    }
}
