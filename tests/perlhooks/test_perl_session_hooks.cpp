// The session as the script sees it and the hooks of a session: handshake,
// files, frames, rate limits, the queue round trip and msg_send.
#include "perl_fixture.h"

#include "binkp/session_state.h"
#include "ftn/node_table.h"
#include "outbound/outbound_queue.h"

namespace {

// Adds a session with a fixed remote side to the Perl fixture. The queue is a doubly linked list
// of raw pointers owned by the session, so tests append through add_entry and TearDown frees
// whatever list the hook left there.
class session_hooks : public perl_fixture {
protected:
    session_state session;

    void SetUp() override
    {
        perl_fixture::SetUp();
        session.config = &config;
        session.start = 1700000000;
        session.host = "remote.example";
        session.ip = "192.0.2.7";
        session.our_port = 24554;
        // Three addresses are stored but the count is 2, so the third must not turn up in @he.
        session.remote_akas = {make_fido_address(2, 5020, 2, 0, "fidonet"),
                               make_fido_address(2, 5020, 2, 4, "fidonet"),
                               make_fido_address(2, 5020, 9, 0, "fidonet")};
        session.remote_aka_count = 2;
        session.sysname = "Remote";
        session.sysop = "Someone";
        session.location = "There";
        session.security = security_secure;
    }

    void TearDown() override
    {
        // The queue is freed while the configuration is still intact, since queue_free takes it as
        // an argument, and the pointer is cleared because it would otherwise dangle.
        queue_free(session.queue, &config);
        session.queue = nullptr;
        perl_fixture::TearDown();
    }

    // add_entry - append a queue entry (the session owns the queue).
    outbound_entry *add_entry(std::string_view file, char action, char type)
    {
        auto *e = new outbound_entry;
        e->addr = make_fido_address(2, 5020, 2, 0, "fidonet");
        e->file = std::string(file);
        e->size = 10;
        e->time = 20;
        e->flvr = 'c';
        e->action = action;
        e->type = type;
        // Following the link fields themselves means an empty queue needs no special case: the new
        // entry is stored in the head pointer and its prev stays null.
        outbound_entry **tail = &session.queue;
        outbound_entry *prev = nullptr;
        while (*tail) {
            prev = *tail;
            tail = &(*tail)->next;
        }
        e->prev = prev;
        *tail = e;
        return e;
    }

