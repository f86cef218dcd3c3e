// Long waits that keep the process's liveness call going: a silent pipe
// waited on for longer than a slice, and one that has data at once.
#include <gtest/gtest.h>

#include <unistd.h>

#include "tools/keep_alive.h"

namespace {

int calls = 0;

class KeepAlive : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(::pipe(fds), 0);
        calls = 0;
        set_keep_alive([] { ++calls; });
        set_keep_alive_slice(1);
    }
    void TearDown() override
    {
        set_keep_alive(nullptr);
        set_keep_alive_slice(60);
        ::close(fds[0]);
        ::close(fds[1]);
    }
    int fds[2] = {-1, -1};
};

TEST_F(KeepAlive, SilentWaitLongerThanASliceCallsItBetweenSlices)
{
    pollfd p{fds[0], POLLIN, 0};
    EXPECT_EQ(poll_keep_alive(&p, 1, 2500), 0);
    EXPECT_GE(calls, 2);
}

TEST_F(KeepAlive, ReadyDescriptorEndsTheWaitAtOnce)
{
    ASSERT_EQ(::write(fds[1], "x", 1), 1);
    pollfd p{fds[0], POLLIN, 0};
    EXPECT_EQ(poll_keep_alive(&p, 1, -1), 1);
    EXPECT_EQ(calls, 0);
}

} // namespace
