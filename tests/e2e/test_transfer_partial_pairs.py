#!/usr/bin/env python3
"""Partial files that outlive their session: a file confirmed in ND mode
whose move the link cut short, and partials kept to the security of the
session that made them.

The scripted peer plays an ND sender that takes narvo's M_GOT as delivery
and drops the link before its next command, so the file is never offered
again; and a stranger that logs in as a node's unprotected address and
leaves data under the name of a file that the protected node sends later.
Each case runs real `narvo -i` children (and, for the calling side, a real
`narvo -p` call) over loopback and checks the inbounds byte for byte.
"""
import hashlib
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import narvo_e2e  # noqa: E402
from binkp_peer import M_EOB, M_ERR, M_FILE, M_GET, M_GOT, M_PWD, M_SKIP  # noqa: E402
from daemon_nodes import narvo_binary  # noqa: E402
from test_session_calling import CALLED, OTHER, Caller  # noqa: E402
from test_transfer_common import (NARVO, Session, Site, commands, read_file,  # noqa: E402
                                  write_file)

T = 1700000000
NODE = "2:5020/2@fidonet"   # has the password "secret"
OPEN = "2:5020/5@fidonet"   # has none: anyone may log in as it
DATA = os.urandom(70000)


def sha(data):
    return hashlib.sha256(data).hexdigest()


def pairs(directory):
    """{".hr" line: bytes of its ".dt"} of every pair in directory."""
    found = {}
    for n in os.listdir(directory):
        if n.endswith(".hr"):
            with open(os.path.join(directory, n)) as f:
                line = f.read()
            dt = os.path.join(directory, n[:-3] + ".dt")
            found[line] = read_file(dt) if os.path.exists(dt) else None
    return found


def inbound_files(directory):
    return {n: read_file(os.path.join(directory, n)) for n in os.listdir(directory)}


@unittest.skipUnless(NARVO and os.path.exists(NARVO), "NARVO_BIN not set")
class PairBase(unittest.TestCase):
    extra = ()

    def setUp(self):
        self.site = Site(self.extra)
        self.addCleanup(self.site.cleanup)

    def session(self, addr=NODE, password="secret", options=None):
        s = Session(self.site)
        self.addCleanup(s.kill)
        s.login(addr=addr, password=password, options=options)
        return s

    def answer(self, s):
        return s.peer.read_until_cmd(M_GOT, M_GET, M_SKIP, M_ERR)[-1]

    def offer(self, s, name, data, mtime=T):
        """Offer name in NR mode, so that narvo names the offset it wants,
        and send the data from there; (outcome, the offsets asked for)."""
        outcome, blocks = s.peer.offer_file(name, data, mtime, offset="-1")
        return outcome, [int(t.split()[3]) for t in commands(blocks, M_GET)]

    def end_ok(self, s, who):
        blocks, rc = s.end_batches()
        self.assertEqual(rc, 0)
        self.assertIn("done (from %s, OK" % who, self.site.log_text())
        return blocks

    def confirmed_then_dropped(self, name, data, addr=NODE, password="secret"):
        """An ND sender: name arrives whole, narvo confirms it at once, and
        the link drops before the command that would have moved it."""
        s = self.session(addr, password, options="ND")
        s.peer.send_file(name, data, T)
        got = self.answer(s)
        self.assertEqual((got.cmd, got.text), (M_GOT, "%s %d %d" % (name, len(data), T)))
        s.drop()
        self.assertIn(data, pairs(self.site.tmp).values())

    def half_then_dropped(self, name, data, size, addr, password):
        """The first part of a file of size bytes arrives, then the link drops."""
        s = self.session(addr, password)
        s.peer.send_cmd(M_FILE, "%s %d %d 0" % (name, size, T))
        s.peer.send_data(data)
        # Nothing is answered to data: the data file shows it arrived.
        self.assertTrue(narvo_e2e.wait_for(lambda: data in pairs(self.site.tmp).values()))
        s.drop()