    // queue_files - the paths of the session's queue in order.
    std::string queue_files() const
    {
        // An empty queue gives an empty text, and paths are joined by one space, so the order can
        // be compared in a single check.
        std::string out;
        for (outbound_entry *e = session.queue; e; e = e->next)
            out += (out.empty() ? "" : " ") + e->file;
        return out;
    }
};

TEST_F(session_hooks, session_levels_are_exported_once_and_read_only)
{
    // The session's variables reach the script in levels. $l1 gathers the first, $l2 the second
    // and $l3 the one for the session's end, with 'U' in place of an undefined value.
    ASSERT_EQ(load("sub after_handshake { our $l1 = join '|', $call, $start, $host, $ip, "
                   "(defined $our_ip ? $our_ip : 'U'), $our_port;\n"
                   " our $l2 = join '|', $secure, $sysname, $sysop, $location, \"@he\", \"@me\", "
                   "$z_send, $z_recv, (defined $bw_send ? $bw_send : 'U'), "
                   "join(',', map { \"$_=$opt{$_}\" } sort keys %opt);\n"
                   " our $ro = eval { $host = 'x'; 1 } ? 0 : 1; undef }\n"
                   "sub after_session { our $l3 = join '|', $bytes_rcvd, $bytes_sent, $files_rcvd, "
                   "$files_sent, $rc, $sysname }\n1;\n"),
              1);
    session.nd_flags = 1;
    session.z_remote = 3;
    EXPECT_EQ(perl_after_handshake(&session), std::nullopt);
    // The session remembers how far the export has gone, and the check on $sysname further down
    // depends on that.
    EXPECT_EQ(session.perl_vars_level, 2);
    EXPECT_EQ(eval("$l1"), "0|1700000000|remote.example|192.0.2.7|U|24554");
    // $bw_send is undefined as no limit is set. The options follow the fields set above: nd_flags
    // gives ND=1 and z_remote gives GZ=3.
    EXPECT_EQ(eval("$l2"), "2|Remote|Someone|There|2:5020/2@fidonet 2:5020/2.4@fidonet|"
                           "2:5020/1@fidonet 2:5020/1.5@fidonet|0|0|U|GZ=3,MD=0,ND=1,NR=0,crypt=1");
    EXPECT_EQ(eval("$ro"), "1");

    // Level 2 is a snapshot; level 3 is exported again each time.
    session.sysname = "Changed";
    session.bytes_rcvd = 1234;
    session.files_sent = 2;
    perl_after_session(&session, 0);
    // $sysname still reads "Remote", since level 2 is not exported again after the handshake,
    // while the byte and file counts are current. $rc is the reverse of the argument: 0 is passed
    // and the script sees 1, the value of $OK.
    EXPECT_EQ(eval("$l3"), "1234|0|0|2|1|Remote");
    perl_after_session(&session, 1);
    EXPECT_EQ(eval("$l3"), "1234|0|0|2|0|Remote");
}

TEST_F(session_hooks, rates_are_set_only_when_limited)
{
    // $bw_send belongs to the script here. With no limit on sending it is not touched, so 'kept'
    // survives, while the limit on receiving shows up as 5000.
    ASSERT_EQ(load("our $bw_send = 'kept'; sub before_recv { our $seen = \"$bw_send/$bw_recv\"; 0 }\n1;\n"),
              1);
    session.recv_limit.rate = 5000;
    EXPECT_EQ(perl_before_recv(&session, 0), 0);
    EXPECT_EQ(eval("$seen"), "kept/5000");
}

TEST_F(session_hooks, secure_shows_the_handshake_verdict_when_there_is_one)
{
    ASSERT_EQ(load("sub before_recv { our $seen = $secure; 0 }\n1;\n"), 1);
    // SetUp leaves security at secure, which would be shown as 2. The verdict in session.secure
    // takes precedence, so the script sees 257.
    session.secure = secure_we_nonsecure;
    perl_before_recv(&session, 0);
    EXPECT_EQ(eval("$seen"), "257");
}

TEST_F(session_hooks, queue_is_shown_as_hashes_with_read_only_values)
{
    // Reads the fields through a hash slice. $ro becomes 1 when writing a single field is refused;
    // the array as a whole can still be assigned, as the next tests do.
    ASSERT_EQ(load("sub after_handshake { our $seen = join ';', map { join ',', @$_{qw(file size "
                   "time sent flvr action type addr)} } @queue;\n"
                   " our $ro = eval { $queue[0]{size} = 1; 1 } ? 0 : 1; undef }\n1;\n"),
              1);
    add_entry("/out/a.pkt", 0, 'm');
    add_entry("/out/b.zip", 'd', 0);
    perl_after_handshake(&session);
    // An action or type of 0 becomes an empty text, not "0", so the first entry has nothing
    // between 'c' and 'm' except the commas.
    EXPECT_EQ(eval("$seen"), "/out/a.pkt,10,20,0,c,,m,2:5020/2@fidonet;"
                             "/out/b.zip,10,20,0,c,d,,2:5020/2@fidonet");
    EXPECT_EQ(eval("$ro"), "1");
    EXPECT_EQ(queue_files(), "/out/a.pkt /out/b.zip");
}

TEST_F(session_hooks, script_order_and_edits_of_the_queue_become_the_session_queue)
{
    // Seven elements go in and four entries come out. 'junk' is not a hash, one hash has no file
    // and another has an empty one, so these three are dropped, and the rest keep the script's
    // order.
    ASSERT_EQ(load("sub after_handshake { @queue = ($queue[1], { file => '/new/x' }, 'junk', "
                   "{ size => 5 }, { file => '' }, $queue[0], { file => 'z' x 300, addr => '3:3/3', "
                   "flvr => '', size => '12abc' }); undef }\n1;\n"),
              1);
    add_entry("/out/a.pkt", 0, 'm');
    add_entry("/out/b.zip", 'd', 0);
    perl_after_handshake(&session);
    ASSERT_NE(session.queue, nullptr);
    outbound_entry *e = session.queue;
    EXPECT_EQ(e->file, "/out/b.zip");
    EXPECT_EQ(e->action, 'd');
    e = e->next;
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->file, "/new/x");
    // A hash with just a file gets defaults: numbers become 0, the flavour becomes 'f', action and
    // type are empty, and the address is 2:5020/2, the first remote address of the session.
    EXPECT_EQ(e->size, 0u);
    EXPECT_EQ(e->time, 0);
    EXPECT_EQ(e->sent, 0);
    EXPECT_EQ(e->flvr, 'f');
    EXPECT_EQ(e->action, 0);
    EXPECT_EQ(e->type, 0);
    EXPECT_EQ(fido_address_text(e->addr), "2:5020/2@fidonet");
    e = e->next;
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->file, "/out/a.pkt");
    // The backward links have to be rebuilt as well, because the entries are now in a different
    // order.
    EXPECT_EQ(e->prev->file, "/new/x");
    e = e->next;
    ASSERT_NE(e, nullptr);
    // The path of 300 characters is cut to 259.
    EXPECT_EQ(e->file, std::string(259, 'z'));
    // An empty flavour is not the same as a missing one: it gives 0, while the entry without the
    // key got 'f'.
    EXPECT_EQ(e->flvr, 0);
    // Perl's number conversion reads the leading digits, so '12abc' is 12.
    EXPECT_EQ(e->size, 12u);
    EXPECT_EQ(fido_address_text(e->addr), "3:3/3@fidonet");
    EXPECT_EQ(e->next, nullptr);
}

