// The calling side of a session, run in this process by run_session
// against a real `narvo -i` child on the other end of a socket pair:
// plain and CRAM-MD5 passwords, CRYPT on and off, wrong passwords on
// either side, an address the remote does not present, and a node that
// requires CRAM-MD5 from a remote that offers none (or with -m).
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "binkp/session/session_loop.h"
#include "config/config_record.h"
#include "ftn/node_table.h"
#include "ftn/outbound_names.h"
#include "tools/process_switches.h"
#include "binkp/session_fixture.h"

// Runs both ends of a session for each row of calling_cases and checks what they leave behind. The
// test writes a configuration for each side into a temporary tree, starts the child with one end
// of a socket pair as its standard input and output, and runs run_session on the other end in this
// process. It then closes its end, waits for the child and only afterwards reads the two logs, the
// try file and the busy file. The command-line switches of this side are process-wide variables,
// so the fixture resets them after each case.
extern char **environ;

namespace fs = std::filesystem;
using sessiontest::slurp;

namespace {

// narvo_binary - the program under test: NARVO_BIN, else beside the test directory.
std::string narvo_binary()
{
    // The value is used unchanged as the path to start, and is not searched for in PATH.
    if (const char *env = std::getenv("NARVO_BIN"))
        return env;
    // Two parent_path calls drop the test program's name and its directory: /build/tests/t leads
    // to /build/narvo.
    return (fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "narvo").string();
}

// One row of the table. Rows are initialised by position, so a field added or moved here must be
// added or moved in every row. The two node lines are independent, which lets a case give the
// sides different passwords or flags.
struct calling_case {
    const char *name;
    const char *our_node_line;     // how this side knows the called node
    const char *their_node_line;   // how the answering side knows us
    // Placed between -i and the configuration path on the child's command line.
    std::vector<std::string> their_switches;
    bool our_no_crypt;
    // Also turns CRYPT off on this side, whatever our_no_crypt says.
    bool our_no_md5;
    const char *called;            // address this side calls
    bool ok;
    // Each entry is searched for as a substring, in no particular order; an empty list checks
    // nothing.
    std::vector<std::string> our_log;    // lines expected in this side's log
    std::vector<std::string> their_log;  // lines expected in the answering side's log
    // Null skips the check; it does not demand that the try file be absent.
    const char *try_comment;       // expected text of the try file, or null
    const char *absent_from_their_log;
};

class CallingSession : public sessiontest::CallingTree<calling_case> {
protected:
    void SetUp() override
    {
        // Each side has directories of its own, so the files one side leaves in its outbound
        // cannot be mistaken for the other's.
        make_tree("/tmp/narvo-calling-test-XXXXXX", {"us/outbound", "us/in", "us/tmp",
                                                     "them/outbound", "them/in", "them/tmp"});
    }

    void TearDown() override
    {
        // Googletest calls TearDown even when a failed ASSERT left the test body early, so the
        // next case starts with both switches off.
        opt_no_crypt = 0;
        opt_no_md5 = 0;
        // This override hides the base version, so the base clean-up has to be called explicitly.
        CallingTree::TearDown();
    }

