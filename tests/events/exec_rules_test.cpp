// Flag and exec rules on received files: placeholder expansion, the values
// a remote must never smuggle into a command, immediate and delayed
// commands and flags run through the real shell, and the one run of an
// immediate rule whose file also waits for a deferred SRIF exchange.
#include <sys/stat.h>
#include <utime.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "binkp/transfer/file_events.h"
#include "config/config_record.h"
#include "binkp/session_fixture.h"

using namespace sessiontest;
namespace fs = std::filesystem;

namespace {

// ---------------------------------------------------------------- safety

struct SafeCase {
    const char *text;
    bool safe;
};

// Empty text and a leading '-' are refused as well as shell characters, since a program would read
// "-rf" or "--help" as an option. A dash further in passes, as in "peer-1.example.org". Characters
// such as '+' and '%' are refused too: the rule is a list of what may pass, not of what is known
// to be harmful.
TEST(ExecValueSafety, OnlyPlainPathAndAddressCharactersPass)
{
    const SafeCase cases[] = {
        {"/var/spool/in/0123abcd.pkt", true},
        {"1:2/3.4@fidonet", true},
        {"peer-1.example.org", true},
        {"in/a_b-c.tic", true},
        {"", false},
        {"-rf", false},
        {"--help", false},
        {"in/a b.pkt", false},
        {"in\\a.pkt", false},
        {"a;reboot", false},
        {"$(id)", false},
        {"`id`", false},
        {"a|b", false},
        {"a>b", false},
        {"a&b", false},
        {"a'b", false},
        {"a\"b", false},
        {"a*b", false},
        {"~/x", false},
        {"a+b", false},
        {"a\nb", false},
        {"a%b", false},
    };
    for (const SafeCase &c : cases)
        EXPECT_EQ(exec_value_is_safe(c.text), c.safe) << '"' << c.text << '"';
}

// ---------------------------------------------------------------- expansion

class Expansion : public SessionFixture {
protected:
    void SetUp() override
    {
        SessionFixture::SetUp();
        s.remote_akas = {make_fido_address(1, 2, 3, 0), make_fido_address(1, 2, 4, 0),
                         make_fido_address(1, 2, 5, 0)};
        // The count is the limit, not the length of the list: "*A@" gives "1:2/3 1:2/4" although
        // three addresses are stored.
        s.remote_aka_count = 2;  // 1:2/5 is busy elsewhere: never substituted
        s.host = "peer.example.org";
        s.ip = "192.0.2.7";
        s.listed = 1;
        s.security = security_secure;
    }
};

// The expanded text is compared even for a refused command, because expansion yields both a text
// and a flag; a caller has to look at the flag before running the text.
struct ExpandCase {
    const char *command;
    const char *path;
    const char *expected;
    bool refused;
};

// A "*A" without a digit means the first address, so "*Ax" gives "1:2/3x". An index past the count
// gives "-" without a refusal. A star that begins no placeholder stays as it is: in "**F" the
// first star is kept and the second starts "*F". Letters work in either case, and neighbouring
// values are joined with nothing between them, as "*A1*A0" shows.
TEST_F(Expansion, PlaceholdersAreReplacedInOnePass)
{
    const ExpandCase cases[] = {
        {"x *A0 *A1 *A@", "/in/a.pkt", "x 1:2/3 1:2/4 1:2/3 1:2/4", false},
        {"*A5", "/in/a.pkt", "-", false},
        {"[*a*]", "/in/a.pkt", "[1:2/3 1:2/4]", false},
        {"*Ax", "/in/a.pkt", "1:2/3x", false},
        {"end *A", "/in/a.pkt", "end 1:2/3", false},
        {"*A1*A0", "/in/a.pkt", "1:2/41:2/3", false},
        {"cp *F *n", "/in/0123abcd.pkt", "cp /in/0123abcd.pkt /in/0123abcd.pkt", false},
        {"*f", "/in/x.tic", "/in/x.tic", false},
        {"host=*H", "/in/a.pkt", "host=peer.example.org", false},
        {"*L*P*l*p", "/in/a.pkt", "1111", false},
        {"**F", "/in/a.pkt", "*/in/a.pkt", false},
        {"a*Xb *", "/in/a.pkt", "a*Xb *", false},
        {"no placeholders", "/in/a.pkt", "no placeholders", false},
        // A refused name becomes "-" and blocks only commands that carry it.
        {"echo *F", "/in/a b.pkt", "echo -", true},
        {"echo *N", "/in/a;id.pkt", "echo -", true},
        {"echo *A0", "/in/a b.pkt", "echo 1:2/3", false},
        {"echo *F", "-rf", "echo -", true},
        {"echo *F", "/in/a\\b.pkt", "echo -", true},
    };
    for (const ExpandCase &c : cases) {
        exec_expansion x = expand_exec_command(c.command, c.path, s);
        EXPECT_EQ(x.command, c.expected) << c.command << " / " << c.path;
        EXPECT_EQ(x.refused, c.refused) << c.command << " / " << c.path;
    }
}

// Both values are read from the session at the time of expansion, so the same command gives "1 1"
// with the settings of SetUp and "0 0" here.
TEST_F(Expansion, UnlistedUnsecureSessionGivesZeros)
{
    s.listed = 0;
    s.security = security_nonsecure;
    EXPECT_EQ(expand_exec_command("*L *P", "/in/a.pkt", s).command, "0 0");
}

struct HostCase {
    std::optional<std::string> host;
    std::optional<std::string> ip;
    const char *expected;
    bool refused;
};

// The name is used when it is present and passes the value check, otherwise the IP text takes its
// place. Only a bad or missing IP text refuses the command. Unlike a refused file name, which
// turns into "-", a refused address stays in the text: "a b" with "a$(id)" yields "a$(id)" and the
// refused flag, so the text alone must not be run.
TEST_F(Expansion, HostFallsBackToAddressAndBothAreChecked)
{
    const HostCase cases[] = {
        {"peer.example.org", "192.0.2.7", "peer.example.org", false},
        {"", "192.0.2.7", "192.0.2.7", false},
        {std::nullopt, "2001:db8::1", "2001:db8::1", false},
        {"evil;reboot", "192.0.2.7", "192.0.2.7", false},
        {"-oProxyCommand=x", "192.0.2.7", "192.0.2.7", false},
        {"a b", "a$(id)", "a$(id)", true},
        {"", "", "", true},
        {"x y", std::nullopt, "", true},
    };
    for (const HostCase &c : cases) {
        s.host = c.host;
        s.ip = c.ip;
        exec_expansion x = expand_exec_command("*H", "/in/a.pkt", s);
        EXPECT_EQ(x.command, c.expected) << c.host.value_or("(none)");
        EXPECT_EQ(x.refused, c.refused) << c.host.value_or("(none)");
    }
}

// Only the addresses a command really carries are checked. The bad domain sits on the second one,
// so "*A0" still passes, while "*A1" and the full list "*A@" are refused.
TEST_F(Expansion, AddressWithUnsafeDomainIsRefused)
{
    s.remote_akas[1].set_domain("x;id");
    EXPECT_FALSE(expand_exec_command("*A0", "/in/a.pkt", s).refused);
    EXPECT_TRUE(expand_exec_command("*A1", "/in/a.pkt", s).refused);
    EXPECT_TRUE(expand_exec_command("*A@", "/in/a.pkt", s).refused);
}

// A domain is added after '@' only where the address has one, and a zero point is left out: 2,
// 5020, 2, 0 with "fidonet" becomes "2:5020/2@fidonet".
TEST_F(Expansion, DomainsAreShownInAddressTexts)
{
    s.remote_akas = {make_fido_address(2, 5020, 2, 0, "fidonet")};
    s.remote_aka_count = 1;
    EXPECT_EQ(expand_exec_command("*A0", "/in/a.pkt", s).command, "2:5020/2@fidonet");
}

// ---------------------------------------------------------------- running

// RemoteSession - a session with one remote address whose received files
// run rules; the events held back are freed after each test.
class RemoteSession : public SessionFixture {
protected:
    void SetUp() override
    {
        SessionFixture::SetUp();
        s.remote_akas = {make_fido_address(2, 5020, 2, 0, "fidonet")};
        s.remote_aka_count = 1;
        s.ip = "127.0.0.1";
    }

