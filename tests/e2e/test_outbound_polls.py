#!/usr/bin/env python3
"""Polls from the command line and the printq listing, with real narvo processes.

`narvo -n -P addr... cfg` makes the poll files (creating a point directory
where needed), logs each poll and ends with the ordinary "Exit on option '-n'"
line and status 0 (1 when a poll could not be made).  `narvo -p` with `printq` prints the node listing after
its one scan and quits when nobody is to be called.
"""
import os
import shutil
import subprocess
import tempfile
import time
import unittest

import narvo_e2e as e2e

TIMEOUT = 60


class OutboundTree:
    """A temporary directory with a configuration and an outbound."""

    def __init__(self, extra_lines=()):
        self.root = tempfile.mkdtemp(prefix="narvo-e2e-outbound-")
        self.outbound = os.path.join(self.root, "out", "outbound")
        os.makedirs(self.outbound)
        os.makedirs(os.path.join(self.root, "in"))
        self.log = os.path.join(self.root, "narvo.log")
        self.cfg = os.path.join(self.root, "narvo.cfg")
        lines = [
            "sysname Test_System",
            "sysop Test_Sysop",
            "location Nowhere",
            "nodeinfo 115200,TCP,BINKP",
            "domain fidonet %s 2" % self.outbound,
            "address 2:5020/10@fidonet",
            "inbound %s" % os.path.join(self.root, "in"),
            "log %s" % self.log,
            "loglevel 10",
            "conlog 0",
        ]
        lines.extend(extra_lines)
        with open(self.cfg, "w") as f:
            f.write("\n".join(lines) + "\n")

    def path(self, *parts):
        return os.path.join(self.outbound, *parts)

    def log_lines(self):
        if not os.path.exists(self.log):
            return []
        with open(self.log, encoding="latin-1") as f:
            return [line for line in f.read().split("\n") if line]

    def log_texts(self):
        """The texts of the log lines, without mark, time and pid."""
        return [l.split("] ", 1)[1] for l in self.log_lines() if "] " in l]

    def cleanup(self):
        shutil.rmtree(self.root, ignore_errors=True)


def run(binary, args, cwd):
    return subprocess.run([binary] + args, cwd=cwd, stdin=subprocess.DEVNULL,
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          timeout=TIMEOUT)


def listing_of(name):
    """Every file below the outbound, relative, with its size."""
    found = {}
    for dirpath, dirnames, filenames in os.walk(name):
        for n in filenames:
            full = os.path.join(dirpath, n)
            found[os.path.relpath(full, name)] = os.path.getsize(full)
    return found


