// Tests of the configuration reader: messages with file and line, the
// generic row kinds, intervals, include depth, the passwords file, CRLF
// line ends, long lines and the rows of each program.
#include <gtest/gtest.h>

#include <climits>
#include <filesystem>
#include <string>

#include "config/config_record.h"
#include "config/keyword_table.h"
#include "config_fixture.h"
#include "ftn/node_table.h"
#include "tools/process_switches.h"

using namespace cfgtest;

namespace {

// Drives load_config with small configuration texts written into the fixture's temporary
// directory, and judges the result by the returned record or by the log lines of the failed load.
// A rejected text must give a null record and a location line directly followed by its message; an
// accepted one gives a record with one reference, which the test reads and then releases. Error
// lines are counted from base(), whose six lines put a test's own first line at 7. The parsing
// helpers are also called directly, without the fixture. Loads depend on process-wide state (the
// installed program profile, the quiet and verbose switches, config_work), so tests that change
// the switches or config_work put them back, and SetUp installs the Perl profile again.
class ConfigReader : public ConfigFixture {
protected:
    // expect_failure - the load fails with the location line and the message.
    void expect_failure(const std::string &text, const std::string &file, int line,
                        const std::string &message) {
        // The load goes through load_text, which empties the log first, so a match cannot come
        // from an earlier load in the same test.
        config_record *c = load_text(text);
        EXPECT_EQ(c, nullptr) << text;
        // Matters when the load wrongly succeeds: the check above does not stop the test, so the
        // record would otherwise leak.
        release(c);
        std::vector<log_line> l = lines();
        const std::string where = file + ": line " + std::to_string(line) +
                                  ": error in configuration files";
        bool found = false;
        // The two lines must be neighbours, and the message must carry the '?' mark; the same
        // texts further apart do not count. Writing the bound as i + 1 < size keeps an empty or
        // one-line log out of the loop, where size() - 1 would wrap around for an empty one.
        for (std::size_t i = 0; i + 1 < l.size(); ++i)
            if (l[i].text == where && l[i + 1].text == message && l[i + 1].mark == '?')
                found = true;
        EXPECT_TRUE(found) << "wanted:\n" << where << "\n" << message << "\ngot:\n" << log_text();
    }

