// A real configuration file with a perl-hooks script: loaded as start-up
// loads it, exported to the script, and reloaded into a fresh interpreter.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "config/config_record.h"
#include "perlhooks/perl_hooks.h"
#include "perlhooks/perl_layer.h"
#include "support/file_text.h"
#include "support/temp_dir.h"
#include "tools/build_profile.h"
#include "tools/log.h"
#include "tools/process_identity.h"
#include "tools/process_switches.h"

#include "perl_fixture.h"

namespace {


// Runs the same steps as a daemon start on a real configuration file, with all paths inside a
// temporary directory. The current configuration, the reload counter and the log settings are
// process-wide, so they are set before and put back after each test.
class real_config : public ::testing::Test {
protected:
    // Declared first because dir is initialised from it. The directory lasts as long as the
    // fixture object, and therefore beyond TearDown.
    temp_dir tmp{"narvo-perl-config-"};
    std::string dir = tmp.path().string();
    std::string log_path;
    std::string main_path;
    std::string script_path;

    void SetUp() override
    {
        install_build_profile(perl_test_profile);
        log_path = dir + "/narvo.log";
        main_path = dir + "/narvo.cfg";
        script_path = dir + "/hooks.pl";
        std::filesystem::create_directory(dir + "/outbound");
        own_pid = getpid();
        set_log_settings(10, -5, log_path, nullptr);
        current_config = nullptr;
        hup_count = 0;
    }

    void TearDown() override
    {
        if (config_record *c = current_config) {
            // The global is cleared before the release, so a line logged while the configuration
            // is taken down does not reach the hooks through it.
            current_config = nullptr;
            config_release(c, 0);
        }
        hup_count = 0;
        set_log_settings(1, 1, "", nullptr);
    }

    // config_text - a full configuration naming the hook script.
    std::string config_text(const std::string &sysop) const
    {
        // The values are chosen for their effects: "perl-var location" competes with the location
        // line, one shared address lacks its zone, and the second node has '-' for host and
        // password. The log level of 10 makes the check for leaked secrets cover detailed lines as
        // well.
        return "domain fidonet " + dir + "/outbound 2\n"
               "domain fido alias-for fidonet\n"
               "address 2:5020/1 2:5020/1.5\n"
               "sysname \"Test System\"\n"
               "sysop \"" + sysop + "\"\n"
               "location Here\n"
               "nodeinfo IBN\n"
               "log " + log_path + "\nloglevel 10\nconlog 0\n"
               "listen *:24555\n"
               "check-pkthdr .bad\n"
               "perl-var token perlsecret\n"
               "perl-var location Elsewhere\n"
               "node 2:5020/2 host.example:24554 nodesecret c -nr -nomd\n"
               "node 2:5020/3.7 - - \n"
               "share 2:5020/100 2:5020/101 5020/102\n"
               "skip unsecure 100 *.exe\n"
               "perl-hooks " + script_path + "\n";
    }

    // write - create or replace a file; with later, move its mtime ahead.
    static void write(const std::string &path, const std::string &text, bool later = false)
    {
        struct stat st {};
        // Has to be asked before the file is written, as the file exists afterwards in any case.
        bool existed = ::stat(path.c_str(), &st) == 0;
        // The stream is a temporary and closes at the end of this statement. If it were still
        // open, a later flush would overwrite the time set below.
        std::ofstream(path, std::ios::trunc) << text;
        if (later && existed) {
            // A rewrite within the same second could leave the modification time as it was and
            // look like no change. Ten seconds past the old time makes the difference certain.
            struct utimbuf t {st.st_atime, st.st_mtime + 10};
            ASSERT_EQ(::utime(path.c_str(), &t), 0);
        }
    }

    // start - load the configuration and its script as start-up does.
    config_record *start()
    {
        config_record *c = load_config(main_path);
        if (!c)
            return nullptr;
        // Set before the script is loaded, so lines logged during the load already find a
        // configuration. If perl_init then fails, start returns null but the record stays current,
        // and TearDown releases it.
        current_config = c;
        set_log_settings(10, -5, log_path, &c->nolog);
        if (!perl_init(c->perl_hooks, c))
            return nullptr;
        perl_on_start(c);
        perl_config_loaded(c);
        return c;
    }

    std::string eval(std::string_view code)
    {
        // An undefined value, or an evaluation without a result, becomes a visible text that none
        // of the expected values equals.
        return perl_eval_text(current_config, code).value_or("<undef>");
    }

    bool logged(std::string_view text) const
    {
        std::ifstream in(log_path);
        std::string line;
        // Compares only the end of each line, because the log puts its own prefix before the text.
        while (std::getline(in, line))
            if (line.size() >= text.size() && line.substr(line.size() - text.size()) == text)
                return true;
        return false;
    }
};

// @events lives in the interpreter, so it lists the hooks run since that interpreter was built.
// The trace of on_exit has to be a file, since the interpreter is gone afterwards.
constexpr const char *script = R"(
our @events;
sub on_start { push @events, 'start' }
sub config_loaded { push @events, 'loaded'; Log(2, "loaded for $config{sysop}") }
sub on_exit { open my $f, '>>', "$config{inbound}/../exited"; print $f "x" }
1;
)";

