// The `domain` line, lookups by name and zone, and alias chains.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ftn/domain.h"
#include "ftn_test_support.h"

namespace {

// Each test builds a fresh domain_list from configuration lines already split into words, then
// checks either the resulting entries or the exact refusal text. A plain line creates a real
// domain with path, dir and zone, while an alias line creates an entry that only points at an
// earlier one. Lookups work on that list: find_domain returns the entry with the given name,
// domain_base_entry follows alias_for to the real domain, and domain_for_zone goes from a zone
// back to a name. Order matters throughout, because an alias needs its target in the list first
// and the guesses for a zone take the first element.
TEST(DomainLine, PathSplitZoneAndRoot)
{
    // Trailing separators are dropped before the last component becomes dir, so
    // "/var/ftn//outbound//" gives "/var/ftn" and "outbound". A bare name gets path ".", but
    // "/outbound" gets an empty path, which keeps the two apart. Only the last component may not
    // contain a dot. The zone must be positive and fit the type: 4294967298 would become 2 if it
    // wrapped into 32 bits, and it is refused instead.
    struct Case {
        std::vector<std::string_view> words;
        const char *message; // "" = taken
        const char *path = nullptr;
        const char *dir = nullptr;
        int zone = 0;
        const char *root = nullptr; // null = none
    } cases[] = {
        {{"fidonet", "c:\\ftn\\outbound\\", "2"}, "", "c:\\ftn", "outbound", 2, nullptr},
        {{"fidonet", "/var/ftn//outbound//", "2"}, "", "/var/ftn", "outbound", 2, nullptr},
        {{"fidonet", "outbound", "2"}, "", ".", "outbound", 2, nullptr},
        {{"fidonet", "/outbound", "2"}, "", "", "outbound", 2, nullptr},
        {{"fidonet", "/var/out", "2 ", "fido.example"}, "", "/var", "out", 2, "fido.example"},
        {{"fidonet", "/var/out.bound", "2"}, "there should be no extension for the base outbound name"},
        {{"fidonet", "/var.d/out", "2"}, "", "/var.d", "out", 2, nullptr},
        {{"fidonet", "/var/out", "0"}, "0: invalid zone"},
        {{"fidonet", "/var/out", "2a"}, "2a: invalid zone"},
        {{"fidonet", "/var/out", "-2"}, "-2: invalid zone"},
        {{"fidonet", "/var/out", ""}, ": invalid zone"},
        {{"fidonet", "/var/out", "4294967298"}, "4294967298: invalid zone"},
        {{"fidonet", "/", "2"}, "/: incorrect directory"},
        {{"fidonet", "/var/out"}, "3 or 4 arguments required"},
        {{"fidonet", "/var/out", "2", "root", "extra"}, "3 or 4 arguments required"},
    };
    for (const Case &c : cases) {
        std::string trace;
        for (std::string_view w : c.words)
            trace += std::string(w) + " ";
        SCOPED_TRACE(trace);
        // A new list for each row, since every row names fidonet and a shared list would refuse
        // the second accepted one as a duplicate.
        domain_list d;
        std::string message;
        // On success the message is emptied, so one comparison with c.message serves both
        // outcomes.
        if (domain_line_parse(c.words, d, message))
            message.clear();
        EXPECT_EQ(message, c.message);
        // A refused line must leave no half-built entry behind.
        if (*c.message != '\0') {
            EXPECT_TRUE(d.empty());
            continue;
        }
        ASSERT_EQ(d.entries.size(), 1u);
        const domain_entry &e = *d.entries[0];
        EXPECT_EQ(e.name, "fidonet");
        EXPECT_EQ(e.path, c.path);
        EXPECT_EQ(e.dir, c.dir);
        EXPECT_EQ(e.defzone, c.zone);
        EXPECT_EQ(e.root_domain.has_value(), c.root != nullptr);
        if (c.root) {
            EXPECT_EQ(*e.root_domain, c.root);
        }
        EXPECT_FALSE(e.is_alias());
    }
}

TEST(DomainLine, DuplicatesAndAliases)
{
    domain_list d;
    ASSERT_EQ(add_domain_line(d, {"fidonet", "/var/out", "2"}), "");
    // Names are compared without regard to case, and the message quotes the word as the line
    // spelled it.
    EXPECT_EQ(add_domain_line(d, {"FIDONET", "/var/other", "3"}), "FIDONET: duplicate domain");
    EXPECT_EQ(add_domain_line(d, {"fido", "ALIAS-FOR", "nonet"}), "nonet: undefined domain");
    // The alias form takes exactly three words, although a plain line may have a fourth for the
    // root.
    EXPECT_EQ(add_domain_line(d, {"fido", "alias-for", "fidonet", "x"}), "3 argument(s) required");
    ASSERT_EQ(add_domain_line(d, {"fido", "Alias-For", "FidoNet"}), "");
    EXPECT_EQ(add_domain_line(d, {"fido", "alias-for", "fidonet"}), "fido: duplicate domain");
    // Of the six lines only two were taken; the refused ones added nothing.
    ASSERT_EQ(d.entries.size(), 2u);
    const domain_entry &alias = *d.entries[1];
    EXPECT_TRUE(alias.is_alias());
    // The alias refers to the very entry in the list, not to a copy, and has no zone or directory
    // of its own. Code that needs those must go through domain_base_entry first.
    EXPECT_EQ(alias.alias_for, d.entries[0].get());
    EXPECT_EQ(alias.defzone, 0);
    EXPECT_TRUE(alias.path.empty());
    EXPECT_TRUE(alias.dir.empty());
}

// Both names have 40 characters and differ only after the 32nd, so once cut they are equal.
// Testing for duplicates before cutting would let two entries with the same stored name into the
// list. The message still quotes the uncut word.
TEST(DomainLine, NamesAreCutBeforeTheDuplicateTest)
{
    domain_list d;
    std::string a = std::string(32, 'n') + "aaaaaaaa";
    std::string b = std::string(32, 'n') + "bbbbbbbb";
    ASSERT_EQ(add_domain_line(d, {a, "/var/out", "2"}), "");
    EXPECT_EQ(d.entries[0]->name, std::string(32, 'n'));
    EXPECT_EQ(add_domain_line(d, {b, "/var/out2", "3"}), b + ": duplicate domain");
}

TEST(DomainLookup, FindByNameAnyCaseAndFollowAliases)
{
    domain_list d;
    ASSERT_EQ(add_domain_line(d, {"fidonet", "/var/out", "2"}), "");
    ASSERT_EQ(add_domain_line(d, {"fido", "alias-for", "fidonet"}), "");
    ASSERT_EQ(add_domain_line(d, {"f", "alias-for", "fido"}), "");
    // The lookup stops at the alias itself; following f to fido to fidonet is left to
    // domain_base_entry, which returns a real domain unchanged.
    const domain_entry *f = find_domain("F", &d);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->name, "f");
    EXPECT_EQ(domain_base_entry(f), d.entries[0].get());
    EXPECT_EQ(domain_base_entry(d.entries[0].get()), d.entries[0].get());
    EXPECT_EQ(find_domain("othernet", &d), nullptr);
    EXPECT_EQ(find_domain("fidonet", nullptr), nullptr);
    EXPECT_EQ(domain_base_entry(nullptr), nullptr);
    std::string message;
    EXPECT_EQ(domain_aliases_check(d, message), 1);
}

