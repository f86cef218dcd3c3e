#!/usr/bin/env python3
"""Try accounting of calls, and the script's error hook.

`narvo -p` calls a node whose port refuses the connection.  The `on_error`
hook hears of the failure (address, error text, failure class 1) whether
`try` is 0 or not; only with `try` set is the try file written.  Only the
calling side keeps a try file: the answering daemon records neither the
good session nor the failed one.
"""
import os
import shutil
import socket
import subprocess
import tempfile
import time
import unittest

import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import narvo_e2e as e2e  # noqa: E402
from daemon_nodes import Node, narvo_binary, wait_exit  # noqa: E402

TIMEOUT = 60

HOOK = r"""
sub on_error { Log(2, "error hook: $addr|$error|$where"); 0 }
1;
"""


def refused_port(test):
    """A loopback port that refuses connections: bound, never listening, and
    kept bound for the test so that no other process can take it meanwhile."""
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    test.addCleanup(s.close)
    return s.getsockname()[1]


class ErrorHookOnFailedCalls(unittest.TestCase):
    def site(self, tries):
        root = tempfile.mkdtemp(prefix="narvo-e2e-outfail-")
        self.addCleanup(shutil.rmtree, root, True)
        outbound = os.path.join(root, "outbound")
        os.makedirs(outbound)
        os.makedirs(os.path.join(root, "in"))
        with open(os.path.join(root, "hooks.pl"), "w") as f:
            f.write(HOOK)
        lines = [
            "sysname Test_System",
            "sysop Test_Sysop",
            "location Nowhere",
            "nodeinfo 115200,TCP,BINKP",
            "domain fidonet %s 2" % outbound,
            "address 2:5020/10@fidonet",
            "inbound %s" % os.path.join(root, "in"),
            "log %s" % os.path.join(root, "narvo.log"),
            "loglevel 10",
            "conlog 0",
            "try %d" % tries,
            "hold 600",
            "perl-hooks %s" % os.path.join(root, "hooks.pl"),
            "node 2:5020/2 127.0.0.1:%d secret" % refused_port(self),
        ]
        with open(os.path.join(root, "narvo.cfg"), "w") as f:
            f.write("\n".join(lines) + "\n")
        # Crash netmail makes the node the one to call.
        with open(os.path.join(outbound, "139c0002.cut"), "wb") as f:
            f.write(b"\0" * 60)
        return root, outbound

    def test_hook_runs_and_try_file_only_with_try(self):
        if not e2e.with_perl():
            self.skipTest("narvo built without the Perl layer")
        binary = e2e.narvo_bin()
        if not os.path.exists(binary):
            self.skipTest("narvo not built")
        # (try, expected try file bytes or None)
        cases = [
            (0, None),
            (3, b"\x00\x00\x01\x00\x12Connection refused"),
        ]
        for tries, expected in cases:
            with self.subTest(tries=tries):
                root, outbound = self.site(tries)
                res = subprocess.run([binary, "-p", os.path.join(root, "narvo.cfg")], cwd=root,
                                     stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE, timeout=TIMEOUT)
                self.assertEqual(res.returncode, 1, res.stderr)  # the call was refused
                with open(os.path.join(root, "narvo.log"), encoding="latin-1") as f:
                    texts = [l.split("] ", 1)[1] for l in f.read().split("\n") if "] " in l]
                self.assertIn("error hook: 2:5020/2@fidonet|Connection refused|1", texts)
                try_path = os.path.join(outbound, "139c0002.try")
                if expected is None:
                    self.assertFalse(os.path.exists(try_path))
                else:
                    with open(try_path, "rb") as f:
                        self.assertEqual(f.read(), expected)
                self.assertFalse(os.path.exists(os.path.join(outbound, "139c0002.hld")))
                # The mail stays for the next call.
                self.assertTrue(os.path.exists(os.path.join(outbound, "139c0002.cut")))


class OnlyTheCallerCounts(unittest.TestCase):
    def test_answering_side_writes_no_try_file(self):
        if narvo_binary() is None:
            self.skipTest("NARVO_BIN is not set")
        # (password the caller gives, caller's try file afterwards)
        cases = [("secret", (1, 0, "CONNECT/BND")), ("wrong", (0, 1, "Bad password"))]
        for password, expected in cases:
            with self.subTest(password=password):
                a = Node(1, extra=["try 3", "hold 600"])
                b = Node(2, extra=["try 3", "hold 600"])
                self.addCleanup(a.cleanup)
                self.addCleanup(b.cleanup)
                a.link_to(b, password=password)
                b.link_to(a, password="secret")
                a.put_poll(5020, 2, "c")
                b.start("-s")
                b.wait_log(r"^servmgr listen on")
                rc, _, err = wait_exit(a.start("-p"))
                self.assertEqual(rc, 0 if password == "secret" else 1, err)
                b.wait_log(r"^done \(from 2:5020/1@fidonet")
                b.stop_all()
                self.assertEqual(a.try_file(5020, 2)[:3], expected)
                self.assertIsNone(b.try_file(5020, 1))
                self.assertFalse(os.path.exists(b.out_path(5020, 1, ".hld")))


class HeldNodes(unittest.TestCase):
    def test_held_node_is_called_only_after_its_hold(self):
        if narvo_binary() is None:
            self.skipTest("NARVO_BIN is not set")
        now = int(time.time())
        # (hold file content, called)
        for hold, called in ((now + 86400, False), (now - 60, True)):
            with self.subTest(called=called):
                # No try accounting: the refused call puts no new hold in place.
                a = Node(1, extra=["try 0"])
                self.addCleanup(a.cleanup)
                a.links.append("node 2:5020/2 127.0.0.1:%d secret" % refused_port(self))
                a.write_config()
                a.put_netmail(5020, 2, flavour="c")
                hld = a.out_path(5020, 2, ".hld")
                with open(hld, "w") as f:
                    f.write(str(hold))
                rc, _, err = wait_exit(a.start("-p"))
                # A held node is not called: nothing failed.
                self.assertEqual(rc, 1 if called else 0, err)
                self.assertEqual(a.count(r"^call to 2:5020/2@fidonet$"), 1 if called else 0)
                self.assertIn("the queue is empty, quitting...", a.texts())
                self.assertEqual(os.path.exists(hld), not called)
                self.assertTrue(os.path.exists(a.out_path(5020, 2, ".cut")))


if __name__ == "__main__":
    unittest.main(verbosity=2)
