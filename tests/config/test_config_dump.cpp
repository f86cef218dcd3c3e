// Tests of the `-d` dump: a configuration that uses every keyword compared
// line by line, the secrets it must never show, and the forms of values.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "config/config_dump.h"
#include "config_fixture.h"
#include "ftn/node_table.h"

using namespace cfgtest;

namespace {

// Adds the text steps around a load: with_dir puts the real directory into the configuration,
// dump_text captures the dump, and replace_dir and split_lines bring it into a form that can be
// compared with a fixed text.
class ConfigDump : public ConfigFixture {
protected:
    // dump_text - the dump of c as one text.
    static std::string dump_text(const config_record *c) {
        // open_memstream allocates the buffer and sets buf and size, which are reliable only after
        // a flush or close. The close therefore comes before the copy, and the buffer is freed by
        // hand afterwards.
        char *buf = nullptr;
        std::size_t size = 0;
        std::FILE *f = open_memstream(&buf, &size);
        dump_config(c, f);
        std::fclose(f);
        std::string s(buf, size);
        std::free(buf);
        return s;
    }

    // replace_dir - every occurrence of the temp dir as "@DIR@".
    std::string replace_dir(std::string s) const {
        // Each search starts again at the front. This ends because the marker does not contain the
        // directory's path, so each pass leaves one occurrence less.
        for (std::size_t p; (p = s.find(dir)) != std::string::npos;)
            s.replace(p, dir.size(), "@DIR@");
        return s;
    }

    // The reverse of replace_dir; the 5 is the length of the marker "@DIR@".
    std::string with_dir(std::string s) const {
        for (std::size_t p; (p = s.find("@DIR@")) != std::string::npos;)
            s.replace(p, 5, dir);
        return s;
    }

