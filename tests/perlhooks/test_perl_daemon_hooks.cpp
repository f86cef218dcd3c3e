// The hooks of the daemon as a whole: the log hook with its guard,
// on_start, config_loaded, need_reload, on_error and on_call.
#include "perl_fixture.h"

#include <array>

namespace {

using daemon_hooks = perl_fixture;

// Each branch pairs an edit of $_ with a return value, so the tests can see which of the two
// decides. The 'undo' and 'undef' branches change $_ and then return a false value, which must
// leave the original line standing. $calls counts entries into the hook, which is how re-entry is
// detected.
constexpr const char *log_script = R"(
our $calls = 0;
sub on_log {
    $calls++;
    return 0 if $_ eq 'keep';
    if ($_ eq 'drop')    { $_ = '';          return 1 }
    if ($_ eq 'rewrite') { $_ = 'rewritten'; $lvl = 2; return 1 }
    if ($_ eq 'undo')    { $_ = 'changed';   $lvl = 1; return 0 }
    if ($_ eq 'die')     { die "boom\n" }
    if ($_ eq 'nested')  { Log(1, "inner"); return 1 }
    if ($_ eq 'long')    { $_ = 'y' x 2000;  return 1 }
    if ($_ eq 'undef')   { $_ = 'changed';   return undef }
    return 1;
}
1;
)";

// One input line and what must reach the log for it, as mark and text in order. An empty list
// means that the line is written nowhere.
struct log_case {
    const char *line;
    std::vector<std::pair<char, std::string>> written;
};

TEST_F(daemon_hooks, log_hook_keeps_rewrites_or_drops_lines)
{
    ASSERT_EQ(load(log_script), 1);
    // Lines go in at level 3, whose mark is '-'. 'rewrite' also sets $lvl to 2, so its mark
    // becomes '+', while 'undo' sets level 1 and returns 0, so both text and mark stay as they
    // were. A die is reported with '?' marks, first as it is raised and then as a heading with an
    // indented line, and the original line still follows. The 2000 characters of 'long' are cut to
    // log_line_max.
    const log_case cases[] = {
        {"keep", {{'-', "keep"}}},
        {"drop", {}},
        {"rewrite", {{'+', "rewritten"}}},
        {"undo", {{'-', "undo"}}},
        {"undef", {{'-', "undef"}}},
        {"plain", {{'-', "plain"}}},
        {"die", {{'?', "Perl error: boom"}, {'?', "Perl on_log error below:"}, {'?', "  boom"},
                 {'-', "die"}}},
        {"long", {{'-', std::string(log_line_max, 'y')}}},
    };
    for (const auto &c : cases) {
        // The log is emptied per case, because the comparison below is with the whole list of
        // lines.
        clear_log();
        log_msg(3, "%s", c.line);
        std::vector<std::pair<char, std::string>> got;
        // The hook layer writes trace lines of its own that begin with "perl_"; they are left out
        // so that the comparison holds just what the case caused.
        for (const auto &l : log_lines())
            if (l.text.rfind("perl_", 0) != 0)
                got.emplace_back(l.mark, l.text);
        EXPECT_EQ(got, c.written) << c.line;
    }
}

TEST_F(daemon_hooks, lines_logged_inside_the_log_hook_do_not_reenter_it)
{
    ASSERT_EQ(load(log_script), 1);
    // Lines logged while loading may already have run the hook, so the counter is set to zero
    // before counting.
    ASSERT_EQ(eval("$calls = 0"), "0");
    log_msg(3, "nested");
    // The hook logs "inner" while handling "nested". A count of 1 shows that the inner line did
    // not enter the hook, and the next check that it was still written.
    EXPECT_EQ(eval("$calls"), "1");
    EXPECT_EQ(count_logged("inner"), 1);
    log_msg(3, "again");
    EXPECT_EQ(eval("$calls"), "2");
    // The guard variable has the process id in its name and must be back at 0 once the hook has
    // returned. The count of 2 above shows the effect: a later line enters the hook again.
    EXPECT_EQ(eval("${'__in_log_' . $$}"), "0");
}

