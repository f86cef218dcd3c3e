#!/usr/bin/env python3
"""The calling side of a session against the scripted peer as answerer.

A real `narvo -p` calls a loopback listener; the test plays the answering
mailer with binkp_peer.py and presents whatever addresses, challenge and
M_OK text the case needs.  What left the caller's outbound, what stayed,
and what the caller logged are checked on disk.
"""
import os
import socket
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from binkp_peer import M_ADR, M_ERR, M_PWD, BinkpPeer, PeerClosed  # noqa: E402
from daemon_nodes import LIMIT, Node, hex_net_node, narvo_binary, wait_exit  # noqa: E402
from test_events_daemons import binlog as binlog_records  # noqa: E402
from test_transfer_common import Session, Site, commands  # noqa: E402

CALLED = "2:5020/8888@fidonet"
OTHER = "2:5020/9999@fidonet"


class Caller:
    """A narvo node that calls the scripted peer once (-p)."""

    def __init__(self, test, called_pwd, other_pwd, called_opts=""):
        self.node = Node(1)
        test.addCleanup(self.node.cleanup)
        self.listener = socket.socket()
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(1)
        self.listener.settimeout(LIMIT)
        test.addCleanup(self.listener.close)
        port = self.listener.getsockname()[1]
        self.node.links += [
            "node %s 127.0.0.1:%d %s %s" % (CALLED, port, called_pwd, called_opts),
            "node %s - %s" % (OTHER, other_pwd),
        ]
        self.node.write_config()

    def outbound(self, node, ext, data):
        path = os.path.join(self.node.outbound, hex_net_node(5020, node) + ext)
        with open(path, "wb") as f:
            f.write(data)
        return path

    def call(self):
        """Start the call; the scripted peer on the accepted connection."""
        self.proc = self.node.start("-p")
        conn, _ = self.listener.accept()
        conn.settimeout(None)
        self.conn = conn
        return BinkpPeer(conn)

    def finish(self):
        self.conn.close()
        return wait_exit(self.proc)


@unittest.skipUnless(narvo_binary(), "NARVO_BIN is not set")
class ProtectedAkaOnACall(unittest.TestCase):
    # (case, password of the called node, of the other address, M_OK text,
    #  whether the other address's mail may leave)
    CASES = [
        ("no password presented", "-", "other-pw", "non-secure", False),
        ("password accepted", "secret", "secret", "secure", True),
        ("remote answers non-secure", "secret", "secret", "non-secure", False),
    ]

    def test_mail_of_a_password_aka_needs_that_password_accepted(self):
        for case, called_pwd, other_pwd, ok, other_goes in self.CASES:
            with self.subTest(case=case):
                c = Caller(self, called_pwd, other_pwd)
                own = c.outbound(8888, ".out", b"OWN-PKT" * 20)
                files = os.path.join(c.node.root, "files")
                os.makedirs(files)
                attach = os.path.join(files, "secret.txt")
                with open(attach, "wb") as f:
                    f.write(b"for 9999 only\n")
                # Hold flavour: the call is placed for the called node only.
                pkt = c.outbound(9999, ".hut", b"PROTECTED" * 20)
                flo = c.outbound(9999, ".hlo", (attach + "\n").encode())
                peer = c.call()
                got = peer.answer_call([CALLED, OTHER], ok=ok)
                self.assertEqual(commands(got, M_PWD), [called_pwd])
                sent = peer.take_batches()
                rc, _, err = c.finish()
                self.assertEqual(rc, 0, err)
                names = sorted(sent)
                self.assertFalse(os.path.exists(own), names)
                warned = c.node.count(r"^aka 2:5020/9999@fidonet has a password, "
                                      r"not sent in this unsecure session$")
                if other_goes:
                    self.assertIn(b"for 9999 only\n", sent.values())
                    self.assertEqual(len(sent), 3, names)
                    self.assertFalse(os.path.exists(pkt) or os.path.exists(flo))
                    self.assertEqual(warned, 0)
                else:
                    self.assertEqual(len(sent), 1, names)
                    self.assertEqual(sent[names[0]], b"OWN-PKT" * 20)
                    for path in (pkt, flo, attach):
                        self.assertTrue(os.path.exists(path), path)
                    self.assertEqual(warned, 1)
                    # Its busy flag was still claimed in the call.
                    self.assertEqual(c.node.count(r"^addr: 2:5020/9999@fidonet$"), 1)
                self.assertEqual(c.node.count(r"^done \(to 2:5020/8888@fidonet, OK"), 1)

    def test_answering_side_refuses_the_same_addresses(self):
        site = Site(["node %s -" % CALLED, "node %s - other-pw" % OTHER])
        self.addCleanup(site.cleanup)
        s = Session(site)
        self.addCleanup(s.kill)
        s.peer.read_until_cmd(M_ADR)
        s.peer.send_banner()
        s.peer.send_cmd(M_ADR, "%s %s" % (CALLED, OTHER))
        s.peer.send_cmd(M_PWD, "-")
        rest, _ = s.finish()
        self.assertEqual(commands(rest, M_ERR), ["Bad password"])


