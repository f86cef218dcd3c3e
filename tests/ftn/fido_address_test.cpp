// Address grammar, printing, completion, order, mask matching and DNS names.
#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "ftn/domain.h"
#include "ftn/fido_address.h"
#include "ftn_test_support.h"

namespace {

// Addresses are taken through their whole life here: text is split into tokens and parsed, missing
// parts are completed, and the result is printed, ordered, matched against masks or turned into a
// DNS name. Throughout, -1 marks a part that was not given, while a point of 0 is a real value.
// Most tests are tables of input and expected result, and those that need domains share the list
// from sample_domains. The domain list influences parsing, completion and DNS names, each of which
// follows aliases to a different depth.
struct ParseCase {
    const char *text;
    bool ok;
    int zone, net, node, point;
    const char *domain;
};

// A list with one domain, an alias of it and an alias of that alias.
domain_list sample_domains()
{
    // The checks are EXPECT and not ASSERT because a fatal assertion returns without a value,
    // which does not compile in a function that returns one. The order of lines is fixed: each
    // alias must come after its target.
    domain_list d;
    EXPECT_EQ(add_domain_line(d, {"fidonet", "/tmp/ftn/outbound", "2"}), "");
    EXPECT_EQ(add_domain_line(d, {"othernet", "/tmp/ftn/other", "99", "other.example"}), "");
    EXPECT_EQ(add_domain_line(d, {"fido", "alias-for", "fidonet"}), "");
    EXPECT_EQ(add_domain_line(d, {"fn", "alias-for", "fido"}), "");
    return d;
}

void expect_address(const fido_address &a, int zone, int net, int node, int point, const char *domain)
{
    EXPECT_EQ(a.zone, zone);
    EXPECT_EQ(a.net, net);
    EXPECT_EQ(a.node, node);
    EXPECT_EQ(a.point, point);
    EXPECT_EQ(a.domain_text(), domain);
}

TEST(FidoAddressParse, AcceptedAndRefusedForms)
{
    const std::string d33(33, 'd');
    // The prefix "2:5020/1@" has 9 characters, so the row below can point 9 characters into this
    // string for its expected domain. The string must outlive the table, which keeps only pointers
    // into it.
    const std::string d32 = "2:5020/1@" + std::string(32, 'd');
    // An omitted point reads as 0, but an omitted zone, net or node stays -1, so ".5" has node -1.
    // A domain is accepted only after a full address with zone: "5020/1@fidonet" is refused. A
    // domain must also begin with a letter. In refused rows the numbers are fillers and are not
    // compared.
    const ParseCase cases[] = {
        {"2:5020/1", true, 2, 5020, 1, 0, ""},
        {"5020/1", true, -1, 5020, 1, 0, ""},
        {"1", true, -1, -1, 1, 0, ""},
        {"1.5", true, -1, -1, 1, 5, ""},
        {"/1", true, -1, -1, 1, 0, ""},
        {".5", true, -1, -1, -1, 5, ""},
        {"2:5020/1.7", true, 2, 5020, 1, 7, ""},
        {"5020/1.7", true, -1, 5020, 1, 7, ""},
        {"2:5020/1.7@fidonet", true, 2, 5020, 1, 7, "fidonet"},
        {"2:5020/1@FidoNet", true, 2, 5020, 1, 0, "fidonet"},  // the entry's spelling
        {"2:5020/1@FIDO", true, 2, 5020, 1, 0, "fidonet"},     // alias: its target
        {"2:5020/1@fn", true, 2, 5020, 1, 0, "fido"},          // one step only
        {"2:5020/1@unknown.net", true, 2, 5020, 1, 0, "unknown.net"},
        {"2:5020/1@Unknown", true, 2, 5020, 1, 0, "Unknown"},  // kept as written
        {d32.c_str(), true, 2, 5020, 1, 0, d32.c_str() + 9},
        {"2:5020/4294967297", true, 2, 5020, 1, 0, ""},        // numbers wrap into 32 bits
        {"2:5020", false, 0, 0, 0, 0, ""},
        {"1@fidonet", false, 0, 0, 0, 0, ""},
        {"5020/1@fidonet", false, 0, 0, 0, 0, ""},
        {"2:5020/1.", false, 0, 0, 0, 0, ""},
        {"", false, 0, 0, 0, 0, ""},
        {"2:5020/1 ", false, 0, 0, 0, 0, ""},
        {" 2:5020/1", false, 0, 0, 0, 0, ""},
        {"2:5020/1@", false, 0, 0, 0, 0, ""},
        {"2:5020/1@5x", false, 0, 0, 0, 0, ""},
        {"2:5020/1@_x", false, 0, 0, 0, 0, ""},
        {"2:5020/1@-x", false, 0, 0, 0, 0, ""},
        {"-1", false, 0, 0, 0, 0, ""},
        {"2:/1", false, 0, 0, 0, 0, ""},
        {":1", false, 0, 0, 0, 0, ""},
        {"1:", false, 0, 0, 0, 0, ""},
        {"2:5020/1/2", false, 0, 0, 0, 0, ""},
        {"2:5020/1.7@fidonet:", false, 0, 0, 0, 0, ""},        // ten tokens
        {"2:5020/1.7.8", false, 0, 0, 0, 0, ""},
        {"2:5020/1\xe4", false, 0, 0, 0, 0, ""},
        {"/", false, 0, 0, 0, 0, ""},
        {".", false, 0, 0, 0, 0, ""},
    };
    domain_list domains = sample_domains();
    for (const ParseCase &c : cases) {
        SCOPED_TRACE(c.text);
        fido_address a;
        // Fatal on a mismatch, since the parts checked next have meaning only if the text was
        // accepted as expected.
        ASSERT_EQ(parse_fido_address(c.text, a, &domains), c.ok ? 1 : 0);
        if (c.ok)
            expect_address(a, c.zone, c.net, c.node, c.point, c.domain);
    }
    fido_address a;
    // One character over the 32 that the table accepts: a domain that is too long is refused, not
    // shortened.
    std::string long_domain = "2:5020/1@" + d33;
    EXPECT_EQ(parse_fido_address(long_domain, a, &domains), 0);
}

TEST(FidoAddressParse, NullTextAndNoDomainList)
{
    // Filled with other values beforehand, so the check shows that a refused parse resets every
    // part to -1 and empties the domain instead of leaving the old address.
    fido_address a = make_fido_address(1, 2, 3, 4, "x");
    EXPECT_EQ(parse_fido_address(static_cast<const char *>(nullptr), a, nullptr), 0);
    expect_address(a, -1, -1, -1, -1, "");
    // Without a list there is no entry whose spelling could replace the written one, so the
    // capitals stay.
    ASSERT_EQ(parse_fido_address("2:5020/1@FidoNet", a, nullptr), 1);
    EXPECT_EQ(a.domain_text(), "FidoNet");
}

TEST(FidoAddressToken, Classes)
{
    // The result is 1 for a token, 0 at the end and -1 for a character that cannot start one. The
    // cursor moves past each token, so successive calls walk the text: 12, then ':', then the
    // name, then '@'.
    address_token_value t;
    std::size_t cur = 0;
    std::string text = "12:ab-c.d_e9@";
    EXPECT_EQ(address_token(t, text, cur), 1);
    EXPECT_EQ(t.kind, address_token_value::number);
    EXPECT_EQ(t.value, 12);
    EXPECT_EQ(address_token(t, text, cur), 1);
    EXPECT_EQ(t.delim, ':');
    EXPECT_EQ(address_token(t, text, cur), 1);
    EXPECT_EQ(t.kind, address_token_value::name);
    EXPECT_EQ(t.text, "ab-c.d_e9");
    EXPECT_EQ(address_token(t, text, cur), 1);
    EXPECT_EQ(t.delim, '@');
    std::size_t end = cur;
    EXPECT_EQ(address_token(t, text, cur), 0);
    EXPECT_EQ(cur, end); // the end does not move the cursor
    // An underscore is fine inside a name, as in "ab-c.d_e9" above, but cannot begin one.
    std::string bad = "_x";
    cur = 0;
    EXPECT_EQ(address_token(t, bad, cur), -1);
    // A name longer than 32 characters is cut, and the rest is the next token.
    std::string longname(40, 'n');
    cur = 0;
    EXPECT_EQ(address_token(t, longname, cur), 1);
    EXPECT_EQ(t.text.size(), 32u);
    EXPECT_EQ(address_token(t, longname, cur), 1);
    EXPECT_EQ(t.text.size(), 8u);
}

TEST(FidoAddressText, PrintedForms)
{
    // The point is printed when it is not zero, when force is set, or when the node is missing,
    // hence "2:5020.0". Only -1 counts as missing: the last row prints -2 and INT_MIN as ordinary
    // numbers. That row is also the longest possible text for a 32-character domain, apart from a
    // node of two characters.
    struct Case {
        fido_address a;
        bool force;
        const char *text;
    } cases[] = {
        {make_fido_address(2, 5020, 1, 0), false, "2:5020/1"},
        {make_fido_address(2, 5020, 1, 0), true, "2:5020/1.0"},
        {make_fido_address(2, 5020, 1, 7), false, "2:5020/1.7"},
        {make_fido_address(-1, -1, -1, 5), false, ".5"},
        {make_fido_address(2, 5020, -1, 0), false, "2:5020.0"},
        {make_fido_address(-1, 5020, 1, 0), false, "5020/1"},
        {make_fido_address(2, 5020, 1, 0, "fidonet"), false, "2:5020/1@fidonet"},
        {make_fido_address(2, 5020, 1, 0, "fidonet"), true, "2:5020/1.0@fidonet"},
        {make_fido_address(INT_MIN, INT_MAX, -2, INT_MIN, std::string(32, 'z')), false,
         "-2147483648:2147483647/-2.-2147483648@zzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzz"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(fido_address_text(c.a, c.force), c.text);
}

TEST(FidoAddressText, ParsePrintRoundTrip)
{
    domain_list domains = sample_domains();
    for (const char *text : {"2:5020/1@fidonet", "2:5020/1.7@othernet", "5020/1", ".5", "/3", "1.5"}) {
        fido_address a;
        ASSERT_EQ(parse_fido_address(text, a, &domains), 1) << text;
        fido_address b;
        ASSERT_EQ(parse_fido_address(fido_address_text(a), b, &domains), 1) << text;
        // The addresses are compared and not the texts, because one address has several spellings:
        // "1" and "/1" parse to the same parts.
        EXPECT_EQ(compare_fido_address(a, b), 0) << text;
    }
}

TEST(FidoAddressCompare, TotalOrder)
{
    // The domain decides first, without regard to case, then zone, net, node and point. So
    // FidoNet's 2:5020/1 sorts before othernet's 1:1/1 despite the larger zone, and an empty
    // domain sorts before a named one.
    struct Case {
        fido_address a, b;
        int sign;
    } cases[] = {
        {make_fido_address(2, 5020, 1, 0, "FidoNet"), make_fido_address(1, 1, 1, 0, "othernet"), -1},
        {make_fido_address(1, 1, 1, 0, "OTHERNET"), make_fido_address(2, 5020, 1, 0, "fidonet"), 1},
        {make_fido_address(2, 5020, 1, 0, "fidonet"), make_fido_address(2, 5020, 1, 1, "fidonet"), -1},
        {make_fido_address(2, 5020, 1, 0, "fidonet"), make_fido_address(2, 5020, 1, 0, "FIDONET"), 0},
        {make_fido_address(3, 1, 1, 0), make_fido_address(2, 9999, 9999, 9), 1},
        {make_fido_address(2, 1, 2, 0), make_fido_address(2, 1, 1, 9), 1},
        {make_fido_address(2, 1, 1, 0, ""), make_fido_address(2, 1, 1, 0, "a"), -1},
        // The difference of these would overflow; the order must still hold.
        {make_fido_address(INT_MIN, 0, 0, 0), make_fido_address(INT_MAX, 0, 0, 0), -1},
        {make_fido_address(2, 1, 1, INT_MAX), make_fido_address(2, 1, 1, -1), 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(fido_address_text(c.a) + " vs " + fido_address_text(c.b));
        EXPECT_EQ(compare_fido_address(c.a, c.b), c.sign);
        // Swapping the operands must flip the sign exactly, as sorting relies on a consistent
        // order.
        EXPECT_EQ(compare_fido_address(c.b, c.a), -c.sign);
    }
    fido_address a = make_fido_address(1, 1, 1, 0);
    // A null address sorts before a real one, and two nulls are equal; for the unequal pairs only
    // the sign is promised.
    EXPECT_LT(compare_fido_address(nullptr, &a), 0);
    EXPECT_GT(compare_fido_address(&a, nullptr), 0);
    EXPECT_EQ(compare_fido_address(nullptr, nullptr), 0);
}

TEST(FidoAddressComplete, FillsMissingPartsFromDomainsAndMainAddress)
{
    install_test_profile();
    LogCapture log;
    domain_list domains = sample_domains();
    // The first element is the main address, the source of missing parts; the second shows that a
    // known zone or domain takes precedence over it.
    const fido_address akas[] = {make_fido_address(2, 5020, 1, 0, "fidonet"),
                                 make_fido_address(99, 10, 20, 0, "othernet")};
    // Net and node come from the main address, so ".5" becomes 2:5020/1.5. A missing zone comes
    // from the named domain if the list has it, which gives 99 for othernet, and otherwise from
    // the main address, as for nowhere. A missing domain is looked up by zone. An alias given as
    // domain keeps its name in the result.
    struct Case {
        fido_address in;
        const char *out;
    } cases[] = {
        {make_fido_address(-1, -1, 7, 0), "2:5020/7@fidonet"},
        {make_fido_address(-1, 5030, 7, 0), "2:5030/7@fidonet"},
        {make_fido_address(-1, -1, -1, 5), "2:5020/1.5@fidonet"},
        {make_fido_address(99, 1, 2, 0), "99:1/2@othernet"},
        {make_fido_address(-1, 1, 2, 0, "othernet"), "99:1/2@othernet"},
        {make_fido_address(-1, 1, 2, 0, "fido"), "2:1/2@fido"},
        {make_fido_address(-1, 1, 2, 0, "fn"), "2:1/2@fn"},   // alias of an alias: the real zone
        {make_fido_address(-1, 1, 2, 0, "nowhere"), "2:1/2@nowhere"},
        {make_fido_address(3, 1, 2, 0), "3:1/2@fidonet"},     // guessed from the main address
    };
    for (const Case &c : cases) {
        // Completion changes its argument in place, so each row works on a copy.
        fido_address a = c.in;
        ASSERT_EQ(complete_fido_address(a, akas, &domains), 1);
        EXPECT_EQ(fido_address_text(a), c.out);
    }
    // Only the zone 3 row has neither a domain entry nor an own address for its zone, so that
    // guess must leave a line in the log.
    EXPECT_TRUE(log.contains("Cannot find domain for zone 3, assuming 'fidonet'"));
}

TEST(FidoAddressComplete, WithoutOwnAddressReportsInsteadOfCompleting)
{
    domain_list domains = sample_domains();
    fido_address a = make_fido_address(-1, -1, 7, 0);
    // The failure must leave the address untouched: "/7" still shows zone and net missing.
    EXPECT_EQ(complete_fido_address(a, {}, &domains), 0);
    EXPECT_EQ(fido_address_text(a), "/7");
}

TEST(FidoAddressMatch, MaskAgainstForcedPointText)
{
    const fido_address list[] = {make_fido_address(2, 5020, 1, 0, "fidonet"),
                                 make_fido_address(2, 5020, 2, 3, "fidonet")};
    struct Case {
        const char *mask;
        int result;
    } cases[] = {
        {"2:5020/1.0@fidonet", 0},
        {"2:5020/1@fidonet", -1},  // the point is always printed
        {"*/2.3@*", 0},
        {"2:5020/1.0@FIDONET", 0},
        {"3:*", -1},
        {"*", 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(address_list_matches(c.mask, list), c.result) << c.mask;
    // Even a mask that fits everything finds nothing in an empty list.
    EXPECT_EQ(address_list_matches("*", {}), -1);
}

TEST(FidoDnsName, NameAndRoot)
{
    install_test_profile();
    domain_list domains = sample_domains();
    // The labels run from the smallest part to the largest, and the point label appears only when
    // the point is not zero. The root comes from the domain's entry; fidonet has none and nowhere
    // is not in the list, so both fall back to the root passed in.
    struct Case {
        fido_address a;
        const char *name;
    } cases[] = {
        {make_fido_address(2, 5020, 1, 0, "fidonet"), "f1.n5020.z2.binkp.net"},
        {make_fido_address(2, 5020, 1, 3, "fidonet"), "p3.f1.n5020.z2.binkp.net"},
        {make_fido_address(99, 1, 2, 0, "othernet"), "f2.n1.z99.other.example"},
        {make_fido_address(99, 1, 2, 0, "nowhere"), "f2.n1.z99.binkp.net"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(fido_dns_name(c.a, &domains, "binkp.net"), c.name);

    // An alias of an alias takes the root of the real domain.
    domain_list d2;
    ASSERT_EQ(add_domain_line(d2, {"realnet", "/tmp/o", "7", "real.example"}), "");
    ASSERT_EQ(add_domain_line(d2, {"a1", "alias-for", "realnet"}), "");
    ASSERT_EQ(add_domain_line(d2, {"a2", "alias-for", "a1"}), "");
    // The full chain is followed here, from a2 through a1 to realnet, whereas parsing an address
    // replaces an alias by one step only.
    EXPECT_EQ(fido_dns_name(make_fido_address(7, 1, 1, 0, "a2"), &d2, "binkp.net"),
              "f1.n1.z7.real.example");
}

TEST(FidoDnsName, LongRootIsCutAtTheProgramsLimit)
{
    const std::string root(300, 'r');
    fido_address a = make_fido_address(2, 5020, 1, 0);
    // The limit is not an argument but follows from the installed profile. With this one, the 12
    // characters of "f1.n5020.z2." plus 300 make 312, cut to 254, so 242 characters of the root
    // remain.
    install_test_profile(false);
    std::string name = fido_dns_name(a, nullptr, root);
    ASSERT_EQ(name.size(), 254u);
    EXPECT_EQ(name.substr(0, 12), "f1.n5020.z2.");
    // The other profile allows 1024: 12 plus 1200 is cut, while the 300-character root now fits
    // whole at 312.
    install_test_profile(true);
    const std::string longer(1200, 'r');
    EXPECT_EQ(fido_dns_name(a, nullptr, longer).size(), 1024u);
    EXPECT_EQ(fido_dns_name(a, nullptr, root).size(), 12u + 300u);
    // The installed profile outlasts the test, so the first one is put back for whatever runs next
    // in this process.
    install_test_profile(false);
}

} // namespace