TEST_F(session_hooks, emptied_queue_empties_the_session_queue_and_a_removed_one_keeps_it)
{
    // Two ways to lose the queue are compared. Deleting the symbol makes @queue impossible to
    // find, and the session's list is then left alone; assigning an empty list is a real answer
    // and empties it.
    ASSERT_EQ(load("our $mode; sub after_handshake { if ($mode) { delete $main::{queue} } "
                   "else { @queue = () } 'stop' }\n1;\n"),
              1);
    add_entry("/out/a.pkt", 0, 'm');
    eval("$mode = 1");
    EXPECT_EQ(perl_after_handshake(&session), std::optional<std::string>("stop"));
    EXPECT_EQ(queue_files(), "/out/a.pkt");
    EXPECT_EQ(count_logged("perl_refresh_queue(): @queue undefined", ' '), 1);
    // Compiled Perl code keeps referring to the deleted symbol, so the second case uses a newly
    // loaded script.
    ASSERT_EQ(load("sub after_handshake { @queue = (); 'stop' }\n1;\n"), 1);
    EXPECT_EQ(perl_after_handshake(&session), std::optional<std::string>("stop"));
    EXPECT_EQ(session.queue, nullptr);
}

TEST_F(session_hooks, queue_is_not_refreshed_after_a_die)
{
    ASSERT_EQ(load("sub after_handshake { @queue = (); die \"bad\\n\" }\n1;\n"), 1);
    add_entry("/out/a.pkt", 0, 'm');
    // The script had emptied @queue before it died. A failed hook has no say, so neither its text
    // nor its queue is taken over.
    EXPECT_EQ(perl_after_handshake(&session), std::nullopt);
    EXPECT_EQ(queue_files(), "/out/a.pkt");
    EXPECT_EQ(count_logged("Perl after_handshake error below:"), 1);
}

