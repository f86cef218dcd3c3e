// Tests of the removal of a confirmed file from the spool: the '~' mark
// written over each matching list line, the list deleted only when no
// unsent line is left, the after-send action on the ftrans-mapped path,
// a list that cannot be opened (nothing marked, nothing acted on), and the
// poll flavour that the items taken leave for a failed call.
#include <filesystem>
#include <fstream>

#include "binkp/transfer/spool.h"
#include "binkp/transfer/sending_files.h"
#include "outbound/outbound_queue.h"
#include "binkp/session_fixture.h"

using namespace sessiontest;
namespace fs = std::filesystem;

namespace {

class SpoolRemoval : public SessionFixture {
protected:
    std::string extra_config() override { return "ftrans /dos " + dir + "/files\n"; }

    std::string list;
    void SetUp() override
    {
        SessionFixture::SetUp();
        open_session();
        fs::create_directories(dir + "/files");
        list = dir + "/outbound/139c0002.flo";
    }
    void write(const std::string &path, const std::string &text)
    {
        std::ofstream(path, std::ios::binary) << text;
    }
};

TEST_F(SpoolRemoval, MarksEveryMatchingLineAndKeepsUnsentOnes)
{
    write(dir + "/files/a.zip", "a");
    write(list, "~/dos/old.zip\n\n   \n^/dos/a.zip\r\n/dos/b.zip\n#/dos/a.zip\n");
    ASSERT_EQ(remove_from_spool(s, list, std::string_view("/dos/a.zip"), 'd', cfg), 1);
    EXPECT_EQ(slurp(list), "~/dos/old.zip\n\n   \n~/dos/a.zip\r\n/dos/b.zip\n~/dos/a.zip\n");
    EXPECT_FALSE(fs::exists(dir + "/files/a.zip"));  // the action ran on the mapped path
    EXPECT_TRUE(logged("/dos/a.zip mapped to " + dir + "/files/a.zip"));
    // The last unsent line goes: the list goes with it.
    ASSERT_EQ(remove_from_spool(s, list, std::string_view("/dos/b.zip"), 0, cfg), 1);
    EXPECT_FALSE(fs::exists(list));
}

TEST_F(SpoolRemoval, ListWithoutAFileIsDeletedOnlyWhenAllAreMarked)
{
    write(list, "~/dos/x\n/dos/y\n");
    ASSERT_EQ(remove_from_spool(s, list, std::nullopt, 0, cfg), 1);
    EXPECT_TRUE(fs::exists(list));
    write(list, "~/dos/x\n~/dos/y\n\n");
    ASSERT_EQ(remove_from_spool(s, list, std::nullopt, 0, cfg), 1);
    EXPECT_FALSE(fs::exists(list));
    EXPECT_TRUE(logged("removing flo: " + list));
}

TEST_F(SpoolRemoval, UnopenableListNeitherMarksNorActs)
{
    write(dir + "/files/c.zip", "c");
    EXPECT_EQ(remove_from_spool(s, dir + "/outbound/none.flo", std::string_view("/dos/c.zip"),
                                'd', cfg), 0);
    EXPECT_TRUE(fs::exists(dir + "/files/c.zip"));
    EXPECT_TRUE(logged("remove_from_spool: " + dir + "/outbound/none.flo"));
}

TEST_F(SpoolRemoval, TruncateAndBoxFiles)
{
    write(dir + "/files/t.txt", "some text");
    write(list, "#/dos/t.txt\n");
    ASSERT_EQ(remove_from_spool(s, list, std::string_view("/dos/t.txt"), 't', cfg), 1);
    EXPECT_EQ(fs::file_size(dir + "/files/t.txt"), 0u);
    // A file that is not from a list: its own path, no mapping.
    write(dir + "/box.bin", "b");
    ASSERT_EQ(remove_from_spool(s, std::string_view(""), std::string_view(dir + "/box.bin"), 'd', cfg), 1);
    EXPECT_FALSE(fs::exists(dir + "/box.bin"));
}

TEST(OpenedPath, MappedOnlyForListFiles)
{
    config_record c;
    c.ftrans.push_back(ftrans_pair{"c:\\files", "/srv/ftn/files"});
    transfer_record from_list;
    from_list.path = "c:\\files/a.zip";
    from_list.flo = "/out/x.flo";
    EXPECT_EQ(opened_path(from_list, &c), "/srv/ftn/files/a.zip");
    transfer_record box;
    box.path = "c:\\files/a.zip";
    EXPECT_EQ(opened_path(box, &c), "c:\\files/a.zip");
}

TEST_F(SpoolRemoval, PollFlavourFollowsTheMostUrgentItemTaken)
{
    // The flavour a failed call's poll is restored with: an item moves it
    // only when it stands no later in "IiCcDdOoFfHh"; case counts.
    std::string file = dir + "/files/box.bin";
    write(file, std::string(100, 'x'));
    struct step {
        char item, expected;
    };
    const step steps[] = {{'f', 'f'}, {'H', 'f'}, {'c', 'c'}, {'D', 'c'}, {'C', 'C'},
                          {'O', 'C'}, {'i', 'i'}, {'c', 'i'}, {'I', 'I'}, {'h', 'I'}};
    EXPECT_EQ(s.poll_flavour, 'h');
    for (const step &st : steps) {
        outbound_entry item;
        item.addr = make_fido_address(2, 5020, 2, 0, "fidonet");
        item.flvr = st.item;
        item.file = file;
        ASSERT_EQ(start_file_transfer(s, &item, cfg), 1) << read_log();
        EXPECT_EQ(s.poll_flavour, st.expected) << "after an item of flavour " << st.item;
        s.send_file.close_stream();
        s.send_file.clear();
    }
}

} // namespace