class ConfirmedInNdMode(PairBase):
    """The sender took narvo's M_GOT as delivery and removed its copy: the
    next good session with the node does not offer the file again."""

    NEWER = os.urandom(500)
    CASES = [
        # (case, extra configuration, offers of the next session (name, data,
        #  time), the inbound afterwards, whether the earlier pair is moved)
        ("nothing offered", (), [], {"whole.bin": DATA}, True),
        ("another file offered", (), [("other.txt", b"other", T)],
         {"whole.bin": DATA, "other.txt": b"other"}, True),
        ("kill-dup-partial-files, a new file of the same name",
         ("kill-dup-partial-files",), [("whole.bin", NEWER, T + 10)],
         {"whole.bin": NEWER, "whole.bin.1": DATA}, True),
        ("kill-old-partial-files, the pair aged", ("kill-old-partial-files 1",),
         [("other.txt", b"other", T)], {"whole.bin": DATA, "other.txt": b"other"}, True),
        ("offered again", ("kill-dup-partial-files",), [("whole.bin", DATA, T)],
         {"whole.bin": DATA}, False),
    ]

    def setUp(self):
        super().setUp()
        self.ran = os.path.join(self.site.root, "ran.txt")
        with open(self.site.cfg, "a") as f:
            f.write('exec "echo *F >> %s" *.bin *.bin.1\n' % self.ran)

    def ran_for(self):
        if not os.path.exists(self.ran):
            return []
        with open(self.ran) as f:
            return f.read().split()

    def test_confirmed_file_reaches_the_inbound_in_the_next_session(self):
        for case, extra, offers, inbound, moved in self.CASES:
            with self.subTest(case=case):
                self.extra = extra
                self.setUp()
                self.confirmed_then_dropped("whole.bin", DATA)
                if "kill-old-partial-files 1" in extra:
                    old = T - 100000
                    for n in os.listdir(self.site.tmp):
                        os.utime(os.path.join(self.site.tmp, n), (old, old))
                s = self.session()
                for name, data, mtime in offers:
                    outcome, asked = self.offer(s, name, data, mtime)
                    self.assertEqual(outcome, "got")
                    # A whole pair of the offer is confirmed without its data.
                    self.assertEqual(asked, [] if (name, data) == ("whole.bin", DATA) else [0])
                self.end_ok(s, NODE)
                log = self.site.log_text()
                self.assertEqual(inbound_files(self.site.inbound), inbound)
                self.assertEqual(os.listdir(self.site.tmp), [])
                self.assertNotIn("partial file whole.bin removed", log)
                self.assertEqual(log.count("whole.bin (70000 byte(s)) was received whole "
                                           "in an earlier session"), 1 if moved else 0)
                stored = [n for n, d in inbound.items() if d == DATA][0]
                path = os.path.join(self.site.inbound, stored)
                self.assertEqual(int(os.stat(path).st_mtime), T)
                self.assertIn(path, self.ran_for())
                if not offers:
                    self.assertIn("done (from %s, OK, S/R: 0/1 (0/70000 bytes))" % NODE, log)

    def test_a_move_that_fails_keeps_the_file_for_the_next_session(self):
        self.confirmed_then_dropped("whole.bin", DATA)
        # The inbound turns into a plain file: no name in it can be taken.
        s = self.session()
        os.rmdir(self.site.inbound)
        write_file(self.site.inbound, b"not a directory")
        self.end_ok(s, NODE)
        log = self.site.log_text()
        self.assertEqual(log.count("cannot rename whole.bin to it's realname"), 1, log[-3000:])
        self.assertEqual(list(pairs(self.site.tmp).values()), [DATA])
        os.unlink(self.site.inbound)
        os.makedirs(self.site.inbound)
        self.end_ok(self.session(), NODE)
        self.assertEqual(inbound_files(self.site.inbound), {"whole.bin": DATA})
        self.assertEqual(os.listdir(self.site.tmp), [])

    def test_a_live_session_keeps_its_pending_move(self):
        # The first session is still alive, its move pending; a second
        # session with the node (the flags went stale) leaves the file alone.
        first = self.session(options="ND")
        first.peer.send_file("whole.bin", DATA, T)
        self.assertEqual(self.answer(first).cmd, M_GOT)
        self.site.remove_busy_flags()
        self.end_ok(self.session(), NODE)
        self.assertEqual(inbound_files(self.site.inbound), {})
        self.assertEqual(list(pairs(self.site.tmp).values()), [DATA])
        first.end_batches()
        self.assertEqual(inbound_files(self.site.inbound), {"whole.bin": DATA})
        self.assertEqual(os.listdir(self.site.tmp), [])


@unittest.skipUnless(narvo_e2e.with_perl(), "narvo without Perl")
class ConfirmedInNdModeWithHook(PairBase):
    def test_after_recv_sees_the_confirmed_file(self):
        seen = os.path.join(self.site.root, "seen.txt")
        script = os.path.join(self.site.root, "hooks.pl")
        with open(script, "w") as f:
            f.write('sub after_recv { open(my $f, ">>", "%s"); print $f "$name $size\\n";'
                    ' close($f); return 0; }\n1;\n' % seen)
        with open(self.site.cfg, "a") as f:
            f.write("perl-hooks %s\n" % script)
        self.confirmed_then_dropped("whole.bin", DATA)
        self.assertFalse(os.path.exists(seen))
        self.end_ok(self.session(), NODE)
        with open(seen) if os.path.exists(seen) else open(os.devnull) as f:
            self.assertEqual(f.read(), "whole.bin 70000\n")
        self.assertEqual(inbound_files(self.site.inbound), {"whole.bin": DATA})


