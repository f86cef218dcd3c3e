// Loading hook scripts into a fresh interpreter, tearing it down, and the
// error reports of scripts that do not load.
#include "perl_fixture.h"

#include <langinfo.h>
#include <sys/stat.h>

#include <clocale>
#include <cstdlib>

namespace {

using life_cycle = perl_fixture;

TEST_F(life_cycle, mask_records_exactly_the_subs_the_script_defines)
{
    // Bit 11 belongs to on_log and bit 16 to config_loaded. An empty body still counts as defined,
    // and helper adds nothing because it is not a hook name.
    ASSERT_EQ(load("sub on_log { 0 } sub config_loaded { } sub helper { } 1;"), 1);
    EXPECT_EQ(config.perl_hooks_mask, (1 << 11) | (1 << 16));
    EXPECT_NE(config.perl_interp, nullptr);
}

TEST_F(life_cycle, script_without_hooks_stays_loaded_with_empty_mask)
{
    // on_startx begins like a hook name, so a comparison by prefix would set a bit here. The empty
    // mask does not unload the script, as the eval shows.
    ASSERT_EQ(load("our $loaded = 'yes'; sub on_startx { } 1;"), 1);
    EXPECT_EQ(config.perl_hooks_mask, 0);
    EXPECT_EQ(eval("$loaded"), "yes");
}

TEST_F(life_cycle, every_hook_name_sets_its_own_bit)
{
    std::string script;
    // The generated script has no closing true value. A load is judged by whether Perl reports an
    // error, not by what the script returns.
    for (int row = 0; row < hook_count; ++row)
        script += std::string("sub ") + perl_hook_names[row] + " { 0 }\n";
    ASSERT_EQ(load(script), 1);
    // With n hooks the mask must be n ones in a row. As n names can fill n bits only if no two
    // share one, this also shows that the bits are distinct.
    EXPECT_EQ(config.perl_hooks_mask, (1 << hook_count) - 1);
    // The name table ends with a null entry after the last hook.
    EXPECT_EQ(perl_hook_names[hook_count], nullptr);
}

TEST_F(life_cycle, constants_have_their_values_and_are_read_only)
{
    ASSERT_EQ(load("1;"), 1);
    // The two values above 256 are 256 plus 1 and 256 plus 2.
    EXPECT_EQ(eval("join ',', $SECURE, $NONSECURE, $WE_NONSECURE, $REMOTE_NONSECURE, $OK, $FAILED"),
              "2,1,257,258,1,0");
    EXPECT_EQ(eval("join ',', $BAD_CALL, $BAD_MERR, $BAD_MBSY, $BAD_IO, $BAD_TIMEOUT, $BAD_AKA, "
                   "$BAD_AUTH"),
              "1,2,3,4,5,6,7");
    // The inner eval catches the failed assignment, so the refusal comes back as a text instead of
    // an error.
    EXPECT_EQ(eval("eval { $OK = 5; 1 } ? 'changed' : 'refused'"), "refused");
}

TEST_F(life_cycle, script_that_assigns_to_a_constant_does_not_load)
{
    // The constants have to exist and be read-only before the script body runs, otherwise this
    // assignment would succeed.
    EXPECT_EQ(load("$BAD_IO = 9;\n1;\n"), 0);
    EXPECT_EQ(config.perl_interp, nullptr);
    EXPECT_EQ(config.perl_hooks_mask, 0);
    bool read_only_reported = false;
    // Perl adds the place of the error to the message, so the text is compared from its beginning
    // only.
    for (const auto &t : texts())
        if (t.find("Perl error: Modification of a read-only value attempted") == 0)
            read_only_reported = true;
    EXPECT_TRUE(read_only_reported);
}

TEST_F(life_cycle, die_at_load_is_logged_through_the_hook_and_from_the_result)
{
    // Perl defines on_start while compiling, before the die is reached. The mask must be 0 all the
    // same, since a failed load leaves no hooks behind.
    EXPECT_EQ(load("sub on_start { }\ndie \"x\\n\";\n"), 0);
    EXPECT_EQ(config.perl_interp, nullptr);
    EXPECT_EQ(config.perl_hooks_mask, 0);
    // Two reports are expected: one when the die is raised and one from the error text that the
    // load returns.
    EXPECT_EQ(count_logged("Perl error: x"), 2);
}

TEST_F(life_cycle, compile_error_is_logged_line_by_line_and_fails)
{
    EXPECT_EQ(load("sub on_start {\n"), 0);
    EXPECT_EQ(config.perl_interp, nullptr);
    int error_lines = 0;
    for (const auto &l : log_lines())
        if (l.text.rfind("Perl error: ", 0) == 0 && l.mark == '?')
            ++error_lines;
    // How many lines a syntax error takes depends on Perl, so the test asks for at least one.
    EXPECT_GE(error_lines, 1);
}

TEST_F(life_cycle, unreadable_script_makes_no_interpreter)
{
    clear_log();
    std::string missing = (dir / "missing.pl").string();
    // perl_init is called directly, because here the script must not exist.
    EXPECT_EQ(perl_init(missing, &config), 0);
    EXPECT_EQ(config.perl_interp, nullptr);
    EXPECT_EQ(count_logged("Cannot open " + missing + ": No such file or directory"), 1);
}

TEST_F(life_cycle, quote_in_path_is_an_internal_expression_error)
{
    clear_log();
    // The path is placed between single quotes in a Perl expression. The quote in this name ends
    // that string early, so the expression does not parse and the load fails before the script
    // runs.
    std::string path = write_script("1;", "it's.pl");
    EXPECT_EQ(perl_init(path, &config), 0);
    EXPECT_EQ(config.perl_interp, nullptr);
    EXPECT_EQ(count_logged("Syntax error in internal perl expression: do '" + path +
                           "'; $@ ? $@ : '';"),
              1);
}

TEST_F(life_cycle, script_named_relative_to_the_working_directory_is_run)
{
    write_script("our $ran = 'here'; 1;", "relative.pl");
    std::filesystem::path old = std::filesystem::current_path();
    // Perl's do looks up a bare file name in @INC, which need not contain the current directory,
    // so a relative name works only if it is resolved first.
    std::filesystem::current_path(dir);
    int rc = perl_init("relative.pl", &config);
    // The old directory is restored before the assertion, because a failing ASSERT leaves the test
    // at once and would leave the process in the wrong place.
    std::filesystem::current_path(old);
    ASSERT_EQ(rc, 1);
    EXPECT_EQ(eval("$ran"), "here");
}

TEST_F(life_cycle, warnings_are_logged_and_do_not_fail_the_load)
{
    // Warnings share the "Perl error:" prefix with real errors, but the load still returns 1.
    ASSERT_EQ(load("use POSIX; warn \"careful\\n\"; 1;"), 1);
    EXPECT_EQ(count_logged("Perl error: careful"), 1);
}

TEST_F(life_cycle, standard_extension_modules_load)
{
    // These modules have compiled parts that the embedded interpreter must be able to load.
    // Calling floor and tying a hash to a file, rather than just naming the modules, proves that
    // the compiled code works: floor(2.7) is 2 and O_RDONLY is 0.
    ASSERT_EQ(load("use Fcntl qw(O_RDONLY); use POSIX qw(floor); use IO::Handle; use SDBM_File; "
                   "use DB_File; our $v = floor(2.7) . ':' . (O_RDONLY + 0); 1;"),
              1);
    EXPECT_EQ(eval("$v"), "2:0");
    EXPECT_EQ(eval("tie(my %h, 'SDBM_File', '" + (dir / "db").string() +
                   "', O_RDWR|O_CREAT, 0600) ? 'tied' : 'no'"),
              "tied");
}

TEST_F(life_cycle, done_without_interpreter_only_traces)
{
    clear_log();
    perl_done(&config, 1);
    auto lines = log_lines();
    ASSERT_EQ(lines.size(), 1u);
    // A null pointer is printed by glibc as "(nil)".
    EXPECT_EQ(lines[0].text, "perl_done(): perl=(nil)");
}

TEST_F(life_cycle, done_runs_on_exit_only_when_asked)
{
    std::string marker = (dir / "exited").string();
    std::string script = "sub on_exit { open(my $f, '>>', '" + marker + "'); print $f \"x\"; }\n1;\n";
    ASSERT_EQ(load(script), 1);
    // With 0 the interpreter goes away without running on_exit, so the marker file is not created.
    perl_done(&config, 0);
    EXPECT_EQ(config.perl_interp, nullptr);
    EXPECT_FALSE(std::filesystem::exists(marker));

    ASSERT_EQ(load(script), 1);
    perl_done(&config, 1);
    EXPECT_EQ(config.perl_interp, nullptr);
    // The hook appends one character, so a size of 1 shows that it ran once, and only for the
    // second teardown.
    EXPECT_EQ(std::filesystem::file_size(marker), 1u);
}

TEST_F(life_cycle, on_exit_that_dies_is_reported_and_teardown_goes_on)
{
    ASSERT_EQ(load("sub on_exit { die \"gone\\n\" }\n1;\n"), 1);
    clear_log();
    // The die is reported, but the interpreter must be released regardless.
    perl_done(&config, 1);
    EXPECT_EQ(config.perl_interp, nullptr);
    EXPECT_EQ(count_logged("Perl on_exit error below:"), 1);
    EXPECT_EQ(count_logged("  gone"), 1);
}

TEST_F(life_cycle, reload_builds_a_fresh_interpreter_that_sees_the_new_configuration)
{
    std::string counter = (dir / "runs").string();
    // The script leaves traces outside the interpreter: one 'r' per run in the counter file and a
    // file from on_exit. They outlive the teardown, so they tell what really ran.
    std::string script = "open(my $f, '>>', '" + counter + "'); print $f 'r'; close $f;\n"
                         "our $seen = $config{sysop};\n"
                         "sub on_exit { open(my $g, '>', '" + (dir / "old_exit").string() + "'); }\n1;\n";
    ASSERT_EQ(load(script), 1);
    EXPECT_EQ(eval("$seen"), "Test Sysop");
    ASSERT_EQ(eval("$main::scratch = 'old'"), "old");

    config_record next;
    fill_config(next);
    next.sysop = "New Sysop";
    // The old interpreter is ended before the new one is built, with 0 so that on_exit stays
    // silent during a reload.
    perl_done(&config, 0);
    ASSERT_EQ(perl_init(write_script(script), &next), 1);
    EXPECT_EQ(perl_eval_text(&next, "$seen").value_or(""), "New Sysop");
    // A global set by hand in the old interpreter must be undefined in the new one, which shows
    // that no state was carried over.
    EXPECT_EQ(perl_eval_text(&next, "defined $main::scratch ? 'kept' : 'fresh'").value_or(""),
              "fresh");
    EXPECT_EQ(std::filesystem::file_size(counter), 2u);
    EXPECT_FALSE(std::filesystem::exists(dir / "old_exit"));
    // This configuration is local to the test, so its interpreter is ended here before the record
    // goes out of scope.
    perl_done(&next, 0);
}

TEST_F(life_cycle, address_array_holds_texts_and_is_read_only)
{
    ASSERT_EQ(load("1;"), 1);
    const fido_address list[] = {
        make_fido_address(2, 5020, 1, 0, "fidonet"),
        make_fido_address(2, 5020, 1, 7, "fidonet"),
        make_fido_address(1, 2, 3, 0),
    };
    perl_set_addr_array("test_list", 3, list);
    // A point of 0 is left out and a point of 7 becomes ".7". The third address has no domain, so
    // its text has no '@' part.
    EXPECT_EQ(eval("join ' ', @test_list"), "2:5020/1@fidonet 2:5020/1.7@fidonet 1:2/3");
    EXPECT_EQ(eval("eval { push @test_list, 'x'; 1 } ? 'grew' : 'refused'"), "refused");
    // The array is read-only for the script but not for the program, which can fill it again. A
    // count of 0 with a null list empties it.
    perl_set_addr_array("test_list", 0, nullptr);
    EXPECT_EQ(eval("scalar(@test_list)"), "0");
}

struct error_lines_case {
    const char *text;
    std::vector<std::string> logged;
};

TEST_F(life_cycle, error_texts_are_logged_one_line_each)
{
    // A line end at the close of the text adds no empty line, but an empty line in the middle is
    // kept, so "a\n\nb" gives three. An empty or null text logs nothing.
    const error_lines_case cases[] = {
        {"a\nb\n", {"Perl error: a", "Perl error: b"}},
        {"a\n\nb", {"Perl error: a", "Perl error: ", "Perl error: b"}},
        {"single", {"Perl error: single"}},
        {"", {}},
        {nullptr, {}},
    };
    for (const auto &c : cases) {
        clear_log();
        perl_log_error_lines(c.text);
        std::vector<std::string> got;
        for (const auto &l : log_lines()) {
            EXPECT_EQ(l.mark, '?');
            got.push_back(l.text);
        }
        EXPECT_EQ(got, c.logged) << (c.text ? c.text : "(null)");
    }
}

} // namespace