class PollsFromTheCommandLine(unittest.TestCase):
    def test_polls_and_exit_on_n(self):
        for var, binary in e2e.require_programs(self):
            with self.subTest(binary=var):
                tree = OutboundTree(["node 2:5020/1 -"])
                try:
                    res = run(binary, ["-n", "-P", "2:5020/1", "-P", "2:5020/2.5", tree.cfg],
                              tree.root)
                    self.assertEqual(res.returncode, 0, res.stderr)
                    self.assertEqual(listing_of(tree.outbound), {
                        "139c0001.dlo": 0,
                        os.path.join("139c0002.pnt", "00000005.dlo"): 0,
                    })
                    self.assertTrue(os.path.isdir(tree.path("139c0002.pnt")))
                    lines = tree.log_lines()
                    texts = [l.split("] ", 1)[1] for l in lines if "] " in l]
                    self.assertIn("creating a poll for 2:5020/1@fidonet (`d' flavour)", texts)
                    self.assertIn("creating a poll for 2:5020/2.5@fidonet (`d' flavour)", texts)
                    first = texts.index("creating a poll for 2:5020/1@fidonet (`d' flavour)")
                    second = texts.index("creating a poll for 2:5020/2.5@fidonet (`d' flavour)")
                    self.assertLess(first, second)
                    self.assertTrue(any(t.startswith("BEGIN, narvo/1.1a-115") for t in texts),
                                    lines)
                    last = [l for l in lines if l.endswith("] Exit on option '-n'")]
                    self.assertEqual(len(last), 1, lines)
                    self.assertTrue(last[0].startswith("+"), last[0])
                    self.assertLess(second, texts.index("Exit on option '-n'"))
                finally:
                    tree.cleanup()

    def test_existing_poll_is_left_alone_and_bad_address_reported(self):
        for var, binary in e2e.require_programs(self):
            with self.subTest(binary=var):
                tree = OutboundTree(["node 2:5020/1 -"])
                try:
                    with open(tree.path("139c0001.dlo"), "w") as f:
                        f.write("/some/attached/file\n")
                    res = run(binary, ["-n", "-P", "2:5020/1", "-P", "not-an-address",
                                       tree.cfg], tree.root)
                    self.assertEqual(res.returncode, 1, res.stderr)
                    with open(tree.path("139c0001.dlo")) as f:
                        self.assertEqual(f.read(), "/some/attached/file\n")
                    texts = tree.log_texts()
                    self.assertIn("`not-an-address' cannot be parsed as a Fido-style address",
                                  texts)
                    self.assertIn("Exit on option '-n'", texts)
                finally:
                    tree.cleanup()


class PrintqListing(unittest.TestCase):
    def test_listing_after_one_scan(self):
        for var, binary in e2e.require_programs(self):
            with self.subTest(binary=var):
                # Nobody can be called: hosts "-", hold mail only, a busy node.
                tree = OutboundTree([
                    "printq",
                    "node 2:5020/1 -",
                    "node 2:5020/2 -",
                    "node 2:5020/3 -",
                    "node 2:5020/4 -",
                    "node 2:5020/5 -",
                    "node 3:100/5 -",
                ])
                try:
                    open(tree.path("139c0001.cut"), "w").close()
                    open(tree.path("139c0002.hlo"), "w").close()
                    open(tree.path("139c0003.bsy"), "w").close()
                    # Held crash files, and a call being placed (".csy").
                    until = int(time.time()) + 86400
                    open(tree.path("139c0004.clo"), "w").close()
                    with open(tree.path("139c0004.hld"), "w") as f:
                        f.write(str(until))
                    open(tree.path("139c0005.csy"), "w").close()
                    os.makedirs(tree.outbound + ".003")
                    open(os.path.join(tree.outbound + ".003", "00640005.out"), "w").close()
                    res = run(binary, ["-p", tree.cfg], tree.root)
                    self.assertEqual(res.returncode, 0, res.stderr)
                    err = res.stderr.decode("latin-1")
                    pieces = [p for chunk in err.split("\n") for p in chunk.split("\r")]
                    expected = [
                        "$ c- 2:5020/1@fidonet",
                        "  -h 2:5020/2@fidonet",
                        "  -- 2:5020/3@fidonet\tbusy",
                        time.strftime("  -c 2:5020/4@fidonet (hold until %Y/%m/%d %H:%M:%S)",
                                      time.localtime(until)),
                        "  -- 2:5020/5@fidonet\tcall",
                        "  o- 3:100/5@fidonet",
                    ]
                    start = pieces.index(expected[0]) if expected[0] in pieces else -1
                    self.assertGreaterEqual(start, 0, err)
                    self.assertEqual(pieces[start:start + len(expected)], expected, err)
                    texts = tree.log_texts()
                    self.assertIn("the queue is empty, quitting...", texts)
                    # The busy flag of a running session is never removed by a scan.
                    self.assertTrue(os.path.exists(tree.path("139c0003.bsy")))
                    # A hold that has not passed is kept.
                    self.assertTrue(os.path.exists(tree.path("139c0004.hld")))
                finally:
                    tree.cleanup()


if __name__ == "__main__":
    unittest.main(verbosity=2)
