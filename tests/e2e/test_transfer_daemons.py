#!/usr/bin/env python3
"""File transfer between two real narvo daemons over loopback.

The receiving session is killed with SIGKILL in the middle of a large
file; the next call resumes it from the partial pair, the file arrives
identical (same SHA-256), and the sender's file leaves its outbound only
once it is confirmed.  Partials of one or several files that the receiver
already holds are resumed in the same session, each from its own length.
A batch of two thousand small files goes in one session, every file with
all its lines in both logs.
"""
import hashlib
import os
import signal
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from daemon_nodes import LIMIT, Node, linked_pair, narvo_binary, wait_exit  # noqa: E402
from test_transfer_common import dt_bytes, wait_until  # noqa: E402


def sha256_of(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        for chunk in iter(lambda: f.read(1 << 20), b""):
            h.update(chunk)
    return h.hexdigest()


@unittest.skipUnless(narvo_binary(), "NARVO_BIN not set")
class KilledReceiver(unittest.TestCase):
    def test_resume_after_sigkill_is_identical(self):
        # The sender is slowed down so that the kill lands mid-file.
        a = Node(1, extra=["limit-rate all 1m *"])
        b = Node(2)
        self.addCleanup(a.cleanup)
        self.addCleanup(b.cleanup)
        a.link_to(b)
        b.link_to(a)
        files = os.path.join(a.root, "files")
        os.makedirs(files)
        big = os.path.join(files, "large.bin")
        with open(big, "wb") as f:
            f.write(os.urandom(6 * 1024 * 1024))
        want = sha256_of(big)
        listing = a.out_path(5020, 2, ".flo")
        with open(listing, "w") as f:
            f.write("^%s\n" % big)

        b.start("-s")
        b.wait_log(r"^servmgr listen on 127\.0\.0\.1:%d$" % b.port)
        caller = a.start("-p")
        b.wait_log(r"^receiving large\.bin ")
        self.assertTrue(wait_until(lambda: dt_bytes(b.tmp) > 1024 * 1024))
        session = b.pids_logging(r"^receiving large\.bin ")[0]
        os.kill(session, signal.SIGKILL)
        wait_exit(caller)
        have = dt_bytes(b.tmp)
        self.assertLess(have, 6 * 1024 * 1024)
        self.assertTrue(os.path.exists(big))
        with open(listing) as f:
            self.assertEqual(f.read(), "^%s\n" % big)
        # The killed session could not remove its busy flag.
        for name, path in b.files().items():
            if name.endswith(".bsy"):
                os.unlink(path)

        rc, _, err = wait_exit(a.start("-p"))
        self.assertEqual(rc, 0, err)
        b.wait_log(r"^rcvd: large\.bin ")
        got = os.path.join(b.inbound, "large.bin")
        self.assertEqual(sha256_of(got), want)
        self.assertTrue(any(t.startswith("have %d byte(s) of large.bin" % have) for t in b.texts()))
        self.assertFalse(os.path.exists(big))
        self.assertFalse(os.path.exists(listing))
        self.assertEqual(os.listdir(b.tmp), [])


@unittest.skipUnless(narvo_binary(), "NARVO_BIN not set")
class ResumeWhileSending(unittest.TestCase):
    def test_get_for_a_sent_file_waits_for_the_next_one(self):
        # B holds a partial of the first file, so it asks for it again with
        # M_GET.  Whether that comes before the first file's data went out or
        # while A is already sending the second file depends on how fast B
        # answers (test_transfer_send shows the second case step by step):
        # either way the file being sent goes on to its end, the first
        # follows from B's offset, and both arrive in the same session.
        a, b = linked_pair(self, a_extra=["timeout 20", "limit-rate all 2m *"],
                           b_extra=["timeout 20"])
        files = os.path.join(a.root, "files")
        os.makedirs(files)
        first = os.path.join(files, "first.txt")
        second = os.path.join(files, "second.bin")
        first_data = os.urandom(3000)
        with open(first, "wb") as f:
            f.write(first_data)
        with open(second, "wb") as f:
            f.write(os.urandom(4 * 1024 * 1024))
        os.utime(first, (1700000000, 1700000000))
        with open(os.path.join(b.tmp, "0000abcd.hr"), "w") as f:
            f.write("first.txt 3000 1700000000 2:5020/1@fidonet\n")
        with open(os.path.join(b.tmp, "0000abcd.dt"), "wb") as f:
            f.write(first_data[:1000])
        want = sha256_of(second)
        listing = a.out_path(5020, 2, ".flo")
        with open(listing, "w") as f:
            f.write("^%s\n^%s\n" % (first, second))

        b.start("-s")
        b.wait_log(r"^servmgr listen on 127\.0\.0\.1:%d$" % b.port)
        rc, _, err = wait_exit(a.start("-p"))
        self.assertEqual(rc, 0, err)
        self.assertTrue(any(t.startswith("done (to 2:5020/2@fidonet, OK, S/R: 2/0")
                            for t in a.texts()), a.texts()[-30:])
        with open(os.path.join(b.inbound, "first.txt"), "rb") as f:
            self.assertEqual(f.read(), first_data)
        self.assertEqual(a.count(r"^sending first\.txt from 1000$"), 1)
        self.assertEqual(sha256_of(os.path.join(b.inbound, "second.bin")), want)
        self.assertFalse(os.path.exists(first))
        self.assertFalse(os.path.exists(second))
        self.assertFalse(os.path.exists(listing))

    def test_several_partials_resume_in_one_batch(self):
        # B holds partials of several of A's files; it answers each offer
        # with M_GET at its own length, and every file arrives in one call.
        mtime = 1700000000
        for count in (2, 5):
            with self.subTest(files=count):
                a, b = linked_pair(self, a_extra=["timeout 20"], b_extra=["timeout 20"])
                files = os.path.join(a.root, "files")
                os.makedirs(files)
                sizes = [200000, 6000, 700000, 25000, 90000][:count]
                held = [10000, 1000, 654321, 24999, 1][:count]
                paths, want = [], {}
                for i, (size, part) in enumerate(zip(sizes, held)):
                    name = "att%d.zip" % (i + 1)
                    data = os.urandom(size)
                    paths.append(os.path.join(files, name))
                    with open(paths[-1], "wb") as f:
                        f.write(data)
                    os.utime(paths[-1], (mtime, mtime))
                    want[name] = hashlib.sha256(data).hexdigest()
                    base = os.path.join(b.tmp, "0000%04x" % (i + 1))
                    with open(base + ".hr", "w") as f:
                        f.write("%s %d %d 2:5020/1@fidonet\n" % (name, size, mtime))
                    with open(base + ".dt", "wb") as f:
                        f.write(data[:part])
                listing = a.out_path(5020, 2, ".flo")
                with open(listing, "w") as f:
                    f.write("".join("^%s\n" % p for p in paths))
                b.start("-s")
                b.wait_log(r"^servmgr listen on 127\.0\.0\.1:%d$" % b.port)
                rc, _, err = wait_exit(a.start("-p"))
                self.assertEqual(rc, 0, err)
                self.assertTrue(any(t.startswith("done (to 2:5020/2@fidonet, OK, S/R: %d/0" % count)
                                    for t in a.texts()), a.texts()[-30:])
                b.wait_log(r"^done \(from 2:5020/1@fidonet, OK")
                self.assertEqual({n: sha256_of(os.path.join(b.inbound, n)) for n in want}, want)
                for name, part in zip(want, held):
                    self.assertTrue(any(t.startswith("have %d byte(s) of %s" % (part, name))
                                        for t in b.texts()), name)
                self.assertEqual(os.listdir(files), [])
                self.assertFalse(os.path.exists(listing))
                self.assertEqual(os.listdir(b.tmp), [])
                b.stop_all()


@unittest.skipUnless(narvo_binary(), "NARVO_BIN not set")
class EmptyFiles(unittest.TestCase):
    def test_daemons_exchange_zero_length_files(self):
        # The sender still sends its empty data block; the receiver has
        # completed the file on its offer already and drops the block.
        for options in ("", "-nd"):
            with self.subTest(options=options):
                a = Node(1)
                b = Node(2)
                self.addCleanup(a.cleanup)
                self.addCleanup(b.cleanup)
                a.link_to(b, options=options)
                b.link_to(a, options=options)
                files = os.path.join(a.root, "files")
                os.makedirs(files)
                names = ["empty1.txt", "full.txt", "empty2.txt"]
                for n in names:
                    with open(os.path.join(files, n), "wb") as f:
                        f.write(b"" if n.startswith("empty") else b"not empty")
                listing = a.out_path(5020, 2, ".flo")
                with open(listing, "w") as f:
                    f.write("".join("^%s\n" % os.path.join(files, n) for n in names))
                b.start("-s")
                b.wait_log(r"^servmgr listen on 127\.0\.0\.1:%d$" % b.port)
                rc, _, err = wait_exit(a.start("-p"))
                self.assertEqual(rc, 0, err)
                self.assertTrue(any(t.startswith("done (to 2:5020/2@fidonet, OK")
                                    for t in a.texts()), a.texts()[-30:])
                b.wait_log(r"^done \(from 2:5020/1@fidonet, OK")
                self.assertEqual(sorted(os.listdir(b.inbound)), sorted(names))
                self.assertEqual(os.path.getsize(os.path.join(b.inbound, "empty1.txt")), 0)
                self.assertEqual(os.listdir(files), [])
                self.assertEqual(os.listdir(b.tmp), [])
                b.stop_all()


@unittest.skipUnless(narvo_binary(), "NARVO_BIN not set")
class LargeBatch(unittest.TestCase):
    COUNT = 2000

    def test_two_thousand_small_files_in_one_session(self):
        # The batch takes much longer than `timeout` and keeps moving.  The
        # receiver asks for NR mode, so every file is offered at -1 and
        # asked for from 0: each file has its full set of lines on both
        # sides, none of them cut by the bounds on what moves no data.
        a, b = linked_pair(self, a_extra=["timeout 5"], b_extra=["timeout 5"], b_opts="-nr")
        files = os.path.join(a.root, "files")
        os.makedirs(files)
        want = {}
        for i in range(self.COUNT):
            name = "small%04d.txt" % i
            want[name] = os.urandom(200 + i % 300)
            with open(os.path.join(files, name), "wb") as f:
                f.write(want[name])
        listing = a.out_path(5020, 2, ".flo")
        with open(listing, "w") as f:
            f.write("".join("^%s\n" % os.path.join(files, n) for n in sorted(want)))

        b.start("-s")
        b.wait_log(r"^servmgr listen on 127\.0\.0\.1:%d$" % b.port)
        rc, _, err = wait_exit(a.start("-p"), limit=4 * LIMIT)
        self.assertEqual(rc, 0, err)
        b.wait_log(r"^done \(from 2:5020/1@fidonet, OK, S/R: 0/%d " % self.COUNT)
        self.assertEqual(a.count(r"^done \(to 2:5020/2@fidonet, OK, S/R: %d/0 " % self.COUNT), 1)
        got = {}
        for name in os.listdir(b.inbound):
            with open(os.path.join(b.inbound, name), "rb") as f:
                got[name] = f.read()
        self.assertEqual(got, want)
        self.assertEqual(os.listdir(files), [])
        self.assertFalse(os.path.exists(listing))
        small = r"small\d{4}\.txt"
        for node, pattern in ((b, r"^have 0 byte\(s\) of %s$" % small),
                              (b, r"^receiving %s \(\d+ byte\(s\), off 0\)$" % small),
                              (b, r"^rcvd: %s " % small),
                              (a, r"^sending %s from 0$" % small),
                              (a, r"^sent: .*/%s " % small)):
            self.assertEqual(node.count(pattern), self.COUNT, pattern)
        for node in (a, b):
            self.assertEqual(node.count(r"are not logged$"), 0)
            self.assertEqual(node.count(r"^timeout!$"), 0)


if __name__ == "__main__":
    unittest.main()
