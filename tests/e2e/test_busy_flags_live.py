#!/usr/bin/env python3
"""Busy flags of a live session stay fresh, whatever the session waits for.

Two real daemons with a small `kill-old-bsy` and rescans every two
seconds: narvo 2:5020/1 calls narvo 2:5020/2, which runs an immediate exec
rule (a command that takes several times `kill-old-bsy`) for the packet it
receives.  Meanwhile the answering session waits for the command and the
calling session waits in its loop for the M_GOT.  Neither side may take
the other's live flags for stale: a second session between the same nodes
would offer the packet again and deliver it twice.

A flag's time may lie a little ahead of the clock (a file system stamps
from a finer clock than the seconds, a clock is stepped back): such a flag
is live, and a session never takes its own flag for stale, whatever its
time says.
"""
import os
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from binkp_peer import M_ADR, M_EOB, M_OK, M_PWD  # noqa: E402
from daemon_nodes import Node, linked_pair, make_packet, narvo_binary, wait_exit  # noqa: E402
from test_transfer_common import PEER_ADDR, PEER_PASSWORD, Session, Site, wait_until  # noqa: E402

KILL_OLD_BSY = 6
COMMAND_SECONDS = 5 * KILL_OLD_BSY // 2


@unittest.skipUnless(narvo_binary(), "NARVO_BIN not set")
class LiveFlags(unittest.TestCase):
    def test_flags_stay_fresh_while_an_immediate_command_runs(self):
        common = ["kill-old-bsy %d" % KILL_OLD_BSY, "timeout 120"]
        a, b = linked_pair(self, common,
                           common + ['exec "!/bin/sleep %d" *.pkt' % COMMAND_SECONDS])
        packet = make_packet((2, 5020, 1), (2, 5020, 2), "exactly once")
        a.put_netmail(5020, 2, packet)

        # Both managers scan their outbounds every two seconds the whole time.
        b.start()
        b.wait_log(r"^servmgr listen on 127\.0\.0\.1:%d$" % b.port)
        a.start("-c")
        b.wait_log(r"^executing `/bin/sleep %d'$" % COMMAND_SECONDS)
        b.wait_log(r"^rc=0$")
        a.wait_log(r"^done \(to 2:5020/2@fidonet, OK")
        b.wait_log(r"^done \(from 2:5020/1@fidonet, OK")
        # A scan after the session: the flags it left are gone, nothing is called.
        a.wait_log(r"^session closed, quitting\.\.\.$")
        a.stop_all()
        b.stop_all()

        for node in (a, b):
            self.assertEqual(node.count(r"^found old \.[bc]sy file"), 0, node.texts()[-80:])
        self.assertEqual(a.count(r"^call to 2:5020/2@fidonet$"), 1)
        self.assertEqual(b.count(r"^incoming session with"), 1)
        self.assertTrue(a.count(r"^touched .*139c0002\.bsy$") >= 2)
        self.assertTrue(b.count(r"^touched .*139c0001\.bsy$") >= 2)
        with open(os.path.join(b.inbound, os.listdir(b.inbound)[0]), "rb") as f:
            self.assertEqual(f.read(), packet)
        self.assertEqual(len(os.listdir(b.inbound)), 1)


def stamp_ahead(path, seconds):
    when = time.time() + seconds
    os.utime(path, (when, when))


@unittest.skipUnless(narvo_binary(), "NARVO_BIN not set")
class FlagsAheadOfTheClock(unittest.TestCase):
    def test_session_keeps_its_own_flag_whatever_its_time(self):
        # Seconds ahead that the flag's time is set right after the session made it:
        # a little (as a finer clock stamps it) and a day.
        for ahead in (2, 86400):
            with self.subTest(ahead=ahead):
                site = Site(extra=["kill-old-bsy 600"])
                self.addCleanup(site.cleanup)
                s = Session(site)
                self.addCleanup(s.kill)
                s.peer.read_until_cmd(M_ADR)
                s.peer.send_banner()
                s.peer.send_cmd(M_ADR, PEER_ADDR)
                flag = site.outbound_file("139c0002.bsy")
                self.assertTrue(wait_until(lambda: os.path.exists(flag)))
                stamp_ahead(flag, ahead)
                # The session scans the outbound once the password is accepted.
                s.peer.send_cmd(M_PWD, PEER_PASSWORD)
                self.assertEqual(s.peer.read_until_cmd(M_OK)[-1].cmd, M_OK)
                s.peer.read_until_cmd(M_EOB)
                self.assertTrue(os.path.exists(flag), "the session's own flag was removed")
                _, rc = s.end_batches()
                self.assertEqual(rc, 0)
                log = site.log_text()
                self.assertNotIn("found old .bsy file", log)
                self.assertNotIn("error unlinking", log)
                self.assertIn("done (from 2:5020/2@fidonet, OK", log)
                self.assertFalse(os.path.exists(flag))

    def test_another_programs_flag_a_little_ahead_keeps_the_node_from_being_called(self):
        # (seconds ahead of the clock, node called): a flag far ahead keeps the old rule.
        for ahead, called in ((2, False), (30, False), (86400, True)):
            with self.subTest(ahead=ahead):
                a = Node(1, extra=["kill-old-bsy 60"])
                self.addCleanup(a.cleanup)
                a.links.append("node 2:5020/2@fidonet 127.0.0.1:%d secret" % a.port)
                a.write_config()
                a.put_netmail(5020, 2, make_packet((2, 5020, 1), (2, 5020, 2)), flavour="c")
                flag = a.out_path(5020, 2, ".bsy")
                with open(flag, "w") as f:
                    f.write("4242\n")
                stamp_ahead(flag, ahead)
                # One scan, and a call to every node that is free; nothing listens there.
                rc, _, err = wait_exit(a.start("-p"))
                self.assertEqual(rc, 0, err)
                self.assertEqual(a.count(r"^call to 2:5020/2@fidonet$"), 1 if called else 0,
                                 a.texts()[-40:])
                self.assertEqual(a.count(r"^found old \.bsy file for 2:5020/2@fidonet$"),
                                 1 if called else 0)
                self.assertEqual(os.path.exists(flag), not called)


if __name__ == "__main__":
    unittest.main()