TEST(DomainLookup, LoopingAliasChainIsRefused)
{
    // The line syntax cannot build a loop; a list patched in memory can.
    domain_list d;
    ASSERT_EQ(add_domain_line(d, {"real", "/var/out", "2"}), "");
    ASSERT_EQ(add_domain_line(d, {"a", "alias-for", "real"}), "");
    ASSERT_EQ(add_domain_line(d, {"b", "alias-for", "a"}), "");
    // Entry a now points at b, which already points at a. Walking the chain must notice this and
    // give null instead of going round forever.
    d.entries[1]->alias_for = d.entries[2].get();
    EXPECT_EQ(domain_base_entry(d.entries[2].get()), nullptr);
    std::string message;
    EXPECT_EQ(domain_aliases_check(d, message), 0);
    EXPECT_NE(message.find("alias-for"), std::string::npos);
    // The message begins with the first entry, in list order, whose chain never reaches a real
    // domain; "real" comes before it and passes.
    EXPECT_EQ(message.substr(0, 2), "a:");
}

TEST(DomainForZone, RealDomainOwnAddressOrGuess)
{
    LogCapture log;
    domain_list d;
    ASSERT_EQ(add_domain_line(d, {"fidonet", "/var/out", "2"}), "");
    ASSERT_EQ(add_domain_line(d, {"othernet", "/var/other", "99"}), "");
    ASSERT_EQ(add_domain_line(d, {"fido", "alias-for", "fidonet"}), "");
    // Zone 7 exists only among the own addresses and zone 99 only in the list, so each source is
    // tested alone.
    const fido_address akas[] = {make_fido_address(7, 1, 1, 0, "sevennet"),
                                 make_fido_address(2, 5020, 1, 0, "fidonet")};
    EXPECT_EQ(domain_for_zone(2, akas, &d), "fidonet");
    EXPECT_EQ(domain_for_zone(99, akas, &d), "othernet");
    EXPECT_EQ(domain_for_zone(7, akas, &d), "sevennet");
    // Checked before the first guess, because the captured text accumulates: an answer from the
    // list or from an own address must log nothing.
    EXPECT_EQ(log.text(), "");
    EXPECT_EQ(domain_for_zone(3, akas, &d), "sevennet");     // first own address, logged
    EXPECT_TRUE(log.contains("Cannot find domain for zone 3, assuming 'sevennet'"));
    EXPECT_EQ(domain_for_zone(3, {}, &d), "fidonet");        // first domain entry, logged
    EXPECT_TRUE(log.contains("Cannot find domain for zone 3, assuming 'fidonet'"));
    domain_list only_alias_first;
    ASSERT_EQ(add_domain_line(only_alias_first, {"zed", "/var/z", "4"}), "");
    // With no own address the name comes from the first entry even though its zone is 4, not 5.
    // Without a list there is nothing left to guess from and the result is empty.
    EXPECT_EQ(domain_for_zone(5, {}, &only_alias_first), "zed");
    EXPECT_EQ(domain_for_zone(5, {}, nullptr), "");
}

} // namespace
