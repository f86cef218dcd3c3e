#!/usr/bin/env python3
"""Busy flags of a live session stay fresh, whatever the session waits for.

Two real daemons with a small `kill-old-bsy` and rescans every two
seconds: narvo 2:5020/1 calls narvo 2:5020/2, which runs an immediate exec
rule (a command that takes several times `kill-old-bsy`) for the packet it
receives.  Meanwhile the answering session waits for the command and the
calling session waits in its loop for the M_GOT.  Neither side may take
the other's live flags for stale: a second session between the same nodes
would offer the packet again and deliver it twice.
"""
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from daemon_nodes import linked_pair, make_packet, narvo_binary  # noqa: E402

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


if __name__ == "__main__":
    unittest.main()
