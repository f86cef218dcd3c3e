#!/usr/bin/env python3
"""Events of received files in real sessions: flag and exec rules run
through the shell, hostile wire names that must never reach a command,
SRIF exchanges answered by a responder script (deferred to the batch end
when the remote announced no requests, and between two real daemons), and
the binary session records decoded field by field.

The scripted peer calls a real `narvo -i` (started in the site directory,
so a command smuggled in by a name would leave its mark there); the
two-daemon test lets one narvo call another with -p.
"""
import os
import struct
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from binkp_peer import (M_ADR, M_BSY, M_EOB, M_ERR, M_FILE, M_GOT, M_NUL, M_OK, M_PWD,  # noqa: E402
                        BinkpPeer, PeerClosed, connected_pair)
from test_transfer_common import NARVO, Site  # noqa: E402
import test_transfer_common as common  # noqa: E402

T = 1700000000
TZOFF = 3600


class CwdSession(common.Session):
    """`narvo -i` run in the site directory."""

    def __init__(self, site):
        self.site = site
        ours, theirs = connected_pair()
        args = [NARVO, "-i", site.cfg, str(theirs.fileno())]
        self.proc = subprocess.Popen(args, pass_fds=[theirs.fileno()], cwd=site.root,
                                     stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                     stderr=subprocess.DEVNULL)
        theirs.close()
        self.sock = ours
        self.peer = BinkpPeer(ours)

    def login_as(self, version, freq=False):
        """Log in with the given version line, announcing a request when asked."""
        self.peer.read_until_cmd(M_ADR)
        self.peer.send_banner(version=version)
        if freq:
            self.peer.send_cmd(M_NUL, "FREQ")
        self.peer.send_cmd(M_ADR, common.PEER_ADDR)
        self.peer.send_cmd(M_PWD, common.PEER_PASSWORD)
        got = self.peer.read_until_cmd(M_OK, M_ERR, M_BSY)
        if got[-1].cmd != M_OK:
            raise AssertionError("login refused: %r" % got[-1])


def exchange(peer, files):
    """Send files (wire name, data), take whatever narvo sends, end every
    batch; returns {wire name: data} of the files narvo sent."""
    for name, data in files:
        peer.send_cmd(M_FILE, "%s %d %d 0" % (name, len(data), T))
        for i in range(0, len(data), 4096):
            peer.send_data(data[i:i + 4096])
        if not data:
            peer.send_data(b"")
    pending = {name for name, _ in files}
    ours = theirs = 0
    received, current = {}, None
    while True:
        while not pending and ours <= theirs:
            peer.send_cmd(M_EOB)
            ours += 1
        try:
            b = peer.read_block()
        except (PeerClosed, ConnectionResetError):
            # A reset: the session was over and our extra M_EOB met a closed socket.
            return received
        if b.is_cmd and b.cmd == M_GOT:
            pending.discard(b.text.split()[0])
        elif b.is_cmd and b.cmd == M_EOB:
            theirs += 1
        elif b.is_cmd and b.cmd == M_FILE:
            name, size, mtime = b.text.split()[:3]
            current = [name, int(size), mtime, b""]
        elif not b.is_cmd and current is not None:
            current[3] += b.body
        if current is not None and len(current[3]) >= current[1]:
            name, size, mtime, data = current
            received[name] = data
            peer.send_cmd(M_GOT, "%s %d %s" % (name, size, mtime))
            current = None


def read(path, mode="r"):
    with open(path, mode) as f:
        return f.read()


def binlog_records(path):
    data = read(path, "rb")
    assert len(data) % 28 == 0, len(data)
    return [struct.unpack("<HHHHIIIIBBH", data[i:i + 28]) for i in range(0, len(data), 28)]


def history_records(path):
    data = read(path, "rb")
    assert len(data) % 116 == 0, len(data)
    out = []
    for i in range(0, len(data), 116):
        r = data[i:i + 116]
        zone, net, node, point = struct.unpack("<HHHH", r[:8])
        start, end = struct.unpack("<II", r[24:32])
        rcvd, sent, zero = struct.unpack("<III", r[104:116])
        out.append(dict(addr=(zone, net, node, point), domain=r[8:24], start=start, end=end,
                        sysname=r[32:64], location=r[64:104], rcvd=rcvd, sent=sent, zero=zero))
    return out


RESPONDER = """#!/bin/sh
# SRIF responder: keep the request, answer with three files.
cp "$1" @ROOT@/request.copy
rsp=$(sed -n 's/^ResponseList //p' "$1")
printf '+@ROOT@/files/plus.txt\\n-@ROOT@/files/minus.txt\\n=@ROOT@/files/eq.txt extra words\\n' > "$rsp"
"""


