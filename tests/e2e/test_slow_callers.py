#!/usr/bin/env python3
"""Remotes that trickle bytes to hold a session in its handshake.

A caller that sends one byte now and then is never idle, so the idle
time-out alone would let a handful of them hold every server slot.  The
handshake has to finish within `timeout` seconds; a silent remote still
meets the idle time-out as before.  Real narvo processes on loopback, and
the scripted peer as the slow remote.
"""
import os
import socket
import sys
import threading
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from binkp_peer import M_NUL, BinkpPeer, command_frame  # noqa: E402
from daemon_nodes import (LIMIT, Node, linked_pair, make_packet, narvo_binary,  # noqa: E402
                          wait_exit)
from test_single_task import SingleNode, needs_single  # noqa: E402

TIMEOUT = 5
# Real callers wait for their turn with a time-out no slow machine runs out.
PATIENT = "timeout %d" % int(LIMIT)
# Enough one-byte steps for the whole test, a fraction of TIMEOUT apart.
TRICKLE = command_frame(M_NUL, "SYS slow caller") * 200
GAP = 0.2
HANDSHAKE_LINE = r"^handshake with 127\.0\.0\.1 not finished within %d sec$" % TIMEOUT


class Trickler(threading.Thread):
    """A slow remote on one connected socket; `closed_by_narvo` once it ends."""

    def __init__(self, sock):
        super().__init__(daemon=True)
        self.sock = sock
        self.stop = threading.Event()
        self.closed_by_narvo = None

    def run(self):
        self.closed_by_narvo = BinkpPeer(self.sock).trickle(TRICKLE, GAP, self.stop)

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

    def trickler(self, sock):
        t = Trickler(sock)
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
        for pid in b.pids_logging(HANDSHAKE_LINE):
            b.wait_log(r"^rc\(%d\)=" % pid)
        a.put_netmail(5020, 2, make_packet((2, 5020, 1), (2, 5020, 2), "after the slow ones"))
        rc, _, err = wait_exit(a.start("-p"))
        self.assertEqual(rc, 0, err)
        a.wait_log(r"^done \(to 2:5020/2@fidonet, OK, ")
        b.wait_log(r"^done \(from 2:5020/1@fidonet, OK, ")
        self.assertEqual(b.count(r"^too many servers$"), 0)
        self.assertEqual(b.count(r"^timeout!$"), 0)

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
        self.assertEqual(rc, 0, err)
        slow.join(LIMIT)
        self.assertTrue(slow.closed_by_narvo)
        self.assertEqual(a.count(HANDSHAKE_LINE), 1)
        self.assertEqual(a.count(r"^timeout!$"), 0)
        self.assertEqual(a.try_file(5020, 2)[:3], (0, 1, "Handshake timeout!"))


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
