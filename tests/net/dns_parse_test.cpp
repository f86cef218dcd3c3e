// Tests of the DNS reply parser on hand-built messages: sections, records,
// the cursor, compressed names, and the malformed replies it must refuse.
#include "net/dns_parse.h"

#include <cerrno>
#include <functional>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Builds DNS replies byte by byte and checks that the parser reads sound ones and refuses damaged
// ones. Most tests start from the same SRV reply, whose offsets and lengths are worked out by
// hand, so a change to its names or record order also shifts the positions that the damage and
// byte-count tests use. dns_parse_init walks the whole message first; dns_parse_record then
// fetches single records through a cursor kept in the handle.
struct message {
    std::vector<std::uint8_t> b;
    // High byte first, the network order DNS uses.
    void u16(unsigned v) {
        b.push_back(static_cast<std::uint8_t>(v >> 8));
        b.push_back(static_cast<std::uint8_t>(v));
    }
    void u32(unsigned long v) {
        u16(static_cast<unsigned>(v >> 16));
        u16(static_cast<unsigned>(v & 0xffff));
    }
    // name - labels of a dotted name, ended by a root label or a pointer.
    void name(const std::string &dotted, int pointer = -1) {
        std::stringstream ss(dotted);
        std::string label;
        while (std::getline(ss, label, '.')) {
            // Skips empty labels, so an empty name writes only its ending: a root byte, or a
            // pointer such as C0 0C for offset 12.
            if (label.empty())
                continue;
            // Labels must stay below 64 bytes, because the two top bits of this byte mark a
            // pointer.
            b.push_back(static_cast<std::uint8_t>(label.size()));
            b.insert(b.end(), label.begin(), label.end());
        }
        if (pointer >= 0)
            u16(0xC000u | static_cast<unsigned>(pointer));
        else
            b.push_back(0);
    }
};

// The header takes 12 bytes and the question name follows at once.
constexpr int question_name_at = 12;
// Skips "_binkp" and "_tcp", each with its length byte, to reach offset 24.
constexpr int example_test_at = 12 + 7 + 5; // "example.test" inside the question name

// srv_reply - a reply with 1 question, 2 SRV answers, no authority, 1 additional.
message srv_reply() {
    message m;
    m.u16(0x1234);
    m.u16(0x8180);
    // The four counts, in section order, must agree with the records written below.
    m.u16(1);
    m.u16(2);
    m.u16(0);
    m.u16(1);
    m.name("_binkp._tcp.example.test");
    m.u16(33);
    m.u16(1);
    // answer 0: target written out
    m.name("", question_name_at);
    m.u16(33);
    m.u16(1);
    m.u32(300);
    // Six bytes of priority, weight and port, then the name: 2 + 8 + 5 + 1 = 16.
    m.u16(6 + 16);
    m.u16(10);
    m.u16(5);
    m.u16(24555);
    m.name("a.example.test");
    // answer 1: target compressed against the question name
    m.name("", question_name_at);
    m.u16(33);
    m.u16(1);
    m.u32(600);
    // Here the name takes 4 bytes: 2 for the label "b" and 2 for the pointer.
    m.u16(6 + 2 + 2);
    m.u16(20);
    m.u16(0);
    m.u16(24556);
    m.name("b", example_test_at);
    // additional: an address record
    m.name("a.example.test");
    m.u16(1);
    m.u16(1);
    m.u32(60);
    m.u16(4);
    m.b.insert(m.b.end(), {127, 0, 0, 5});
    return m;
}

// The port follows two 16-bit fields in SRV data, so the record must hold at least 6 bytes.
unsigned port_in(const dns_record &r) { return (r.rdata[4] << 8) | r.rdata[5]; }

TEST(DnsParse, ReadsHeaderSectionsAndRecords) {
    message m = srv_reply();
    dns_parse_handle h;
    ASSERT_EQ(dns_parse_init(m.b.data(), m.b.size(), h), 0);
    EXPECT_EQ(h.id, 0x1234);
    EXPECT_EQ(h.flags, 0x8180);
    EXPECT_EQ(h.counts[0], 1);
    EXPECT_EQ(h.counts[1], 2);
    EXPECT_EQ(h.counts[2], 0);
    EXPECT_EQ(h.counts[3], 1);
    // The handle points into the message buffer, so the message must outlive it unchanged.
    EXPECT_EQ(h.sections[0], m.b.data() + 12);
    EXPECT_NE(h.sections[1], nullptr);
    EXPECT_EQ(h.sections[2], nullptr);
    EXPECT_EQ(h.cur_section, dns_section_none);

    dns_record q;
    ASSERT_EQ(dns_parse_record(h, dns_section_question, 0, q), 0);
    EXPECT_EQ(q.name, "_binkp._tcp.example.test");
    EXPECT_EQ(q.type, 33);
    EXPECT_EQ(q.rclass, 1);
    EXPECT_EQ(q.ttl, 0u);
    EXPECT_EQ(q.rdlength, 0);
    EXPECT_EQ(q.rdata, nullptr);

    dns_record a0, a1;
    // Index -1 takes the record at the cursor and moves on, so two calls give answers 0 and 1.
    ASSERT_EQ(dns_parse_record(h, dns_section_answer, -1, a0), 0);
    ASSERT_EQ(dns_parse_record(h, dns_section_answer, -1, a1), 0);
    EXPECT_EQ(a0.name, "_binkp._tcp.example.test");
    EXPECT_EQ(a0.ttl, 300u);
    EXPECT_EQ(port_in(a0), 24555u);
    EXPECT_EQ(a1.ttl, 600u);
    EXPECT_EQ(port_in(a1), 24556u);
    // After the last answer the cursor has moved past the empty authority section.
    EXPECT_EQ(h.cur_section, dns_section_additional);

    // Going back rewinds; jumping ahead skips the records in between.
    dns_record again;
    ASSERT_EQ(dns_parse_record(h, dns_section_answer, 1, again), 0);
    EXPECT_EQ(again.ttl, 600u);
    ASSERT_EQ(dns_parse_record(h, dns_section_answer, 0, again), 0);
    EXPECT_EQ(again.ttl, 300u);

    dns_record add;
    ASSERT_EQ(dns_parse_record(h, dns_section_additional, 0, add), 0);
    EXPECT_EQ(add.name, "a.example.test");
    EXPECT_EQ(add.type, 1);
    ASSERT_EQ(add.rdlength, 4);
    EXPECT_EQ(add.rdata[3], 5);
}

