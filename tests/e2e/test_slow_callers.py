#!/usr/bin/env python3
"""Remotes that trickle bytes to hold a session, in its handshake or after.

A caller that sends one byte now and then is never idle, so the idle
time-out alone would let a handful of them hold every server slot.  The
handshake has to finish within `timeout` seconds; a silent remote still
meets the idle time-out as before.  Whichever time-out ends a session,
the remote is told with M_ERR before the close.  After the handshake the
session has to make progress within `timeout` seconds: file data received
or sent, a file received whole, one of its files confirmed or refused.  A
block that trickles in a byte at a time, a stream of M_NUL frames,
commands for files never offered, offers refused or made again without
data, and M_GETs that make narvo send nothing do not.  Slow but moving
transfers, a `!` command that outlasts `timeout` and an ND remote slow
over each M_GOT still end well.  Real narvo processes on loopback, and the
scripted peer as the slow remote.
"""
import os
import socket
import sys
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from binkp_peer import (M_ADR, M_ERR, M_FILE, M_GET, M_GOT, M_NUL, M_OK, M_PWD,  # noqa: E402
                        M_SKIP, BinkpPeer, command_frame, data_frame)
from daemon_nodes import (LIMIT, Node, linked_pair, make_packet, narvo_binary,  # noqa: E402
                          wait_exit)
from test_single_task import SingleNode, needs_single  # noqa: E402
from test_transfer_common import Session, Site, commands, read_file, write_file  # noqa: E402

TIMEOUT = 5
# Real callers wait for their turn with a time-out no slow machine runs out.
PATIENT = "timeout %d" % int(LIMIT)
# Enough one-byte steps for the whole test, a fraction of TIMEOUT apart.
TRICKLE = command_frame(M_NUL, "SYS slow caller") * 200
GAP = 0.2
HANDSHAKE_LINE = r"^handshake with 127\.0\.0\.1 not finished within %d sec$" % TIMEOUT
# A file the answering node already holds, and one it sends to a caller.
HAVE = ("have.bin", b"already here", 1700000000)
SENT = ("end.bin", b"y" * 100, 1700000000)
SENT_TO = "M_GET at the end of the file narvo sends"
# After the handshake: what does not move a session on, sent a piece per GAP.
LOGGED_IN_TRICKLES = {
    "a data block a byte at a time":
        [command_frame(M_FILE, "slow.bin 100000 1700000000 0")]
        + [bytes([b]) for b in data_frame(b"x" * 4096)[:200]],
    "whole M_NUL frames": [command_frame(M_NUL, "NDL still here")] * 200,
    "M_GET for a file never offered":
        [command_frame(M_GET, "never.bin 100 1700000000 0")] * 200,
    "M_GOT and M_SKIP for files never offered":
        [command_frame(M_GOT, "never.bin 100 1700000000"),
         command_frame(M_SKIP, "nor.bin 100 1700000000")] * 100,
    "an offer refused for the free space":
        [command_frame(M_FILE, "huge.bin 999999999999999999 1700000000 0")] * 200,
    "the same offer, never followed by data":
        [command_frame(M_FILE, "same.bin 100 1700000000 0")] * 200,
    "an offer of a file already received":
        [command_frame(M_FILE, "%s %d %d 0" % (HAVE[0], len(HAVE[1]), HAVE[2]))] * 200,
    # Each makes narvo send the file again from its end, which is nothing.
    SENT_TO: [command_frame(M_GET, "%s %d %d %d" % (SENT[0], len(SENT[1]), SENT[2],
                                                    len(SENT[1])))] * 200,
}


class Trickler(threading.Thread):
    """A slow remote on one connected socket; `closed_by_narvo` once it ends."""

    def __init__(self, sock, data=TRICKLE):
        super().__init__(daemon=True)
        self.sock = sock
        self.data = data
        self.stop = threading.Event()
        self.closed_by_narvo = None

    def run(self):
        self.closed_by_narvo = BinkpPeer(self.sock).trickle(self.data, GAP, self.stop)

    def end(self):
        self.stop.set()
        self.join(LIMIT)
        self.sock.close()