TEST_F(session_hooks, on_handshake_reads_back_our_addresses_and_the_password)
{
    // Each mode sets @me and $passwd to different values, and the return value tells whether the
    // session goes on. An empty text and 0 both mean no objection.
    ASSERT_EQ(load("our $mode; sub on_handshake { our $he_seen = \"@he\";\n"
                   " if ($mode eq 'set') { @me = ('2:5020/1.5', 'junk'); $passwd = 'p' x 50 }\n"
                   " if ($mode eq 'junk') { @me = ('junk'); $passwd = '' }\n"
                   " if ($mode eq 'abort') { @me = ('2:5020/1'); return 'go away' }\n"
                   " if ($mode eq 'zero') { return 0 }\n"
                   " return '' }\n1;\n"),
              1);
    eval("$mode = 'set'");
    EXPECT_EQ(perl_on_handshake(&session), std::nullopt);
    ASSERT_TRUE(session.own_akas.has_value());
    // 'junk' is not an address and is dropped, which leaves one of the two elements.
    ASSERT_EQ(session.own_akas->size(), 1u);
    EXPECT_EQ(fido_address_text(session.own_akas->front()), "2:5020/1.5@fidonet");
    // The password of 50 characters is cut to 40.
    EXPECT_EQ(session.password, std::string(40, 'p'));
    EXPECT_EQ(eval("$he_seen"), "2:5020/2@fidonet 2:5020/2.4@fidonet");
    // At this point the first level of variables has been exported; the second waits until the
    // handshake is over.
    EXPECT_EQ(session.perl_vars_level, 1);

    eval("$mode = 'junk'");
    clear_log();
    EXPECT_EQ(perl_on_handshake(&session), std::nullopt);
    ASSERT_TRUE(session.own_akas.has_value());
    // The list is present but empty, which differs from an unset one: the addresses taken over by
    // the call before are cleared.
    EXPECT_TRUE(session.own_akas->empty());
    // An empty password from the script is stored as "-".
    EXPECT_EQ(session.password, "-");
    EXPECT_EQ(count_logged("Perl on_handshake(): @me contains no valid addresses", '+'), 1);

    session.own_akas.reset();
    session.password = "secret";
    // The script leaves @me alone in this mode, and the message comes again because @me still
    // holds the 'junk' of the previous call. An undefined $passwd keeps the session's password,
    // and own_akas, reset above, stays unset.
    eval("$mode = 'zero'; undef $passwd");
    clear_log();
    EXPECT_EQ(perl_on_handshake(&session), std::nullopt);
    EXPECT_FALSE(session.own_akas.has_value());
    EXPECT_EQ(session.password, "secret");
    EXPECT_EQ(count_logged("Perl on_handshake(): @me contains no valid addresses", '+'), 1);

    eval("$mode = 'abort'");
    EXPECT_EQ(perl_on_handshake(&session), std::optional<std::string>("go away"));
    // The script had set a valid @me, but with a text that ends the session its addresses are not
    // read back.
    EXPECT_FALSE(session.own_akas.has_value());
}

TEST_F(session_hooks, msg_send_reaches_the_session_from_handshake_to_session_end)
{
    // The log hook sends only while $at is 'late', so lines logged during the rest of the test add
    // no frames.
    ASSERT_EQ(load("our $at = 'x'; sub on_log { msg_send(0, \"log $at\") if $at eq 'late'; 0 }\n"
                   "sub before_recv { msg_send(256 + 3, 'file'); msg_send(1, ''); 0 }\n1;\n"),
              1);
    // The variable that leads msg_send to the session has the process id in its name. It is
    // undefined before the handshake and read-only afterwards.
    std::string name = "__state_" + std::to_string(getpid());
    EXPECT_EQ(eval("defined $" + name + " ? 'set' : 'unset'"), "unset");
    EXPECT_EQ(perl_on_handshake(&session), std::nullopt);
    EXPECT_EQ(eval("eval { $" + name + " = 'x'; 1 } ? 'changed' : 'refused'"), "refused");
    perl_before_recv(&session, 0);
    ASSERT_EQ(session.frames.size(), 2u);
    // The command is reduced to one byte: 256 + 3 gives 3.
    EXPECT_EQ(session.frames[0].command, 3);
    // The first three bytes are the frame header, two for the length and one for the command, so
    // the text starts at offset 3. The second frame has no text and is therefore 3 bytes long.
    EXPECT_EQ(std::string(session.frames[0].frame.begin() + 3, session.frames[0].frame.end()),
              "file");
    EXPECT_EQ(session.frames[1].command, 1);
    EXPECT_EQ(session.frames[1].length, 3);

    perl_after_session(&session, 0);
    eval("$at = 'late'");
    clear_log();
    // This line enters on_log, which calls msg_send after the session has ended. The pointer has
    // been cleared by then, so the call is logged and no frame is added.
    log_msg(3, "after the end");
    // Set back before the checks, so that lines logged by them do not call msg_send again and
    // spoil the count.
    eval("$at = 'x'");
    EXPECT_EQ(session.frames.size(), 2u);
    EXPECT_EQ(count_logged("$" + name + " pointer is NULL"), 1);
}

