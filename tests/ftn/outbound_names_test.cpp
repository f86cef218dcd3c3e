// Per-address outbound names and the readers of outbound directory names.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "ftn/domain.h"
#include "ftn/outbound_names.h"
#include "ftn/outbound_on_disk.h"
#include "ftn_test_support.h"
#include "support/temp_dir.h"

namespace {

// Builds the list used by the path table: three real domains with an absolute, a root-level and a
// relative directory, and a chain of aliases. It uses EXPECT_EQ because the ASSERT macros return
// without a value and cannot stand in a function that returns one.
domain_list outbound_domains()
{
    domain_list d;
    // The closing slash must not reach the built names: zone 3 gives "/tmp/ftn/outbound.003", not
    // "outbound/.003".
    EXPECT_EQ(add_domain_line(d, {"fidonet", "/tmp/ftn/outbound/", "2"}), "");
    EXPECT_EQ(add_domain_line(d, {"rootnet", "/outbound", "5"}), "");
    EXPECT_EQ(add_domain_line(d, {"localnet", "outbound", "1"}), "");
    EXPECT_EQ(add_domain_line(d, {"fido", "alias-for", "fidonet"}), "");
    // An alias of an alias: fn leads to fido and from there to fidonet, so 3:5020/1@fn lands in
    // the fidonet directories.
    EXPECT_EQ(add_domain_line(d, {"fn", "alias-for", "fido"}), "");
    return d;
}

TEST(OutboundBasePath, StandardAndFourDimensionalNames)
{
    domain_list domains = outbound_domains();
    // With aso false the name is net and node in hex, four digits each: 5020/1 gives 139c0001. A
    // zone other than the domain's own adds at least three hex digits to the directory, so 3 gives
    // .003 and 4096 gives .1000. Wider numbers are not cut, as net 0x12345 shows with 123450001.
    // With aso true the name is decimal, always carries the point, and the directory gets no zone
    // extension.
    struct Case {
        fido_address a;
        bool aso;
        const char *path;
    } cases[] = {
        {make_fido_address(2, 5020, 1, 0, "fidonet"), false, "/tmp/ftn/outbound/139c0001"},
        {make_fido_address(2, 5020, 1, 7, "fidonet"), false, "/tmp/ftn/outbound/139c0001.pnt/00000007"},
        {make_fido_address(3, 100, 2, 0, "fidonet"), false, "/tmp/ftn/outbound.003/00640002"},
        {make_fido_address(4096, 1, 1, 0, "fidonet"), false, "/tmp/ftn/outbound.1000/00010001"},
        {make_fido_address(2, 0x12345, 1, 0, "fidonet"), false, "/tmp/ftn/outbound/123450001"},
        {make_fido_address(2, 0xabcd, 0xef01, 0xabcdef, "fidonet"), false,
         "/tmp/ftn/outbound/abcdef01.pnt/00abcdef"},
        {make_fido_address(2, 5020, 1, 7, "FIDONET"), false, "/tmp/ftn/outbound/139c0001.pnt/00000007"},
        {make_fido_address(2, 5020, 1, 0, "fido"), false, "/tmp/ftn/outbound/139c0001"},
        {make_fido_address(3, 5020, 1, 0, "fn"), false, "/tmp/ftn/outbound.003/139c0001"},
        {make_fido_address(5, 1, 2, 0, "rootnet"), false, "/outbound/00010002"},
        {make_fido_address(1, 1, 2, 0, "localnet"), false, "./outbound/00010002"},
        {make_fido_address(2, 5020, 1, 7, "fidonet"), true, "/tmp/ftn/outbound/2.5020.1.7"},
        {make_fido_address(2, 5020, 1, 0, "fidonet"), true, "/tmp/ftn/outbound/2.5020.1.0"},
        {make_fido_address(3, 5020, 1, 0, "fidonet"), true, "/tmp/ftn/outbound/3.5020.1.0"},
        {make_fido_address(2, 5020, 1, 0, "unknown"), false, ""},
        {make_fido_address(2, 5020, 1, 0, ""), false, ""},
    };
    for (const Case &c : cases)
        EXPECT_EQ(outbound_base_path(c.a, &domains, c.aso), c.path) << fido_address_text(c.a);
    // Without a domain list there is nothing to look up, and the answer is the same empty string
    // as for an unknown domain.
    EXPECT_EQ(outbound_base_path(make_fido_address(2, 1, 1, 0, "fidonet"), nullptr, false), "");
}

TEST(OutboundBasePath, LongPathIsCut)
{
    domain_list d;
    // This directory has 250 characters; "/139c0001.pnt/00000007" would add 22 and make 272, more
    // than the limit allows.
    std::string deep = "/" + std::string(240, 'p') + "/outbound";
    ASSERT_EQ(add_domain_line(d, {"fidonet", deep, "2"}), "");
    std::string path = outbound_base_path(make_fido_address(2, 5020, 1, 7, "fidonet"), &d, false);
    EXPECT_EQ(path.size(), built_path_max);
    // The cut falls on the tail: the configured directory comes through whole.
    EXPECT_EQ(path.substr(0, deep.size()), deep);
}

TEST(OutboundOnDisk, AnotherCaseServesOnlyWhereTheBuiltNameIsAbsent)
{
    namespace fs = std::filesystem;
    temp_dir tmp;
    const std::string root = tmp.path().string();
    domain_list d;
    ASSERT_EQ(add_domain_line(d, {"fidonet", root + "/outbound", "2"}), "");
    // Zone 3 exists only in capitals, zone 4 in both cases, and the point directory only in
    // capitals. The twins need a file system that tells the cases apart.
    for (const char *dir : {"OUTBOUND.003", "outbound.004", "OUTBOUND.004", "outbound/139C0001.PNT"})
        fs::create_directories(root + "/" + dir);
    std::ofstream(root + "/outbound/139C0001.BSY").put('1');
    std::ofstream(root + "/outbound/139c0002.bsy").put('1');
    std::ofstream(root + "/outbound/139C0002.BSY").put('1');
    std::ofstream(root + "/OUTBOUND.005").put('f'); // a file, not a directory
    // The spelling on disk is taken part by part, and only where the built one is absent. Point 7
    // uses the existing 139C0001.PNT but keeps 00000007.try, as no such file exists. Node 2 has
    // both spellings and the built one wins. Zones 5 and 6 have no matching directory, so the
    // built path comes back unchanged.
    struct Case {
        fido_address a;
        const char *ext;
        const char *path;
    } cases[] = {
        {make_fido_address(3, 100, 2, 0, "fidonet"), ".bsy", "/OUTBOUND.003/00640002.bsy"},
        {make_fido_address(4, 100, 2, 0, "fidonet"), ".bsy", "/outbound.004/00640002.bsy"},
        {make_fido_address(5, 100, 2, 0, "fidonet"), ".bsy", "/outbound.005/00640002.bsy"},
        {make_fido_address(6, 100, 2, 0, "fidonet"), ".bsy", "/outbound.006/00640002.bsy"},
        {make_fido_address(2, 5020, 1, 7, "fidonet"), ".try", "/outbound/139C0001.PNT/00000007.try"},
        {make_fido_address(2, 5020, 1, 0, "fidonet"), ".bsy", "/outbound/139C0001.BSY"},
        {make_fido_address(2, 5020, 2, 0, "fidonet"), ".bsy", "/outbound/139c0002.bsy"},
        {make_fido_address(2, 5020, 3, 0, "fidonet"), ".bsy", "/outbound/139c0003.bsy"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(outbound_path_on_disk(c.a, c.ext, &d, false), root + c.path)
            << fido_address_text(c.a);
    // An unknown domain gives an empty string, not a path made of the root and the extension.
    EXPECT_EQ(outbound_path_on_disk(make_fido_address(2, 5020, 1, 0, "other"), ".bsy", &d, false), "");

    // The session's scan reads every twin, as the full scan does.
    struct Dirs {
        fido_address a;
        std::vector<std::string> dirs;
    } dir_cases[] = {
        {make_fido_address(4, 100, 2, 0, "fidonet"), {"/outbound.004", "/OUTBOUND.004"}},
        {make_fido_address(2, 5020, 1, 7, "fidonet"), {"/outbound/139C0001.PNT"}},
        {make_fido_address(6, 100, 2, 0, "fidonet"), {"/outbound.006"}},
    };
    for (Dirs &c : dir_cases) {
        // The table holds paths relative to root, which is known only at run time, so the loop
        // changes its cases in place and cannot take them as const.
        for (std::string &dir : c.dirs)
            dir = root + dir;
        // Vectors compare in order, so this also fixes that the built spelling comes first. For
        // zone 6, where nothing exists, the built directory is still listed.
        EXPECT_EQ(outbound_dirs_on_disk(c.a, &d, false), c.dirs) << fido_address_text(c.a);
    }
    EXPECT_TRUE(outbound_dirs_on_disk(make_fido_address(2, 5020, 1, 0, "other"), &d, false).empty());

    // A file of the address is found in every twin, in any case: a flag that another mailer
    // made in OUTBOUND.004 holds zone 4 just as one in outbound.004, where ours go.
    std::ofstream(root + "/OUTBOUND.004/00640002.BSY").put('1');
    std::ofstream(root + "/outbound.004/00640002.bsy").put('1');
    EXPECT_EQ(outbound_files_on_disk(make_fido_address(4, 100, 2, 0, "fidonet"), ".bsy", &d, false),
              (std::vector<std::string>{root + "/outbound.004/00640002.bsy",
                                        root + "/OUTBOUND.004/00640002.BSY"}));
    fs::remove(root + "/outbound.004/00640002.bsy");
    EXPECT_EQ(outbound_files_on_disk(make_fido_address(4, 100, 2, 0, "fidonet"), ".bsy", &d, false),
              (std::vector<std::string>{root + "/OUTBOUND.004/00640002.BSY"}));
    // With only the capital flag left, this lookup still names a file in outbound.004: it settles
    // on the directory first and then looks for the file inside it. To learn whether a flag exists
    // at all, ask outbound_files_on_disk, which goes through the twins.
    EXPECT_EQ(outbound_path_on_disk(make_fido_address(4, 100, 2, 0, "fidonet"), ".bsy", &d, false),
              root + "/outbound.004/00640002.bsy");
    EXPECT_TRUE(outbound_files_on_disk(make_fido_address(6, 100, 2, 0, "fidonet"), ".bsy", &d, false)
                    .empty());
}

TEST(OutboundOnDisk, OneMomentReadsEachDirectoryOnce)
{
    // Within a moment every lookup answers from the first reading of a
    // directory; the next moment sees what changed meanwhile.
    namespace fs = std::filesystem;
    temp_dir tmp;
    const std::string root = tmp.path().string();
    domain_list d;
    ASSERT_EQ(add_domain_line(d, {"fidonet", root + "/outbound", "2"}), "");
    fs::create_directories(root + "/outbound");
    const fido_address a = make_fido_address(2, 5020, 1, 0, "fidonet");
    {
        // The readings last as long as this object, so the braces around it are part of the test.
        outbound_moment moment;
        // This lookup does the first reading; the files and the twin directory made next are
        // therefore invisible until the moment ends.
        EXPECT_TRUE(outbound_files_on_disk(a, ".bsy", &d, false).empty());
        std::ofstream(root + "/outbound/139C0001.BSY").put('1');
        fs::create_directories(root + "/OUTBOUND");
        std::ofstream(root + "/OUTBOUND/139c0001.bsy").put('1');
        {
            outbound_moment inner; // the outer moment serves
            EXPECT_TRUE(outbound_files_on_disk(a, ".bsy", &d, false).empty());
        }
        // 139C0001.BSY is on disk by now, yet the built name is returned, as the remembered
        // reading does not have it. It also shows that the end of the inner moment did not drop
        // the outer one's readings.
        EXPECT_EQ(outbound_path_on_disk(a, ".bsy", &d, false), root + "/outbound/139c0001.bsy");
    }
    EXPECT_EQ(outbound_files_on_disk(a, ".bsy", &d, false),
              (std::vector<std::string>{root + "/outbound/139C0001.BSY",
                                        root + "/OUTBOUND/139c0001.bsy"}));
    // The directory outranks the file name: a capital file in the exactly spelled directory is
    // preferred to an exactly spelled file in the twin.
    EXPECT_EQ(outbound_path_on_disk(a, ".bsy", &d, false), root + "/outbound/139C0001.BSY");
}

TEST(OutboundNames, StandardNamesInEitherCase)
{
    // A name is eight hex digits, a dot and three more characters without a dot. The digits split
    // four and four, so 139c0001 gives 0x139c and 1. The extension is returned in the case it was
    // written in.
    struct Case {
        const char *name;
        bool ok;
        uint32_t high, low;
        const char *ext;
    } cases[] = {
        {"139c0001.out", true, 0x139c, 1, "out"},
        {"139C0001.CLO", true, 0x139c, 1, "CLO"},
        {"139c0001.pnt", true, 0x139c, 1, "pnt"},
        {"00000007.Dlo", true, 0, 7, "Dlo"},
        {"139c001.out", false, 0, 0, ""},
        {"139c00011.out", false, 0, 0, ""},
        {"139c0001.ou", false, 0, 0, ""},
        {"139c0001.outx", false, 0, 0, ""},
        {"139g0001.out", false, 0, 0, ""},
        {"139c0001.o.t", false, 0, 0, ""},
        {"139c0001_out", false, 0, 0, ""},
        {"", false, 0, 0, ""},
    };
    for (const Case &c : cases) {
        // Starting from 99, a value no case expects, shows that the parser really sets both
        // numbers, even when the result is 0.
        uint32_t high = 99, low = 99;
        std::string ext;
        ASSERT_EQ(parse_standard_outbound_name(c.name, high, low, ext), c.ok) << c.name;
        if (c.ok) {
            EXPECT_EQ(high, c.high);
            EXPECT_EQ(low, c.low);
            EXPECT_EQ(ext, c.ext);
        }
    }
}

TEST(OutboundNames, ZoneDirectories)
{
    // The last argument is the domain's own zone, which gets no extension; 500 is 0x1f4.
    EXPECT_EQ(outbound_zone_dir_name("outbound", 2, 2), "outbound");
    EXPECT_EQ(outbound_zone_dir_name("outbound", 3, 2), "outbound.003");
    EXPECT_EQ(outbound_zone_dir_name("outbound", 500, 2), "outbound.1f4");
    struct Case {
        const char *name;
        // The base name matches in either case, and the extension needs three or more hex digits:
        // "03" is too short, while "1000" is read as 4096.
        int zone; // -1 = not a zone directory of "outbound"
    } cases[] = {
        {"outbound.003", 3}, {"outbound.1f4", 500}, {"OUTBOUND.1F4", 500}, {"outbound.1000", 4096},
        {"outbound", -1},    {"outbound.03", -1},   {"outbound.0x3", -1},  {"outbound2.003", -1},
        {"outbound.", -1},   {"out.003", -1},
    };
    for (const Case &c : cases) {
        std::optional<int32_t> z = parse_outbound_zone_extension(c.name, "outbound");
        if (c.zone < 0)
            EXPECT_FALSE(z.has_value()) << c.name;
        else
            EXPECT_EQ(z.value_or(-1), c.zone) << c.name;
    }
}

TEST(OutboundNames, FourDimensionalNames)
{
    fido_address a;
    std::string ext;
    ASSERT_TRUE(parse_4d_outbound_name("2.5020.1.7.Out", a, ext));
    EXPECT_EQ(fido_address_text(a), "2:5020/1.7");
    EXPECT_EQ(ext, "Out");
    // In turn: a number missing, an extension too short, one too long, a field that is no number,
    // and an empty field.
    for (const char *bad : {"2.5020.1.out", "2.5020.1.7.ou", "2.5020.1.7.outx", "2.5020.x.7.out", "2..1.7.out"})
        EXPECT_FALSE(parse_4d_outbound_name(bad, a, ext)) << bad;
}

TEST(OutboundNames, HexDigitsAndJoin)
{
    EXPECT_EQ(parse_hex_digits("aBcD", 4).value_or(0), 0xabcdu);
    // The length must match exactly; three digits are not padded to four.
    EXPECT_FALSE(parse_hex_digits("abc", 4).has_value());
    EXPECT_FALSE(parse_hex_digits("abcg", 4).has_value());
    EXPECT_EQ(path_join("/a/b", "c"), "/a/b/c");
    EXPECT_EQ(path_join("/a/b/", "c"), "/a/b/c");
    // An empty directory still gets its slash, so the result is a path from the root and not a
    // relative name.
    EXPECT_EQ(path_join("", "c"), "/c");
}

} // namespace