    // Error locations name the file by the full path given to load_config, so expected texts are
    // built from this and not from the bare file name.
    std::string main_path() const { return dir + "/main.cfg"; }
};

// One rejected configuration line and the exact message that must follow its location line.
struct bad_line {
    const char *line;
    const char *message;
};

// Many rows sit just outside a limit. 2147483648 is one more than INT_MAX; 3551w is 3551 * 604800
// = 2147644800 seconds, also above INT_MAX, while 3550w would still fit; -12h1s is -43201, one
// second beyond twelve hours. "inbound /" loses its trailing slash and leaves an empty name, hence
// the message that begins with a colon. PERCENTS is reported as 'percents', so the message does
// not echo the spelling typed in the file.
TEST_F(ConfigReader, BadLinesFailWithTheirMessageAtTheirLine) {
    const bad_line cases[] = {
        {"nosuchkeyword 1", "nosuchkeyword: unknown keyword"},
        {"sysname a b", "1 argument(s) required"},
        {"pid-file /var/run/", "unexpected `/' at the end of filename"},
        {"inbound /nonexistent/dir/", "/nonexistent/dir: incorrect directory"},
        {"inbound /", ": incorrect directory"},
        {"oblksize 100", "100: incorrect value"},
        {"oblksize 32768", "32768: incorrect value"},
        {"oblksize 5k", "5k: expecting a number"},
        {"oblksize 1-2", "1-2: expecting a number"},
        {"maxclients 2147483648", "2147483648: incorrect value"},
        {"maxclients 99999999999999999999", "99999999999999999999: incorrect value"},
        {"zlevel 10", "10: incorrect value"},
        {"try -1", "-1: incorrect value"},
        {"timeout 0", "0: incorrect value"},
        {"timeout 2x", "2x: expecting a time interval"},
        {"timeout h", "h: expecting a time interval"},
        {"timeout 3551w", "3551w: incorrect value"},
        {"timeout 99999999999999999999w", "99999999999999999999w: incorrect value"},
        {"tzoff 13h", "13h: incorrect value"},
        {"tzoff -12h1s", "-12h1s: incorrect value"},
        {"percents yes", "the syntax is incorrect for 'percents'"},
        {"PERCENTS yes", "the syntax is incorrect for 'percents'"},
        {"inboundcase camel", "the syntax is incorrect for 'inboundcase'"},
        {"rename-style extension", "the syntax is incorrect for 'rename-style'"},
        {"dont-send-empty maybe", "the syntax is incorrect for 'dont-send-empty'"},
        {"iport no-such-service-here", "no-such-service-here: bad port number"},
        {"include", "1 argument(s) required"},
    };
    for (const bad_line &c : cases) {
        SCOPED_TRACE(c.line);
        expect_failure(base() + "\n" + c.line + "\nsysop never-read\n", main_path(), 8, c.message);
    }
}

// Two messages come from one bad port: the resolver's own reason, logged while the name is looked
// up, and then the usual location line. The order matters to someone reading the log from top to
// bottom.
TEST_F(ConfigReader, BadPortLogsTheResolverReasonFirst) {
    config_record *c = load_text(base() + "oport no-such-service-here\n");
    EXPECT_EQ(c, nullptr);
    std::string log = log_text();
    // The search stops at "getaddrinfo: " because the text after it comes from the system's
    // resolver and may differ between machines.
    std::size_t reason = log.find("no-such-service-here: incorrect port (getaddrinfo: ");
    std::size_t where = log.find("main.cfg: line 7: error in configuration files");
    // Both positions must be real before they are compared; npos is the largest size_t and would
    // make the comparison below meaningless.
    ASSERT_NE(reason, std::string::npos) << log;
    ASSERT_NE(where, std::string::npos) << log;
    EXPECT_LT(reason, where);
}

// These conditions can be judged only when the whole main file has been read, so the location is
// its last line and not the line nearest to the cause. The row with four lines lacks both address
// and domain and gets the address message, which fixes the order of those two checks. The missing
// passwords file is likewise opened after the last line; here that happens to be its own line, 7.
TEST_F(ConfigReader, ChecksAfterTheLastLineReportAtTheMainFilesLastLine) {
    const std::string dom = "domain fidonet " + dir + "/outbound 2\n";
    struct {
        std::string text;
        int line;
        std::string message;
    } cases[] = {
        {dom + "address 2:5020/1\nsysop a\nlocation b\nnodeinfo c\n", 5, "'sysname' must be defined"},
        {dom + "address 2:5020/1\nsysname s\nlocation b\nnodeinfo c\n", 5, "'sysop' must be defined"},
        {dom + "address 2:5020/1\nsysname s\nsysop a\nnodeinfo c\n", 5, "'location' must be defined"},
        {dom + "address 2:5020/1\nsysname s\nsysop a\nlocation b\n", 5, "'nodeinfo' must be defined"},
        {"nodeinfo c\n" + dom + "sysname s\nsysop a\nlocation b\n", 5, "your address should be defined"},
        {"sysname s\nsysop a\nlocation b\nnodeinfo c\n", 4, "your address should be defined"},
        // An address naming its domain needs no domain line, but the load needs one.
        {"address 2:5020/1@fidonet\nsysname s\nsysop a\nlocation b\nnodeinfo c\n", 5,
         "at least one domain should be defined"},
        {base() + "passwords " + dir + "/missing.pwd\n", 7,
         "unable to open password file (" + dir + "/missing.pwd)"},
    };
    // Each text replaces main.cfg completely, so a row must supply everything except the one item
    // it is about, or an earlier check would answer instead.
    for (auto &c : cases) {
        SCOPED_TRACE(c.message);
        expect_failure(c.text, main_path(), c.line, c.message);
    }
}

TEST_F(ConfigReader, MissingMainFileIsReportedAtTheCommandLine) {
    // Needed because load_config is called directly here; load_text would have emptied the log but
    // would also have created main.cfg.
    clear_log();
    EXPECT_EQ(load_config(dir + "/nothere.cfg"), nullptr);
    std::string log = log_text();
    EXPECT_NE(log.find("<command line>: line 0: error in configuration files\ncannot open " + dir +
                       "/nothere.cfg: No such file or directory"),
              std::string::npos)
        << log;
}

TEST_F(ConfigReader, AddressUseBeforeAnyAddressFailsTheLoadInsteadOfEndingIt) {
    config_record *c = load_text("domain fidonet " + dir + "/outbound 2\nnode 2:5020/2 host\n" +
                                 base());
    EXPECT_EQ(c, nullptr);
    EXPECT_NE(log_text().find("main.cfg: line 2: error in configuration files"), std::string::npos)
        << log_text();
}

// One load covers a value of each generic kind. Keywords match in any letter case, comment and
// blank lines are skipped, and a trailing comment does not become an argument. sysname and sysop
// are already set by base(), so their new values also show that a later line replaces an earlier
// one.
TEST_F(ConfigReader, GenericRowsStoreTheirValues) {
    // Creates the directory "in" along with the file, since inbound accepts only a directory that
    // exists.
    write_file("in/x", "");
    const std::string long_name(200, 'n');
    config_record *c = load_text(base() +
                                 "SysName \"" + long_name + "\"\n"
                                 "  # a comment line\n"
                                 "\n"
                                 "   \t \n"
                                 "sysop Name # note\n"
                                 "inbound " + dir + "/in//\n"
                                 "timeout 1m30s\n"
                                 "rescan-delay 2d12h\n"
                                 "hold-skipped 0\n"
                                 "tzoff -1\n"
                                 "oblksize 128\n"
                                 "maxclients 2147483647\n"
                                 "inboundcase MIXED\n"
                                 "rename-style extenstion\n"
                                 "dont-send-empty ARCMAIL\n"
                                 "percents\n"
                                 "iport 24555\n"
                                 "pid-file " + dir + "/narvo.pid\n");
    ASSERT_NE(c, nullptr) << log_text();
    // 200 characters were given and 119 are kept: an overlong text is cut silently and does not
    // fail the load.
    EXPECT_EQ(c->sysname, std::string(119, 'n'));
    EXPECT_EQ(c->sysop, "Name");
    // Both trailing slashes of "/in//" are gone, so code that appends "/name" to the stored path
    // gets a single separator.
    EXPECT_EQ(c->inbound, dir + "/in");
    // No inbound-nonsecure line was given; the value is taken over from inbound.
    EXPECT_EQ(c->inbound_nonsecure, dir + "/in");
    EXPECT_EQ(c->timeout, 90);
    // 2d12h is 2 * 86400 + 12 * 3600 = 172800 + 43200 = 216000 seconds.
    EXPECT_EQ(c->rescan_delay, 216000);
    EXPECT_EQ(c->hold_skipped, 0);
    EXPECT_EQ(c->tzoff, -1);
    EXPECT_EQ(c->oblksize, 128);
    // The largest accepted number; one more is rejected in the table of bad lines.
    EXPECT_EQ(c->maxclients, INT_MAX);
    EXPECT_EQ(c->inboundcase, 3);
    EXPECT_EQ(c->rename_style, 1);
    EXPECT_EQ(c->dont_send_empty, 1);
    EXPECT_EQ(c->percents, 1);
    // The port stays text, as a number or a service name, which is why it is compared with a
    // string.
    EXPECT_EQ(c->iport, "24555");
    EXPECT_EQ(c->pid_file, dir + "/narvo.pid");
    // A load hands its caller exactly one reference, and release() gives it back.
    EXPECT_EQ(c->use_count, 1);
    release(c);
}

// Pins the values of a configuration that sets nothing beyond the required lines. Changing a
// default in the reader has to be matched here, and it alters the behaviour of existing
// configurations that leave the line out.
TEST_F(ConfigReader, DefaultsOfAnEmptyConfiguration) {
    config_record *c = load_text(base());
    ASSERT_NE(c, nullptr) << log_text();
    EXPECT_EQ(c->oblksize, 4096);
    EXPECT_EQ(c->zminsize, 1024);
    EXPECT_EQ(c->timeout, 300);
    EXPECT_EQ(c->rescan_delay, 60);
    EXPECT_EQ(c->call_delay, 60);
    EXPECT_EQ(c->maxservers, 100);
    EXPECT_EQ(c->maxclients, 100);
    EXPECT_EQ(c->minfree, -1);
    EXPECT_EQ(c->minfree_nonsecure, -1);
    EXPECT_EQ(c->hold_skipped, 3600);
    EXPECT_EQ(c->loglevel, 4);
    EXPECT_EQ(c->conlog, 1);
    EXPECT_EQ(c->tzoff, -1);
    EXPECT_EQ(c->inbound, ".");
    EXPECT_EQ(c->inbound_nonsecure, ".");
    // Only its presence is checked; this test does not fix the default text itself.
    EXPECT_FALSE(c->root_domain.empty());
    // netbase's services table knows binkp.
    EXPECT_EQ(c->iport, "binkp");
    EXPECT_EQ(c->oport, "binkp");
    // Without a listen line there is still one entry, with an empty address and the default port.
    // The size is asserted first because front() on an empty container is undefined.
    ASSERT_EQ(c->listen.size(), 1u);
    EXPECT_EQ(c->listen.front().addr, "");
    EXPECT_EQ(c->listen.front().port, "binkp");
    ASSERT_EQ(c->tracked_files.size(), 1u);
    EXPECT_EQ(c->tracked_files.front().path, main_path());
    // A recorded time of 0 is treated by the reload check as not yet known, so a load has to store
    // the file's real time for later changes to be noticed.
    EXPECT_NE(c->tracked_files.front().mtime, 0);
    release(c);
}

// A word for parse_interval and the outcome; seconds is read only when ok is true.
struct interval_case {
    const char *word;
    bool ok;
    long long seconds;
};

// Units add up and may be in either case: 1W1D1H1M1S is 604800 + 86400 + 3600 + 60 + 1 = 694861. A
// number without a unit counts as seconds, even after another part, so 1h30 is 3600 + 30 = 3630
// and not an hour and a half. One leading minus negates the sum. An empty word and a lone minus
// are accepted as 0, whereas a unit without a number, a second minus or a space inside is refused.
TEST(ConfigInterval, Grammar) {
    const interval_case cases[] = {
        {"1h30m", true, 5400}, {"90", true, 90},       {"2d12h", true, 216000},
        {"-1h", true, -3600},  {"1w", true, 604800},   {"1W1D1H1M1S", true, 694861},
        {"", true, 0},         {"-", true, 0},         {"-1", true, -1},
        {"-1s", true, -1},     {"1h30", true, 3630},   {"10s5", true, 15},
        {"h", false, 0},       {"2x", false, 0},       {"1h-", false, 0},
        {"--1", false, 0},     {"1 h", false, 0},      {"1hh", false, 0},
    };
    for (const interval_case &c : cases) {
        SCOPED_TRACE(c.word);
        // A start value that no row expects, so a successful parse that forgot to store its
        // result, above all the 0 of an empty word, is caught.
        long long v = 12345;
        EXPECT_EQ(parse_interval(c.word, v), c.ok);
        if (c.ok) {
            EXPECT_EQ(v, c.seconds);
        }
    }
    // An absurdly large interval still parses, and its value must stay above INT_MAX instead of
    // wrapping into the valid range. That is what lets the configuration line answer "incorrect
    // value" and not "expecting a time interval".
    long long huge = 0;
    ASSERT_TRUE(parse_interval("99999999999999999999w", huge));
    EXPECT_GT(huge, static_cast<long long>(INT_MAX));
}

TEST_F(ConfigReader, IncludeReadsEightNestedFilesAndRefusesTheNinth) {
    // main -> inc1 -> ... -> inc8: accepted.
    for (int i = 1; i <= 8; ++i) {
        // Files 1 to 7 include their successor; the eighth has only its comment line, which ends
        // the chain.
        std::string next = i < 8 ? "include " + dir + "/inc" + std::to_string(i + 1) + ".cfg\n" : "";
        write_file("inc" + std::to_string(i) + ".cfg", "# level " + std::to_string(i) + "\n" + next);
    }
    config_record *c = load_text(base() + "include " + dir + "/inc1.cfg\nmaxclients 7\n");
    ASSERT_NE(c, nullptr) << log_text();
    // The maxclients line follows the include in the main file, so the value 7 proves that reading
    // resumes there once the whole chain is done.
    EXPECT_EQ(c->maxclients, 7);
    // The main file and the eight included ones, all of which the reload check has to watch.
    EXPECT_EQ(c->tracked_files.size(), 9u);
    release(c);

    // An include inside the eighth included file fails there.
    write_file("inc8.cfg", "# level 8\ninclude " + dir + "/inc9.cfg\n");
    // The ninth file exists and is valid, so the nesting limit is the only reason left for the
    // failure.
    write_file("inc9.cfg", "maxclients 3\n");
    expect_failure(base() + "include " + dir + "/inc1.cfg\n", dir + "/inc8.cfg", 2,
                   "too many nested include commands");
}

// An error inside an included file is located in that file with its own line count, whereas a file
// that cannot be opened is blamed on the line that asked for it.
TEST_F(ConfigReader, IncludeErrorsNameTheIncludedFileAndTheIncludingLine) {
    write_file("sub.cfg", "maxclients 1\n\noblksize 1\n");
    expect_failure(base() + "include " + dir + "/sub.cfg\nsysop late\n", dir + "/sub.cfg", 3,
                   "1: incorrect value");
    expect_failure(base() + "\ninclude " + dir + "/none.cfg\n", main_path(), 8,
                   "cannot open " + dir + "/none.cfg: No such file or directory");
    // A directory opens on Linux and reads as nothing: it must fail, not pass as empty.
    std::filesystem::create_directories(dir + "/conf.d");
    expect_failure(base() + "include " + dir + "/conf.d\n", main_path(), 7,
                   "cannot open " + dir + "/conf.d: Is a directory");
    expect_failure(base() + "passwords " + dir + "/conf.d\n", main_path(), 7,
                   "unable to open password file (" + dir + "/conf.d)");
    // After an include the location is back at the including file.
    write_file("ok.cfg", "maxclients 1\n");
    expect_failure(base() + "include " + dir + "/ok.cfg\nbogus\n", main_path(), 8,
                   "bogus: unknown keyword");
}

// Both the main file and the passwords file end their lines with CR LF. A carriage return left on
// the line would become part of its last word, so the values compared here are mostly last words,
// and one is a quoted text with the quote right before the line end.
TEST_F(ConfigReader, CrlfLineEndsAreAccepted) {
    std::string text = base() + "maxclients 5\nsysop \"Sys Op\"\npasswords " + dir + "/p.pwd\n";
    std::string crlf;
    for (char ch : text) {
        if (ch == '\n')
            crlf += '\r';
        crlf += ch;
    }
    // The leading word "password" is optional, so both forms are covered.
    write_file("p.pwd", "2:5020/7 secret\r\npassword 2:5020/8 s8,p8\r\n");
    config_record *c = load_text(crlf);
    ASSERT_NE(c, nullptr) << log_text();
    EXPECT_EQ(c->maxclients, 5);
    EXPECT_EQ(c->sysop, "Sys Op");
    node_record *n = node_table_search(make_fido_address(2, 5020, 7, 0, "fidonet"), c);
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(n->pwd, "secret");
    n = node_table_search(make_fido_address(2, 5020, 8, 0, "fidonet"), c);
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(n->pwd, "s8");
    release(c);
}

// A line holds an address and up to three passwords separated by commas: session, packet and
// outgoing. Missing parts fall back to the session password, so "only" serves for packets too and
// "sess,pkt" sends "sess". A dash switches the part off instead, which gives nullopt for "a,-,-".
// Lines with too few words or an address that cannot be parsed are skipped and do not fail the
// load.
TEST_F(ConfigReader, PasswordsFileLines) {
    write_file("p.pwd",
               "# comment lines have one token too few or an unparsable address\n"
               "PASSWORD 2:5020/10 sess,pkt\n"
               "2:5020/11 only\n"
               "2:5020/12 a,-,-\n"
               "2:5020/13\n"
               "not-an-address secret\n"
               "2:5020/14 first\n"
               "2:5020/15\tx,,out\n"
               "2:5020/16 " + std::string(45, 'L') + "\n");
    // Node 14 appears before and after the passwords line, to show that the position of that line
    // does not decide which password wins.
    config_record *c = load_text(base() + "node 2:5020/14 host - - \npasswords " + dir + "/p.pwd\n" +
                                 "node 2:5020/14 other nodepw\n");
    ASSERT_NE(c, nullptr) << log_text();
    // Searches afresh on each call and returns null for an unknown node, so the first use is
    // asserted before anything is dereferenced.
    auto get = [&](int node) { return node_table_search(make_fido_address(2, 5020, node, 0, "fidonet"), c); };
    ASSERT_NE(get(10), nullptr);
    EXPECT_EQ(get(10)->pwd, "sess");
    EXPECT_EQ(get(10)->packet_password(), std::optional<std::string_view>("pkt"));
    EXPECT_EQ(get(10)->outgoing_password(), std::optional<std::string_view>("sess"));
    // Mark 2 belongs to a node known only from the passwords file; a node line gives 1, as checked
    // for node 14 below.
    EXPECT_EQ(get(10)->listed, 2);
    EXPECT_EQ(get(11)->packet_password(), std::optional<std::string_view>("only"));
    EXPECT_EQ(get(12)->pwd, "a");
    EXPECT_EQ(get(12)->packet_password(), std::nullopt);
    EXPECT_EQ(get(12)->outgoing_password(), std::nullopt);
    EXPECT_EQ(get(13), nullptr);
    // The passwords file is read after every line, so the password of the later
    // node line came first and stays; the node keeps its listed mark 1.
    EXPECT_EQ(get(14)->pwd, "nodepw");
    EXPECT_EQ(get(14)->listed, 1);
    EXPECT_EQ(get(15)->pwd, "x");
    EXPECT_EQ(get(15)->outgoing_password(), std::optional<std::string_view>("out"));
    // The passwords file is tracked after the main file, so a change to it alone can trigger a
    // reload.
    ASSERT_EQ(c->tracked_files.size(), 2u);
    EXPECT_EQ(c->tracked_files.back().path, dir + "/p.pwd");
    // A password the record cannot hold is reported by address, never shown.
    EXPECT_NE(log_text().find("password for 2:5020/16@fidonet is longer than 40 characters"),
              std::string::npos)
        << log_text();
    // Four of the 45 letters are enough to prove a leak, so a shortened password in the log would
    // be noticed as well.
    EXPECT_EQ(log_text().find("LLLL"), std::string::npos);
    release(c);
}

// The text is split in place: the buffer itself ends up holding the session part, so it must be
// writable and is cut at the first comma. An empty packet or outgoing part comes back as a null
// pointer, but an empty session part stays an empty string, as in ",p". Only the first two commas
// separate; "s,p,o,x" gives "o,x" as the outgoing part.
TEST(ConfigPasswordTriplet, Splits) {
    struct {
        const char *text;
        const char *session;
        const char *packet;
        const char *outgoing;
    } cases[] = {
        {"s", "s", nullptr, nullptr},     {"s,p", "s", "p", nullptr}, {"s,p,o", "s", "p", "o"},
        {"s,,o", "s", nullptr, "o"},      {"s,p,", "s", "p", nullptr}, {",p", "", "p", nullptr},
        {"s,p,o,x", "s", "p", "o,x"},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.text);
        std::string buf(c.text);
        // Neither null nor a usable address. If the function left a pointer untouched for a
        // missing part, the comparison with nullptr would fail; the value itself is not meant to
        // be dereferenced.
        char *p = reinterpret_cast<char *>(1);
        char *o = reinterpret_cast<char *>(1);
        split_password_triplet(buf.data(), &p, &o);
        EXPECT_STREQ(buf.c_str(), c.session);
        if (c.packet) EXPECT_STREQ(p, c.packet); else EXPECT_EQ(p, nullptr);
        if (c.outgoing) EXPECT_STREQ(o, c.outgoing); else EXPECT_EQ(o, nullptr);
    }
}