TEST_F(session_hooks, any_defined_hook_publishes_the_session)
{
    // The script has no on_handshake. Publishing the session must not depend on that sub, because
    // other hooks may call msg_send too.
    ASSERT_EQ(load("sub on_log { 0 }\nsub on_start { msg_send(1, 'early') }\n1;\n"), 1);
    std::string name = "__state_" + std::to_string(getpid());
    perl_on_start(&config);
    // Before any handshake the variable does not exist, which is reported differently from a
    // pointer cleared at the end of a session.
    EXPECT_EQ(count_logged("can't find $" + name + " pointer"), 1);
    EXPECT_EQ(perl_on_handshake(&session), std::nullopt);
    // The value is the pointer's raw bytes, so its length is that of a pointer.
    EXPECT_EQ(eval("length $" + name), std::to_string(sizeof(void *)));
    EXPECT_EQ(eval("msg_send(5, ''); 1"), "1");
    ASSERT_EQ(session.frames.size(), 1u);
    EXPECT_EQ(session.frames[0].command, 5);
    // The session is published, but its variables are not exported, as there is no on_handshake to
    // read them.
    EXPECT_EQ(session.perl_vars_level, 0);
}

TEST_F(session_hooks, no_hook_defined_publishes_no_session)
{
    // Without a single hook nothing could call msg_send, so the variable stays undefined.
    ASSERT_EQ(load("1;"), 1);
    EXPECT_EQ(perl_on_handshake(&session), std::nullopt);
    std::string name = "__state_" + std::to_string(getpid());
    EXPECT_EQ(eval("defined $" + name + " ? 'set' : 'unset'"), "unset");
    EXPECT_EQ(session.perl_vars_level, 0);
}

TEST_F(session_hooks, traffic_is_taken_once_from_the_queue)
{
    ASSERT_EQ(load("sub on_handshake { our $seen = \"$traf_mail/$traf_file\"; undef }\n1;\n"), 1);
    std::ofstream(dir / "a.pkt") << std::string(100, 'm');
    std::ofstream(dir / "b.zip") << std::string(50, 'f');
    // The sizes in the queue are set to 0, so the figures 100 and 50 can only come from the files
    // on disk. Type 'm' counts as mail and type 0 as files.
    add_entry((dir / "a.pkt").string(), 0, 'm')->size = 0;
    add_entry((dir / "b.zip").string(), 0, 0)->size = 0;
    perl_on_handshake(&session);
    EXPECT_EQ(eval("$seen"), "100/50");

    // Once set (on the calling side by on_call), later sessions of the process keep it.
    std::ofstream(dir / "a.pkt", std::ios::app) << "more";
    perl_on_handshake(&session);
    // The packet has grown to 104 bytes, but the value taken first is kept.
    EXPECT_EQ(eval("$seen"), "100/50");
}

TEST_F(session_hooks, answering_side_scans_the_remote_addresses_unless_sending_is_forbidden)
{
    config.domains.entries.front()->path = dir.string();
    std::filesystem::create_directories(dir / "out");
    // 139c is net 5020 and 0002 is node 2 in hexadecimal, so this packet waits for the first
    // remote address.
    std::ofstream(dir / "out" / "139c0002.out") << std::string(30, 'p');
    ASSERT_EQ(load("sub on_handshake { undef }\n1;\n"), 1);
    // Three states are tried on one session. A session without a password under send_if_pwd and
    // one with skipped files must leave the queue null; once neither applies, the same call finds
    // the packet.
    config.send_if_pwd = 1;
    session.security = security_nonsecure;
    perl_on_handshake(&session);
    EXPECT_EQ(session.queue, nullptr);

    config.send_if_pwd = 0;
    session.files_skipped = 1;
    perl_on_handshake(&session);
    EXPECT_EQ(session.queue, nullptr);

    session.files_skipped = 0;
    perl_on_handshake(&session);
    ASSERT_NE(session.queue, nullptr);
    EXPECT_EQ(session.queue->file, (dir / "out" / "139c0002.out").string());
    EXPECT_EQ(session.queue->next, nullptr);
}

