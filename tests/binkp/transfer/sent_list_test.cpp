// Tests of sent_list: the files awaiting M_GOT, found by name, size and
// time, and the ones asked for again, in the order asked.
#include <gtest/gtest.h>

#include <string>

#include "binkp/session_state.h"

namespace {

constexpr std::time_t T = 1700000000;

transfer_record sent(const std::string &name, uint64_t size = 100, std::time_t mtime = T)
{
    transfer_record f;
    f.netname = name;
    f.path = "/out/" + name;
    f.size = size;
    f.mtime = mtime;
    return f;
}

TEST(SentList, FilesAreFoundByDecodedNameSizeAndTime)
{
    sent_list l;
    int plain = l.add(sent("a b.zip"));
    l.add(sent("other.zip"));
    // The remote's name may carry escapes that ours does not, and the reverse.
    EXPECT_EQ(l.find("a\\x20b.zip", 100, T), plain);
    int escaped = l.add(sent("c\\x20d.zip"));
    EXPECT_EQ(l.find("c d.zip", 100, T), escaped);
    EXPECT_EQ(l.find("a b.zip", 101, T), -1);
    EXPECT_EQ(l.find("a b.zip", 100, T + 1), -1);
    EXPECT_EQ(l.find("A B.zip", 100, T), -1);
    // The same file sent twice: the first open entry answers, then the next.
    int again = l.add(sent("a b.zip"));
    l.forget(plain);
    EXPECT_EQ(l.find("a b.zip", 100, T), again);
}

TEST(SentList, AFileSentAgainAndAgainReusesRoom)
{
    // One file stays open; another is sent, taken back and sent again,
    // as a remote that asks for it at its end makes it: the list does not
    // grow with the rounds, and lookups keep finding both.
    sent_list l;
    l.add(sent("kept.zip"));
    int index = l.add(sent("again.zip"));
    for (int round = 0; round < 10000; ++round) {
        ASSERT_EQ(l.find("again.zip", 100, T), index);
        l.forget(index);
        index = l.add(sent("again.zip"));
    }
    EXPECT_LE(l.size(), 70u);
    EXPECT_EQ(l[static_cast<std::size_t>(l.find("kept.zip", 100, T))].path, "/out/kept.zip");
    l.forget(l.find("kept.zip", 100, T));
    l.forget(l.find("again.zip", 100, T));
    EXPECT_TRUE(l.empty());
}

TEST(SentList, FilesAskedForAgainComeInTheOrderAskedWithTheLatestOffset)
{
    sent_list l;
    int a = l.add(sent("a.zip")), b = l.add(sent("b.zip")), c = l.add(sent("c.zip"));
    int d = l.add(sent("d.zip"));
    EXPECT_TRUE(l.ask_again(c, 10, false));
    EXPECT_TRUE(l.ask_again(a, 20, false));
    EXPECT_TRUE(l.ask_again(d, 30, false));
    // Asked again: it keeps its turn and takes the newer offset.
    EXPECT_FALSE(l.ask_again(c, 40, true));
    EXPECT_EQ(l.waiting(), 3);
    // Confirmed while it waits: it no longer does.
    l.forget(a);
    EXPECT_EQ(l.waiting(), 2);
    // Enough churn for the list to be compacted: the order survives it
    // (indexes do not, they are looked up again).
    for (int round = 0; round < 200; ++round)
        l.forget(l.add(sent("churn.zip")));
    EXPECT_NE(l.find("b.zip", 100, T), b);
    l.forget(l.find("b.zip", 100, T));
    int first = l.next_asked();
    ASSERT_GE(first, 0);
    EXPECT_EQ(l[static_cast<std::size_t>(first)].netname, "c.zip");
    EXPECT_EQ(l.mark(first).offset, 40u);
    EXPECT_TRUE(l.mark(first).nz);
    l.forget(first);
    int second = l.next_asked();
    ASSERT_GE(second, 0);
    EXPECT_EQ(l[static_cast<std::size_t>(second)].netname, "d.zip");
    EXPECT_EQ(l.mark(second).offset, 30u);
    l.forget(second);
    EXPECT_EQ(l.next_asked(), -1);
    EXPECT_EQ(l.waiting(), 0);
    EXPECT_TRUE(l.empty());
}

} // namespace
