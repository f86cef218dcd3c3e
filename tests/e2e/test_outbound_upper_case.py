#!/usr/bin/env python3
"""Outbound trees that another program wrote in upper case.

Tossers on other systems write OUTBOUND.003, 139C0002.PNT and 00000007.CLO.
Narvo must serve such a tree, not just call because of it: the session's
own scan, its busy flags and its try file use the directories that exist,
no lower-case twin directory appears, and a flag another mailer wrote in
upper case keeps the address busy.
"""
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from binkp_peer import M_ADR, M_BSY, M_EOB, M_ERR, M_FILE, M_OK, M_PWD  # noqa: E402
from daemon_nodes import linked_pair, make_packet, narvo_binary, wait_exit  # noqa: E402
from test_transfer_common import NARVO, Session, Site, commands  # noqa: E402


def tree(root):
    """Every directory and file below root, relative to it."""
    found = set()
    for top, dirs, files in os.walk(root):
        for name in dirs + files:
            found.add(os.path.relpath(os.path.join(top, name), root))
    return found


def inbound_contents(node):
    out = []
    for name in sorted(os.listdir(node.inbound)):
        with open(os.path.join(node.inbound, name), "rb") as f:
            out.append(f.read())
    return out


@unittest.skipUnless(narvo_binary(), "NARVO_BIN not set")
class UpperCaseTreeBetweenDaemons(unittest.TestCase):
    def test_upper_case_tree_is_served_in_one_call_without_twins(self):
        # The second case: lower-case twins that an older version made stand
        # beside the tree; the flags and the try file go there, the mail is
        # still served.
        for twins in (False, True):
            with self.subTest(twins=twins):
                self.serve_upper_case_tree(twins)

    def serve_upper_case_tree(self, twins):
        a, b = linked_pair(self, ["try 3", "hold 600"],
                           ["address 3:100/2@fidonet 2:5020/2.7@fidonet"])
        # A's whole outbound as a tosser on another system leaves it.
        out = os.path.dirname(a.outbound)
        os.rmdir(a.outbound)
        upper = os.path.join(out, "OUTBOUND")
        os.makedirs(os.path.join(upper, "139C0002.PNT"))
        os.makedirs(os.path.join(out, "OUTBOUND.003"))
        lower_twins = {"outbound", "outbound.003", "outbound/139c0002.pnt"} if twins else set()
        for d in lower_twins:
            os.makedirs(os.path.join(out, d), exist_ok=True)
        to_node = make_packet((2, 5020, 1), (2, 5020, 2), "to the node")
        to_zone = make_packet((2, 5020, 1), (3, 100, 2), "to zone three")
        attach = os.path.join(a.root, "point.bin")
        with open(attach, "wb") as f:
            f.write(b"for the point " * 100)
        with open(os.path.join(upper, "139C0002.CUT"), "wb") as f:
            f.write(to_node)
        with open(os.path.join(out, "OUTBOUND.003", "00640002.CUT"), "wb") as f:
            f.write(to_zone)
        with open(os.path.join(upper, "139C0002.PNT", "00000007.CLO"), "w") as f:
            f.write("^%s\n" % attach)

        b.start("-s")
        b.wait_log(r"^servmgr listen on 127\.0\.0\.1:%d$" % b.port)
        # A poll-once manager ends only when nothing is left to call: mail
        # that stays behind would make it call again and again.
        rc, _, err = wait_exit(a.start("-p"))
        self.assertEqual(rc, 0, err)
        b.wait_log(r"^done \(from 2:5020/1@fidonet, OK")
        self.assertEqual(a.count(r"^call to 2:5020/2@fidonet$"), 1)
        self.assertEqual(a.count(r"^done \(to 2:5020/2@fidonet, OK, S/R: 3/0"), 1)
        self.assertEqual(sorted(inbound_contents(b)),
                         sorted([to_node, to_zone, b"for the point " * 100]))
        self.assertFalse(os.path.exists(attach))
        # The flags and the try file lived in the tree that exists; no twins.
        home = "outbound" if twins else "OUTBOUND"
        self.assertEqual(tree(out), {"OUTBOUND", "OUTBOUND.003", "OUTBOUND/139C0002.PNT",
                                     home + "/139c0002.try"} | lower_twins)
        self.assertTrue(any(t.endswith(home + "/139c0002.bsy") for t in a.texts()
                            if t.startswith("created ")))


@unittest.skipUnless(NARVO and os.path.exists(NARVO), "NARVO_BIN not set")
class UpperCaseFlagsOfAnotherMailer(unittest.TestCase):
    # (flag another mailer holds, addresses the caller presents, expected answer,
    #  twins of the flag's directory in the other case, where our flags go)
    CASES = [
        ("outbound/139C0002.BSY", "2:5020/2@fidonet", "busy", ()),
        ("OUTBOUND.003/00640002.BSY", "2:5020/2@fidonet 3:100/2@fidonet", "3:100/2@fidonet", ()),
        ("outbound/139C0002.PNT/00000007.BSY", "2:5020/2@fidonet 2:5020/2.7@fidonet",
         "2:5020/2.7@fidonet", ()),
        # Both cases exist (two tossers made them); the session's scan reads both.
        ("OUTBOUND/139C0002.BSY", "2:5020/2@fidonet", "busy", ("outbound",)),
        ("OUTBOUND.003/00640002.BSY", "2:5020/2@fidonet 3:100/2@fidonet", "3:100/2@fidonet",
         ("outbound.003",)),
        ("OUTBOUND/139C0002.PNT/00000007.BSY", "2:5020/2@fidonet 2:5020/2.7@fidonet",
         "2:5020/2.7@fidonet", ("outbound/139c0002.pnt",)),
    ]

    def test_upper_case_flag_keeps_the_address_busy(self):
        for flag, addrs, expected, twins in self.CASES:
            with self.subTest(flag=flag, twins=twins):
                site = Site()
                self.addCleanup(site.cleanup)
                for twin in twins:
                    os.makedirs(os.path.join(site.root, twin), exist_ok=True)
                path = os.path.join(site.root, flag)
                os.makedirs(os.path.dirname(path), exist_ok=True)
                with open(path, "w") as f:
                    f.write("4242\n")
                if twins:
                    # The mail of the busy address waits beside the other mailer's flag.
                    with open(path[:-4] + ".CUT", "wb") as f:
                        f.write(b"mail of a busy tree")
                before = tree(site.root)
                s = Session(site)
                self.addCleanup(s.kill)
                s.peer.read_until_cmd(M_ADR)
                s.peer.send_banner()
                s.peer.send_cmd(M_ADR, addrs)
                s.peer.send_cmd(M_PWD, "secret")
                answer = s.peer.read_until_cmd(M_OK, M_ERR, M_BSY)[-1]
                if expected == "busy":
                    self.assertEqual(answer.cmd, M_BSY, answer)
                else:
                    self.assertEqual(answer.cmd, M_OK, answer)
                    self.assertTrue("addr: %s (n/a or busy)" % expected in site.log_text(),
                                    "the flag's address was taken")
                    offered = commands(s.peer.read_until_cmd(M_EOB), M_FILE)
                    self.assertEqual(offered, [], "mail of the busy address was offered")
                s.kill()
                # The other mailer's flag stays; no lower-case twin appeared.
                self.assertTrue(os.path.exists(path))
                self.assertFalse(tree(site.root) - before - {"narvo.log"}
                                 - {"outbound/139c0002.bsy"},
                                 tree(site.root) - before)


if __name__ == "__main__":
    unittest.main()
