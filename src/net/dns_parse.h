// dns_parse - a bounded reader of DNS reply messages (RFC 1035).
//
// The SRV lookup hands the resolver's answer buffer to dns_parse_init and
// then walks its records.  Every read is checked against the message end;
// a failure returns -1 and sets errno (EMSGSIZE when a record overruns the
// message, ENODEV for a bad section or index).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

inline constexpr int dns_section_question = 0;
inline constexpr int dns_section_answer = 1;
inline constexpr int dns_section_authority = 2;
inline constexpr int dns_section_additional = 3;
inline constexpr int dns_section_none = 4;
inline constexpr std::size_t dns_max_name = 255;

struct dns_parse_handle {
    const std::uint8_t *msg = nullptr;       // start of the message
    const std::uint8_t *msg_end = nullptr;   // one past its last byte
    std::uint16_t id = 0;
    std::uint16_t flags = 0;
    std::uint16_t counts[4] = {0, 0, 0, 0};  // question, answer, authority, additional
    const std::uint8_t *sections[4] = {nullptr, nullptr, nullptr, nullptr};
    int cur_section = dns_section_none;
    int cur_index = 0;                       // next record in the current section
    const std::uint8_t *cur_pos = nullptr;
};

struct dns_record {
    std::string name;                        // owner name, expanded
    std::uint16_t type = 0;
    std::uint16_t rclass = 0;
    std::uint32_t ttl = 0;                   // 0 for question records
    std::uint16_t rdlength = 0;              // 0 for question records
    const std::uint8_t *rdata = nullptr;     // inside the message; null for questions
};

// dns_parse_init - read the header and check that the sections fill the
// message exactly; 0 or -1.
int dns_parse_init(const std::uint8_t *msg, std::size_t len, dns_parse_handle &handle);

// dns_parse_record - record `index` (or -1: the next one) of `section`.
int dns_parse_record(dns_parse_handle &handle, int section, int index, dns_record &record);

// dns_skip_records - step over `count` records of `section` from `pos`;
// the bytes stepped over, or -1.
long dns_skip_records(const std::uint8_t *msg, const std::uint8_t *pos, const std::uint8_t *end, int section,
                      int count);

// dns_set_section - move the cursor to the first record of a section (4: none).
void dns_set_section(dns_parse_handle &handle, int section);