TEST_F(session_hooks, calling_side_scans_the_called_node_whatever_the_session_held)
{
    config.domains.entries.front()->path = dir.string();
    std::filesystem::create_directories(dir / "out");
    std::ofstream(dir / "out" / "139c0003.out") << std::string(30, 'p');
    ASSERT_EQ(load("sub on_handshake { our $seen = \"@he\"; undef }\n1;\n"), 1);
    node_record called;
    called.addr = make_fido_address(2, 5020, 3, 0, "fidonet");
    // A node in the session marks the calling side. Its address then stands alone in @he, and the
    // remote addresses from SetUp are not used.
    session.node = &called;
    // An entry left from before must not survive: the scan replaces the queue, so only the packet
    // for node 3 is in it afterwards.
    add_entry("/stale/left-over.pkt", 0, 'm');
    perl_on_handshake(&session);
    EXPECT_EQ(eval("$seen"), "2:5020/3@fidonet");
    EXPECT_EQ(queue_files(), (dir / "out" / "139c0003.out").string());
}

struct int_case {
    const char *body;
    int result;
};

TEST_F(session_hooks, before_recv_passes_the_script_verdict)
{
    ASSERT_EQ(load_mode_hook("before_recv", "$name|$size|$time|$offs"), 1);
    session.recv_file.netname = "file.zip";
    session.recv_file.size = 4096;
    session.recv_file.mtime = 99;
    // The script's number is passed on unchanged, whether large or negative. An undefined answer
    // or a die counts as 0.
    const int_case cases[] = {{"2", 2}, {"1", 1}, {"100", 100}, {"-1", -1}, {"undef", 0},
                              {"die 'x'", 0}};
    for (const auto &c : cases) {
        set_mode(c.body);
        // The second argument is the offset, which the script sees as $offs.
        EXPECT_EQ(perl_before_recv(&session, 512), c.result) << c.body;
    }
    EXPECT_EQ(eval("$seen"), "file.zip|4096|99|512");
}

// One script body with the expected return value and the path the file ends up with.
struct recv_case {
    const char *body;
    int result;
    const char *final_path;
};

TEST_F(session_hooks, after_recv_may_move_or_drop_the_file)
{
    ASSERT_EQ(load_mode_hook("after_recv", "$name|$tmpfile|$file"), 1);
    session.recv_file.netname = "file.zip";
    // A new path counts only with a true result, so the third case keeps the old one. A true
    // result with no usable path gives 2: undef leaves the path alone, while an empty text is
    // copied. Here a plain 1 becomes 0, 3 is passed on, and a die gives 0 and drops the change.
    const recv_case cases[] = {
        {"1", 0, "/in/file.zip"},
        {"$file = '/in/other.zip'; 1", 0, "/in/other.zip"},
        {"$file = '/in/other.zip'; 0", 0, "/in/file.zip"},
        {"undef $file; 1", 2, "/in/file.zip"},
        {"$file = ''; 1", 2, ""},
        {"3", 3, "/in/file.zip"},
        {"$file = '/x'; die 'no'", 0, "/in/file.zip"},
    };
    for (const auto &c : cases) {
        set_mode(c.body);
        // The path is changed in place, so it starts anew for each case.
        std::string final_path = "/in/file.zip";
        EXPECT_EQ(perl_after_recv(&session, &session.recv_file, "/tmp/0000abcd.dt", final_path),
                  c.result)
            << c.body;
        EXPECT_EQ(final_path, c.final_path) << c.body;
    }
    EXPECT_EQ(eval("$seen"), "file.zip|/tmp/0000abcd.dt|/in/file.zip");
}

// A null netname stands for the cut name, which is too long to write out in the table.
struct send_case {
    const char *body;
    int result;
    const char *netname;
};

TEST_F(session_hooks, before_send_may_rename_or_withhold_the_file)
{
    ASSERT_EQ(load_mode_hook("before_send", "$file|$name|$size"), 1);
    // The sense is the reverse of after_recv: a new name counts when the result is 0, and 1
    // withholds the file under its old name. An undefined $name gives 1 although the script
    // returned 0. The name of 300 characters is cut to 254, and a die lets the file go out
    // unchanged.
    const send_case cases[] = {
        {"0", 0, "a.pkt"},
        {"$name = 'b.pkt'; 0", 0, "b.pkt"},
        {"$name = 'n' x 300; 0", 0, nullptr},
        {"undef $name; 0", 1, "a.pkt"},
        {"$name = 'c.pkt'; 1", 1, "a.pkt"},
        {"$name = 'd.pkt'; die \"refused\\n\"", 0, "a.pkt"},
    };
    for (const auto &c : cases) {
        // The hook may have renamed the record in the case before, so it is filled again.
        session.send_file.path = "/out/a.pkt";
        session.send_file.netname = "a.pkt";
        session.send_file.size = 77;
        set_mode(c.body);
        EXPECT_EQ(perl_before_send(&session), c.result) << c.body;
        EXPECT_EQ(session.send_file.netname, c.netname ? c.netname : std::string(254, 'n'))
            << c.body;
    }
    EXPECT_EQ(eval("$seen"), "/out/a.pkt|a.pkt|77");
    // The log is not cleared between the cases, and one of the six dies, so one report is expected
    // in total.
    EXPECT_EQ(count_logged("Perl before_send error below:"), 1);
    EXPECT_EQ(count_logged("  refused"), 1);
}