// The limit counts the keyword: 64 words are "overwrite" plus the masks m1 to m63, so 63 masks are
// stored without a warning. With 70 words, m64 to m69 are dropped, the load still succeeds and the
// warning is logged under the location of the line.
TEST_F(ConfigReader, SixtyFiveWordsWarnAndTheHandlerSeesSixtyThree) {
    std::string words64 = "overwrite";
    for (int i = 1; i <= 63; ++i)
        words64 += " m" + std::to_string(i);
    config_record *c = load_text(base() + words64 + "\n");
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->overwrite.size(), 63u);
    EXPECT_EQ(log_text().find("more then"), std::string::npos);
    release(c);

    std::string words70 = words64;
    for (int i = 64; i <= 69; ++i)
        words70 += " m" + std::to_string(i);
    c = load_text(base() + words70 + "\n");
    ASSERT_NE(c, nullptr) << log_text();
    EXPECT_EQ(c->overwrite.size(), 63u);
    // The last mask shows that the surplus is taken from the end of the line.
    EXPECT_EQ(c->overwrite.back().mask, "m63");
    EXPECT_NE(log_text().find("main.cfg: line 7: error in configuration files\n"
                              "warning: more then 64 words on line will be ignored"),
              std::string::npos)
        << log_text();
    release(c);
}

