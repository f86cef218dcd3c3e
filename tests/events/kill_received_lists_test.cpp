// Tests of the kill list (removal by session outcome, collection from a
// queue) and the received list, on real files.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "events/kill_list.h"
#include "events/received_list.h"
#include "outbound/outbound_queue.h"
#include "support/temp_dir.h"

namespace {

// Gives each test a temporary directory of its own, so the list calls act on real files and
// presence on disk is the evidence.
class KillListFiles : public ::testing::Test {
protected:
    std::string make(const std::string &name)
    {
        std::string p = dir_ + "/" + name;
        // The stream is a temporary that closes at the end of this statement, so the file is
        // complete on disk before its path is returned.
        std::ofstream(p) << "x";
        return p;
    }
    static bool exists(const std::string &p)
    {
        struct stat st;
        return stat(p.c_str(), &st) == 0;
    }
    // Declared before dir_, because members are initialised in declaration order and dir_ is
    // computed from this one.
    temp_dir tmp_{"narvo_kill_"};
    std::string dir_ = tmp_.path().string();
};

} // namespace

TEST_F(KillListFiles, ModeDecidesWhichEntriesGo)
{
    struct {
        char mode;
        bool s_entry_removed;
    } cases[] = {{0, false}, {'s', true}};
    for (const auto &c : cases) {
        std::string after_good = make("req.req");
        std::string always = make("tmp.pkt");
        kill_list list;
        kill_list_add(list, after_good, 's');
        kill_list_add(list, dir_ + "/missing", 0);  // a failure does not stop the walk
        kill_list_add(list, always, 0);
        kill_list_delete_files(list, c.mode);
        EXPECT_EQ(!exists(after_good), c.s_entry_removed) << "mode " << int(c.mode);
        EXPECT_FALSE(exists(always)) << "mode " << int(c.mode);
        EXPECT_EQ(list.size(), 3u);  // entries stay until the list is freed
        kill_list_free(list);
        EXPECT_TRUE(list.empty());
        // With mode 0 the 's' file survives the call and has to go before the next case; with mode
        // 's' it is already gone and the failed unlink is ignored.
        unlink(after_good.c_str());
    }
}

TEST_F(KillListFiles, CollectTakesOnlyActionAEntries)
{
    outbound_entry e1, e2, e3;
    e1.file = "/out/a";
    e1.action = 'a';
    e2.file = "/out/b";
    e2.action = 'd';
    e3.file = "/out/c";
    e3.action = 'a';
    e1.next = &e2;
    e2.next = &e3;
    kill_list list;
    // An entry already in the list shows that collecting appends: it keeps index 0 and the two
    // queue files follow in queue order.
    kill_list_add(list, "/first", 's');
    kill_list_collect(list, &e1);
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[1].path, "/out/a");
    EXPECT_EQ(list[1].action, 0);
    EXPECT_EQ(list[2].path, "/out/c");
    // Collecting also clears the action in the queue entry, so the pending deletion is now
    // recorded in the kill list alone; the 'd' entry stays as it was.
    EXPECT_EQ(e1.action, 0);
    EXPECT_EQ(e2.action, 'd');
    EXPECT_EQ(e3.action, 0);
    kill_list_collect(list, static_cast<outbound_entry *>(nullptr));
    EXPECT_EQ(list.size(), 3u);
}

TEST(KillAndReceivedLists, PathsAreBoundedTo259)
{
    std::string longp(400, 'p');
    kill_list k;
    kill_list_add(k, longp, 0);
    EXPECT_EQ(k[0].path.size(), 259u);
    rcvd_list r;
    rcvd_list_add(r, "/in/a.pkt");
    rcvd_list_add(r, longp);
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[0].path, "/in/a.pkt");
    EXPECT_EQ(r[1].path.size(), 259u);
    rcvd_list_free(r);
    EXPECT_TRUE(r.empty());
}