class SecurityOfPairs(PairBase):
    """A stranger logs in as the node's unprotected address (password "-")."""

    GENUINE = os.urandom(60000)
    FORGED = os.urandom(60000)

    def left(self, kind, data, addr, password):
        if kind == "half":
            self.half_then_dropped("doc.bin", data[:30000], len(data), addr, password)
        else:
            self.confirmed_then_dropped("doc.bin", data, addr, password)

    def test_secure_session_receives_anew_what_a_stranger_left(self):
        for kind in ("half", "whole"):
            with self.subTest(kind=kind):
                self.setUp()
                self.left(kind, self.FORGED, OPEN, "-")
                s = self.session(NODE + " " + OPEN, "secret")
                outcome, asked = self.offer(s, "doc.bin", self.GENUINE)
                self.end_ok(s, NODE)
                self.assertEqual((outcome, asked), ("got", [0]))
                self.assertEqual(sha(read_file(os.path.join(self.site.inbound, "doc.bin"))),
                                 sha(self.GENUINE))
                self.assertEqual(os.listdir(self.site.insecure), [])
                self.assertEqual(os.listdir(self.site.tmp), [])

    def test_unsecure_session_leaves_a_secure_partial_alone(self):
        for kind in ("half", "whole"):
            with self.subTest(kind=kind):
                self.setUp()
                # The node lists its unprotected address first.
                self.left(kind, self.GENUINE, OPEN + " " + NODE, "secret")
                kept = pairs(self.site.tmp)
                s = self.session(OPEN, "-")
                outcome, asked = self.offer(s, "doc.bin", self.FORGED)
                self.end_ok(s, OPEN)
                self.assertEqual((outcome, asked), ("got", [0]))
                self.assertEqual(inbound_files(self.site.insecure), {"doc.bin": self.FORGED})
                self.assertEqual(inbound_files(self.site.inbound), {})
                self.assertEqual(pairs(self.site.tmp), kept)
                # The node comes back: its own partial is resumed, or its
                # confirmed file moved, into the secure inbound.
                s = self.session(NODE + " " + OPEN, "secret")
                if kind == "half":
                    self.assertEqual(self.offer(s, "doc.bin", self.GENUINE), ("got", [30000]))
                self.end_ok(s, NODE)
                self.assertEqual(sha(read_file(os.path.join(self.site.inbound, "doc.bin"))),
                                 sha(self.GENUINE))
                self.assertEqual(os.listdir(self.site.tmp), [])


@unittest.skipUnless(narvo_binary(), "NARVO_BIN is not set")
class UnsecureCall(unittest.TestCase):
    """narvo calls a node without a password; the answerer presents a
    protected address as well, which the unsecure session then holds."""

    GENUINE = os.urandom(60000)
    FORGED = os.urandom(60000)

    def test_unsecure_call_leaves_a_secure_partial_alone(self):
        for kind in ("half", "whole"):
            with self.subTest(kind=kind):
                c = Caller(self, "-", "secret")
                tmp = c.node.tmp
                held = self.GENUINE[:30000] if kind == "half" else self.GENUINE
                line = "doc.bin 60000 %d %s\n" % (T, OTHER)
                with open(os.path.join(tmp, "0000abcd.hr"), "w") as f:
                    f.write(line)
                write_file(os.path.join(tmp, "0000abcd.dt"), held)
                c.outbound(8888, ".clo", b"")
                peer = c.call()
                got = peer.answer_call([OTHER, CALLED], ok="non-secure")
                self.assertEqual(commands(got, M_PWD), ["-"])
                if kind == "half":
                    peer.send_file("doc.bin", self.FORGED, T)
                    answer = peer.read_until_cmd(M_GOT, M_GET, M_SKIP, M_ERR)[-1]
                    self.assertEqual((answer.cmd, answer.text), (M_GOT, "doc.bin 60000 %d" % T))
                peer.send_cmd(M_EOB)
                list(peer.read_to_end_answering())
                rc, _, err = c.finish()
                self.assertEqual(rc, 0, err)
                self.assertEqual(c.node.count(r"^done \(to %s, OK" % CALLED), 1)
                self.assertEqual(pairs(tmp), {line: held})
                if kind == "half":
                    self.assertEqual(read_file(os.path.join(c.node.inbound, "doc.bin")),
                                     self.FORGED)
                else:
                    self.assertEqual(os.listdir(c.node.inbound), [])


if __name__ == "__main__":
    unittest.main()
