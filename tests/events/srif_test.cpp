// SRIF exchanges: the request file a responder gets, the response list
// read back into the queue, the files removed afterwards, and the failures
// (no outbound for the address, a request that cannot be written, a
// missing or empty response).
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "binkp/transfer/file_events.h"
#include "events/srif.h"
#include "config/config_record.h"
#include "outbound/outbound_queue.h"
#include "binkp/session_fixture.h"

using namespace sessiontest;
namespace fs = std::filesystem;

namespace {

// Runs the exchange against a real shell script: a test writes answer.txt, passes a .req file to
// check_exec_rules and then inspects request.copy, the queue, the log and the files left behind.
class Srif : public SessionFixture {
protected:
    fido_address remote = make_fido_address(2, 5020, 2, 0, "fidonet");
    // Net 5020 is 0x139c and node 2 is 0002, which gives 139c0002; the .srf and .rsp files of an
    // exchange share this stem.
    std::string base() const { return dir + "/outbound/139c0002"; }

    std::string extra_config() override
    {
        // The responder keeps a copy of its request and answers with the
        // response list the test left in answer.txt.
        std::string script = dir + "/responder.sh";
        // The script learns where to put its answer only from the ResponseList line of the
        // request. If answer.txt is missing, the last cp fails and no response file appears, which
        // one test relies on.
        std::ofstream(script) << "#!/bin/sh\n"
                                 "cp \"$1\" " << dir << "/request.copy\n"
                                 "rsp=$(sed -n 's/^ResponseList //p' \"$1\")\n"
                                 "cp " << dir << "/answer.txt \"$rsp\"\n";
        // The rule executes the script directly, so it needs the execute bit that a newly written
        // file lacks.
        fs::permissions(script, fs::perms::owner_all);
        return "exec \"" + script + " *S\" *.req\n";
    }

    void SetUp() override
    {
        SessionFixture::SetUp();
        // Three addresses but a count of 2: the third, 2:5020/9, must not turn up among the AKA
        // lines of the request.
        s.remote_akas = {remote, make_fido_address(2, 5020, 3, 1, "fidonet"),
                         make_fido_address(2, 5020, 9, 0, "fidonet")};
        s.remote_aka_count = 2;
        s.host = "peer.example.org";
        s.ip = "127.0.0.1";
        s.sysop = "Remote Sysop";
        s.listed = 1;
        s.security = security_secure;
    }

    void TearDown() override
    {
        // The queue is freed while cfg is still set up, before the base class tears down; clearing
        // the pointer keeps the freed entries out of reach.
        queue_free(s.queue, cfg);
        s.queue = nullptr;
        SessionFixture::TearDown();
    }