TEST_F(ConfigReader, ALineLongerThan1024CharactersContinuesAsAFurtherLine) {
    std::string longline = "sysop " + std::string(1024 - 6, 'a') + "nosuch X";
    expect_failure(base() + longline + "\n", main_path(), 8, "nosuch: unknown keyword");
    // Exactly 1024 characters followed by a newline must not leave a remainder that is read as a
    // further line.
    std::string exact = "sysop " + std::string(1024 - 6, 'a');
    config_record *c = load_text(base() + exact + "\n");
    ASSERT_NE(c, nullptr) << log_text();
    EXPECT_EQ(c->sysop, std::string(119, 'a'));
    release(c);
}

// The command line switches override what the file says. Quiet alone silences the console and
// percents but leaves the log level at 9. Any verbose level wins over quiet: level 1 sets both
// levels to 4, level 2 to 6, and level 3 gives no more than 2.
TEST_F(ConfigReader, QuietAndVerboseOverrides) {
    struct {
        int quiet, verbose;
        int conlog, loglevel, printq, percents;
    } cases[] = {
        {0, 0, 3, 9, 0, 1}, {1, 0, 0, 9, 0, 0}, {0, 1, 4, 4, 1, 1},
        {1, 1, 4, 4, 1, 1}, {0, 2, 6, 6, 1, 1}, {0, 3, 6, 6, 1, 1},
    };
    for (auto &t : cases) {
        opt_quiet = t.quiet;
        opt_verbose = t.verbose;
        config_record *c = load_text(base() + "loglevel 9\nconlog 3\npercents\n");
        // Reset before the first assertion, since ASSERT_NE leaves the test at once and the
        // switches would otherwise affect later tests.
        opt_quiet = opt_verbose = 0;
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(c->conlog, t.conlog);
        EXPECT_EQ(c->loglevel, t.loglevel);
        EXPECT_EQ(c->printq, t.printq);
        EXPECT_EQ(c->percents, t.percents);
        release(c);
    }
}