    // A final newline does not add an empty line, while empty lines inside the text are kept:
    // "a\n\nb\n" gives "a", "" and "b". A last line without a newline is kept too.
    static std::vector<std::string> split_lines(const std::string &s) {
        std::vector<std::string> out;
        std::size_t start = 0;
        for (std::size_t p; (p = s.find('\n', start)) != std::string::npos; start = p + 1)
            out.push_back(s.substr(start, p - start));
        if (start < s.size())
            out.push_back(s.substr(start));
        return out;
    }
};

// Every keyword of the program with the Perl layer, with secrets in every
// place a secret can be written.
const char *full_config =
    "domain fidonet @DIR@/outbound 2\n"
    "domain fido alias-for fidonet\n"
    "address 2:5020/1 2:5020/1.7\n"
    "include @DIR@/inc.cfg\n"
    "passwords @DIR@/p.pwd\n"
    "loglevel 5\n"
    "conlog 2\n"
    "binlog @DIR@/bin.log\n"
    "fdinhist @DIR@/in.hist\n"
    "fdouthist @DIR@/out.hist\n"
    "tzoff 1h\n"
    "sysname \"Test System\"\n"
    "bindaddr 127.0.0.1\n"
    "listen *:24555\n"
    "sysop Sysop\n"
    "location Here\n"
    "nodeinfo IBN\n"
    "iport 24555\n"
    "oport binkp\n"
    "rescan-delay 1h\n"
    "call-delay 90061\n"
    "timeout 5m\n"
    "oblksize 8192\n"
    "maxservers 5\n"
    "maxclients 3\n"
    "inbound @DIR@/in\n"
    "inbound-nonsecure @DIR@/unsec/\n"
    "temp-inbound @DIR@/tmp\n"
    "node 2:5020/2 host.example:24554 nodesecret,pktsecret,outsecret c @DIR@/ob @DIR@/ib -nr -md -hc -noproxy -ip -bw 10k/-\n"
    "node 2:5020/3 \"[::1]:60179\" onlysecret - - - -nd -nomd -nohc -sip\n"
    "node 2:5020/4 - samesecret,samesecret\n"
    "node 2:5020/5 * - h -pipe \"ssh -l pipesecret host\" -bw 50%%\n"
    "defnode * -md\n"
    "kill-dup-partial-files\n"
    "kill-old-partial-files 2d\n"
    "kill-old-bsy 12h\n"
    "percents\n"
    "minfree 1000\n"
    "minfree-nonsecure 500\n"
    "flag !@DIR@/flag.now *.tic\n"
    "flag @DIR@/flag.later *.pkt\n"
    "exec \"cmd arg\" *.zip\n"
    "printq\n"
    "try 3\n"
    "hold 0\n"
    "hold-skipped 2h\n"
    "backresolv\n"
    "pid-file @DIR@/narvo.pid\n"
    "remove-try-files\n"
    "proxy proxy.example:3128/proxyuser/proxysecret\n"
    "socks socks.example:1080/socksuser/sockssecret\n"
    "ftrans /from/ /to/\n"
    "send-if-pwd\n"
    "root-domain binkp.net\n"
    "prescan\n"
    "connect-timeout 0\n"
    "filebox @DIR@/boxes\n"
    "brakebox @DIR@/brake\n"
    "deletebox\n"
    "skip unsecure !100 *.exe\n"
    "skip - *.pkt\n"
    "skipmask *.mp3\n"
    "inboundcase lower\n"
    "deletedirs\n"
    "overwrite *.txt\n"
    "dont-send-empty yes\n"
    "rename-style extenstion\n"
    "share 2:5020/100 2:5020/101 2:5020/102\n"
    "check-pkthdr unsecure .bad\n"
    "aso\n"
    "perl-hooks @DIR@/hooks.pl\n"
    "perl-dll @DIR@/perl.dll\n"
    "perl-strict\n"
    "perl-var token perlsecret\n"
    "nolog *debug*\n"
    "hide-aka 2:5020/1.7 !2:5020/*\n"
    "present-aka 2:5020/1 1:*\n"
    "zlevel 6\n"
    "zminsize 2048\n"
    "zallow *.txt\n"
    "zdeny *.zip\n"
    "limit-rate secure 1M *.zip\n";

// The expected dump, line by line ("%-24s " keeps a blank after every keyword).
const char *full_dump =
    "include                  \n"
    "    @DIR@/main.cfg\n"
    "    @DIR@/inc.cfg\n"
    "    @DIR@/p.pwd\n"
    "passwords                [this item cannot be displayed]\n"
    "log                      \"\"\n"
    "loglevel                 5\n"
    "conlog                   2\n"
    "binlog                   \"@DIR@/bin.log\"\n"
    "fdinhist                 \"@DIR@/in.hist\"\n"
    "fdouthist                \"@DIR@/out.hist\"\n"
    "tzoff                    1h\n"
    "domain                   \n"
    "    fidonet @DIR@/outbound 2\n"
    "    fido alias-for fidonet\n"
    "address                  \n"
    "    2:5020/1@fidonet\n"
    "    2:5020/1.7@fidonet\n"
    "sysname                  \"Test System\"\n"
    "bindaddr                 \"127.0.0.1\"\n"
    "listen                   [this item cannot be displayed]\n"
    "sysop                    \"Sysop\"\n"
    "location                 \"Here\"\n"
    "nodeinfo                 \"IBN\"\n"
    "iport                    \"24555\"\n"
    "oport                    \"binkp\"\n"
    "rescan-delay             1h\n"
    "call-delay               1d1h1m1s\n"
    "timeout                  5m\n"
    "oblksize                 8192\n"
    "maxservers               5\n"
    "maxclients               3\n"
    "inbound                  \"@DIR@/in\"\n"
    "inbound-nonsecure        \"@DIR@/unsec\"\n"
    "temp-inbound             \"@DIR@/tmp\"\n"
    "node                     \n"
    "    0:0/0@defnode        * -,-,- f - - -md\n"
    "    2:5020/2@fidonet     host.example:24554 ***,***,*** c @DIR@/ob @DIR@/ib -nr -md -hc -noproxy -ip -bw 10k/-\n"
    "    2:5020/3@fidonet     [::1]:60179 *** f - - -nr -nd -nomd -nohc -sip\n"
    "    2:5020/4@fidonet     - ***,***,*** f - -\n"
    "    2:5020/5@fidonet     * -,-,- h - - -bw 50%/50%\n"
    "    2:5020/9@fidonet     - ***,-,- f - -\n"
    "    2:5020/100@fidonet   - -,-,- f - -\n"
    "defnode                  [see 0:0/0@defnode]\n"
    "kill-dup-partial-files   [yes]\n"
    "kill-old-partial-files   2d\n"
    "kill-old-bsy             12h\n"
    "percents                 [yes]\n"
    "minfree                  1000\n"
    "minfree-nonsecure        500\n"
    "flag                     \n"
    "    [Imm] \"@DIR@/flag.now\" on \"*.tic\"\n"
    "    \"@DIR@/flag.later\" on \"*.pkt\"\n"
    "exec                     \n"
    "    \"cmd arg\" on \"*.zip\"\n"
    "printq                   [yes]\n"
    "try                      3\n"
    "hold                     0s\n"
    "hold-skipped             2h\n"
    "backresolv               [yes]\n"
    "pid-file                 \"@DIR@/narvo.pid\"\n"
    "remove-try-files         [yes]\n"
    "proxy                    \"proxy.example:3128/***\"\n"
    "socks                    \"socks.example:1080/***\"\n"
    "ftrans                   \n"
    "    \"/from/\" => \"/to/\"\n"
    "send-if-pwd              [yes]\n"
    "root-domain              \"binkp.net\"\n"
    "prescan                  [yes]\n"
    "connect-timeout          0s\n"
    "filebox                  \"@DIR@/boxes\"\n"
    "brakebox                 \"@DIR@/brake\"\n"
    "deletebox                [yes]\n"
    "skip                     \n"
    "    unsecure !100 \"*.exe\"\n"
    "    all  -1 \"*.pkt\"\n"
    "    all !0 \"*.mp3\"\n"
    "skipmask                 \n"
    "    unsecure !100 \"*.exe\"\n"
    "    all  -1 \"*.pkt\"\n"
    "    all !0 \"*.mp3\"\n"
    "inboundcase              lower\n"
    "deletedirs               [yes]\n"
    "overwrite                \n"
    "    \"*.txt\"\n"
    "dont-send-empty          [this item cannot be displayed]\n"
    "rename-style             extenstion\n"
    "share                    \n"
    "    2:5020/100@fidonet 2:5020/101@fidonet 2:5020/102@fidonet\n"
    "check-pkthdr             unsecure bad\n"
    "aso                      [yes]\n"
    "perl-hooks               \"@DIR@/hooks.pl\"\n"
    "perl-dll                 \"@DIR@/perl.dll\"\n"
    "perl-strict              [yes]\n"
    "perl-var                 [this item cannot be displayed]\n"
    "nolog                    \n"
    "    \"*debug*\"\n"
    "hide-aka                 \n"
    "    [see present-aka]\n"
    "present-aka              \n"
    "    hide-aka 2:5020/1.7@fidonet !2:5020/*\n"
    "    present-aka 2:5020/1@fidonet  1:*\n"
    "zlevel                   6\n"
    "zminsize                 2048\n"
    "zallow                   \n"
    "    zallow *.txt\n"
    "    zdeny *.zip\n"
    "zdeny                    \n"
    "    [see zallow]\n"
    "limit-rate               \n"
    "    secure 1M \"*.zip\"\n";

// Several expected lines are derived, not copied. call-delay 90061 is 86400 + 3600 + 60 + 1
// seconds and prints as 1d1h1m1s. "-bw 50%%" is read as 50% and printed for both directions. Node
// 2:5020/5 shows nothing of its -pipe command, because that text can hold a password. The nodes
// are printed in address order, with the defnode entry 0:0/0 first.
TEST_F(ConfigDump, EveryKeywordLineByLineAndNoSecret) {
    // These are the directories that full_config names for the inbounds, the node boxes, filebox
    // and brakebox. They are created before the load so that the paths exist when the
    // configuration is read.
    for (const char *d : {"in", "unsec", "tmp", "ob", "ib", "boxes", "brake"})
        std::filesystem::create_directory(dir + "/" + d);
    write_file("inc.cfg", "# nothing but a comment\n");
    // Node 2:5020/9 appears only in this file, yet it gets its own row in the dump with the
    // session password masked. Node 2:5020/2 already has passwords from its node line, so this is
    // a second source for the same node. "laterfilesecret" contains "filesecret", so one search
    // below finds a leak of either.
    write_file("p.pwd", "2:5020/9 filesecret,-,-\n2:5020/2 laterfilesecret\n");
    config_record *c = load_text(with_dir(full_config));
    ASSERT_NE(c, nullptr) << log_text();
    const std::string out = dump_text(c);

    // The temporary directory has a new name in each run, so its path is turned back into the
    // marker before the comparison.
    std::vector<std::string> got = split_lines(replace_dir(out));
    std::vector<std::string> want = split_lines(full_dump);
    // Runs to the longer of the two lists, so a row that is absent shows as <missing> and a
    // surplus one as <extra>, each with its line number, instead of ending the comparison early.
    for (std::size_t i = 0; i < std::max(got.size(), want.size()); ++i) {
        EXPECT_EQ(i < got.size() ? got[i] : "<missing>", i < want.size() ? want[i] : "<extra>")
            << "line " << i + 1;
    }
    for (const char *secret : {"nodesecret", "pktsecret", "outsecret", "onlysecret", "samesecret",
                               "pipesecret", "filesecret", "proxyuser", "proxysecret", "socksuser",
                               "sockssecret", "perlsecret"}) {
        // Searches the untouched dump, apart from the line comparison, so a secret is reported by
        // name even if the expected text were changed to include it. The user names of proxy and
        // socks count as secrets as well.
        EXPECT_EQ(out.find(secret), std::string::npos) << secret;
        // The log holds what the load reported since load_text cleared it, so a message that
        // quotes a configuration line with a password fails here.
        EXPECT_EQ(log_text().find(secret), std::string::npos) << secret;
    }
    release(c);
}

// Loads the same minimal configuration under each of the three program profiles and checks which
// keywords get a row and how values print that the text does not set.
TEST_F(ConfigDump, RowsOfThePrograms) {
    for (const build_profile *p : {&narvo_perl, &narvo_no_perl, &narvo_single}) {
        // The profile has to be in place before the load and the dump, as both depend on the
        // program's keywords. The last one stays installed after the loop, and SetUp of the next
        // test puts its own in place.
        install_build_profile(*p);
        config_record *c = load_text(base());
        ASSERT_NE(c, nullptr) << log_text();
        std::string out = dump_text(c);
        std::size_t rows = 0;
        // A keyword starts in the first column and the entries of a list are indented by blanks,
        // so counting lines that do not start with a blank counts keywords.
        for (const std::string &l : split_lines(out))
            if (!l.empty() && l[0] != ' ')
                ++rows;
        // The dump has one row less than the current program's table has entries. A keyword added
        // to the table without a row in the dump breaks this equality.
        EXPECT_EQ(rows, keyword_table().size() - 1);
        // Comparing with the profile's flag checks both directions: the rows must be there for a
        // program with the feature and must be absent for one without it.
        EXPECT_EQ(out.find("perl-") != std::string::npos, p->has_perl);
        // The newline before and the blank after the word tie the match to a whole keyword at the
        // start of a line.
        EXPECT_EQ(out.find("\naso ") != std::string::npos, p->has_aso);
        EXPECT_NE(out.find("defnode                  <not defined>\n"), std::string::npos);
        EXPECT_NE(out.find("check-pkthdr             <disabled>\n"), std::string::npos);
        // Without a tzoff line the value is -1, and it passes through the same duration format as
        // a real offset, hence "-1s".
        EXPECT_NE(out.find("tzoff                    -1s\n"), std::string::npos);
        EXPECT_NE(out.find("timeout                  5m\n"), std::string::npos);
        // An unset connect-timeout prints just like the explicit 0 in full_config, so the dump
        // does not tell the two apart.
        EXPECT_NE(out.find("connect-timeout          0s\n"), std::string::npos);
        // A switch that is off reads <not defined>, where the full dump shows [yes] for one that
        // is on.
        EXPECT_NE(out.find("percents                 <not defined>\n"), std::string::npos);
        EXPECT_NE(out.find("inboundcase              save\n"), std::string::npos);
        EXPECT_NE(out.find("rename-style             postfix\n"), std::string::npos);
        // Released inside the loop, so no record loaded under one profile is still held when the
        // next is installed.
        release(c);
    }
}

TEST_F(ConfigDump, ProxyTextsWithoutCredentialsPrintWhole) {
    // The two lines differ in the slash. Masking starts behind the first slash after the host:
    // without one the text prints whole, and with one the stars appear even though nothing follows
    // it, so the dump does not reveal that the credentials are empty.
    config_record *c = load_text(base() + "proxy proxy.example:3128\nsocks socks.example/\n");
    ASSERT_NE(c, nullptr);
    std::string out = dump_text(c);
    EXPECT_NE(out.find("proxy                    \"proxy.example:3128\"\n"), std::string::npos) << out;
    EXPECT_NE(out.find("socks                    \"socks.example/***\"\n"), std::string::npos) << out;
    release(c);
}

TEST_F(ConfigDump, LongAddressesAreCutAtTwentyColumns) {
    // The full address is 2:5020/12345.6789@fidonet. Its numeric part takes 17 characters, which
    // leaves room for "@fi" in the column of 20.
    config_record *c = load_text(base() + "node 2:5020/12345.6789 h\n");
    ASSERT_NE(c, nullptr);
    std::string out = dump_text(c);
    // The leading newline and the four blanks anchor the match to a whole row, so an address
    // printed in full or shifted by a column fails. The fields after the host are what a node gets
    // when its line gives nothing more.
    EXPECT_NE(out.find("\n    2:5020/12345.6789@fi h -,-,- f - -\n"), std::string::npos) << out;
    release(c);
}

} // namespace