@unittest.skipUnless(NARVO and os.path.exists(NARVO), "NARVO_BIN not set")
class ReceivedFileEvents(unittest.TestCase):
    def setUp(self):
        self.site = Site()
        self.root = os.path.realpath(self.site.root)
        os.makedirs(self.p("files"))
        for name in ("plus", "minus", "eq"):
            with open(self.p("files", name + ".txt"), "w") as f:
                f.write(name * 10)
        with open(self.p("srif.sh"), "w") as f:
            f.write(RESPONDER.replace("@ROOT@", self.root))
        os.chmod(self.p("srif.sh"), 0o755)
        out = self.p("exec.out")
        rules = [
            'exec "!echo imm *F >> %s" *.pkt *.req' % out,
            'exec "echo later *A0 *A@ *H *L *P >> %s" *.pkt' % out,
            'exec "echo named *F >> %s" *.pkt' % out,
            'exec "%s *S" *.req' % self.p("srif.sh"),
            'exec "!ls -l /proc/self/fd > %s" *.bin' % self.p("fds.txt"),
            "flag %s *.pkt" % self.p("pkt.flg"),
            "flag !%s *.req" % self.p("req.flg"),
            "binlog %s" % self.p("binlog"),
            "fdinhist %s" % self.p("fdinhist"),
            "tzoff %d" % TZOFF,
        ]
        with open(self.site.cfg, "a") as f:
            f.write("\n".join(rules) + "\n")

    def tearDown(self):
        self.site.cleanup()

    def p(self, *parts):
        return os.path.join(self.root, *parts)

    def out(self):
        path = self.p("exec.out")
        return read(path).splitlines() if os.path.exists(path) else []

    def session(self):
        s = CwdSession(self.site)
        self.addCleanup(s.kill)
        s.login()
        return s

    LATER = "later 2:5020/2@fidonet 2:5020/2@fidonet 127.0.0.1 1 1"

    def test_rules_srif_and_records_of_one_answered_session(self):
        before = int(time.time())
        s = self.session()
        pkt, req = b"P" * 1000, b"FILES\n"
        got = exchange(s.peer, [("0123abcd.pkt", pkt), ("0000abcd.req", req)])
        _, rc = s.finish()
        after = int(time.time())
        self.assertEqual(rc, 0)
        log = self.site.log_text()
        inbound = os.path.realpath(self.site.inbound)
        pkt_path = os.path.join(inbound, "0123abcd.pkt")
        req_path = os.path.join(inbound, "0000abcd.req")

        # Immediate rules ran once per file (the request too, though its
        # exchange waited for the batch end); delayed ones once, after the
        # session, newest first.
        self.assertEqual(self.out(), ["imm " + pkt_path, "imm " + req_path,
                                      "named " + pkt_path, self.LATER])
        self.assertTrue(os.path.exists(self.p("pkt.flg")))
        self.assertTrue(os.path.exists(self.p("req.flg")))
        self.assertIn("got *.pkt, delayed creating %s" % self.p("pkt.flg"), log)
        self.assertIn("got *.req, creating %s" % self.p("req.flg"), log)

        # The SRIF exchange: its request file, its answer sent in batch 2.
        outbound = os.path.realpath(self.site.outbound)
        self.assertEqual(read(self.p("request.copy")),
                         "Sysop Peer Sysop\n"
                         "AKA 2:5020/2@fidonet\n"
                         "Baud 115200\n"
                         "Time -1\n"
                         "RequestList %s\n"
                         "ResponseList %s/139c0002.rsp\n"
                         "RemoteStatus PROTECTED\n"
                         "SystemStatus LISTED\n"
                         "CallerID 127.0.0.1\n"
                         "SessionType OTHER\n" % (req_path, outbound))
        self.assertEqual(got, {"plus.txt": b"plus" * 10, "minus.txt": b"minus" * 10,
                               "eq.txt": b"eq" * 10})
        self.assertEqual(sorted(os.listdir(self.p("files"))), ["plus.txt"])  # '-', '=' removed
        self.assertFalse(os.path.exists(req_path))
        self.assertFalse(os.path.exists(os.path.join(outbound, "139c0002.srf")))
        self.assertFalse(os.path.exists(os.path.join(outbound, "139c0002.rsp")))

        # The records, field by field.
        (z, n, f, pt, start, dur, rcvd, sent, frcvd, fsent, flags), = binlog_records(
            self.p("binlog"))
        self.assertEqual((z, n, f, pt), (2, 5020, 2, 0))
        self.assertTrue(before + TZOFF <= start <= after + TZOFF, (before, start, after))
        self.assertLessEqual(dur, after - before + 1)
        sent_bytes = sum(len(d) for d in got.values())
        self.assertEqual((rcvd, sent, frcvd, fsent, flags),
                         (len(pkt) + len(req), sent_bytes, 2, 3, 2))
        (h,) = history_records(self.p("fdinhist"))
        self.assertEqual(h["addr"], (2, 5020, 2, 0))
        self.assertEqual(h["domain"], b"fidonet" + b"\0" * 9)
        self.assertEqual(h["sysname"], b"Peer" + b"\0" * 28)
        self.assertEqual(h["location"], b"Nowhere" + b"\0" * 33)
        self.assertEqual(h["start"], start)
        self.assertTrue(start <= h["end"] <= after + TZOFF)
        self.assertEqual((h["rcvd"], h["sent"], h["zero"]), (rcvd, sent, 0))

    def test_announced_request_is_answered_at_once(self):
        # A remote that announced a request: the exchange runs as the file
        # arrives.  A binkp 1.0 remote gets the answer before this side's
        # M_EOB, in its one batch; a binkp 1.1 remote already has that
        # M_EOB, so the answer goes in the next batch.  Either way the '-'
        # file is removed at the end of the session.
        for version in ("VER peer/1.0 binkp/1.0", "VER peer/1.1 binkp/1.1"):
            with self.subTest(version):
                with open(self.p("files", "minus.txt"), "w") as f:
                    f.write("minus" * 10)
                with open(self.site.log, "w"):
                    pass
                s = CwdSession(self.site)
                self.addCleanup(s.kill)
                s.login_as(version, freq=True)
                got = exchange(s.peer, [("0000abcd.req", b"FILES\n")])
                _, rc = s.finish()
                self.assertEqual(rc, 0)
                self.assertEqual(sorted(got), ["eq.txt", "minus.txt", "plus.txt"])
                self.assertEqual(sorted(os.listdir(self.p("files"))), ["plus.txt"])
                with open(self.p("files", "eq.txt"), "w") as f:
                    f.write("eq" * 10)
                self.assertNotIn("processing rcvd list", self.site.log_text())

    def test_unannounced_request_from_binkp_1_0_remote(self):
        # A binkp 1.0 remote that sends a request without announcing it
        # ends the session after one batch: the exchange still runs at the
        # batch end and consumes the request, but its answer cannot go out.
        # The '-' file was listed for deletion and goes with the session;
        # the '+' and '=' files stay.
        s = CwdSession(self.site)
        self.addCleanup(s.kill)
        s.login_as("VER peer/1.0 binkp/1.0")
        got = exchange(s.peer, [("0000abcd.req", b"FILES\n")])
        _, rc = s.finish()
        self.assertEqual(rc, 0)
        self.assertEqual(got, {})
        log = self.site.log_text()
        self.assertIn("processing rcvd list", log)
        inbound = os.path.realpath(self.site.inbound)
        self.assertFalse(os.path.exists(os.path.join(inbound, "0000abcd.req")))
        self.assertEqual(sorted(os.listdir(self.p("files"))), ["eq.txt", "plus.txt"])
        outbound = os.path.realpath(self.site.outbound)
        self.assertFalse(os.path.exists(os.path.join(outbound, "139c0002.srf")))
        self.assertFalse(os.path.exists(os.path.join(outbound, "139c0002.rsp")))

    def test_immediate_command_inherits_no_session_handle(self):
        # A command that stays in the background must not hold the
        # connection, the busy flags or the files of the session open.
        s = self.session()
        exchange(s.peer, [("first.bin", b"x" * 100)])
        _, rc = s.finish()
        self.assertEqual(rc, 0)
        listing = read(self.p("fds.txt"))
        self.assertIn("/proc/", listing)  # ls saw its own directory handle
        for held in ("socket:", ".bsy", ".dt", ".hr", "narvo.log", "first.bin"):
            self.assertNotIn(held, listing)

    def test_hostile_names_never_reach_a_command(self):
        s = self.session()
        names = ["x;touch${IFS}PWNED;.pkt", "$(touch${IFS}PWNED).pkt",
                 "\\x60touch\\x20PWNED\\x60.pkt", "a|touch${IFS}PWNED.pkt",
                 "-rf\\x20PWNED.pkt", "a'b.pkt", "a&&touch${IFS}PWNED.pkt"]
        exchange(s.peer, [(n, b"data") for n in names])
        _, rc = s.finish()
        self.assertEqual(rc, 0)
        self.assertFalse(os.path.exists(os.path.join(self.site.root, "PWNED")))
        log = self.site.log_text()
        self.assertEqual(log.count("Security problem. Execution aborted..."), 2 * len(names))
        # Every command of the file checks the name, also the one without "*F".
        self.assertEqual(log.count("Invalid filename ("), 3 * len(names), log)
        # Only the command without "*F" ran: once, after the session.
        self.assertEqual(self.out(), [self.LATER])

    def test_failed_sessions_are_recorded_with_flags_3(self):
        # Logged in, then the connection drops: address known, failed.
        s = self.session()
        s.sock.close()
        s.proc.wait(timeout=common.EXIT_TIMEOUT)
        # Closed before any address: address 0, no history record.
        s = CwdSession(self.site)
        self.addCleanup(s.kill)
        s.peer.read_until(lambda b: True)
        s.sock.close()
        s.proc.wait(timeout=common.EXIT_TIMEOUT)
        recs = binlog_records(self.p("binlog"))
        self.assertEqual([(r[0], r[1], r[2], r[3], r[10]) for r in recs],
                         [(2, 5020, 2, 0, 3), (0, 0, 0, 0, 3)])
        self.assertEqual(len(history_records(self.p("fdinhist"))), 1)


if __name__ == "__main__":
    unittest.main()