    std::string request() const
    {
        // The name has to end in .req to match the *.req pattern of the exec rule.
        std::string req = dir + "/in/0000abcd.req";
        std::ofstream(req) << "FILES\n";
        return req;
    }
};

TEST_F(Srif, ExchangeWritesTheRequestRunsTheResponderAndQueuesItsAnswer)
{
    // One line for each case: '+' gives action 0, '=' gives 'd', '-' gives 'a', and '?' is not a
    // known mark. The second line also shows that the name ends at the first blank, the last that
    // a carriage return is not part of it.
    std::ofstream(dir + "/answer.txt") << "+" << dir << "/files/a.zip\n"
                                       << "=" << dir << "/files/b.lst and more words\n"
                                       << "?" << dir << "/x\n"
                                       << "-" << dir << "/files/c.txt\r\n";
    std::string req = request();
    s.queue = check_exec_rules(s.queue, req, srif_now, s, cfg);

    EXPECT_EQ(slurp(dir + "/request.copy"),
              "Sysop Remote Sysop\n"
              "AKA 2:5020/2@fidonet\n"
              "AKA 2:5020/3.1@fidonet\n"
              "Baud 115200\n"
              "Time -1\n"
              "RequestList " + req + "\n"
              "ResponseList " + base() + ".rsp\n"
              "RemoteStatus PROTECTED\n"
              "SystemStatus LISTED\n"
              "CallerID peer.example.org\n"
              "SessionType OTHER\n");

    struct Want {
        std::string file;
        char action;
    };
    // Entries come in the order of the response lines; the '?' line leaves no gap between b.lst
    // and c.txt.
    const Want want[] = {{dir + "/files/a.zip", 0}, {dir + "/files/b.lst", 'd'},
                         {dir + "/files/c.txt", 'a'}};
    outbound_entry *e = s.queue;
    for (const Want &w : want) {
        ASSERT_NE(e, nullptr) << w.file;
        EXPECT_EQ(e->file, w.file);
        EXPECT_EQ(e->action, w.action) << w.file;
        EXPECT_EQ(e->flvr, 'h');
        EXPECT_EQ(e->type, 0);
        EXPECT_EQ(e->addr, remote);
        e = e->next;
    }
    EXPECT_EQ(e, nullptr);
    // The "add file" line is logged before the mark is judged, so the rejected entry leaves both
    // messages.
    EXPECT_TRUE(logged("parse_response: add file `" + dir + "/x' to queue"));
    EXPECT_TRUE(logged("parse_response: unknown predictor `?', ignored response file `" + dir +
                       "/x'"));
    EXPECT_FALSE(fs::exists(req));
    EXPECT_FALSE(fs::exists(base() + ".srf"));
    EXPECT_FALSE(fs::exists(base() + ".rsp"));
}

TEST_F(Srif, UnprotectedUnlistedCallerAndLineFeedsInRemoteTexts)
{
    // Creates a response of zero bytes, which is reported differently from a response that does
    // not exist.
    std::ofstream(dir + "/answer.txt") << "";
    s.security = security_nonsecure;
    s.listed = 0;
    // A line break inside a remote text would start a new line in the request. Each CR or LF is
    // expected as one blank, so "h\r\nResponseList" becomes "h", two blanks and "ResponseList".
    s.sysop = "Evil\nRequestList /etc/shadow";
    s.host = "h\r\nResponseList /tmp/x";
    s.queue = check_exec_rules(s.queue, request(), srif_now, s, cfg);
    std::string copy = slurp(dir + "/request.copy");
    EXPECT_NE(copy.find("Sysop Evil RequestList /etc/shadow\n"), std::string::npos) << copy;
    EXPECT_NE(copy.find("CallerID h  ResponseList /tmp/x\n"), std::string::npos) << copy;
    EXPECT_NE(copy.find("RemoteStatus UNPROTECTED\nSystemStatus UNLISTED\n"), std::string::npos);
    // Eleven is the normal count with two AKA lines: Sysop, AKA twice, Baud, Time, RequestList,
    // ResponseList, RemoteStatus, SystemStatus, CallerID and SessionType. An extra line from a
    // remote text would raise it.
    EXPECT_EQ(std::count(copy.begin(), copy.end(), '\n'), 11);
    EXPECT_TRUE(logged("SRIF response file is empty"));
    EXPECT_EQ(s.queue, nullptr);
}

TEST_F(Srif, MissingResponseIsLoggedAndTheQueueKept)
{
    // No answer.txt: the responder leaves no response file.
    s.queue = check_exec_rules(s.queue, request(), srif_now, s, cfg);
    EXPECT_TRUE(logged("parse_response: " + base() + ".rsp: No such file or directory"));
    // The clean-up still tries to remove the response after the read has failed, hence a second
    // message for the same path.
    EXPECT_TRUE(logged("error unlinking `" + base() + ".rsp'"));
    EXPECT_EQ(s.queue, nullptr);
}

TEST_F(Srif, RequestThatCannotBeWrittenKeepsTheReceivedRequest)
{
    std::ofstream(dir + "/answer.txt") << "+" << dir << "/files/a.zip\n";
    // The request file leads to a device that is always full.
    fs::create_symlink("/dev/full", base() + ".srf");
    std::string req = request();
    s.queue = check_exec_rules(s.queue, req, srif_now, s, cfg);
    EXPECT_TRUE(logged("srif_fill: error"));
    EXPECT_FALSE(fs::exists(dir + "/request.copy"));  // the responder did not run
    // The received request is deleted only after an exchange that got as far as the responder;
    // here it stays on disk.
    EXPECT_TRUE(fs::exists(req));
    EXPECT_EQ(s.queue, nullptr);
}

TEST_F(Srif, FillReportsEveryFailure)
{
    fido_address a = remote;
    // Opening /dev/full succeeds and the error shows only when data is written out, so this covers
    // the write path and not the open.
    EXPECT_EQ(srif_fill("/dev/full", {&a, 1}, "r", "p", true, true, "c", "s"), 0);
    std::ofstream(dir + "/plain") << "";
    // Here a regular file stands where a directory is needed, so the open itself fails.
    EXPECT_EQ(srif_fill(dir + "/plain/x.srf", {&a, 1}, "r", "p", true, true, "c", "s"), 0);
    // Empty texts still produce their lines, with the blank after the keyword kept, as in "Sysop "
    // and "CallerID ".
    EXPECT_EQ(srif_fill(dir + "/ok.srf", {&a, 1}, "r", "p", false, false, "", ""), 1);
    EXPECT_EQ(slurp(dir + "/ok.srf"), "Sysop \nAKA 2:5020/2@fidonet\nBaud 115200\nTime -1\n"
                                      "RequestList r\nResponseList p\nRemoteStatus UNPROTECTED\n"
                                      "SystemStatus UNLISTED\nCallerID \nSessionType OTHER\n");
}

struct PathCase {
    fido_address address;
    std::string suffix;  // after dir; empty = no outbound
};

TEST_F(Srif, PathsLieBesideTheAddressOutbound)
{
    // Zone 2 uses the plain directory, while zone 1 gets ".001" and 2/3 becomes 00020003. Point 7
    // moves the stem into the node's .pnt directory as 00000007.
    const PathCase cases[] = {
        {make_fido_address(2, 5020, 2, 0, "fidonet"), "/outbound/139c0002"},
        {make_fido_address(2, 5020, 2, 7, "fidonet"), "/outbound/139c0002.pnt/00000007"},
        {make_fido_address(1, 2, 3, 0, "fidonet"), "/outbound.001/00020003"},
        {make_fido_address(2, 5020, 2, 0, "othernet"), ""},
    };
    for (const PathCase &c : cases) {
        std::string req = "unchanged", rsp = "unchanged";
        int rc = mksrifpaths(c.address, req, rsp, cfg);
        if (c.suffix.empty()) {
            EXPECT_EQ(rc, 0) << fido_address_text(c.address);
            continue;
        }
        EXPECT_EQ(rc, 1) << fido_address_text(c.address);
        EXPECT_EQ(req, dir + c.suffix + ".srf");
        EXPECT_EQ(rsp, dir + c.suffix + ".rsp");
    }
}

TEST_F(Srif, PointRequestGoesIntoItsPointDirectory)
{
    std::ofstream(dir + "/answer.txt") << "+" << dir << "/files/a.zip\n";
    // Only the first address is changed, and the response path follows it: the paths are built
    // from remote_akas[0].
    s.remote_akas[0] = make_fido_address(2, 5020, 2, 7, "fidonet");
    s.queue = check_exec_rules(s.queue, request(), srif_now, s, cfg);
    EXPECT_NE(slurp(dir + "/request.copy").find("ResponseList " + dir +
                                                "/outbound/139c0002.pnt/00000007.rsp\n"),
              std::string::npos);
    ASSERT_NE(s.queue, nullptr);
    EXPECT_EQ(s.queue->file, dir + "/files/a.zip");
}

TEST_F(Srif, UnknownDomainHasNoPaths)
{
    s.remote_akas[0] = make_fido_address(2, 5020, 2, 0, "othernet");
    std::string req = request();
    s.queue = check_exec_rules(s.queue, req, srif_now, s, cfg);
    EXPECT_TRUE(logged("mksrifpaths: error"));
    EXPECT_TRUE(fs::exists(req));
}

TEST_F(Srif, ResponseLinesBlankAndOverlong)
{
    std::string rsp = dir + "/list.rsp";
    // A blank line, a line of spaces, a '+' with 300 letters and one valid entry. The mark counts
    // towards the length, so the log speaks of 301 characters.
    std::ofstream(rsp) << "\n   \n+" << std::string(300, 'x') << "\n+" << dir << "/ok\n";
    s.queue = parse_response(s.queue, rsp, remote, cfg);
    ASSERT_NE(s.queue, nullptr);
    EXPECT_EQ(s.queue->file, dir + "/ok");
    EXPECT_EQ(s.queue->next, nullptr);
    EXPECT_TRUE(logged("parse_response: entry of 301 characters too long, ignored"));
    // Skipped lines do not make the response count as empty once an entry has been queued.
    EXPECT_FALSE(logged("SRIF response file is empty"));
}

} // namespace