namespace {

// The interpreter must not move the daemon out of the C locale, whatever
// locale the environment names.
TEST_F(life_cycle, interpreter_keeps_the_c_locale)
{
    const char *old = std::getenv("LC_ALL");
    // The value is copied because setenv may invalidate the pointer that getenv returned.
    std::string saved = old ? old : "";
    // C.UTF-8 uses several bytes per character, so a locale taken from the environment would
    // change the two values checked below.
    setenv("LC_ALL", "C.UTF-8", 1);
    // The result is kept and checked later, so that a failure cannot skip restoring LC_ALL.
    int rc = load("1;");
    if (old)
        setenv("LC_ALL", saved.c_str(), 1);
    else
        unsetenv("LC_ALL");
    ASSERT_EQ(rc, 1);
    // In the C locale a character takes one byte, and glibc names its character set as below.
    EXPECT_EQ(MB_CUR_MAX, 1u);
    EXPECT_STREQ(nl_langinfo(CODESET), "ANSI_X3.4-1968");
    // Perl leaves the locale alone when this variable is set. It must remain neither in the
    // process environment, where child processes would inherit it, nor in the script's %ENV.
    EXPECT_EQ(std::getenv("PERL_SKIP_LOCALE_INIT"), nullptr);
    EXPECT_EQ(eval("exists $ENV{PERL_SKIP_LOCALE_INIT} ? 'leaked' : 'clean'"), "clean");
}

} // namespace
