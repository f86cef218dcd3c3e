// The `address` and `domain` keywords, alone and inside whole configuration loads.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "config/config_record.h"
#include "config/keyword_table.h"
#include "ftn/domain.h"
#include "ftn/ftn_keywords.h"
#include "ftn/node_table.h"
#include "ftn/outbound_names.h"
#include "ftn_test_support.h"
#include "support/argv_of.h"
#include "support/temp_dir.h"

namespace {

// run_keyword - call a keyword's handler with words, as the reader does.
int run_keyword(const char *keyword, std::vector<std::string> words)
{
    // args is a named local so that the argv it provides outlives the handler call that reads it.
    argv_of args(std::move(words));
    const keyword_row *row = find_keyword_row(keyword);
    EXPECT_NE(row, nullptr) << keyword;
    // The tests below take a result of 1 as an accepted line and 0 as a refused one.
    return row->handler(row, args.argc(), args.argv());
}

// The handlers write into the global config_work, so each test starts and ends with an empty
// record and a reset reader. The log member is built before SetUp runs and destroyed after
// TearDown, so it covers the whole test.
class FtnKeywords : public ::testing::Test {
protected:
    void SetUp() override
    {
        install_test_profile();
        config_work = config_record{};
        reset_config_reader();
    }
    void TearDown() override { config_work = config_record{}; }
    LogCapture log;
};

// Each row gives the words of one address line and the message it must log. The log is not emptied
// between rows, so the expected messages all differ from one another.
TEST_F(FtnKeywords, AddressLineErrors)
{
    struct Case {
        std::vector<std::string> words;
        // When false, the domain list stays empty, so even the well-formed 2:5020/1 is refused for
        // want of a domain.
        bool with_domain;
        const char *message;
    } cases[] = {
        {{}, true, "the syntax is incorrect for 'address'"},
        {{"2:5020/1"}, false, "at least one domain must be defined first"},
        {{"5020/1"}, true, "5020/1: must be at least a 4D address"},
        {{"2:5020/1", ".5"}, true, ".5: must be at least a 4D address"},
        {{"2:5020/x"}, true, "2:5020/x: the address cannot be parsed"},
        {{"2:5020/1@"}, true, "2:5020/1@: the address cannot be parsed"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.message);
        // The record must be emptied for each row. Otherwise the fidonet line of the row before
        // would still be there and the next one would fail as a duplicate domain.
        config_work = config_record{};
        if (c.with_domain) {
            ASSERT_EQ(run_keyword("domain", {"fidonet", "/tmp/ftn_kw/outbound", "2"}), 1);
        }
        // One bad word fails the whole line: in {"2:5020/1", ".5"} the first word is valid, yet
        // the result is 0.
        EXPECT_EQ(run_keyword("address", c.words), 0);
        EXPECT_TRUE(log.contains(c.message));
        EXPECT_TRUE(log.contains("error in configuration files"));
    }
}

// Five words give four addresses. 2:5020/1 takes fidonet from its zone and so equals the second
// word, 99:1/2 takes othernet the same way, and 2:5020/1.3 stays separate because of its point.
TEST_F(FtnKeywords, AddressesGetDomainsAndDuplicatesAreSkipped)
{
    ASSERT_EQ(run_keyword("domain", {"fidonet", "/tmp/ftn_kw/outbound", "2"}), 1);
    ASSERT_EQ(run_keyword("domain", {"othernet", "/tmp/ftn_kw/other", "99"}), 1);
    // The line still returns 1, because a duplicate address and a zone without a domain lead to
    // log messages and not to a refusal.
    ASSERT_EQ(run_keyword("address",
                          {"2:5020/1", "2:5020/1@fidonet", "99:1/2", "2:5020/1.3@FidoNet", "3:1/1"}),
              1);
    std::vector<std::string> texts;
    for (const fido_address &a : config_work.akas)
        texts.push_back(fido_address_text(a));
    // The order of the words is kept, and FidoNet is stored in the spelling of its domain line.
    EXPECT_EQ(texts, (std::vector<std::string>{"2:5020/1@fidonet", "99:1/2@othernet",
                                               "2:5020/1.3@fidonet", "3:1/1@fidonet"}));
    EXPECT_TRUE(log.contains("Duplicate address 2:5020/1@fidonet in config ignored"));
    EXPECT_TRUE(log.contains("Cannot find domain for zone 3, assuming 'fidonet'"));
}

TEST_F(FtnKeywords, DomainLineErrorsAreReported)
{
    // This entry stays for the whole test: the duplicate row and the rows with alias-for are
    // judged against it.
    ASSERT_EQ(run_keyword("domain", {"fidonet", "/tmp/ftn_kw/outbound", "2"}), 1);
    struct Case {
        std::vector<std::string> words;
        const char *message;
    } cases[] = {
        {{"FidoNet", "/tmp/x", "3"}, "FidoNet: duplicate domain"},
        {{"x", "/tmp/x"}, "3 or 4 arguments required"},
        {{"x", "/tmp/x", "0"}, "0: invalid zone"},
        {{"x", "alias-for", "nonet"}, "nonet: undefined domain"},
        {{"x", "alias-for", "fidonet", "more"}, "3 argument(s) required"},
        {{"x", "/tmp/out.d", "3"}, "there should be no extension for the base outbound name"},
    };
    // The record is not reset between rows, so anything a failed line left behind would show in
    // the count at the end.
    for (const Case &c : cases) {
        EXPECT_EQ(run_keyword("domain", c.words), 0) << c.message;
        EXPECT_TRUE(log.contains(c.message)) << c.message;
    }
    // Six refused lines must leave just the first fidonet entry.
    EXPECT_EQ(config_work.domains.entries.size(), 1u);
}

TEST_F(FtnKeywords, CompletingBeforeAnyAddressFailsTheLineNotTheProcess)
{
    ASSERT_EQ(run_keyword("domain", {"fidonet", "/tmp/ftn_kw/outbound", "2"}), 1);
    // A zone of -1 stands for an address written without one, which has to be completed from the
    // system's own address. None is defined yet.
    fido_address a = make_fido_address(-1, 5020, 3, 0);
    EXPECT_EQ(config_complete_address(a), 0);
    EXPECT_TRUE(log.contains("you should define your address right after domains"));
    fido_address b;
    // With its zone written out, the address parses although there is no own address to borrow
    // from. Text after a blank, as in the next call, makes it unparsable.
    EXPECT_EQ(config_parse_address("2:5020/3", b), 1);
    EXPECT_EQ(config_parse_address("2:5020/3 x", b), 0);
    EXPECT_TRUE(log.contains("2:5020/3 x: the address cannot be parsed"));
}

// A temporary directory holding configuration files for whole loads.
class FtnConfigLoad : public ::testing::Test {
protected:
    void SetUp() override
    {
        install_test_profile();
        // Both directories exist before any load, since the configuration texts name them.
        std::filesystem::create_directories(dir + "/outbound");
        std::filesystem::create_directories(dir + "/in");
    }
    void TearDown() override
    {
        config_work = config_record{};
    }
    std::string write(const std::string &name, const std::string &text)
    {
        std::string path = dir + "/" + name;
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before a caller can load it.
        std::ofstream(path) << text;
        return path;
    }
    std::string head() const
    {
        return "sysname test\nsysop tester\nlocation here\nnodeinfo 115200,TCP,BINKP\n"
               "inbound " + dir + "/in\n";
    }
    temp_dir tmp{"ftn_load_"};
    // Initialised from tmp, so it must stay declared after it.
    std::string dir = tmp.path().string();
    LogCapture log;
};

TEST_F(FtnConfigLoad, NodeBeforeAddressFailsTheLoad)
{
    std::string path = write("narvo.cfg", head() + "domain fidonet " + dir + "/outbound 2\n"
                                                   "node 5020/3 host.example\n"
                                                   "address 2:5020/1\n");
    config_record *c = load_config(path);
    EXPECT_EQ(c, nullptr);
    EXPECT_TRUE(log.contains("you should define your address right after domains"));
    EXPECT_TRUE(log.contains(path + ": line 7: error in configuration files"));
}

TEST_F(FtnConfigLoad, PasswordsFileNodeKeepsItsPasswordAfterItsHour)
{
    // Entries may start with the word password in either case or go without it. The bad-address
    // entry does not stop the load.
    std::string pw = write("passwords", "password 2:5020/7 sesame,pkt\n2:5020/8 other\nbad-address x\nPassword 2:5020/9 pw9\n");
    std::string path = write("narvo.cfg", head() + "domain fidonet " + dir + "/outbound 2\n"
                                                   "domain fido alias-for fidonet\n"
                                                   "address 2:5020/1@fido\n"
                                                   "node 2:5020/8 host8.example first\n"
                                                   "node 2:5020/9 host9.example\n"
                                                   "passwords " + pw + "\n");
    config_record *c = load_config(path);
    ASSERT_NE(c, nullptr) << log.text();
    ASSERT_EQ(c->akas.size(), 1u);
    // The address was written with the alias fido and is stored under the real domain name.
    EXPECT_EQ(fido_address_text(c->akas[0]), "2:5020/1@fidonet");

    node_record *n7 = node_table_get(make_fido_address(2, 5020, 7, 0, "fidonet"), c);
    ASSERT_NE(n7, nullptr);
    // Node 7 appears only in the passwords file: such a record has listed at 2 and "-" for its
    // hosts, while a node line gives 1.
    EXPECT_EQ(n7->listed, 2);
    EXPECT_EQ(n7->pwd, "sesame");
    EXPECT_EQ(n7->packet_password().value_or(""), "pkt");
    EXPECT_EQ(n7->hosts.value_or(""), "-");
    // Moving the expiry into the past makes the next lookup treat the record as stale. With no
    // defnode line there is no template to rebuild it from, so the same record must come back with
    // its password.
    n7->expiry = std::time(nullptr) - 1;
    EXPECT_EQ(node_table_get(make_fido_address(2, 5020, 7, 0, "fidonet"), c), n7);
    EXPECT_EQ(n7->pwd, "sesame");

    node_record *n8 = node_table_get(make_fido_address(2, 5020, 8, 0, "fidonet"), c);
    ASSERT_NE(n8, nullptr);
    EXPECT_EQ(n8->listed, 1);
    EXPECT_EQ(n8->pwd, "first"); // the node line's password wins over the passwords file
    // The file name is net and node as four hexadecimal digits each: 5020 is 139c and 8 is 0008.
    EXPECT_EQ(outbound_base_path(n8->addr, &c->domains, c->aso != 0), dir + "/outbound/139c0008");

    node_record *n9 = node_table_get(make_fido_address(2, 5020, 9, 0, "fidonet"), c);
    ASSERT_NE(n9, nullptr);
    EXPECT_EQ(n9->listed, 1);
    EXPECT_EQ(n9->pwd, "pw9"); // no password on its line: the passwords file's
    EXPECT_EQ(n9->hosts.value_or(""), "host9.example");
    // Released last, because n7, n8 and n9 point to records that belong to c.
    config_release(c, 0);
}

} // namespace