TEST_F(daemon_hooks, log_hook_sees_lines_that_no_destination_takes)
{
    // The script skips lines beginning with "perl_", or the layer's own traces would land in
    // @seen. The closing 1 makes the hook's change of $lvl count.
    ASSERT_EQ(load("our @seen;\n"
                   "sub on_log { push @seen, \"$lvl:$_\" unless /^perl_/; $lvl = 1 if /raise/; 1 }\n"
                   "1;\n"),
              1);
    // Neither the file nor the console takes level 9: only the hook is owed the lines.
    set_log_settings(1, -2, log_path.string(), nullptr);
    log_msg(9, "quiet trace");
    log_msg(9, "raise me");
    set_log_settings(10, -2, log_path.string(), nullptr);
    // Both lines are recorded with level 9, the raised one too, because the push runs before $lvl
    // is assigned.
    EXPECT_EQ(eval("join '|', @seen"), "9:quiet trace|9:raise me");
    EXPECT_EQ(count_logged("quiet trace", ' '), 0);
    // The level is compared with the limit after the hook has run: 'raise me' went in at 9, came
    // out at 1 and so passes the file's limit of 1, with the mark of level 1.
    EXPECT_EQ(count_logged("raise me", '?'), 1);
}

TEST_F(daemon_hooks, log_hook_without_a_current_configuration_passes_lines)
{
    ASSERT_EQ(load(log_script), 1);
    ASSERT_EQ(eval("$calls = 0"), "0");
    // The log hook gets no configuration as an argument and depends on current_config. With null
    // there, the line 'drop', which the script would remove, has to be written unchanged and
    // $calls has to stay 0.
    current_config = nullptr;
    log_msg(3, "drop");
    current_config = &config;
    EXPECT_EQ(count_logged("drop", '-'), 1);
    EXPECT_EQ(eval("$calls"), "0");
}

TEST_F(daemon_hooks, start_and_config_loaded_run_and_report_a_die)
{
    // Each hook appends one letter to this file, so "sc" proves that both ran once and in this
    // order. The handle is a lexical variable, so Perl closes and flushes it when the sub is left,
    // even by die.
    std::string marker = (dir / "order").string();
    ASSERT_EQ(load("sub on_start { open my $f, '>>', '" + marker + "'; print $f 's'; die \"start failed\\n\" }\n"
                   "sub config_loaded { open my $f, '>>', '" + marker + "'; print $f 'c'; 7 }\n1;\n"),
              1);
    perl_on_start(&config);
    // The die in on_start must not keep later hooks from running, so config_loaded is called on
    // the same interpreter.
    perl_config_loaded(&config);
    std::ifstream in(marker);
    std::string order;
    in >> order;
    EXPECT_EQ(order, "sc");
    EXPECT_EQ(count_logged("Perl on_start error below:"), 1);
    EXPECT_EQ(count_logged("  start failed"), 1);
}

TEST_F(daemon_hooks, hook_error_without_a_line_end_is_one_line)
{
    // Dying with a reference gives an error text without a line end, which is logged on one line
    // after "error:" instead of under a heading. The text holds a memory address that differs
    // between runs, so just its beginning is compared.
    ASSERT_EQ(load("sub on_start { die [] }\n1;\n"), 1);
    perl_on_start(&config);
    int found = 0;
    for (const auto &l : log_lines())
        if (l.text.rfind("Perl on_start error: ARRAY(0x", 0) == 0 && l.mark == '?')
            ++found;
    EXPECT_EQ(found, 1);
}

