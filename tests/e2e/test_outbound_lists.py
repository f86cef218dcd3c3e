#!/usr/bin/env python3
"""File lists written by other tools, sent in a real call between two daemons.

A list line ended by CR LF names its file without the CR.  A line whose path
is longer than the path limit is reported and left in the list unmarked: it
is neither cut into some other path nor marked sent, and the list, which
still holds an unsent line, is kept after the session.
"""
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from daemon_nodes import Node, narvo_binary, wait_exit  # noqa: E402


class ListLinesInACall(unittest.TestCase):
    def test_crlf_line_sent_and_overlong_line_kept(self):
        if narvo_binary() is None:
            self.skipTest("NARVO_BIN is not set")
        a = Node(1)
        b = Node(2)
        self.addCleanup(a.cleanup)
        self.addCleanup(b.cleanup)
        a.link_to(b)
        b.link_to(a)

        attach = os.path.join(a.root, "attach.bin")
        body = b"attached by a DOS tool\r\n" * 100
        with open(attach, "wb") as f:
            f.write(body)
        # A real file whose path is longer than 259 characters.
        deep = os.path.join(a.root, *(["d" * 60] * 5))
        os.makedirs(deep)
        overlong = os.path.join(deep, "long.bin")
        self.assertGreater(len(overlong), 259)
        with open(overlong, "wb") as f:
            f.write(b"must stay")
        listing = ("^%s\r\n%s\n" % (attach, overlong)).encode()
        flo = a.out_path(5020, 2, ".flo")
        with open(flo, "wb") as f:
            f.write(listing)

        b.start("-s")
        b.wait_log(r"^servmgr listen on 127\.0\.0\.1:%d$" % b.port)
        rc, _, err = wait_exit(a.start("-p"))
        self.assertEqual(rc, 0, err)
        a.wait_log(r"^done \(to 2:5020/2@fidonet, OK")
        b.stop_all()

        received = {}
        for name in os.listdir(b.inbound):
            with open(os.path.join(b.inbound, name), "rb") as f:
                received[name] = f.read()
        self.assertEqual(received, {"attach.bin": body})
        # '^': the sent file is removed; the overlong one is untouched.
        self.assertFalse(os.path.exists(attach))
        with open(overlong, "rb") as f:
            self.assertEqual(f.read(), b"must stay")
        # The list stays: the sent line marked, the overlong line as it was.
        with open(flo, "rb") as f:
            self.assertEqual(f.read(), b"~" + listing[1:])
        self.assertEqual(a.count(r"left unsent"), 1)


if __name__ == "__main__":
    unittest.main(verbosity=2)