@unittest.skipUnless(narvo_binary(), "NARVO_BIN not set")
class SlowCallers(unittest.TestCase):
    def node(self, number, extra=()):
        n = Node(number, extra=["timeout %d" % TIMEOUT] + list(extra))
        self.addCleanup(n.cleanup)
        return n

    def trickler(self, sock, data=TRICKLE):
        t = Trickler(sock, data)
        self.addCleanup(t.end)
        t.start()
        return t

    def test_trickling_callers_give_their_slots_back_to_a_real_caller(self):
        a, b = linked_pair(self, a_extra=[PATIENT],
                           b_extra=["timeout %d" % TIMEOUT, "maxservers 2"])
        b.start("-s")
        b.wait_log(r"^servmgr listen on 127\.0\.0\.1:%d$" % b.port)
        slow = [self.trickler(socket.create_connection(("127.0.0.1", b.port)))
                for _ in range(2)]
        b.wait_log(HANDSHAKE_LINE, count=2)
        for t in slow:
            t.join(LIMIT)
            self.assertTrue(t.closed_by_narvo)
        # Both slots are free once the manager has reaped the two sessions.
        self.assert_real_call_gets_through(a, b, HANDSHAKE_LINE)
        self.assertEqual(b.count(r"^timeout!$"), 0)

    def assert_real_call_gets_through(self, a, b, cut_off_line):
        """Once the sessions cut off with cut_off_line are reaped, a's call
        to b delivers its mail without being refused."""
        for pid in b.pids_logging(cut_off_line):
            b.wait_log(r"^rc\(%d\)=" % pid)
        a.put_netmail(5020, 2, make_packet((2, 5020, 1), (2, 5020, 2), "after the slow ones"))
        rc, _, err = wait_exit(a.start("-p"))
        self.assertEqual(rc, 0, err)
        a.wait_log(r"^done \(to 2:5020/2@fidonet, OK, ")
        b.wait_log(r"^done \(from 2:5020/1@fidonet, OK, ")
        self.assertEqual(b.count(r"^too many servers$"), 0)

    def logged_in(self, port, address):
        """A connection of an unprotected caller that has finished its handshake."""
        sock = socket.create_connection(("127.0.0.1", port))
        self.addCleanup(sock.close)
        peer = BinkpPeer(sock)
        peer.read_until_cmd(M_ADR)
        peer.send_banner()
        peer.send_cmd(M_ADR, address)
        peer.send_cmd(M_PWD, "-")
        self.assertEqual(peer.read_until_cmd(M_OK)[-1].text, "non-secure")
        return sock

    def test_trickling_after_login_gives_the_slot_back_to_a_real_caller(self):
        slots = len(LOGGED_IN_TRICKLES)
        a, b = linked_pair(self, a_extra=[PATIENT],
                           b_extra=["timeout %d" % TIMEOUT, "maxservers %d" % slots])
        write_file(os.path.join(b.inbound, HAVE[0]), HAVE[1], HAVE[2])
        sent = os.path.join(b.root, SENT[0])
        write_file(sent, SENT[1], SENT[2])
        with open(b.out_path(5020, 70 + list(LOGGED_IN_TRICKLES).index(SENT_TO), ".flo"), "w") as f:
            f.write(sent + "\n")
        b.start("-s")
        b.wait_log(r"^servmgr listen on 127\.0\.0\.1:%d$" % b.port)
        slow = [self.trickler(self.logged_in(b.port, "2:5020/%d@fidonet" % (70 + i)), data)
                for i, data in enumerate(LOGGED_IN_TRICKLES.values())]
        b.wait_log(r"^timeout!$", count=slots)
        for t in slow:
            t.join(LIMIT)
        # Cut off while it still trickled, not after it ran dry.
        self.assertEqual([kind for kind, t in zip(LOGGED_IN_TRICKLES, slow)
                          if not t.closed_by_narvo], [])
        # The file really went out, and again and again from its end.
        self.assertGreater(b.count(r"^sending %s from %d$" % (SENT[0], len(SENT[1]))), 1)
        self.assert_real_call_gets_through(a, b, r"^timeout!$")
        self.assertEqual(b.count(r"^done \(from 2:5020/7[0-9]@fidonet, failed, "), slots)
        self.assertEqual(b.count(r"^handshake with "), 0)

    def test_a_silent_caller_still_meets_the_idle_timeout(self):
        b = self.node(1)
        b.start("-s")
        b.wait_log(r"^servmgr listen on 127\.0\.0\.1:%d$" % b.port)
        silent = socket.create_connection(("127.0.0.1", b.port))
        self.addCleanup(silent.close)
        b.wait_log(r"^timeout!$")
        b.wait_log(r"^done \(\?, failed, ")
        self.assertEqual(b.count(r"^handshake with "), 0)

    def test_a_trickling_answerer_ends_the_call_as_a_failed_try(self):
        a = self.node(1, extra=["try 5", "hold 600"])
        caller, conn = a.call_silent_remote(self)
        slow = self.trickler(conn)
        a.wait_log(HANDSHAKE_LINE)
        rc, _, err = wait_exit(caller)
        self.assertEqual(rc, 1, err)  # -p reports the failed call
        slow.join(LIMIT)
        self.assertTrue(slow.closed_by_narvo)
        self.assertEqual(a.count(HANDSHAKE_LINE), 1)
        self.assertEqual(a.count(r"^timeout!$"), 0)
        self.assertEqual(a.try_file(5020, 2)[:3], (0, 1, "Handshake timeout!"))