// The table depends on the installed profile. Dropping Perl removes 77 - 73 = 4 rows, and the
// single program lacks one more, aso. A keyword that a program does not have is an unknown keyword
// there, not an ignored one.
TEST_F(ConfigReader, RowsOfEachProgram) {
    struct {
        const build_profile *profile;
        std::size_t rows;
        bool perl, aso;
    } cases[] = {{&narvo_perl, 77, true, true}, {&narvo_no_perl, 73, false, true},
                 {&narvo_single, 72, false, false}};
    for (auto &t : cases) {
        install_build_profile(*t.profile);
        std::span<const keyword_row> rows = keyword_table();
        // One entry more than the keywords: the table ends with a row whose keyword is null. The
        // size is asserted because the checks below index by it.
        ASSERT_EQ(rows.size(), t.rows + 1);
        EXPECT_EQ(rows.back().keyword, nullptr);
        EXPECT_STREQ(rows[0].keyword, "include");
        EXPECT_STREQ(rows[t.rows - 1].keyword, "limit-rate");
        EXPECT_EQ(find_keyword_row("perl-var") != nullptr, t.perl);
        EXPECT_EQ(find_keyword_row("Perl-Hooks") != nullptr, t.perl);
        EXPECT_EQ(find_keyword_row("ASO") != nullptr, t.aso);
    }
    install_build_profile(narvo_single);
    expect_failure(base() + "aso\n", main_path(), 7, "aso: unknown keyword");
    expect_failure(base() + "perl-var a b\n", main_path(), 7, "perl-var: unknown keyword");
}

