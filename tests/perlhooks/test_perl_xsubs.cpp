// The subs a script can call: Log, aeq, arm, msg_send and narvo_warn.
#include "perl_fixture.h"

namespace {

// Runs short Perl snippets through eval() and checks two results: the value that comes back as
// text, with "<undef>" for an undefined one, and the lines the subs left in the log. SetUp loads a
// trivial script before a snippet runs, then clears the log, so each count covers only the lines
// of its own test. The cases cover normal calls, wrong argument counts and arguments of the wrong
// kind.
class perl_subs : public perl_fixture {
protected:
    void SetUp() override
    {
        perl_fixture::SetUp();
        ASSERT_EQ(load("1;"), 1);
        clear_log();
    }
};

TEST_F(perl_subs, log_defaults_to_level_three_and_never_formats)
{
    // Perl's single quotes keep %s literal, so it would show if the text were used as a format.
    // The quoted '5' still counts as a level.
    eval("Log('plain %s text'); Log(2, 'notable'); Log('5', 'detail'); 1");
    auto lines = log_lines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].mark, '-');
    EXPECT_EQ(lines[0].text, "plain %s text");
    EXPECT_EQ(lines[1].mark, '+');
    EXPECT_EQ(lines[1].text, "notable");
    EXPECT_EQ(lines[2].mark, ' ');
    EXPECT_EQ(lines[2].text, "detail");
}

TEST_F(perl_subs, log_with_a_wrong_count_only_complains)
{
    eval("Log(); Log(1, 2, 3); 1");
    EXPECT_EQ(count_logged("wrong params number to Log (need 1 or 2, exist 0)"), 1);
    EXPECT_EQ(count_logged("wrong params number to Log (need 1 or 2, exist 3)"), 1);
    EXPECT_EQ(log_lines().size(), 2u);
}

TEST_F(perl_subs, log_level_that_is_no_number_is_fatal)
{
    // The fatal line ends the process, so the snippet runs in the child that EXPECT_EXIT makes.
    EXPECT_EXIT(eval("Log('high', 'the end')"), ::testing::ExitedWithCode(1), "");
}

struct aeq_case {
    const char *args;
    const char *result;
};

TEST_F(perl_subs, aeq_compares_completed_addresses_and_masks)
{
    // The first address is tested against each later one, and one match is enough: in the fourth
    // row 2:5020/2 and 2:5020/1.5 differ, but the last matches. Missing parts are completed first,
    // so 5020/1 equals 2:5020/1@fidonet.
    const aeq_case cases[] = {
        {"'2:5020/*', '2:5020/1'", "1"},
        {"'2:5020/1', '2:5020/1.0'", "1"},
        {"'5020/1', '2:5020/1@fidonet'", "1"},
        {"'2:5020/1', '2:5020/2', '2:5020/1.5', '2:5020/1'", "1"},
        {"'2:5020/1', '2:5020/2'", "0"},
        {"'2:5020/1.*@FidoNet', '2:5020/1.5'", "1"},
        {"'*@othernet', '2:5020/1'", "0"},
        {"'2:5020/1', 'garbage', ''", "0"},
        {"'', '2:5020/1'", "<undef>"},
        {"'not an address', '2:5020/1'", "<undef>"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(eval(std::string("aeq(") + c.args + ")"), c.result) << c.args;
    EXPECT_TRUE(log_lines().empty());
}

TEST_F(perl_subs, aeq_and_arm_want_two_arguments)
{
    EXPECT_EQ(eval("aeq('2:5020/1')"), "<undef>");
    EXPECT_EQ(eval("aeq()"), "<undef>");
    EXPECT_EQ(eval("my @a = ('2:5020/1'); arm(\\@a)"), "<undef>");
    EXPECT_EQ(count_logged("aeq() requires 2 or more parameters, 1 exist"), 1);
    EXPECT_EQ(count_logged("aeq() requires 2 or more parameters, 0 exist"), 1);
    EXPECT_EQ(count_logged("arm() requires 2 or more parameters, 1 exist"), 1);
}

TEST_F(perl_subs, arm_removes_matches_and_keeps_the_order_of_the_rest)
{
    // Of four elements, 2:5020/1 matches exactly and 2:5020/9.1 matches 9.*, hence 2. The array is
    // declared with "our" so that the next eval can still read it.
    EXPECT_EQ(eval("our @a = ('2:5020/7', '2:5020/1', '1:2/3', '2:5020/9.1');"
                   "arm(\\@a, '2:5020/1', '2:5020/9.*')"),
              "2");
    EXPECT_EQ(eval("join ' ', @a"), "2:5020/7 1:2/3");
    EXPECT_EQ(eval("our @b = ('2:5020/7', 'junk'); arm(\\@b, '3:3/3')"), "0");
    EXPECT_EQ(eval("join ' ', @b"), "2:5020/7 junk");
}

TEST_F(perl_subs, arm_keeps_undefined_elements_and_non_addresses)
{
    EXPECT_EQ(eval("our @c = (undef, 'junk', '2:5020/1', ''); arm(\\@c, '*')"), "1");
    // Undefined elements print as U, which tells them from the empty string that ends the list.
    EXPECT_EQ(eval("join '|', map { defined $_ ? $_ : 'U' } @c"), "U|junk|");
}

TEST_F(perl_subs, arm_wants_an_array_reference)
{
    // Without the backslash the array flattens to its one string, so the count is still two and
    // the type check is reached.
    EXPECT_EQ(eval("our @d = ('2:5020/1'); arm(@d, '2:5020/1')"), "<undef>");
    EXPECT_EQ(count_logged("first parameter to arm() should be array reference"), 1);
    EXPECT_EQ(eval("scalar(@d)"), "1");
}

TEST_F(perl_subs, msg_send_outside_a_session_finds_no_pointer)
{
    std::string name = "__state_" + std::to_string(getpid());
    eval("msg_send(3, 'text'); 1");
    EXPECT_EQ(count_logged("can't find $" + name + " pointer"), 1);
    eval("msg_send(3); 1");
    EXPECT_EQ(count_logged("wrong params number to msg_send (needs 2, exist 1)"), 1);
}

TEST_F(perl_subs, narvo_warn_logs_one_message_and_ignores_other_counts)
{
    // One message with two line ends gives two log lines and no empty third; the calls with two
    // and no arguments add nothing.
    eval("narvo_warn(\"one\\ntwo\\n\"); narvo_warn('a', 'b'); narvo_warn(); 1");
    std::vector<std::string> got;
    for (const auto &l : log_lines())
        got.push_back(l.text);
    EXPECT_EQ(got, (std::vector<std::string>{"Perl error: one", "Perl error: two"}));
}

} // namespace