@unittest.skipUnless(narvo_binary(), "NARVO_BIN not set")
class TimedOutSessionsSayWhy(unittest.TestCase):
    """A session that a time-out ends tells the remote with M_ERR before it
    closes, whatever stage it was in; the remote is not waited for."""

    # (case, logs in first, what the remote sends meanwhile, M_ERR text, log line)
    CASES = [
        ("silent before its address", False, None, "Timeout", r"(?m)\] timeout!$"),
        ("silent after login", True, None, "Timeout", r"(?m)\] timeout!$"),
        ("trickling its handshake", False, TRICKLE, "Handshake timeout",
         r"(?m)\] handshake with 127\.0\.0\.1 not finished within %d sec$" % TIMEOUT),
        ("trickling M_NUL frames after login", True, LOGGED_IN_TRICKLES["whole M_NUL frames"],
         "Timeout", r"(?m)\] timeout!$"),
    ]

    def test_the_last_command_before_the_close_is_m_err(self):
        for case, login, trickle, text, line in self.CASES:
            with self.subTest(case=case):
                site = Site(["timeout %d" % TIMEOUT])
                self.addCleanup(site.cleanup)
                s = Session(site)
                self.addCleanup(s.kill)
                if login:
                    s.login(addr="2:5020/5@fidonet", password="-")
                else:
                    s.peer.read_until_cmd(M_ADR)
                if trickle is not None:
                    self.assertTrue(s.peer.trickle(trickle, GAP, keep=True), case)
                blocks, rc = s.finish()
                self.assertEqual(rc, 0)
                cmds = [b for b in blocks if b.is_cmd]
                self.assertTrue(cmds, case)
                self.assertEqual((cmds[-1].cmd, cmds[-1].text), (M_ERR, text), blocks)
                log = site.log_text()
                self.assertRegex(log, line)
                self.assertRegex(log, r"done \((from 2:5020/5@fidonet|\?), failed, ")