TEST(DnsParse, BadSectionsAndIndexesAreRefused) {
    message m = srv_reply();
    dns_parse_handle h;
    ASSERT_EQ(dns_parse_init(m.b.data(), m.b.size(), h), 0);
    dns_record r;
    // Covers sections out of range, an index equal to the count, an empty section, and -2, which
    // unlike -1 has no special meaning.
    struct row {
        int section, index;
    } rows[] = {{4, 0}, {7, 0}, {-1, 0}, {dns_section_answer, 2}, {dns_section_authority, 0}, {dns_section_answer, -2}};
    for (const auto &c : rows) {
        // Cleared for each row so that an error left by the row before cannot satisfy the check.
        errno = 0;
        EXPECT_EQ(dns_parse_record(h, c.section, c.index, r), -1) << c.section << "/" << c.index;
        EXPECT_EQ(errno, ENODEV) << c.section << "/" << c.index;
    }
}

TEST(DnsParse, MalformedRepliesAreNotParsed) {
    struct row {
        const char *what;
        // Byte 7 is the low half of the answer count. With 3 there, the additional record is taken
        // as an answer and none is left for its own section; with 1, the second answer passes as
        // the additional record and bytes remain. Setting byte 52 to 0x7f turns the data length 22
        // into 0x7f16.
        std::function<void(std::vector<std::uint8_t> &)> damage;
    } rows[] = {
        {"trailing byte after the last section", [](auto &b) { b.push_back(0); }},
        {"last byte missing", [](auto &b) { b.pop_back(); }},
        {"shorter than a header", [](auto &b) { b.resize(11); }},
        {"one answer more than present", [](auto &b) { b[7] = 3; }},
        {"one answer fewer than present", [](auto &b) { b[7] = 1; }},
        {"data length past the end", [](auto &b) {
             // first answer's rdlength sits after question (12+26+4) + owner pointer 2 + type/class/ttl 8
             b[12 + 26 + 4 + 2 + 8] = 0x7f;
         }},
    };
    for (const auto &r : rows) {
        message m = srv_reply();
        r.damage(m.b);
        dns_parse_handle h;
        errno = 0;
        EXPECT_EQ(dns_parse_init(m.b.data(), m.b.size(), h), -1) << r.what;
        EXPECT_EQ(errno, EMSGSIZE) << r.what;
    }
}

TEST(DnsParse, NamePointerLoopFailsTheRecordNotTheWalk) {
    // Stepping over a name stops at its pointer, so the walk succeeds;
    // expanding the owner name must notice the loop.
    message m = srv_reply();
    // Offset 42 holds the first answer's owner name, which now points to itself.
    m.b[12 + 26 + 4] = 0xC0;
    m.b[12 + 26 + 4 + 1] = static_cast<std::uint8_t>(12 + 26 + 4);
    dns_parse_handle h;
    ASSERT_EQ(dns_parse_init(m.b.data(), m.b.size(), h), 0);
    dns_record r;
    errno = 0;
    EXPECT_EQ(dns_parse_record(h, dns_section_answer, 0, r), -1);
    EXPECT_EQ(errno, EMSGSIZE);
    // Answer 1 stays readable, because stepping over answer 0 does not expand its name.
    EXPECT_EQ(dns_parse_record(h, dns_section_answer, 1, r), 0);
}

TEST(DnsParse, SkipRecordsCountsTheBytesOfEachSection) {
    message m = srv_reply();
    const std::uint8_t *start = m.b.data();
    const std::uint8_t *end = start + m.b.size();
    long q = dns_skip_records(start, start + 12, end, dns_section_question, 1);
    EXPECT_EQ(q, 26 + 4);
    long a = dns_skip_records(start, start + 12 + q, end, dns_section_answer, 2);
    // Each answer has a 2-byte owner pointer, 10 fixed bytes and its data: 34 + 22 = 56.
    EXPECT_EQ(a, (2 + 10 + 22) + (2 + 10 + 10));
    // The third record read is really the additional one, and the fourth would start at the end of
    // the message.
    EXPECT_EQ(dns_skip_records(start, start + 12 + q, end, dns_section_answer, 4), -1);
}

} // namespace
