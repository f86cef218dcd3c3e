// Tests of the rule keywords and of their lookups and conversions.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config_fixture.h"

using namespace cfgtest;

namespace {

using RuleKeywords = LoadedConfigFixture;

// Each mask becomes a rule of its own, so the five lines give six rules, in the order written.
TEST_F(RuleKeywords, SkipRules) {
    load_lines("skip 100 *.zip *.rar\n"
               "skip unsecure !0 *.exe\n"
               "skip - *.pkt\n"
               "skip listed - *.tic\n"
               "skip 3000000 *.iso\n");
    std::vector<skip_rule> r(c->skip.begin(), c->skip.end());
    ASSERT_EQ(r.size(), 6u);
    EXPECT_EQ(r[0].mask, "*.zip");
    EXPECT_EQ(r[0].type, address_class_all);
    // Sizes are given in kilobytes and stored in bytes: 100 * 1024 = 102400.
    EXPECT_EQ(r[0].size, 102400);
    EXPECT_EQ(r[0].destr, 0);
    EXPECT_EQ(r[1].mask, "*.rar");
    EXPECT_EQ(r[2].type, address_class_unsecure);
    EXPECT_EQ(r[2].size, 0);
    // The "!" before the number sets destr and is not part of the size, which stays 0.
    EXPECT_EQ(r[2].destr, 1);
    // A dash is stored as -1, which is distinct from the size 0 of the rule before it.
    EXPECT_EQ(r[3].size, -1);
    EXPECT_EQ(r[4].type, address_class_listed);
    EXPECT_EQ(r[4].size, -1);
    // Big sizes stay positive (a 32-bit product would turn into "let through").
    EXPECT_EQ(r[5].size, 3000000LL * 1024);
}

TEST_F(RuleKeywords, SkipmaskIsObsoleteButTaken) {
    load_lines("skipmask *.mp3 *.avi\n");
    ASSERT_EQ(c->skip.size(), 2u);
    // The old keyword takes masks only and gives the same rule as "skip !0" would: size 0, destr
    // set, all address classes.
    EXPECT_EQ(c->skip.front().size, 0);
    EXPECT_EQ(c->skip.front().destr, 1);
    EXPECT_EQ(c->skip.front().type, address_class_all);
    // A plain line, not the two-line configuration error report.
    std::vector<log_line> l = lines();
    ASSERT_EQ(l.size(), 1u) << log_text();
    EXPECT_EQ(l[0].text, dir + "/main.cfg: line 7: warning: option skipmask is obsolete, use skip instead");
    EXPECT_EQ(l[0].mark, '?');
}

TEST_F(RuleKeywords, FailingRuleLines) {
    // Messages name the part that failed, not the whole word: "!x" is reported as "x" once the
    // mark is removed. "::1" without brackets is split at its first colon, which leaves ":1" as
    // the port. For check-pkthdr the required count depends on the first word: two arguments after
    // a class, one after an extension.
    struct {
        const char *line;
        const char *message;
    } cases[] = {
        {"skip *.zip", "*.zip: expecting a number"},
        {"skip !x *.zip", "x: expecting a number"},
        {"skip 100", "expecting at least one filemask"},
        {"skip foo 100 *.zip", "incorrect address type 'foo'"},
        {"skip", "expecting at least one filemask"},
        {"limit-rate foo 10k *", "incorrect address type 'foo'"},
        {"limit-rate 10q *", "syntax error near 'q'"},
        {"limit-rate 10k", "expecting at least one filemask"},
        {"ftrans a", "2 argument(s) required"},
        {"overwrite", "the syntax is incorrect for 'overwrite'"},
        {"nolog", "the syntax is incorrect for 'nolog'"},
        {"hide-aka 2:5020/1", "2 argument(s) required"},
        {"present-aka bad.address *", "bad.address: the address cannot be parsed"},
        {"listen", "the syntax is incorrect for 'listen'"},
        {"listen ::1", ":1: bad port number"},
        {"listen 127.0.0.1:no-such-service-here", "no-such-service-here: bad port number"},
        {"zallow", "at least one mask expected"},
        {"zdeny", "at least one mask expected"},
        {"check-pkthdr", "the syntax is incorrect for 'check-pkthdr'"},
        {"check-pkthdr secure", "2 argument(s) required"},
        {"check-pkthdr .bad extra", "1 argument(s) required"},
        {"flag /tmp/x", "the syntax is incorrect for 'flag'"},
        {"exec cmd", "the syntax is incorrect for 'exec'"},
        {"share 2:5020/1", "the syntax is incorrect for 'share'"},
        {"share 2:5020/1 nonsense", "nonsense: the address cannot be parsed"},
        {"perl-var a", "the syntax is incorrect for 'perl-var'"},
    };
    for (auto &t : cases) {
        SCOPED_TRACE(t.line);
        fails_with(t.line, t.message);
    }
}

TEST_F(RuleKeywords, CheckPkthdrWritesItsClassEvenWhenTheCountFails) {
    fails_with("check-pkthdr secure", "2 argument(s) required");
    // The class is stored before the arguments are counted, so it remains in config_work although
    // the line is rejected.
    EXPECT_EQ(config_work.check_pkthdr_class, address_class_secure);
    load_lines("check-pkthdr .bad\n");
    // Without a class word the rule covers all classes, and the leading dot of the extension is
    // dropped.
    EXPECT_EQ(c->check_pkthdr_class, address_class_all);
    EXPECT_EQ(c->check_pkthdr_ext, "bad");
    // A later line replaces both values of an earlier one, and class words ignore case.
    load_lines("check-pkthdr secure ..bad\ncheck-pkthdr Unsecure bbb\n");
    EXPECT_EQ(c->check_pkthdr_class, address_class_unsecure);
    EXPECT_EQ(c->check_pkthdr_ext, "bbb");
}

TEST_F(RuleKeywords, ListenEntries) {
    load_lines("listen * [::1]:60179 127.0.0.1:binkp [::2] 10.0.0.1:24555\n");
    std::vector<listen_entry> l(c->listen.begin(), c->listen.end());
    ASSERT_EQ(l.size(), 5u);
    // "*" is stored as an empty address.
    EXPECT_EQ(l[0].addr, "");
    EXPECT_EQ(l[0].port, c->iport);   // empty ports are filled after loading
    // The brackets stay in the stored address, unlike in the hosts that next_host_entry returns.
    EXPECT_EQ(l[1].addr, "[::1]");
    EXPECT_EQ(l[1].port, "60179");
    EXPECT_EQ(l[2].addr, "127.0.0.1");
    // A service name is kept as written and not turned into a number.
    EXPECT_EQ(l[2].port, "binkp");
    EXPECT_EQ(l[3].addr, "[::2]");
    EXPECT_EQ(l[3].port, c->iport);
    EXPECT_EQ(l[4].port, "24555");
    // A colon with nothing after it counts as no port, so this entry takes the iport value as
    // well.
    load_lines("iport 24999\nlisten *:\n");
    EXPECT_EQ(c->listen.size(), 1u);
    EXPECT_EQ(c->listen.front().port, "24999");
}

TEST_F(RuleKeywords, FlagExecAkaShareAndPairs) {
    load_lines("exec !cmd *.tic *.pkt\n"
               "flag /tmp/f *.zip\n"
               "ftrans /from/ /to/\n"
               "hide-aka 2:5020/1.1 !2:*\n"
               "present-aka 2:5020/1 1:*\n"
               "share 2:5020/100 2:5020/101 5020/102\n"
               "perl-var name \"the value\"\n"
               "overwrite *.txt *.doc\n"
               "nolog *debug*\n");
    std::vector<flag_exec_rule> fe(c->flag_exec.begin(), c->flag_exec.end());
    // `exec` and `flag` share one list: two rules for the two exec masks, then one for the flag
    // line.
    ASSERT_EQ(fe.size(), 3u);
    EXPECT_EQ(fe[0].cmd, "cmd");
    // The "!" before the command becomes imm and is cut from cmd; it applies to every mask on the
    // line.
    EXPECT_EQ(fe[0].imm, 1);
    EXPECT_FALSE(fe[0].flag.has_value());
    EXPECT_EQ(fe[1].cmd, "cmd");
    EXPECT_EQ(fe[1].mask, "*.pkt");
    EXPECT_EQ(fe[2].flag, "/tmp/f");
    EXPECT_EQ(fe[2].imm, 0);
    ASSERT_EQ(c->aka_rules.size(), 2u);
    // `hide-aka` and `present-aka` also share a list, told apart by bits in kind. The "!" of
    // "!2:*" turns into the negated bit and leaves "2:*" as the mask.
    EXPECT_EQ(c->aka_rules.front().kind, aka_rule_hide | aka_rule_negated);
    EXPECT_EQ(c->aka_rules.front().mask, "2:*");
    EXPECT_EQ(c->aka_rules.front().aka, make_fido_address(2, 5020, 1, 1, "fidonet"));
    EXPECT_EQ(c->aka_rules.back().kind, aka_rule_present);
    ASSERT_EQ(c->share.size(), 1u);
    EXPECT_EQ(c->share.front().shared, make_fido_address(2, 5020, 100, 0, "fidonet"));
    ASSERT_EQ(c->share.front().members.size(), 2u);
    // "5020/102" has no zone or domain, and gets zone 2 and fidonet.
    EXPECT_EQ(c->share.front().members.back().aka, make_fido_address(2, 5020, 102, 0, "fidonet"));
    node_record *shared = node_table_search(make_fido_address(2, 5020, 100, 0, "fidonet"), c);
    ASSERT_NE(shared, nullptr);
    // The shared address becomes a listed node although no `node` line names it.
    EXPECT_EQ(shared->listed, 1);
    EXPECT_EQ(c->perl_vars.front().value, "the value");
    EXPECT_EQ(c->ftrans.front().to, "/to/");
    EXPECT_EQ(c->overwrite.size(), 2u);
    // Matching ignores case, and the lookup returns the mask that matched, or null when none does.
    EXPECT_EQ(*mask_list_find("README.TXT", c->overwrite), "*.txt");
    EXPECT_EQ(mask_list_find("a.zip", c->overwrite), nullptr);
    ASSERT_NE(c->first_nolog(), nullptr);
    EXPECT_EQ(c->first_nolog()->mask, "*debug*");
}

TEST_F(RuleKeywords, CompressionIsDecidedByTheFirstMatchingMask) {
    // Order matters: "a.zip" meets the deny rule first, so the later "*" cannot allow it, while
    // "a.txt" passes on to "*".
    load_lines("zdeny *.zip\nzallow *\n");
    EXPECT_EQ(compression_rule_find(compression_allow, "a.zip", c->compression), nullptr);
    EXPECT_NE(compression_rule_find(compression_allow, "a.txt", c->compression), nullptr);
    EXPECT_NE(compression_rule_find(compression_allow, "A.TXT", c->compression), nullptr);
    EXPECT_NE(compression_rule_find(compression_deny, "A.ZIP", c->compression), nullptr);
    load_lines("zdeny *.zip\n");
    // A file that no mask matches is not allowed: null here means no compression, even though
    // nothing denies it.
    EXPECT_EQ(compression_rule_find(compression_allow, "a.txt", c->compression), nullptr);
}

TEST(RuleConversions, ParseRate) {
    // k multiplies by 1024 and M by 1048576, in either case, and a percentage comes back negative.
    // For a bad suffix error_at is the first character not understood, the second "k" of "10kk".
    // For an overflow it is the whole text: 2048M is 2147483648, one more than the largest rate
    // accepted. A lone "k" counts as 0 and is no error.
    struct {
        const char *text;
        int64_t rate;
        const char *error_at; // null: no error
    } cases[] = {
        {"10k", 10240, nullptr}, {"10K", 10240, nullptr}, {"2M", 2097152, nullptr},
        {"2m", 2097152, nullptr}, {"50%", -50, nullptr}, {"-", 0, nullptr},
        {"123", 123, nullptr}, {"10q", 0, "q"}, {"10kk", 0, "k"}, {"k", 1024 * 0, nullptr},
        {"2048M", 0, "2048M"}, {"2147483647", 2147483647, nullptr}, {"2147483648", 0, "2147483648"},
    };
    for (auto &t : cases) {
        SCOPED_TRACE(t.text);
        // Start with a pointer that is not null, so the check for null proves that parse_rate
        // clears it on success.
        const char *err = reinterpret_cast<const char *>(1);
        EXPECT_EQ(parse_rate(t.text, &err), t.rate);
        if (t.error_at)
            EXPECT_STREQ(err, t.error_at);
        else
            EXPECT_EQ(err, nullptr);
    }
    // Callers that do not need the error position may pass null.
    EXPECT_EQ(parse_rate("10k", nullptr), 10240);
}

TEST(RuleConversions, RateTextAndClasses) {
    // The text uses the largest unit that divides the rate exactly. 1048576 + 1024 is not a whole
    // number of M but is 1025 * 1024, so it prints as "1025k"; 1536 divides by neither and stays a
    // plain number.
    struct {
        int64_t rate;
        const char *text;
    } cases[] = {{10240, "10k"}, {1536, "1536"}, {-50, "50%"}, {0, "-"}, {2097152, "2M"},
                 {1048576 + 1024, "1025k"}, {1023, "1023"}};
    for (auto &t : cases)
        EXPECT_EQ(rate_text(t.rate), t.text);
    // Each call has its own text.
    EXPECT_EQ(rate_text(10240) + "/" + rate_text(0), "10k/-");

    // Each class is a separate bit and "all" is -1, which has every bit set. An unknown or empty
    // word gives 0, which is no class.
    struct {
        const char *word;
        int value;
    } classes[] = {{"all", -1}, {"Listed", 1}, {"UNLISTED", 2}, {"secure", 4},
                   {"unsecure", 8}, {"other", 0}, {"", 0}};
    for (auto &t : classes)
        EXPECT_EQ(parse_address_class(t.word), t.value) << t.word;
    EXPECT_STREQ(address_class_text(-1), "all");
    EXPECT_STREQ(address_class_text(8), "unsecure");
    // 3 combines two class bits, and a combination has no name of its own.
    EXPECT_STREQ(address_class_text(3), "???");
}

TEST_F(RuleKeywords, LimitRateRules) {
    // The percent sign is doubled because a single one starts an environment reference; the rule
    // still gets 50%, stored as -50.
    load_lines("limit-rate secure 10k *.zip *.rar\nlimit-rate 50%% *\nlimit-rate - *.pkt\n");
    std::vector<rate_rule> r(c->limit_rate.begin(), c->limit_rate.end());
    ASSERT_EQ(r.size(), 4u);
    EXPECT_EQ(r[0].type, address_class_secure);
    EXPECT_EQ(r[0].rate, 10240);
    EXPECT_EQ(r[1].mask, "*.rar");
    EXPECT_EQ(r[2].rate, -50);
    EXPECT_EQ(r[2].type, address_class_all);
    // A dash means rate 0 here, whereas `skip` stores its dash as -1.
    EXPECT_EQ(r[3].rate, 0);
}

} // namespace