    // A test that runs the events itself sets the list head to null afterwards, so a list that was
    // already run is not handed on to be freed here.
    void TearDown() override
    {
        free_delayed_events(s.delayed_events);
        s.delayed_events = nullptr;
        SessionFixture::TearDown();
    }
};

class ExecRun : public RemoteSession {
protected:
    // Every command of these rules appends to this one file, so the order of its lines is the
    // order in which the commands ran.
    std::string out() const { return dir + "/out.txt"; }

    // A leading '!' makes a rule immediate; without it the rule waits in the list of delayed
    // events. Only the first command carries "*F", and the tests with odd file names depend on
    // that: the other commands must stay unaffected by the name.
    std::string extra_config() override
    {
        return "exec \"!echo now *F >> " + dir + "/out.txt\" *.pkt\n"
               "exec \"echo later *A0 >> " + dir + "/out.txt\" *.pkt\n"
               "exec \"echo tic >> " + dir + "/out.txt\" *.tic\n"
               "flag " + dir + "/later.flg *.pkt\n"
               "flag !" + dir + "/now.flg *.pkt *.tic\n";
    }

    // receive - what the receiver does for a file that reached the inbound.
    void receive(const std::string &path, int srif = srif_deferred)
    {
        std::ofstream(path) << "data";
        // Flag rules are handled inside this call. Its result is nonzero only when an exec rule
        // matches the name, and only then is the exec pass needed.
        if (check_event_flags(s.delayed_events, path, cfg->flag_exec))
            s.queue = check_exec_rules(s.queue, path, srif, s, cfg);
    }
};

TEST_F(ExecRun, ImmediateRunsNowDelayedRunsOncePerExpansionAfterTheSession)
{
    std::string a = dir + "/in/0123abcd.pkt", b = dir + "/in/0123abce.pkt";
    receive(a);
    // The output is complete as soon as receive returns, so an immediate command is waited for.
    EXPECT_EQ(slurp(out()), "now " + a + "\n");
    receive(b);
    EXPECT_EQ(slurp(out()), "now " + a + "\nnow " + b + "\n");
    EXPECT_TRUE(fs::exists(dir + "/now.flg"));
    EXPECT_FALSE(fs::exists(dir + "/later.flg"));
    EXPECT_TRUE(logged("got *.pkt, starting echo now"));
    EXPECT_TRUE(logged("got *.pkt, delayed starting echo later"));
    EXPECT_TRUE(logged("got *.pkt, delayed creating " + dir + "/later.flg"));
    EXPECT_TRUE(logged("got *.pkt, creating " + dir + "/now.flg"));

    // Both packets expand "*A0" alike and ask for the same flag: one event each.
    int events = 0;
    // Two files matching two delayed rules would make four events; equal ones are merged, which
    // leaves one command and one flag.
    for (delayed_event *e = s.delayed_events; e; e = e->next.get())
        ++events;
    EXPECT_EQ(events, 2);

    run_delayed_events(s.delayed_events);
    s.delayed_events = nullptr;
    EXPECT_EQ(slurp(out()), "now " + a + "\nnow " + b + "\nlater 2:5020/2@fidonet\n");
    EXPECT_TRUE(fs::exists(dir + "/later.flg"));
    EXPECT_TRUE(logged("Running echo later 2:5020/2@fidonet"));
    EXPECT_TRUE(logged("Creating " + dir + "/later.flg"));
}

// A name that matches flag rules alone gives 0, even though those flags are made or queued.
// Patterns ignore case, so "x.PKT" matches "*.pkt".
TEST_F(ExecRun, FlagRulesAloneDoNotStartTheExecPass)
{
    delayed_event *events = nullptr;
    std::list<flag_exec_rule> flags_only;
    for (const flag_exec_rule &r : cfg->flag_exec)
        if (r.flag)
            flags_only.push_back(r);
    EXPECT_EQ(check_event_flags(events, dir + "/in/x.pkt", flags_only), 0);
    EXPECT_EQ(check_event_flags(events, dir + "/in/x.PKT", cfg->flag_exec), 1);
    EXPECT_EQ(check_event_flags(events, dir + "/in/x.zip", cfg->flag_exec), 0);
    // The delayed flag rule has put an event into this local list, which TearDown does not know
    // about.
    free_delayed_events(events);
}

TEST_F(ExecRun, ExistingImmediateFlagIsTouched)
{
    std::string flag = dir + "/now.flg";
    std::ofstream(flag) << "";
    // A time far in the past lets the touch show at once, without waiting for the clock to move
    // on.
    utimbuf old{1000000000, 1000000000};
    ASSERT_EQ(::utime(flag.c_str(), &old), 0);
    receive(dir + "/in/x.tic");
    struct stat st {};
    ASSERT_EQ(::stat(flag.c_str(), &st), 0);
    EXPECT_GT(st.st_mtime, 1000000000);
}

TEST_F(ExecRun, UnsafeNameBlocksOnlyTheCommandsCarryingIt)
{
    std::string odd = dir + "/in/a b.pkt";
    receive(odd);
    EXPECT_TRUE(logged("Invalid filename (" + odd + ") received!"));
    EXPECT_TRUE(logged("Security problem. Execution aborted..."));
    EXPECT_EQ(slurp(out()), "");  // the "*F" command did not run
    run_delayed_events(s.delayed_events);
    s.delayed_events = nullptr;
    EXPECT_EQ(slurp(out()), "later 2:5020/2@fidonet\n");  // the one without "*F" did
}

// The rules are called directly, because these names contain the slashes of the marker path and
// could not be created as plain files. The delayed command is only queued here and is freed
// without being run, so the output stays empty.
TEST_F(ExecRun, HostileNameNeverReachesTheShell)
{
    std::string marker = dir + "/pwned";
    const std::string names[] = {
        dir + "/in/x;touch " + marker + ";.pkt",
        dir + "/in/$(touch " + marker + ").pkt",
        dir + "/in/`touch " + marker + "`.pkt",
        dir + "/in/x|touch " + marker + ".pkt",
    };
    for (const std::string &n : names) {
        s.queue = check_exec_rules(s.queue, n, srif_deferred, s, cfg);
        EXPECT_FALSE(fs::exists(marker)) << n;
    }
    EXPECT_EQ(slurp(out()), "");
}

// New events go to the head of the list, and a repeated one is dropped while the first keeps its
// place. Had the second "one" replaced the first, the output would be "three", "one", "two".
TEST_F(ExecRun, DelayedEventsRunNewestFirst)
{
    delayed_event *events = nullptr;
    for (const char *word : {"one", "two", "one", "three"})
        events = add_delayed_event(events, 'e', "echo " + std::string(word) + " >> " + out());
    events = add_delayed_event(events, 'f', dir + "/e.flg");
    run_delayed_events(events);
    EXPECT_EQ(slurp(out()), "three\ntwo\none\n");
    EXPECT_TRUE(fs::exists(dir + "/e.flg"));
}

TEST_F(ExecRun, FlagInMissingDirectoryIsLogged)
{
    // A null list starts a new one. The failure to create the flag is only logged.
    delayed_event *events = add_delayed_event(nullptr, 'f', dir + "/nodir/x.flg");
    run_delayed_events(events);
    EXPECT_TRUE(logged("cannot create " + dir + "/nodir/x.flg: No such file or directory"));
}

// ---------------------------------------------------------------- SRIF timing

class DeferredSrif : public RemoteSession {
protected:
    std::string extra_config() override
    {
        return "exec \"!echo imm *F >> " + dir + "/out.txt\" *.req\n"
               "exec \"echo srif *S >> " + dir + "/out.txt\" *.req\n"
               "exec \"echo srif2 *S >> " + dir + "/out.txt\" *.req\n";
    }
};

// With srif_deferred the immediate command runs during the check, while the rules with "*S" wait
// for process_received_list. The request file must still exist until then; afterwards both it and
// the .srf file are gone.
TEST_F(DeferredSrif, ImmediateRuleRunsOnceAndEachExchangeOnceAtTheBatchEnd)
{
    std::string req = dir + "/in/0000abcd.req";
    std::ofstream(req) << "FILES\n";
    s.queue = check_exec_rules(s.queue, req, srif_deferred, s, cfg);
    EXPECT_EQ(slurp(dir + "/out.txt"), "imm " + req + "\n");
    ASSERT_EQ(s.rcvd_list.size(), 1u);  // two SRIF rules, one entry
    EXPECT_TRUE(fs::exists(req));

    s.queue = process_received_list(s, s.queue, cfg);
    // The name is net and node as four hexadecimal digits each: 5020 is 139c and 2 is 0002.
    std::string base = dir + "/outbound/139c0002";
    EXPECT_EQ(slurp(dir + "/out.txt"), "imm " + req + "\nsrif " + base + ".srf\nsrif2 " + base +
                                           ".srf\n");
    EXPECT_FALSE(fs::exists(req));
    EXPECT_FALSE(fs::exists(base + ".srf"));
}

TEST_F(DeferredSrif, AnnouncedRequestsRunTheExchangeAtOnce)
{
    std::string req = dir + "/in/0000abcd.req";
    std::ofstream(req) << "FILES\n";
    s.queue = check_exec_rules(s.queue, req, srif_now, s, cfg);
    // Nothing is left for the end of the batch, so the exchange cannot run a second time there.
    EXPECT_TRUE(s.rcvd_list.empty());
    std::string base = dir + "/outbound/139c0002";
    EXPECT_EQ(slurp(dir + "/out.txt"), "imm " + req + "\nsrif " + base + ".srf\nsrif2 " + base +
                                           ".srf\n");
}

} // namespace
