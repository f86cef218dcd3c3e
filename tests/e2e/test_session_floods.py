#!/usr/bin/env python3
"""What a remote can make a session log without moving data stays bounded.

Each flood is one that used to write a line or more per frame: commands of
an unknown type (before the login as after it), the option words of M_GET
and M_FILE, offers that move no data (refused for the free space, or
interrupted by the next one, or asked for an offset that never comes), and
M_GETs at the end of the file narvo sends, which make it send the file
again and again from its end.  A real
`narvo -i` child with the scripted peer as the remote: past its share the
session logs one notice and nothing more of that kind, and the session
still ends well.
"""
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from binkp_peer import M_ADR, M_EOB, M_FILE, M_GET, M_OK, M_PWD, command_frame  # noqa: E402
from test_session_nul_lines import assert_log_bounded  # noqa: E402
from test_transfer_common import NARVO, PEER_PASSWORD, Session, Site, write_file  # noqa: E402

FLOOD = 3000
T = 1700000000
# An unknown command type: the 3-byte frame 80 01 2a.
UNKNOWN = command_frame(0x2A)
# As many option words as one command frame holds.
WORDS = " ".join(["x"] * 16000)
UNKNOWN_NOTICE = "further unknown or unexpected commands from the remote are not logged"
OPTION_NOTICE = "further unknown options from the remote are not logged"
OFFER_NOTICE = "further offers that moved no data are not logged"
RESEND_NOTICE = "further resends that sent no data are not logged"
SHARE = 64

# (what the remote sends, before its login or after, the frames, the
# text of the lines it makes, the notice that ends them)
FLOODS = [
    ("unknown command types before the login", True, [UNKNOWN] * FLOOD,
     "unknown msg type from remote", UNKNOWN_NOTICE),
    ("unknown command types after the login", False, [UNKNOWN] * FLOOD,
     "unknown msg type from remote", UNKNOWN_NOTICE),
    ("option words of M_GETs for files never offered", False,
     [command_frame(M_GET, "never.bin 100 %d 0 %s" % (T, WORDS))] * 8,
     "Unknown option", OPTION_NOTICE),
    ("option words of one offer made again and again", False,
     [command_frame(M_FILE, "opt.bin 100 %d 0 %s" % (T, WORDS))] * 8,
     "Unknown option", OPTION_NOTICE),
    ("offers each interrupted by the next before any data", False,
     [command_frame(M_FILE, "flood%d.bin 100 %d 0" % (i, T)) for i in range(FLOOD)],
     "flood", OFFER_NOTICE),
    ("offers refused for the free space", False,
     [command_frame(M_FILE, "huge%d.bin 999999999999999999 %d 0" % (i, T)) for i in range(FLOOD)],
     "huge", OFFER_NOTICE),
]


@unittest.skipUnless(NARVO, "NARVO_BIN not set")
class Floods(unittest.TestCase):
    def session(self, extra=()):
        site = Site(["loglevel 4"] + list(extra))
        self.addCleanup(site.cleanup)
        s = Session(site)
        self.addCleanup(s.kill)
        return site, s

    def test_each_flood_is_logged_up_to_a_bound(self):
        for what, before_login, frames, marker, notice in FLOODS:
            with self.subTest(what):
                site, s = self.session()
                s.peer.read_until_cmd(M_ADR)
                s.peer.hold()
                s.peer.send_banner()
                if before_login:
                    s.peer.send_raw(b"".join(frames))
                s.peer.send_cmd(M_ADR, "2:5020/2@fidonet")
                s.peer.send_cmd(M_PWD, PEER_PASSWORD)
                s.peer.release()
                s.peer.read_until_cmd(M_OK)
                if not before_login:
                    s.peer.hold()
                    s.peer.send_raw(b"".join(frames))
                    s.peer.release()
                _, rc = s.end_batches()
                self.assertEqual(rc, 0)
                assert_log_bounded(self, site.log_text(), marker, notice, SHARE)

    def test_offset_requests_never_answered(self):
        # Each offer at -1 is answered with an M_GET for its offset, and the
        # remote never offers the file again: the session waits for the
        # answers until it times out, having kept only a bounded number of
        # them and no empty partial files.
        site, s = self.session(["timeout 3"])
        s.login()
        s.peer.hold()
        for i in range(FLOOD):
            s.peer.send_cmd(M_FILE, "nr%d.bin 100 %d -1" % (i, T))
        s.peer.release()
        s.peer.send_cmd(M_EOB)
        _, rc = s.finish()
        self.assertEqual(rc, 0)
        log = site.log_text()
        self.assertIn("timeout!", log)
        assert_log_bounded(self, log, "byte(s) of nr", OFFER_NOTICE, SHARE, outcome="failed")
        # Nothing arrived, so nothing is kept for the answers.
        self.assertEqual(os.listdir(site.tmp), [])

    def test_gets_at_the_end_of_the_file_sent(self):
        # Each offer of small.bin is answered with an M_GET at its end:
        # narvo sends it again from there, which is nothing, and offers it
        # again; in the end the peer takes it.
        site, s = self.session()
        data = os.urandom(100)
        path = os.path.join(site.root, "files", "small.bin")
        write_file(path, data, T)
        with open(site.outbound_file("139c0002.flo"), "w") as f:
            f.write("^%s\n" % path)
        s.login()
        got = s.peer.take_batches(gets_at_end=FLOOD)
        s.sock.close()
        self.assertEqual(s.proc.wait(timeout=60), 0)
        self.assertEqual(got, {"small.bin": data})
        self.assertFalse(os.path.exists(path))
        log = site.log_text()
        assert_log_bounded(self, log, "sending small.bin from", RESEND_NOTICE, SHARE + 1)
        # The resend that sent the file is logged whatever the share.
        self.assertIn("] sending small.bin from 0\n", log)
        self.assertRegex(log, r"sent: %s \(100, " % path)


if __name__ == "__main__":
    unittest.main()