TEST_F(daemon_hooks, error_of_two_lines_is_a_heading_and_two_indented_lines)
{
    ASSERT_EQ(load("sub config_loaded { die \"a\\nb\\n\" }\n1;\n"), 1);
    perl_config_loaded(&config);
    std::vector<std::string> got;
    // Picks up the heading and whatever is indented by two spaces, so an extra or missing line of
    // the error would show in the comparison.
    for (const auto &l : log_lines())
        if (l.text.rfind("Perl config_loaded", 0) == 0 || l.text.rfind("  ", 0) == 0)
            got.push_back(l.text);
    EXPECT_EQ(got, (std::vector<std::string>{"Perl config_loaded error below:", "  a", "  b"}));
}

// The body is Perl code whose value becomes the hook's answer, verdict is what the daemon decided
// beforehand, and result is what perl_need_reload must return.
struct reload_case {
    const char *body;
    int verdict;
    int result;
};

TEST_F(daemon_hooks, need_reload_sees_the_tracked_files_and_may_overrule)
{
    config.tracked_files.push_back({"/etc/narvo.cfg", 0});
    config.tracked_files.push_back({"/etc/narvo.pwd", 0});
    // The string eval around $mode catches a die from the case body, so the script raises it again
    // to make the hook itself fail. $ro becomes 1 when assigning to an element of @conflist is
    // refused.
    ASSERT_EQ(load("our $mode;\n"
                   "sub need_reload { our $seen = join(',', @conflist) . \":$_\";\n"
                   "  our $ro = eval { $conflist[0] = 'x'; 1 } ? 0 : 1;\n"
                   "  return do { my $r = eval $mode; die $@ if $@; $r } }\n1;\n"),
              1);
    // A defined answer wins over the verdict, even an unusual one such as 7. An undefined answer
    // or a die gives 0, although the verdict passed in was 1.
    const reload_case cases[] = {
        {"2", 1, 2}, {"1", 0, 1}, {"undef", 1, 0}, {"7", 0, 7}, {"die 'no'", 1, 0},
    };
    for (const auto &c : cases) {
        set_mode(c.body);
        EXPECT_EQ(perl_need_reload(&config, &config.tracked_files.front(), c.verdict), c.result)
            << c.body;
        // $seen is set before the case body runs, so this holds for the dying case too: the
        // tracked names in order, then the verdict as $_.
        EXPECT_EQ(eval("$seen"), std::string("/etc/narvo.cfg,/etc/narvo.pwd:") +
                                     std::to_string(c.verdict));
        EXPECT_EQ(eval("$ro"), "1");
    }
}

TEST_F(daemon_hooks, absent_hooks_give_their_no_hook_answers)
{
    ASSERT_EQ(load("1;"), 1);
    std::string hosts = "h", proxy = "p", socks = "s";
    node_record node;
    node.addr = make_fido_address(2, 5020, 2, 0, "fidonet");
    EXPECT_EQ(perl_on_call(&node, &config, hosts, proxy, socks), 1);
    EXPECT_EQ(perl_on_error(&config, &node.addr, "x", 4), 1);
    // Without the hook the answer is 0 even for a verdict of 1, so a 0 here means that the script
    // has nothing to say.
    EXPECT_EQ(perl_need_reload(&config, nullptr, 1), 0);
    std::string line = "text";
    int level = 3;
    EXPECT_EQ(perl_on_log(line, level), 1);
    perl_on_start(&config);
    perl_config_loaded(&config);
    // The calls above must return before they write a trace, so no line may name one of the
    // perl_on functions.
    for (const auto &l : log_lines())
        EXPECT_EQ(l.text.find("perl_on"), std::string::npos) << l.text;
}

