#!/usr/bin/env python3
"""What a session logs of the remote's M_NUL lines stays bounded.

A remote may stream M_NUL frames without end, before its M_ADR as after
the handshake; every one used to cost a log line or two, so a handful of
such connections filled the disk.  A real `narvo -i` child with the
scripted peer as that remote: the session logs only the first few dozen
lines, says once that it stops, and still acts upon the option lines it
no longer logs.  M_GETs for files never offered, which the session
ignores, are bounded the same way.
"""
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from binkp_peer import M_ADR, M_GET, M_NUL, M_OK, M_PWD  # noqa: E402
from test_transfer_common import NARVO, PEER_PASSWORD, Session, Site, commands  # noqa: E402

FLOOD = 3000
NOTICE = "further M_NUL lines from the remote are not logged"
GET_NOTICE = "further unexpected M_GET lines are not logged"
# Far below what the flood would write if every frame were logged.
LOG_BOUND = 64 * 1024


def assert_log_bounded(test, log, marker, notice, most, outcome="OK"):
    """The log of a session that ended with outcome ("OK" or "failed")
    holds at most `most` lines with marker, one notice and little text;
    shared by the flood tests."""
    test.assertIn("done (from 2:5020/2@fidonet, %s" % outcome, log)
    lines = log.splitlines()
    flood = [l for l in lines if marker in l]
    test.assertLessEqual(len(flood), most, flood[-3:])
    test.assertEqual(sum(1 for l in lines if l.endswith(notice)), 1)
    test.assertLess(len(log), LOG_BOUND)


@unittest.skipUnless(NARVO, "NARVO_BIN not set")
class NulFlood(unittest.TestCase):
    def session(self, loglevel):
        site = Site(["loglevel %d" % loglevel])
        self.addCleanup(site.cleanup)
        s = Session(site)
        self.addCleanup(s.kill)
        return site, s

    def assert_bounded(self, site, s, marker, notice, most):
        """The session ended well, with at most `most` lines holding marker,
        one notice and a small log; the log's text."""
        _, rc = s.end_batches()
        self.assertEqual(rc, 0)
        log = site.log_text()
        assert_log_bounded(self, log, marker, notice, most)
        return log

    def test_flood_before_and_after_login_is_logged_up_to_a_bound(self):
        site, s = self.session(6)
        s.peer.read_until_cmd(M_ADR)
        s.peer.hold()
        s.peer.send_banner()
        for i in range(FLOOD):
            s.peer.send_cmd(M_NUL, "NDL before login %d" % i)
        # Read and acted upon, though past the bound: the answer carries ND.
        s.peer.send_cmd(M_NUL, "OPT ND")
        s.peer.send_cmd(M_ADR, "2:5020/2@fidonet")
        s.peer.send_cmd(M_PWD, PEER_PASSWORD)
        s.peer.release()
        got = s.peer.read_until_cmd(M_OK)
        options = [t for t in commands(got, M_NUL) if t.startswith("OPT ")]
        self.assertEqual(len(options), 1, options)
        self.assertIn("ND", options[0].split())
        s.peer.hold()
        for i in range(FLOOD):
            s.peer.send_cmd(M_NUL, "NDL after login %d" % i)
        s.peer.release()
        # The banner's lines take part of the share.
        log = self.assert_bounded(site, s, " login ", NOTICE, 63)
        self.assertNotIn("Remote requests ND mode", log)

    def test_flood_of_gets_for_files_never_offered_is_logged_up_to_a_bound(self):
        # Every command's own trace line ("rcvd msg", level 5) is for
        # debugging; at the levels a sysop runs, only the M_GET lines count.
        site, s = self.session(4)
        s.login()
        s.peer.hold()
        for i in range(FLOOD):
            s.peer.send_cmd(M_GET, "never%d.bin 100 1700000000 0" % i)
        s.peer.release()
        self.assert_bounded(site, s, "unexpected M_GET for never", GET_NOTICE, 64)


if __name__ == "__main__":
    unittest.main()
