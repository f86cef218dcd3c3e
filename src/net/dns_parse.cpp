// dns_parse - bounded walk over a DNS reply (RFC 1035).
//
// Offers dns_parse_init, dns_parse_record, dns_skip_records and
// dns_set_section.  Names are stepped over and expanded with the system
// resolver's dn_skipname and dn_expand, which follow compression pointers
// only inside the message.  Every failure returns -1 with errno EMSGSIZE
// (the message is shorter than a record says) or ENODEV (bad section or
// index).
#include "net/dns_parse.h"

#include <cerrno>
#include <resolv.h>

namespace {

constexpr std::size_t header_size = 12;

// get16 - big-endian 16-bit value at p.
std::uint16_t get16(const std::uint8_t *p) { return static_cast<std::uint16_t>((p[0] << 8) | p[1]); }

// get32 - big-endian 32-bit value at p.
std::uint32_t get32(const std::uint8_t *p) {
    return (static_cast<std::uint32_t>(p[0]) << 24) | (static_cast<std::uint32_t>(p[1]) << 16) |
           (static_cast<std::uint32_t>(p[2]) << 8) | p[3];
}

// fail - set errno and give -1.
int fail(int err) {
    errno = err;
    return -1;
}

// room - at least n bytes remain between pos and end.
bool room(const std::uint8_t *pos, const std::uint8_t *end, std::size_t n) {
    return pos <= end && static_cast<std::size_t>(end - pos) >= n;
}

} // namespace

// dns_skip_records - owner name, type and class, and for answers TTL,
// length and data, for each of `count` records.
long dns_skip_records(const std::uint8_t *msg, const std::uint8_t *pos, const std::uint8_t *end, int section,
                      int count) {
    (void)msg;
    const std::uint8_t *start = pos;
    for (int i = 0; i < count; ++i) {
        if (pos >= end)
            return fail(EMSGSIZE);
        int n = dn_skipname(pos, end);
        if (n < 0)
            return fail(EMSGSIZE);
        pos += n;
        if (!room(pos, end, 4))
            return fail(EMSGSIZE);
        pos += 4;
        if (section != dns_section_question) {
            if (!room(pos, end, 6))
                return fail(EMSGSIZE);
            std::uint16_t rdlength = get16(pos + 4);
            pos += 6;
            if (!room(pos, end, rdlength))
                return fail(EMSGSIZE);
            pos += rdlength;
        }
    }
    return pos - start;
}

// dns_set_section - cursor to the first record of the section.
void dns_set_section(dns_parse_handle &handle, int section) {
    if (section < 0 || section > dns_section_additional) {
        handle.cur_section = dns_section_none;
        handle.cur_index = 0;
        handle.cur_pos = nullptr;
        return;
    }
    handle.cur_section = section;
    handle.cur_index = 0;
    handle.cur_pos = handle.sections[section];
}

// dns_parse_init - header, section starts, exact end.
int dns_parse_init(const std::uint8_t *msg, std::size_t len, dns_parse_handle &handle) {
    handle = dns_parse_handle{};
    handle.msg = msg;
    handle.msg_end = msg + len;
    if (msg == nullptr || len < header_size)
        return fail(EMSGSIZE);
    handle.id = get16(msg);
    handle.flags = get16(msg + 2);
    for (int s = 0; s < 4; ++s)
        handle.counts[s] = get16(msg + 4 + 2 * s);
    const std::uint8_t *pos = msg + header_size;
    for (int s = 0; s < 4; ++s) {
        if (handle.counts[s] == 0)
            continue;
        handle.sections[s] = pos;
        long n = dns_skip_records(msg, pos, handle.msg_end, s, handle.counts[s]);
        if (n < 0)
            return -1;
        pos += n;
    }
    // Trailing bytes mean the counts do not describe this message.
    if (pos != handle.msg_end)
        return fail(EMSGSIZE);
    dns_set_section(handle, dns_section_none);
    return 0;
}

// dns_parse_record - read one record, moving the cursor as needed.
int dns_parse_record(dns_parse_handle &handle, int section, int index, dns_record &record) {
    if (section < 0 || section > dns_section_additional)
        return fail(ENODEV);
    if (section != handle.cur_section)
        dns_set_section(handle, section);
    if (index == -1)
        index = handle.cur_index;
    if (index < 0 || index >= handle.counts[section])
        return fail(ENODEV);
    if (index < handle.cur_index)
        dns_set_section(handle, section);
    if (index > handle.cur_index) {
        long n = dns_skip_records(handle.msg, handle.cur_pos, handle.msg_end, section, index - handle.cur_index);
        if (n < 0)
            return -1;
        handle.cur_pos += n;
        handle.cur_index = index;
    }
    const std::uint8_t *pos = handle.cur_pos;
    if (pos == nullptr || pos >= handle.msg_end)
        return fail(EMSGSIZE);
    char name[dns_max_name + 1];
    int n = dn_expand(handle.msg, handle.msg_end, pos, name, sizeof name);
    if (n < 0)
        return fail(EMSGSIZE);
    pos += n;
    if (!room(pos, handle.msg_end, 4))
        return fail(EMSGSIZE);
    record = dns_record{};
    record.name = name;
    record.type = get16(pos);
    record.rclass = get16(pos + 2);
    pos += 4;
    if (section != dns_section_question) {
        if (!room(pos, handle.msg_end, 6))
            return fail(EMSGSIZE);
        record.ttl = get32(pos);
        record.rdlength = get16(pos + 4);
        pos += 6;
        if (!room(pos, handle.msg_end, record.rdlength))
            return fail(EMSGSIZE);
        record.rdata = pos;
        pos += record.rdlength;
    }
    handle.cur_pos = pos;
    handle.cur_index = index + 1;
    if (handle.cur_index >= handle.counts[section]) {
        // Past the last record: the cursor moves on to the next section.
        int next = section + 1;
        while (next <= dns_section_additional && handle.counts[next] == 0)
            ++next;
        dns_set_section(handle, next <= dns_section_additional ? next : dns_section_none);
    }
    return 0;
}