@unittest.skipUnless(narvo_binary(), "NARVO_BIN not set")
class SlowButMovingSessions(unittest.TestCase):
    """Sessions that take longer than `timeout` in all but keep moving on."""

    SHORT = 2
    BLOCKS = 12

    def session(self, extra=()):
        site = Site(["timeout %d" % self.SHORT] + list(extra))
        self.addCleanup(site.cleanup)
        s = Session(site)
        self.addCleanup(s.kill)
        s.login()
        return site, s

    def send_slowly(self, s, name, data, gap):
        """M_FILE and its data in BLOCKS blocks, each whole, gap seconds apart."""
        s.peer.send_cmd(M_FILE, "%s %d 1700000000 0" % (name, len(data)))
        step = len(data) // self.BLOCKS
        for i in range(0, len(data), step):
            time.sleep(gap)
            s.peer.send_data(data[i:i + step])

    def test_a_long_file_on_a_slow_link_arrives(self):
        # Every block arrives well within `timeout`; the file takes more than twice as long.
        site, s = self.session()
        data = bytes(range(256)) * 48
        self.send_slowly(s, "slow.bin", data, self.SHORT * 0.2)
        got = s.peer.read_until_cmd(M_GOT)
        self.assertEqual(commands(got, M_GOT), ["slow.bin %d 1700000000" % len(data)])
        _, rc = s.end_batches()
        self.assertEqual(rc, 0)
        self.assertEqual(read_file(os.path.join(site.inbound, "slow.bin")), data)
        self.assertNotIn("timeout!", site.log_text())

    def test_nd_waits_for_each_m_got_however_long_the_batch_takes(self):
        # The remote asks for ND mode: each file waits for its M_GOT, and
        # the remote takes a while over each; the batch outlasts `timeout`.
        site = Site(["timeout %d" % self.SHORT])
        self.addCleanup(site.cleanup)
        files = {}
        for i in range(4):
            name = "nd%d.bin" % i
            files[name] = bytes([65 + i]) * 1000
            write_file(os.path.join(site.root, "box", name), files[name])
        with open(site.outbound_file("139c0002.flo"), "w") as f:
            f.write("".join(os.path.join(site.root, "box", n) + "\n" for n in files))
        s = Session(site)
        self.addCleanup(s.kill)
        s.login(options="ND")
        got, offer, data = {}, None, b""
        for b in s.peer.read_to_end_answering():
            if b.is_cmd and b.cmd == M_FILE:
                words = b.text.split()
                offer, data = (words[0], int(words[1]), words[2]), b""
                if words[3] == "-1":
                    # ND implies NR: the offer waits for the offset we want.
                    s.peer.send_cmd(M_GET, "%s %d %s 0" % offer)
            elif not b.is_cmd and offer is not None:
                data += b.body
                if len(data) >= offer[1]:
                    got[offer[0]] = data
                    time.sleep(self.SHORT * 0.4)
                    s.peer.send_cmd(M_GOT, "%s %d %s" % offer)
                    offer = None
        _, rc = s.finish()
        self.assertEqual(rc, 0)
        self.assertEqual(got, files)
        log = site.log_text()
        self.assertIn("done (from 2:5020/2@fidonet, OK", log)
        self.assertIn("Waiting for M_GOT", log)
        self.assertNotIn("timeout!", log)

    def test_files_already_received_each_settle_anew(self):
        # Each offer is of another file the inbound already holds: answered
        # at once with M_GOT, and the remote takes a while before the next.
        site, s = self.session()
        names = ["have%d.bin" % i for i in range(8)]
        for name in names:
            write_file(os.path.join(site.inbound, name), name.encode(), 1700000000)
        for name in names:
            time.sleep(self.SHORT * 0.4)
            s.peer.send_cmd(M_FILE, "%s %d 1700000000 0" % (name, len(name)))
            got = s.peer.read_until_cmd(M_GOT)
            self.assertEqual(commands(got, M_GOT), ["%s %d 1700000000" % (name, len(name))])
        _, rc = s.end_batches()
        self.assertEqual(rc, 0)
        log = site.log_text()
        self.assertIn("done (from 2:5020/2@fidonet, OK", log)
        self.assertEqual(log.count("] already have "), len(names))
        self.assertNotIn("timeout!", log)

    def test_a_bang_command_longer_than_the_timeout_is_waited_for(self):
        site, s = self.session(['exec "!sleep %d" *.bin' % (self.SHORT + 1)])
        s.peer.send_cmd(M_FILE, "wait.bin 10 1700000000 0")
        s.peer.send_data(b"0123456789")
        got = s.peer.read_until_cmd(M_GOT)
        self.assertEqual(commands(got, M_GOT), ["wait.bin 10 1700000000"])
        _, rc = s.end_batches()
        self.assertEqual(rc, 0)
        self.assertIn("done (from 2:5020/2@fidonet, OK", site.log_text())
        self.assertNotIn("timeout!", site.log_text())


class SlowCallerOfTheSingleTaskProgram(unittest.TestCase):
    @needs_single
    def test_a_trickling_caller_lets_the_next_caller_in(self):
        # One session at a time: the slow caller would hold the whole daemon.
        a = SingleNode(1, extra=[PATIENT])
        b = SingleNode(2, extra=["timeout %d" % TIMEOUT])
        self.addCleanup(a.cleanup)
        self.addCleanup(b.cleanup)
        a.link_to(b)
        b.link_to(a)
        b.serve()
        slow = Trickler(socket.create_connection(("127.0.0.1", b.port)))
        self.addCleanup(slow.end)
        slow.start()
        b.wait_log(r"^incoming from 127\.0\.0\.1 ")
        a.put_netmail(5020, 2, make_packet((2, 5020, 1), (2, 5020, 2), "behind a slow one"))
        rc, _, err = wait_exit(a.start("-p"))
        self.assertEqual(rc, 0, err)
        a.wait_log(r"^done \(to 2:5020/2@fidonet, OK, ")
        b.wait_log(r"^done \(from 2:5020/1@fidonet, OK, ")
        self.assertEqual(b.count(HANDSHAKE_LINE), 1)
        slow.join(LIMIT)
        self.assertTrue(slow.closed_by_narvo)


if __name__ == "__main__":
    unittest.main(verbosity=2)
