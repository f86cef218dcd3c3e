// Polls asked for on the command line: parsing, completion, node creation, the poll file.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>

#include "config/config_record.h"
#include "ftn/node_table.h"
#include "ftn_test_support.h"
#include "support/temp_dir.h"

namespace {

// Runs poll requests from the address text to the empty flavour file they leave in a temporary
// outbound. The configuration has one domain and one own address, 2:5020/1, and the tests check
// the node table, the log and the disk after request_poll returns 1 or 0.
class PollRequest : public ::testing::Test {
protected:
    void SetUp() override
    {
        install_test_profile();
        ASSERT_EQ(add_domain_line(cfg.domains, {"fidonet", dir + "/outbound", "2"}), "");
        cfg.akas.push_back(make_fido_address(2, 5020, 1, 0, "fidonet"));
        cfg.oport = "24554";
    }
    temp_dir tmp{"ftn_poll_"};
    // Must stay declared after tmp, because members are initialized in declaration order and this
    // one reads tmp.
    std::string dir = tmp.path().string();
    config_record cfg;
    LogCapture log;
};

TEST_F(PollRequest, UnknownNodeIsAddedAndPolled)
{
    EXPECT_EQ(request_poll("5020/9", &cfg), 1);
    EXPECT_TRUE(log.contains("creating a poll for 2:5020/9@fidonet (`d' flavour)"));
    node_record *n = node_table_search(make_fido_address(2, 5020, 9, 0, "fidonet"), &cfg);
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(n->hosts.value_or(""), "*");
    EXPECT_EQ(n->send_rate, node_rate_unset);
    EXPECT_EQ(n->recv_rate, node_rate_unset);
    EXPECT_EQ(n->listed, 0);
    // Net 5020 is 139c in hex, and the `d' flavour gives .dlo.
    EXPECT_TRUE(std::filesystem::exists(dir + "/outbound/139c0009.dlo"));
}

TEST_F(PollRequest, KnownNodeKeepsItsSettingsAndPointsGetTheirDirectory)
{
    node_settings s;
    s.hosts = "known.example";
    // Entered before the poll, so a table size of 1 afterwards shows that the entry was reused.
    node_table_add(make_fido_address(2, 5020, 9, 4, "fidonet"), s, &cfg)->listed = 1;
    EXPECT_EQ(request_poll("2:5020/9.4", &cfg), 1);
    EXPECT_EQ(cfg.nodes.size(), 1u);
    EXPECT_EQ(cfg.nodes.nodes[0]->hosts.value_or(""), "known.example");
    EXPECT_TRUE(std::filesystem::exists(dir + "/outbound/139c0009.pnt/00000004.dlo"));
}

TEST_F(PollRequest, UnparsableAddressIsReportedAndNothingIsAdded)
{
    EXPECT_EQ(request_poll("2:5020/x", &cfg), 0);
    EXPECT_TRUE(log.contains("`2:5020/x' cannot be parsed as a Fido-style address"));
    EXPECT_EQ(cfg.nodes.size(), 0u);
}

} // namespace