    std::string write_config(const std::string &who, const std::string &address,
                             const std::string &node_line)
    {
        std::string base = dir + "/" + who;
        // The stream is a temporary that closes at the end of this statement, so the file is
        // complete before its path is returned and read.
        std::ofstream(base + "/narvo.cfg")
            << "domain fidonet " << base << "/outbound 2\n"
            << "address " << address << "\n"
            << "sysname " << who << "\nsysop Sysop\nlocation Here\nnodeinfo IBN\n"
            << "inbound " << base << "/in\n"
            << "temp-inbound " << base << "/tmp\n"
            << "log " << base << "/narvo.log\nloglevel 10\nconlog 0\ntimeout 20\ntry 5\n"
            << node_line << "\n";
        return base + "/narvo.cfg";
    }
};

TEST_P(CallingSession, AgainstANarvoChild)
{
    const calling_case &c = GetParam();
    std::string ours = write_config("us", "2:5020/1@fidonet", c.our_node_line);
    std::string theirs = write_config("them", "2:5020/2@fidonet", c.their_node_line);
    cfg = load_config(ours);
    ASSERT_NE(cfg, nullptr) << slurp(dir + "/us/narvo.log");
    current_config = cfg;
    set_log_settings(10, -5, dir + "/us/narvo.log", nullptr);
    // Without MD5 this side must not use CRYPT either: the "challenge ignored with -m" row sets
    // only our_no_md5 and expects no CRYPT line in the other log.
    opt_no_crypt = c.our_no_crypt || c.our_no_md5;
    opt_no_md5 = c.our_no_md5;

    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    std::string bin = narvo_binary();
    std::vector<std::string> args{bin, "-i"};
    args.insert(args.end(), c.their_switches.begin(), c.their_switches.end());
    args.push_back(theirs);
    // The pointers refer into the strings of args, so args must not change from here until the
    // spawn.
    std::vector<char *> argv;
    for (std::string &a : args)
        argv.push_back(a.data());
    // posix_spawn finds the end of the argument list by this null pointer.
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // The child talks over descriptors 0 and 1, and both become the same socket because each end
    // of the pair carries both directions.
    posix_spawn_file_actions_adddup2(&fa, sv[1], 0);
    posix_spawn_file_actions_adddup2(&fa, sv[1], 1);
    // If the child kept a copy of our end, closing it here would not give the child an end of
    // input. The parent drops its copy of the child's end after the spawn for the same reason.
    posix_spawn_file_actions_addclose(&fa, sv[0]);
    pid_t child = -1;
    // posix_spawn returns the error number itself, so 0 means that it succeeded.
    ASSERT_EQ(posix_spawn(&child, bin.c_str(), &fa, nullptr, argv.data(), environ), 0) << bin;
    posix_spawn_file_actions_destroy(&fa);
    ::close(sv[1]);

    fido_address called;
    // Needs the configuration loaded above, since the domain in the address is looked up in its
    // domain list.
    ASSERT_EQ(parse_fido_address(std::string_view(c.called), called, &cfg->domains), 1);
    node_record *node = node_table_get(called, cfg);
    ASSERT_NE(node, nullptr);
    // Runs the whole session on this thread, with one descriptor for reading and writing. Our end
    // is closed before the wait below, so a child still reading sees the end of input instead of
    // keeping waitpid blocked.
    run_session(sv[0], sv[0], node, nullptr, "localhost", "24554", "127.0.0.1", cfg);
    ::close(sv[0]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // The child must exit with 0 in the refused sessions as well; failure shows in the logs, not
    // in the exit status.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    // Read only after the child has ended, so its log is complete.
    std::string our_log = slurp(dir + "/us/narvo.log");
    std::string their_log = slurp(dir + "/them/narvo.log");
    // Only the start of the line is matched, such as "done (to 2:5020/2@fidonet, OK", and whatever
    // follows is left open.
    std::string done = std::string("done (to ") + fido_address_text(called) +
                       (c.ok ? ", OK" : ", failed");
    EXPECT_NE(our_log.find(done), std::string::npos) << our_log;
    for (const std::string &l : c.our_log)
        EXPECT_NE(our_log.find(l), std::string::npos) << l << "\n" << our_log;
    for (const std::string &l : c.their_log)
        EXPECT_NE(their_log.find(l), std::string::npos) << l << "\n" << their_log;
    // Proves that something did not happen: without "rcvd msg PWD" in the answering log, no
    // password was seen to arrive there.
    if (c.absent_from_their_log) {
        EXPECT_EQ(their_log.find(c.absent_from_their_log), std::string::npos) << their_log;
    }
    // No password may reach our log. The word is also part of "wrongsecret" and of the long
    // password, so this one search covers every row.
    EXPECT_EQ(our_log.find("secret"), std::string::npos) << our_log;
    std::string try_path = outbound_base_path(called, &cfg->domains, false) + ".try";
    if (c.try_comment) {
        std::string t = slurp(try_path);
        // Stops the test before substr(5), which would throw on a shorter text; the comment is
        // compared from the sixth byte on.
        ASSERT_GE(t.size(), 5u);
        EXPECT_EQ(t.substr(5), c.try_comment);
    }
    // The busy file must be gone after failed calls as well as after good ones.
    EXPECT_FALSE(fs::exists(outbound_base_path(called, &cfg->domains, false) + ".bsy"));
}

// In the long-password rows "longsecret" and three times "abcdefghij" make exactly 40 characters,
// and "KLMNOPQRST" is the excess of 10. Those rows succeed only if both sides cut at the same
// place.
const calling_case calling_cases[] = {
    {"plain password", "node 2:5020/2@fidonet - secret", "node 2:5020/1@fidonet - secret",
     {"-m"}, false, false, "2:5020/2@fidonet", true,
     {"pwd protected session (plain text)", "outgoing session with localhost:24554 [127.0.0.1]"},
     {"pwd protected session (plain text)"}, "CONNECT/BND", nullptr},
    {"CRAM-MD5 with CRYPT", "node 2:5020/2@fidonet - secret", "node 2:5020/1@fidonet - secret",
     {}, false, false, "2:5020/2@fidonet", true,
     {"Remote requests MD mode", "pwd protected session (MD5)", "session in CRYPT mode"},
     {"pwd protected session (MD5)", "session in CRYPT mode",
      "done (from 2:5020/1@fidonet, OK"},
     "CONNECT/BND", nullptr},
    {"CRYPT off on our side", "node 2:5020/2@fidonet - secret", "node 2:5020/1@fidonet - secret",
     {}, true, false, "2:5020/2@fidonet", true, {"pwd protected session (MD5)"},
     {"pwd protected session (MD5)"}, "CONNECT/BND", "session in CRYPT mode"},
    {"CRYPT off on their side", "node 2:5020/2@fidonet - secret",
     "node 2:5020/1@fidonet - secret", {"-r"}, false, false, "2:5020/2@fidonet", true,
     {"pwd protected session (MD5)"}, {"pwd protected session (MD5)"}, "CONNECT/BND",
     "session in CRYPT mode"},
    {"ND on both sides", "node 2:5020/2@fidonet -nd - secret",
     "node 2:5020/1@fidonet -nd - secret", {}, false, false, "2:5020/2@fidonet", true,
     {"Remote requests ND mode", "we are in ND mode", "remote is in ND mode"},
     {"Remote requests ND mode", "we are in ND mode", "remote is in ND mode"}, "CONNECT/BND",
     nullptr},
    {"wrong password on our side", "node 2:5020/2@fidonet - wrongsecret",
     "node 2:5020/1@fidonet - secret", {}, false, false, "2:5020/2@fidonet", false,
     {"rerror: Bad password"}, {"incorrect password (CRAM-MD5 digest)"}, "Bad password",
     nullptr},
    {"wrong password on their side", "node 2:5020/2@fidonet - secret",
     "node 2:5020/1@fidonet - othersecret", {"-m"}, false, false, "2:5020/2@fidonet", false,
     {"rerror: Bad password"}, {"incorrect password (plain text)"}, "Bad password", nullptr},
    // An outgoing password of its own over 40 characters: the answering side keeps
    // only 40 of the same text, so the caller must present those 40 in every form.
    {"long outgoing password, CRAM-MD5 with CRYPT",
     "node 2:5020/2@fidonet - x,-,longsecretabcdefghijabcdefghijabcdefghijKLMNOPQRST",
     "node 2:5020/1@fidonet - longsecretabcdefghijabcdefghijabcdefghijKLMNOPQRST", {}, false,
     false, "2:5020/2@fidonet", true,
     {"outgoing password for 2:5020/2@fidonet is longer than 40 characters",
      "pwd protected session (MD5)", "session in CRYPT mode"},
     {"pwd protected session (MD5)", "session in CRYPT mode", "done (from 2:5020/1@fidonet, OK"},
     "CONNECT/BND", nullptr},
    {"long outgoing password, plain text",
     "node 2:5020/2@fidonet - x,-,longsecretabcdefghijabcdefghijabcdefghijKLMNOPQRST",
     "node 2:5020/1@fidonet - longsecretabcdefghijabcdefghijabcdefghijKLMNOPQRST", {"-m"},
     false, false, "2:5020/2@fidonet", true, {"pwd protected session (plain text)"},
     {"pwd protected session (plain text)"}, "CONNECT/BND", nullptr},
    {"called address not presented", "node 2:5020/3@fidonet - secret",
     "node 2:5020/1@fidonet - secret", {}, false, false, "2:5020/3@fidonet", false,
     {"called 2:5020/3@fidonet, but remote has no such AKA"}, {}, "Remote has no needed AKA",
     nullptr},
    {"challenge ignored with -m", "node 2:5020/2@fidonet - secret",
     "node 2:5020/1@fidonet - secret", {}, false, true, "2:5020/2@fidonet", true,
     {"pwd protected session (plain text)"}, {"pwd protected session (plain text)"},
     "CONNECT/BND", "session in CRYPT mode"},
    {"MD5 required, none offered", "node 2:5020/2@fidonet -md - secret",
     "node 2:5020/1@fidonet - secret", {"-m"}, false, false, "2:5020/2@fidonet", false,
     {"CRAM-MD5 is not supported by remote"}, {}, "CRAM-MD5 is not supported by remote",
     "rcvd msg PWD"},
    {"MD5 required, disabled by -m", "node 2:5020/2@fidonet -md - secret",
     "node 2:5020/1@fidonet - secret", {}, false, true, "2:5020/2@fidonet", false,
     {"CRAM-MD5 is required by the node but disabled by -m"}, {},
     "CRAM-MD5 is required by the node but disabled by -m", "rcvd msg PWD"},
};

INSTANTIATE_TEST_SUITE_P(Table, CallingSession, ::testing::ValuesIn(calling_cases),
                         sessiontest::case_test_name{});

} // namespace
