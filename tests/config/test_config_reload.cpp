// Tests of the reference counting and of the reload at the managers' check
// points: changed main, include and passwords files, SIGHUP, a broken new
// file that leaves the old record in force.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <string>

#include "config_fixture.h"
#include "ftn/node_table.h"
#include "tools/process_switches.h"

using namespace cfgtest;

// Exercises reload_config_if_changed and the reference counts of configuration records. The
// fixture loads a main file that pulls in an include and a passwords file and makes the record
// current; tests then rewrite a file with a shifted mtime or raise hup_count, call the reload, and
// check the return value, current_config and the log. A successful reload swaps in a new record
// and drops one reference to the old one, which lives on while somebody holds it. The switches,
// the signal counter and exit_flag are globals and must be back at zero when a test ends.
extern volatile std::sig_atomic_t exit_flag;

namespace {

class ConfigReload : public ConfigFixture {
protected:
    // The three tracked files, kept as members so that tests can rewrite them and main_text can
    // name them.
    std::string main_path, inc_path, pwd_path;

    // The base SetUp comes first because it creates the directory and the log. The include and
    // passwords files must precede the main file, whose text contains their paths.
    void SetUp() override {
        ConfigFixture::SetUp();
        opt_check_changes = 1;
        hup_count = 0;
        inc_path = write_file("inc.cfg", "maxclients 2\n");
        pwd_path = write_file("p.pwd", "2:5020/7 first\n");
        main_path = write_file("main.cfg", main_text(5));
        current_config = load_config(main_path);
        ASSERT_NE(current_config, nullptr) << log_text();
        // Drops the lines of the first load, so that tests can demand an empty log.
        clear_log();
    }

    // The base class then releases whatever record is current, including one installed by a
    // reload.
    void TearDown() override {
        opt_check_changes = 0;
        hup_count = 0;
        ConfigFixture::TearDown();
    }

    std::string main_text(int maxservers) const {
        // A reload installs the new record's log settings: keep them on the test's log.
        return base() + "log " + log_path + "\nloglevel 10\nconlog 0\ninclude " + inc_path +
               "\npasswords " + pwd_path + "\nmaxservers " + std::to_string(maxservers) + "\n";
    }

    // touch_later - rewrite a file and move its mtime to another whole second.
    static void touch_later(const std::string &path, const std::string &text, int seconds = 10) {
        // The old time is taken before the rewrite and shifted from there. Writing alone could
        // leave the mtime in the same second as the load, and the change would go unnoticed.
        struct stat st {};
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
        struct utimbuf t {st.st_atime, st.st_mtime + seconds};
        ASSERT_EQ(::utime(path.c_str(), &t), 0);
    }