@unittest.skipUnless(narvo_binary(), "NARVO_BIN is not set")
class CramRequired(unittest.TestCase):
    def test_md_node_without_challenge_is_told_why(self):
        c = Caller(self, "secret", "-", called_opts="-md")
        c.outbound(8888, ".out", b"PKT" * 30)
        peer = c.call()
        peer.send_banner()
        peer.send_cmd(M_ADR, CALLED)
        try:
            rest = peer.read_to_end()
        except (PeerClosed, OSError):
            rest = peer.received
        c.finish()
        self.assertEqual(commands(rest, M_PWD), [])
        self.assertEqual(commands(rest, M_ERR), ["CRAM-MD5 required"])
        self.assertEqual(c.node.count(r"^CRAM-MD5 is not supported by remote$"), 1)


@unittest.skipUnless(narvo_binary(), "NARVO_BIN is not set")
class NoPasswordForTheCalledNode(unittest.TestCase):
    def test_challenge_is_answered_with_no_password(self):
        # The answerer offers a challenge and CRYPT, but has no password
        # for us and fails any digest: "-" is the only answer it takes.
        c = Caller(self, "-", "-")
        c.outbound(8888, ".out", b"UNPROTECTED" * 20)
        peer = c.call()
        got = peer.answer_call([CALLED], challenge=os.urandom(16), ok="non-secure",
                               options="CRYPT", unknown_caller=True)
        self.assertEqual(commands(got, M_PWD), ["-"])
        # Plain traffic: the scripted peer reads what follows unciphered.
        sent = peer.take_batches()
        rc, _, err = c.finish()
        self.assertEqual(rc, 0, err)
        self.assertEqual(list(sent.values()), [b"UNPROTECTED" * 20])
        self.assertEqual(c.node.count(r"^done \(to 2:5020/8888@fidonet, OK"), 1)
        self.assertEqual(c.node.count(r"^session in CRYPT mode$"), 0)
        self.assertEqual(c.node.count(r"^pwd protected session"), 0)


@unittest.skipUnless(narvo_binary(), "NARVO_BIN is not set")
class NothingSendable(unittest.TestCase):
    def test_call_whose_mail_cannot_leave_is_a_failed_try(self):
        # (try, try record of the called node, node held afterwards)
        for tries, expected, held in [(5, (0, 1, "Queued mail cannot be sent"), False),
                                      (1, (0, 0, "Queued mail cannot be sent"), True)]:
            with self.subTest(tries=tries):
                c = Caller(self, "-", "-")
                binlog = os.path.join(c.node.root, "binlog")
                c.node.extra += ["try %d" % tries, "hold 600", "binlog " + binlog]
                c.node.write_config()
                line = "/" + "x" * 300 + "\n"
                flo = c.outbound(8888, ".clo", line.encode())
                peer = c.call()
                peer.answer_call([CALLED], ok="non-secure")
                self.assertEqual(peer.take_batches(), {})
                rc, _, err = c.finish()
                self.assertEqual(rc, 1, err)
                # The "done" line, the session record and the try file agree.
                self.assertEqual(c.node.count(r"^done \(to 2:5020/8888@fidonet, failed"), 1)
                self.assertEqual(c.node.count(r"^done \(to 2:5020/8888@fidonet, OK"), 0)
                (record,) = binlog_records(binlog)
                self.assertEqual(record[:4] + record[-1:], (2, 5020, 8888, 0, 3))
                self.assertEqual(c.node.try_file(5020, 8888)[:3], expected)
                self.assertEqual(os.path.exists(c.node.out_path(5020, 8888, ".hld")), held)
                with open(flo) as f:
                    self.assertEqual(f.read(), line)

    def test_call_that_sent_something_is_a_good_try(self):
        c = Caller(self, "-", "-")
        c.node.extra += ["try 5"]
        c.node.write_config()
        c.outbound(8888, ".out", b"PKT" * 30)
        c.outbound(8888, ".clo", ("/" + "x" * 300 + "\n").encode())
        binlog = os.path.join(c.node.root, "binlog")
        c.node.extra += ["binlog " + binlog]
        c.node.write_config()
        peer = c.call()
        peer.answer_call([CALLED], ok="non-secure")
        self.assertEqual(len(peer.take_batches()), 1)
        c.finish()
        self.assertEqual(c.node.try_file(5020, 8888)[:3], (1, 0, "CONNECT/BND"))
        self.assertEqual(c.node.count(r"^done \(to 2:5020/8888@fidonet, OK"), 1)
        (record,) = binlog_records(binlog)
        self.assertEqual(record[-1], 1)


if __name__ == "__main__":
    unittest.main()