// proxy and root-domain are cut to lengths taken from the profile, while bindaddr keeps 41
// characters under both profiles.
TEST_F(ConfigReader, TextBoundsFollowTheProgram) {
    // Lines hold at most 1024 characters; an environment reference makes longer words.
    setenv("NARVO_TEST_LONG", std::string(1100, 'p').c_str(), 1);
    for (const build_profile *p : {&narvo_perl, &narvo_single}) {
        install_build_profile(*p);
        config_record *c = load_text(base() + "proxy %NARVO_TEST_LONG%\nroot-domain %NARVO_TEST_LONG%\n"
                                     "bindaddr %NARVO_TEST_LONG%\n");
        ASSERT_NE(c, nullptr) << log_text();
        EXPECT_EQ(c->proxy.size(), p->proxy_text_max);
        EXPECT_EQ(c->root_domain.size(), p->root_domain_max);
        EXPECT_EQ(c->bindaddr.size(), 41u);
        release(c);
    }
}

// These checks need the final directories and therefore run after the last line. The partition
// rows rely on /dev/shm being on another file system than the test directory in /tmp. A doubled
// backslash in the file is read as one, as the expected message shows. The OUTBOUND row is told
// that its directory does not exist, so existence is tested before the comparison with the
// outbound, which ignores letter case.
TEST_F(ConfigReader, InboundPartitionAndBoxChecks) {
    write_file("box/x", "");
    struct {
        std::string line;
        std::string message;
    } cases[] = {
        {"node 2:5020/5 host - f " + dir + "/nobox", "Outbox for " + dir + "/nobox does not exist (link 2:5020/5@fidonet)"},
        {"node 2:5020/5 host - f " + dir + "/outbound/", "Outbox cannot point to outbound! (link 2:5020/5@fidonet)"},
        // Names differ by case on this file system: another letter case is another directory.
        {"node 2:5020/5 host - f " + dir + "/OUTBOUND", "Outbox for " + dir + "/OUTBOUND does not exist (link 2:5020/5@fidonet)"},
        {"node 2:5020/5 host - f " + dir + "\\\\outbound", "Outbox for " + dir + "\\outbound does not exist (link 2:5020/5@fidonet)"},
        {"node 2:5020/5 host - f - " + dir + "/noin", "Inbox for " + dir + "/noin does not exist (link 2:5020/5@fidonet)"},
        {"temp-inbound /dev/shm\ninbound " + dir + "/box", "Inbound and temp-inbound must be in the same partition"},
        {"temp-inbound /dev/shm\ninbound /dev/shm\ninbound-nonsecure " + dir + "/box",
         "Unsecure-inbound and temp-inbound must be in the same partition"},
        {"temp-inbound /dev/shm\ninbound /dev/shm\nnode 2:5020/5 host - f - " + dir + "/box",
         "Inbox and temp-inbound must be in the same partition (link 2:5020/5@fidonet)"},
    };
    for (auto &t : cases) {
        SCOPED_TRACE(t.line);
        std::string text = base() + t.line + "\n";
        // A row may hold several lines, and the error is at the last one: two newlines inside the
        // row give 7 + 2 = 9.
        int last = 7 + static_cast<int>(std::count(t.line.begin(), t.line.end(), '\n'));
        expect_failure(text, main_path(), last, t.message);
    }
    // One existing directory may serve as both outbox and inbox of a node.
    config_record *c = load_text(base() + "node 2:5020/5 host - f " + dir + "/box " + dir + "/box\n");
    EXPECT_NE(c, nullptr) << log_text();
    release(c);
}