    // Compares whole lines, so a message with extra text around it does not count.
    bool logged(const std::string &text) const {
        for (const log_line &l : lines())
            if (l.text == text)
                return true;
        return false;
    }
};

TEST_F(ConfigReload, NothingHappensWithoutCheckSwitchOrSignal) {
    opt_check_changes = 0;
    touch_later(main_path, main_text(9));
    config_record *before = current_config;
    EXPECT_EQ(reload_config_if_changed(), 0);
    EXPECT_EQ(current_config, before);
    EXPECT_EQ(log_text(), "");
    // The change was not even looked at: with the switch it is found later.
    opt_check_changes = 1;
    // Had the first call recorded the new time, this one would find nothing.
    EXPECT_EQ(reload_config_if_changed(), 1);
    EXPECT_EQ(current_config->maxservers, 9);
}

TEST_F(ConfigReload, UnchangedFilesGiveNoReloadAndNoLogLine) {
    config_record *before = current_config;
    EXPECT_EQ(reload_config_if_changed(), 0);
    EXPECT_EQ(current_config, before);
    EXPECT_EQ(log_text(), "");
}

TEST_F(ConfigReload, EachTrackedFileTriggersAReload) {
    struct {
        std::string *path;
        std::string text;
    } cases[] = {
        {&main_path, ""},          // filled below with a new maxservers
        {&inc_path, "maxclients 4\n"},
        {&pwd_path, "2:5020/7 second\n"},
    };
    // Filled in afterwards; the rounds add up, so the final checks see all three changes together.
    cases[0].text = main_text(6);
    for (auto &t : cases) {
        SCOPED_TRACE(*t.path);
        clear_log();
        touch_later(*t.path, t.text);
        config_record *before = current_config;
        EXPECT_EQ(reload_config_if_changed(), 1) << log_text();
        // The old record is already freed here, so its pointer may be compared but not followed.
        EXPECT_NE(current_config, before);
        EXPECT_TRUE(logged(*t.path + " changed!")) << log_text();
        EXPECT_TRUE(logged("Reloading configuration...")) << log_text();
        EXPECT_TRUE(logged("previous config is no longer in use, unloading")) << log_text();
        EXPECT_EQ(current_config->use_count, 1);
    }
    EXPECT_EQ(current_config->maxservers, 6);
    EXPECT_EQ(current_config->maxclients, 4);
    node_record *n = node_table_search(make_fido_address(2, 5020, 7, 0, "fidonet"), current_config);
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(n->pwd, "second");
}

TEST_F(ConfigReload, ABrokenNewFileKeepsTheOldRecordUntilTheFileChangesAgain) {
    config_record *before = current_config;
    touch_later(inc_path, "maxclients 4\noblksize 1\n");
    EXPECT_EQ(reload_config_if_changed(), 0);
    EXPECT_EQ(current_config, before);
    EXPECT_EQ(current_config->maxclients, 2);
    EXPECT_TRUE(logged(inc_path + ": line 2: error in configuration files")) << log_text();
    EXPECT_TRUE(logged("1: incorrect value")) << log_text();
    EXPECT_TRUE(logged("error in configuration, using old config")) << log_text();
    EXPECT_FALSE(logged("previous config is no longer in use, unloading")) << log_text();
    // The new times were recorded: no retry until the file changes again.
    clear_log();
    EXPECT_EQ(reload_config_if_changed(), 0);
    EXPECT_EQ(log_text(), "");
    // The shift starts from the already moved time, so the file gets a third, different mtime.
    touch_later(inc_path, "maxclients 8\n", 20);
    EXPECT_EQ(reload_config_if_changed(), 1);
    EXPECT_EQ(current_config->maxclients, 8);
}

// A tracked file that cannot be stated does not count as changed.
TEST_F(ConfigReload, AnUnreadableMainFileKeepsTheOldRecord) {
    config_record *before = current_config;
    touch_later(main_path, main_text(7));
    std::filesystem::rename(main_path, main_path + ".moved");
    // The moved file can no longer be stated: passed over, nothing changes.
    EXPECT_EQ(reload_config_if_changed(), 0);
    EXPECT_EQ(current_config, before);
    // A SIGHUP forces the reload, whose load then fails.
    hup_count = 1;
    EXPECT_EQ(reload_config_if_changed(), 0);
    // The signal is used up even though the load failed, so the next check does not retry because
    // of it.
    EXPECT_EQ(hup_count, 0);
    EXPECT_EQ(current_config, before);
    EXPECT_TRUE(logged("got SIGHUP")) << log_text();
    EXPECT_TRUE(logged("error in configuration, using old config")) << log_text();
}

TEST_F(ConfigReload, SighupReloadsEvenWithoutChangesAndWithoutTheCheckSwitch) {
    opt_check_changes = 0;
    config_record *before = current_config;
    // Two pending signals lead to one reload and a counter of zero.
    hup_count = 2;
    EXPECT_EQ(reload_config_if_changed(), 1);
    EXPECT_EQ(hup_count, 0);
    EXPECT_NE(current_config, before);
    EXPECT_TRUE(logged("got SIGHUP"));
    EXPECT_TRUE(logged("Reloading configuration..."));
}

TEST_F(ConfigReload, AnOldRecordLivesUntilItsLastHolderReleasesIt) {
    config_record *held = config_acquire_current();
    ASSERT_EQ(held, current_config);
    // One reference belongs to current_config and one to this holder; the reload gives up the
    // first.
    EXPECT_EQ(held->use_count, 2);
    touch_later(main_path, main_text(11));
    EXPECT_EQ(reload_config_if_changed(), 1);
    EXPECT_NE(current_config, held);
    EXPECT_FALSE(logged("previous config is no longer in use, unloading"));
    // The holder still reads its own values.
    EXPECT_EQ(held->use_count, 1);
    EXPECT_EQ(held->maxservers, 5);
    EXPECT_EQ(current_config->maxservers, 11);
    clear_log();
    // The count falls from 1 to 0, which frees the record; held must not be read after this.
    config_release(held, 0);
    EXPECT_TRUE(logged("previous config is no longer in use, unloading")) << log_text();
}

// Zero means that no time is known yet. The check stores the present time and does not take the
// difference for a change.
TEST_F(ConfigReload, AZeroRecordedTimeIsReplacedSilently) {
    for (tracked_file &t : current_config->tracked_files)
        t.mtime = 0;
    EXPECT_EQ(reload_config_if_changed(), 0);
    EXPECT_EQ(log_text(), "");
    for (const tracked_file &t : current_config->tracked_files)
        EXPECT_NE(t.mtime, 0) << t.path;
}

TEST_F(ConfigReload, TheSingleTaskProgramIgnoresSighup) {
    install_build_profile(narvo_single);
    // With the file check off, the signal is the only thing that could cause a reload.
    opt_check_changes = 0;
    config_record *before = current_config;
    hup_count = 1;
    EXPECT_EQ(reload_config_if_changed(), 0);
    EXPECT_EQ(current_config, before);
    EXPECT_EQ(log_text(), "");
}

// While exit_flag is set, a release only lowers the count.
TEST_F(ConfigReload, RecordsReleasedWhileShuttingDownAreNeitherLoggedNorFreed) {
    config_record *held = config_acquire_current();
    touch_later(main_path, main_text(12));
    ASSERT_EQ(reload_config_if_changed(), 1);
    clear_log();
    exit_flag = 1;
    config_release(held, 0);
    // Cleared before TearDown, so that the current record is released and freed in the ordinary
    // way.
    exit_flag = 0;
    EXPECT_EQ(held->use_count, 0);  // still readable: not freed
    EXPECT_EQ(held->maxservers, 5);
    EXPECT_EQ(log_text(), "");
    // The release left the record allocated, so the test has to free it.
    delete held;
}

TEST(ConfigReferences, AcquireCurrentWithoutAConfiguration) {
    // Set here because this test runs without the fixture.
    current_config = nullptr;
    EXPECT_EQ(config_acquire_current(), nullptr);
}

} // namespace