TEST_F(daemon_hooks, on_error_sees_the_failure)
{
    // A null error text arrives as undef, shown as 'U', and is thus distinct from an empty one.
    // $ro shows that the script cannot change $where.
    ASSERT_EQ(load("sub on_error { our $seen = join '|', $addr, (defined $error ? $error : 'U'), $where;"
                   " our $ro = eval { $where = 1; 1 } ? 0 : 1; 0 }\n1;\n"),
              1);
    fido_address a = make_fido_address(2, 5020, 2, 0, "fidonet");
    EXPECT_EQ(perl_on_error(&config, &a, "Timeout!", 4), 0);
    EXPECT_EQ(eval("$seen . ':' . $ro"), "2:5020/2@fidonet|Timeout!|4:1");
    perl_on_error(&config, &a, nullptr, 1);
    EXPECT_EQ(eval("$seen"), "2:5020/2@fidonet|U|1");
}

// The modes combine changed texts with different return values. $seen is built before any change,
// so it holds the values that were handed in.
constexpr const char *call_script = R"(
our $mode;
sub on_call {
    our $seen = "$addr|$hosts|$proxy|$socks|$traf_mail|$traf_file";
    if ($mode eq 'undef')  { $hosts = 'other'; return undef }
    if ($mode eq 'zero')   { $hosts = 'other'; return 0 }
    if ($mode eq 'change') { $hosts = 'h2'; $proxy = ''; return 1 }
    if ($mode eq 'same')   { $proxy = 'proxy.example:3128'; return 5 }
    if ($mode eq 'unset')  { undef $socks; $hosts = 'h3'; return 1 }
    if ($mode eq 'die')    { $hosts = 'other'; die "no call\n" }
    return 1;
}
1;
)";

struct call_case {
    const char *mode;
    int result;
    const char *hosts;
    const char *proxy;
    const char *socks;
};

TEST_F(daemon_hooks, on_call_may_veto_the_call_or_change_its_texts)
{
    config.domains.entries.front()->path = dir.string();
    std::filesystem::create_directories(dir / "out");
    // The file name is the address in hexadecimal: net 5020 is 139c and node 2 is 0002. Its 100
    // bytes are what $traf_mail must show, with nothing for $traf_file.
    std::ofstream(dir / "out" / "139c0002.out") << std::string(100, 'p');
    ASSERT_EQ(load(call_script), 1);
    node_record node;
    node.addr = make_fido_address(2, 5020, 2, 0, "fidonet");
    // Changes are taken over with a true result and ignored after undef, 0 or a die. Of these,
    // just 0 vetoes the call; undef and die count as 1. An empty text is a valid change, as
    // 'change' clears the proxy, but an undefined one keeps the old value: 'unset' keeps socks
    // while hosts still becomes h3.
    const call_case cases[] = {
        {"undef", 1, "host.example", "proxy.example:3128", "socks.example"},
        {"zero", 0, "host.example", "proxy.example:3128", "socks.example"},
        {"change", 1, "h2", "", "socks.example"},
        {"same", 5, "host.example", "proxy.example:3128", "socks.example"},
        {"unset", 1, "h3", "proxy.example:3128", "socks.example"},
        {"die", 1, "host.example", "proxy.example:3128", "socks.example"},
    };
    for (const auto &c : cases) {
        // The three texts are read and written by the call, so every case starts from new copies.
        std::string hosts = "host.example", proxy = "proxy.example:3128", socks = "socks.example";
        eval(std::string("$mode = '") + c.mode + "'");
        EXPECT_EQ(perl_on_call(&node, &config, hosts, proxy, socks), c.result) << c.mode;
        EXPECT_EQ(hosts, c.hosts) << c.mode;
        EXPECT_EQ(proxy, c.proxy) << c.mode;
        EXPECT_EQ(socks, c.socks) << c.mode;
    }
    EXPECT_EQ(eval("$seen"),
              "2:5020/2@fidonet|host.example|proxy.example:3128|socks.example|100|0");
    // The proxy text is shown to the script but must not appear in any log line, even in the modes
    // that assign to it.
    for (const auto &l : log_lines())
        EXPECT_EQ(l.text.find("proxy.example"), std::string::npos) << l.text;
}

} // namespace