// The comparison ignores letter case and takes both slash directions as equal, but is otherwise
// exact: a zone suffix such as ".003", a trailing slash or a longer name does not match, and null
// gives 0. Callers must therefore strip a trailing slash first.
TEST(ConfigPathIsOutbound, OnlyTheBaseOutboundOfARealDomain) {
    install_build_profile(narvo_perl);
    // path_is_outbound looks at the domains of config_work, the global record, and not at a
    // parameter, so the single domain has to be planted there.
    config_work = config_record{};
    auto d = std::make_unique<domain_entry>();
    d->name = "fidonet";
    d->path = "/var/spool";
    d->dir = "out";
    d->defzone = 2;
    config_work.domains.entries.push_back(std::move(d));
    struct {
        const char *dir;
        int expected;
    } cases[] = {{"/var/spool/out", 1}, {"/VAR/Spool\\OUT", 1}, {"/var/spool/out.003", 0},
                 {"/var/spool/out/", 0}, {"/var/spool", 0}, {"/var/spool/outx", 0}, {nullptr, 0}};
    for (auto &t : cases)
        EXPECT_EQ(path_is_outbound(t.dir), t.expected) << (t.dir ? t.dir : "(null)");
    // Removes the planted domain, so that it is not left behind for later tests in the same
    // process.
    config_work = config_record{};
}

} // namespace