struct sent_case {
    const char *body;
    char action;
};

TEST_F(session_hooks, after_sent_may_change_the_action_only_with_a_true_result)
{
    ASSERT_EQ(load_mode_hook("after_sent", "$file|$name|$size|$start|$action"), 1);
    const sent_case cases[] = {
        {"$action = 'd'; 0", 's'}, {"$action = ''; 1", 0}, {"$action = 'delete'; 1", 'd'},
        {"undef $action; 1", 's'}, {"$action = 't'; die 'x'", 's'},
    };
    for (const auto &c : cases) {
        transfer_record sent;
        sent.path = "/out/a.zip";
        sent.netname = "a.zip";
        sent.size = 5;
        sent.start = 1234;
        sent.action = 's';
        session.sent_files.clear();
        session.sent_files.add(std::move(sent));
        set_mode(c.body);
        perl_after_sent(&session, 0);
        EXPECT_EQ(session.sent_files[0].action, c.action) << c.body;
    }
    EXPECT_EQ(eval("$seen"), "/out/a.zip|a.zip|5|1234|s");
}

TEST_F(session_hooks, frames_are_shown_and_never_changed)
{
    // on_send tries to write to $s1, which is read-only, so the hook dies after recording what it
    // saw. The caller's texts stay as they were.
    ASSERT_EQ(load("sub on_send { our $sent = \"$type|$s1|$s2\"; $s1 = 'x' }\n"
                   "sub on_recv { our $got = length($s) . ':' . unpack('H*', $s); 0 }\n1;\n"),
              1);
    int command = 4;
    std::string t1 = "2:5020/2", t2 = " more";
    EXPECT_EQ(perl_on_send(&session, command, t1, t2), 1);
    EXPECT_EQ(eval("$sent"), "4|2:5020/2| more");
    EXPECT_EQ(t1, "2:5020/2");
    // The block contains a zero byte and one above 127. A length of 4 and the bytes in hexadecimal
    // show that it is passed by length and not as a text ending at the zero.
    const unsigned char block[] = {0x05, 'o', 0x00, 0xff};
    // The script returns 0, yet the call gives 1.
    EXPECT_EQ(perl_on_recv(&session, block, sizeof block), 1);
    EXPECT_EQ(eval("$got"), "4:056f00ff");
    // This single report comes from the refused assignment to $s1.
    EXPECT_EQ(count_logged("Perl on_send error below:"), 1);
}

struct rlimit_case {
    const char *body;
    const char *file;
    long limit;
};

TEST_F(session_hooks, setup_rlimit_may_replace_the_limit)
{
    ASSERT_EQ(load_mode_hook("setup_rlimit", "$file|$rlimit"), 1);
    // A limit of 0 is accepted like any other number. With an empty file name the limit stays at
    // 2000 whatever the script would do, and a die discards the value that was already assigned.
    const rlimit_case cases[] = {
        {"$rlimit = 500", "a.zip", 500},
        {"$rlimit = 0", "a.zip", 0},
        {"$rlimit = 500", "", 2000},
        {"$rlimit = 500; die 'x'", "a.zip", 2000},
        {"1", "a.zip", 2000},
    };
    for (const auto &c : cases) {
        // The limit is changed through a reference, so it is set to 2000 again for each case.
        long limit = 2000;
        set_mode(c.body);
        perl_setup_rlimit(&session, limit, c.file);
        EXPECT_EQ(limit, c.limit) << c.body << " " << c.file;
    }
}

} // namespace
