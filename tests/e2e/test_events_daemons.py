#!/usr/bin/env python3
"""Events between two real daemons: narvo 2:5020/1 calls narvo 2:5020/2
with -p, carrying a netmail packet and a file request.  Narvo sends no
FREQ line, so the answering side's SRIF exchange waits for the end of the
first batch and its answer travels in the second; both sides write their
binary records (binlog and the history file of their direction), which
the test decodes.
"""
import os
import struct
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from daemon_nodes import Node, narvo_binary, wait_exit  # noqa: E402

TZOFF = -7200

RESPONDER = """#!/bin/sh
cp "$1" {root}/request.copy
rsp=$(sed -n 's/^ResponseList //p' "$1")
printf '+{root}/files/keep.txt\\n-{root}/files/gone.txt\\n' > "$rsp"
"""


def read(path, mode="rb"):
    with open(path, mode) as f:
        return f.read()


def binlog(path):
    data = read(path)
    assert len(data) % 28 == 0, len(data)
    return [struct.unpack("<HHHHIIIIBBH", data[i:i + 28]) for i in range(0, len(data), 28)]


def history(path):
    data = read(path)
    assert len(data) % 116 == 0, len(data)
    recs = []
    for i in range(0, len(data), 116):
        r = data[i:i + 116]
        recs.append(dict(addr=struct.unpack("<HHHH", r[:8]), domain=r[8:24].rstrip(b"\0"),
                         times=struct.unpack("<II", r[24:32]), sysname=r[32:64].rstrip(b"\0"),
                         location=r[64:104].rstrip(b"\0"),
                         bytes=struct.unpack("<III", r[104:116])))
    return recs


@unittest.skipUnless(narvo_binary(), "NARVO_BIN not set")
class EventsBetweenDaemons(unittest.TestCase):
    def test_deferred_srif_answer_and_records_of_both_sides(self):
        a = Node(1, extra=["binlog BINLOG", "fdouthist OUTHIST", "fdinhist INHIST",
                           "tzoff %d" % TZOFF])
        b = Node(2)
        self.addCleanup(a.cleanup)
        self.addCleanup(b.cleanup)
        for n in (a, b):
            n.extra = [l.replace("BINLOG", os.path.join(n.root, "binlog"))
                        .replace("OUTHIST", os.path.join(n.root, "outhist"))
                        .replace("INHIST", os.path.join(n.root, "inhist")) for l in n.extra]
        files = os.path.join(b.root, "files")
        os.makedirs(files)
        for name in ("keep", "gone"):
            with open(os.path.join(files, name + ".txt"), "w") as f:
                f.write(name * 100)
        script = os.path.join(b.root, "srif.sh")
        with open(script, "w") as f:
            f.write(RESPONDER.format(root=b.root))
        os.chmod(script, 0o755)
        out = os.path.join(b.root, "exec.out")
        b.extra = [
            'exec "%s *S" *.req' % script,
            'exec "!echo imm *F >> %s" *.req *.pkt' % out,
            'exec "echo after *A0 >> %s" *.pkt' % out,
            "binlog %s" % os.path.join(b.root, "binlog"),
            "fdinhist %s" % os.path.join(b.root, "inhist"),
            "fdouthist %s" % os.path.join(b.root, "outhist"),
            "tzoff 0",
        ]
        a.link_to(b)
        b.link_to(a)
        a.put_netmail(5020, 2, data=b"N" * 500)
        with open(a.out_path(5020, 2, ".req"), "w") as f:
            f.write("FILES\n")

        b.start("-s")
        b.wait_log(r"^servmgr listen on 127\.0\.0\.1:%d$" % b.port)
        before = int(time.time())
        rc, _, err = wait_exit(a.start("-p"))
        self.assertEqual(rc, 0, err)
        b.wait_log(r"^session closed, quitting\.\.\.$")
        b.wait_log(r"^Running echo after 2:5020/1@fidonet")
        after = int(time.time())
        b.stop_all()

        # The answer came in the second batch and reached the caller's inbound.
        self.assertEqual(read(os.path.join(a.inbound, "keep.txt")), b"keep" * 100)
        self.assertEqual(read(os.path.join(a.inbound, "gone.txt")), b"gone" * 100)
        self.assertEqual(sorted(os.listdir(files)), ["keep.txt"])
        self.assertIn("processing rcvd list", b.texts())
        request = read(os.path.join(b.root, "request.copy"), "r")
        self.assertIn("AKA 2:5020/1@fidonet\n", request)
        self.assertIn("CallerID 127.0.0.1\n", request)
        lines = read(out, "r").splitlines()
        self.assertEqual([l.split()[0] for l in lines], ["imm", "imm", "after"], lines)

        # The caller's records: binlog of a placed call, fdouthist only.
        (rec,) = binlog(os.path.join(a.root, "binlog"))
        z, n, f, p, start, dur, rcvd, sent, frcvd, fsent, flags = rec
        self.assertEqual((z, n, f, p, flags), (2, 5020, 2, 0, 1))
        self.assertTrue(before + TZOFF <= start <= after + TZOFF)
        self.assertLessEqual(dur, after - before + 1)
        self.assertEqual((frcvd, fsent), (2, 2))
        self.assertEqual(rcvd, 800)
        self.assertFalse(os.path.exists(os.path.join(a.root, "inhist")))
        (h,) = history(os.path.join(a.root, "outhist"))
        self.assertEqual(h["addr"], (2, 5020, 2, 0))
        self.assertEqual(h["domain"], b"fidonet")
        self.assertEqual(h["sysname"], b"Node_2")
        self.assertEqual(h["location"], b"Loopback")
        self.assertEqual(h["times"][0], start)
        self.assertEqual(h["bytes"], (rcvd, sent, 0))

        # The answering side's records: flags 2, the caller's address, fdinhist only.
        (rec,) = binlog(os.path.join(b.root, "binlog"))
        self.assertEqual(rec[:4] + (rec[8], rec[9], rec[10]), (2, 5020, 1, 0, 2, 2, 2))
        self.assertEqual((rec[6], rec[7]), (sent, rcvd))
        self.assertTrue(before <= rec[4] <= after)
        self.assertFalse(os.path.exists(os.path.join(b.root, "outhist")))
        (h,) = history(os.path.join(b.root, "inhist"))
        self.assertEqual((h["addr"], h["sysname"]), ((2, 5020, 1, 0), b"Node_1"))


if __name__ == "__main__":
    unittest.main()