TEST_F(real_config, configuration_file_is_exported_to_the_script)
{
    write(script_path, script);
    write(main_path, config_text("Test Sysop"));
    config_record *c = start();
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(eval("join ',', @events"), "start,loaded");
    EXPECT_TRUE(logged("loaded for Test Sysop"));
    // The perl-var entry wins over the location line, so "Elsewhere" is shown and not "Here".
    EXPECT_EQ(eval("join '|', @config{qw(sysname sysop location token)}"),
              "Test System|Test Sysop|Elsewhere|perlsecret");
    // The extension given as ".bad" is exported without its dot.
    EXPECT_EQ(eval("$config{check_pkthdr} . ':' . $config{pkthdr_badext}"), "-1:bad");
    EXPECT_EQ(eval("join ' ', @addr"), "2:5020/1@fidonet 2:5020/1.5@fidonet");
    EXPECT_EQ(eval("join ' ', map { \"$_->{addr}:$_->{port}\" } @listen"), "*:24555");
    // The alias fido shows the zone and directory of fidonet, the domain it stands for.
    EXPECT_EQ(eval("$domain{fido}{defzone} . ' ' . $domain{fido}{dir}"),
              std::to_string(2) + " outbound");
    // 2:5020/100 has no node line; it comes from the share line. The keys carry the full address
    // with the domain, and 3.7 is present although its fields are dashes.
    EXPECT_EQ(eval("join ' ', sort keys %node"), "2:5020/100@fidonet 2:5020/2@fidonet 2:5020/3.7@fidonet");
    // Three states are told apart: -nr gives 1, -nomd gives -1, and an option that was not named,
    // ND, has no key at all.
    EXPECT_EQ(eval("my $n = $node{'2:5020/2@fidonet'}; join '|', @$n{qw(hosts pwd obox_flvr NR MD)}, "
                   "exists $n->{ND} ? 'ND' : 'noND'"),
              "host.example:24554|nodesecret|c|1|-1|noND");
    // "5020/102" is written without a zone and is completed to zone 2.
    EXPECT_EQ(eval("join ' ', @{$share{'2:5020/100@fidonet'}}"),
              "2:5020/101@fidonet 2:5020/102@fidonet");
    // The size is given in kilobytes and exported in bytes: 100 times 1024 is 102400.
    EXPECT_EQ(eval("join ' ', @{$skip[0]}{qw(mask type size destr)}"), "*.exe 8 102400 0");

    // The secrets reach the script, never the log.
    std::string all = read_file(log_path);
    EXPECT_EQ(all.find("nodesecret"), std::string::npos);
    EXPECT_EQ(all.find("perlsecret"), std::string::npos);
}

TEST_F(real_config, reload_gives_the_new_configuration_a_fresh_interpreter)
{
    write(script_path, script);
    write(main_path, config_text("Old Sysop"));
    config_record *old = start();
    ASSERT_NE(old, nullptr);
    ASSERT_EQ(eval("$main::left_behind = 1"), "1");

    // The file is replaced with a later time, so that the reload check notices the change.
    write(main_path, config_text("New Sysop"), true);
    hup_count = 1;
    ASSERT_EQ(reload_config_if_changed(), 1);
    config_record *fresh = current_config;
    // From here on the old pointer is compared as an address and not followed, because the reload
    // may have released the record.
    ASSERT_NE(fresh, old);
    ASSERT_NE(fresh->perl_interp, nullptr);
    EXPECT_EQ(eval("$config{sysop}"), "New Sysop");
    EXPECT_EQ(eval("defined $main::left_behind ? 'old' : 'fresh'"), "fresh");
    // A reload runs config_loaded but not on_start, and the list begins empty because the
    // interpreter is new.
    EXPECT_EQ(eval("join ',', @events"), "loaded");
    EXPECT_TRUE(logged("loaded for New Sysop"));
    // The old interpreter was dropped without running its on_exit.
    EXPECT_FALSE(std::filesystem::exists(dir + "/exited"));
}

TEST_F(real_config, need_reload_can_refuse_and_force_a_reload)
{
    write(script_path, "our $answer = 2; sub need_reload { $answer }\n1;\n");
    write(main_path, config_text("Old Sysop"));
    config_record *old = start();
    ASSERT_NE(old, nullptr);
    hup_count = 1;
    // The answer 2 refuses the reload even though one was requested, and the current configuration
    // stays in place.
    EXPECT_EQ(reload_config_if_changed(), 0);
    EXPECT_EQ(current_config, old);

    ASSERT_EQ(eval("$answer = 1"), "1");
    // No file has changed in this test, so it is the answer 1 that brings the reload about. The
    // switch is put back right after the call because it is process-wide.
    opt_check_changes = 1;
    EXPECT_EQ(reload_config_if_changed(), 1);
    opt_check_changes = 0;
    EXPECT_NE(current_config, old);
    // The value 1 was set by hand in the old interpreter. Reading 2 shows that the script was run
    // again from its file.
    EXPECT_EQ(eval("$answer"), "2");
}

TEST_F(real_config, broken_script_leaves_the_configuration_without_perl)
{
    write(script_path, "sub on_start { \n");
    write(main_path, config_text("Test Sysop"));
    // The steps of start are done by hand here, as start gives back null when the script fails and
    // the configuration itself is what is checked.
    config_record *c = load_config(main_path);
    ASSERT_NE(c, nullptr);
    current_config = c;
    EXPECT_EQ(perl_init(c->perl_hooks, c), 0);
    EXPECT_EQ(c->perl_interp, nullptr);
    EXPECT_EQ(c->perl_hooks_mask, 0);
    std::string line = "kept";
    int level = 3;
    // Without an interpreter the log hook answers 1, so logging goes on as if no script had been
    // named.
    EXPECT_EQ(perl_on_log(line, level), 1);
}

} // namespace
