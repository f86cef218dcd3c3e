#!/usr/bin/env python3
"""Receiving from peers that behave like other mailers, and under faults.

The scripted peer plays what other binkp mailers do on the wire: no data
block for an empty file, a resume at an offset nobody asked for, data
past the declared size, negative sizes, and names longer than a file
system takes.  Faults on the receiving side are made real: a second
session on a partial pair the first one still writes (its busy flags
gone stale), a data file that another writer lengthened, an inbound the
receiver may not write (narvo runs as an unprivileged user), a full
duplicate-name space, a disk too small for one file, and an empty ".hr"
left by a killed session.
"""
import os
import shutil
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from binkp_peer import M_EOB, M_ERR, M_FILE, M_GET, M_GOT, M_SKIP  # noqa: E402
from test_transfer_common import (NARVO, Session, Site, commands, dt_bytes,  # noqa: E402
                                  read_file, wait_until, write_file)
from test_transfer_receive import gz  # noqa: E402

T = 1700000000
ANSWERS = (M_GOT, M_GET, M_SKIP, M_ERR)


@unittest.skipUnless(NARVO and os.path.exists(NARVO), "NARVO_BIN not set")
class FaultBase(unittest.TestCase):
    extra = ()

    def setUp(self):
        self.site = Site(self.extra)
        self.addCleanup(self.site.cleanup)

    def session(self, options=None, prefix=()):
        s = Session(self.site, prefix=prefix)
        self.addCleanup(s.kill)
        s.login(options=options)
        return s

    def answer(self, s):
        return s.peer.read_until_cmd(*ANSWERS)[-1]

    def end_ok(self, s):
        blocks, rc = s.end_batches()
        self.assertEqual(rc, 0)
        self.assertIn("done (from 2:5020/2@fidonet, OK", self.site.log_text())
        return blocks

    def pair(self, hr_line, data):
        with open(os.path.join(self.site.tmp, "0000abcd.hr"), "w") as f:
            f.write(hr_line)
        write_file(os.path.join(self.site.tmp, "0000abcd.dt"), data)


class EmptyFileWithoutDataBlock(FaultBase):
    """FTS-1026 senders send no data block for an empty file."""

    def setUp(self):
        super().setUp()
        self.flag = os.path.join(self.site.root, "empty-arrived.flag")
        with open(self.site.cfg, "a") as f:
            f.write("flag %s */zero.bin\n" % self.flag)

    def test_empty_file_completes_on_acceptance(self):
        cases = [
            # (options, offer offset, files after the empty one)
            (None, "0", []),
            (None, "0", [("next.txt", b"after")]),
            ("ND", "0", [("next.txt", b"after")]),
            ("ND", "0", []),
            (None, "-1", []),
        ]
        for options, offset, after in cases:
            with self.subTest(options=options, offset=offset, after=after):
                self.setUp()
                s = self.session(options=options)
                s.peer.send_cmd(M_FILE, "zero.bin 0 %d %s" % (T, offset))
                if offset == "-1":
                    got = self.answer(s)
                    self.assertEqual((got.cmd, got.text), (M_GET, "zero.bin 0 %d 0" % T))
                    s.peer.send_cmd(M_FILE, "zero.bin 0 %d 0" % T)
                got = self.answer(s)
                self.assertEqual((got.cmd, got.text), (M_GOT, "zero.bin 0 %d" % T))
                for name, data in after:
                    s.peer.send_file(name, data, T, empty_block=False)
                    self.assertEqual(self.answer(s).cmd, M_GOT)
                self.end_ok(s)
                self.assertEqual(read_file(os.path.join(self.site.inbound, "zero.bin")), b"")
                for name, data in after:
                    self.assertEqual(read_file(os.path.join(self.site.inbound, name)), data)
                self.assertTrue(os.path.exists(self.flag))
                self.assertEqual(os.listdir(self.site.tmp), [])

    def test_late_empty_block_is_ignored(self):
        s = self.session()
        s.peer.send_file("zero.bin", b"", T, empty_block=True)
        got = self.answer(s)
        self.assertEqual((got.cmd, got.text), (M_GOT, "zero.bin 0 %d" % T))
        blocks = self.end_ok(s)
        self.assertEqual(commands(blocks, M_GOT), [])
        self.assertEqual(commands(blocks, M_ERR), [])
        self.assertEqual(os.listdir(self.site.inbound), ["zero.bin"])

    def test_resume_at_the_end_completes_at_once(self):
        # A complete pair left by a broken ND session: whether the remote
        # offers it from the start or from its end, nothing more has to come.
        for offset in ("0", "5"):
            with self.subTest(offset=offset):
                self.setUp()
                self.pair("whole.txt 5 %d 2:5020/2@fidonet\n" % T, b"12345")
                s = self.session()
                s.peer.send_cmd(M_FILE, "whole.txt 5 %d %s" % (T, offset))
                got = self.answer(s)
                self.assertEqual((got.cmd, got.text), (M_GOT, "whole.txt 5 %d" % T))
                blocks = self.end_ok(s)
                self.assertEqual(commands(blocks, M_GET), [])
                self.assertEqual(read_file(os.path.join(self.site.inbound, "whole.txt")), b"12345")
                self.assertEqual(os.listdir(self.site.tmp), [])


class WholePartialOfAnEarlierSession(FaultBase):
    """An earlier session received every byte but could not move the file
    into the inbound; the sender offers it again and takes an M_GET at the
    size as delivered."""
    extra = ("timeout 5",)

    def test_whole_partial_is_finished_when_offered_again(self):
        data = os.urandom(200000)
        cases = [
            # (options of the second session, its first offer's offset)
            (None, "0"),
            (None, "-1"),
            ("ND", "0"),
        ]
        for options, offset in cases:
            with self.subTest(options=options, offset=offset):
                self.setUp()
                # First session: the inbound turns into a plain file, no name
                # in it can be taken.
                s = self.session()
                os.rmdir(self.site.inbound)
                write_file(self.site.inbound, b"not a directory")
                s.peer.send_file("f1.bin", data, T)
                blocks, rc = s.finish()
                self.assertEqual(commands(blocks, M_GOT), [])
                self.assertIn("Local error saving file", commands(blocks, M_ERR))
                self.assertEqual(dt_bytes(self.site.tmp), len(data))
                os.unlink(self.site.inbound)
                os.makedirs(self.site.inbound)
                self.site.remove_busy_flags()
                # Second session: the same file is offered again.
                s = self.session(options=options)
                outcome, blocks = s.peer.offer_file("f1.bin", data, T, offset=offset)
                blocks += self.end_ok(s)
                self.assertEqual(outcome, "got")
                self.assertEqual(commands(blocks, M_GET), [])
                self.assertEqual(commands(blocks, M_GOT), ["f1.bin 200000 %d" % T])
                self.assertEqual(read_file(os.path.join(self.site.inbound, "f1.bin")), data)
                self.assertEqual(os.listdir(self.site.tmp), [])
                self.assertIn("have all 200000 byte(s) of f1.bin", self.site.log_text())


class DataPastTheDeclaredSize(FaultBase):
    cases = [
        # (name, declared size, extra, blocks sent, M_ERR text)
        ("oversize.bin", 10, "", [b"x" * 100], "More data than the declared size of oversize.bin"),
        ("split.bin", 10, "", [b"y" * 6, b"z" * 6], "More data than the declared size of split.bin"),
        ("bomb.bin", 1000, " GZ", [gz(b"\0" * 200000)],
         "Decompressed data exceeds the size of bomb.bin"),
        ("junk.bin", 1000, " GZ", [b"\xff" * 300], "Bad compressed data in junk.bin"),
    ]

    def test_session_ends_with_m_err_and_a_partial_within_the_size(self):
        for name, size, extra, chunks, text in self.cases:
            with self.subTest(name=name):
                self.setUp()
                s = self.session()
                s.peer.send_cmd(M_FILE, "%s %d %d 0%s" % (name, size, T, extra))
                for c in chunks:
                    s.peer.send_data(c)
                blocks, rc = s.finish()
                self.assertEqual(commands(blocks, M_GOT), [])
                self.assertIn(text, commands(blocks, M_ERR))
                self.assertEqual(os.listdir(self.site.inbound), [])
                for n in os.listdir(self.site.tmp):
                    if n.endswith(".dt"):
                        self.assertLessEqual(os.path.getsize(os.path.join(self.site.tmp, n)), size)


class UnaskedResume(FaultBase):
    def test_resume_nobody_asked_for(self):
        data = b"0123456789"
        cases = [
            # (offset offered, expected answer before any data)
            (5, None),
            (7, (M_GET, "x.zip 10 %d 5" % T)),
        ]
        for offset, first in cases:
            with self.subTest(offset=offset):
                self.setUp()
                self.pair("x.zip 10 %d 2:5020/2@fidonet\n" % T, data[:5])
                s = self.session()
                if first is None:
                    s.peer.send_file("x.zip", data, T, offset=offset)
                else:
                    s.peer.send_cmd(M_FILE, "x.zip 10 %d %d" % (T, offset))
                    got = self.answer(s)
                    self.assertEqual((got.cmd, got.text), first)
                    s.peer.send_file("x.zip", data, T, offset=5)
                got = self.answer(s)
                self.assertEqual((got.cmd, got.text), (M_GOT, "x.zip 10 %d" % T))
                self.end_ok(s)
                self.assertEqual(read_file(os.path.join(self.site.inbound, "x.zip")), data)


class BadDeclaredSize(FaultBase):
    def test_size_that_is_not_a_number_is_refused(self):
        for size in ("-5", "12abc", "99999999999999999999999"):
            with self.subTest(size=size):
                self.setUp()
                s = self.session()
                s.peer.send_cmd(M_FILE, "neg.bin %s %d 0" % (size, T))
                blocks, rc = s.finish()
                self.assertEqual(commands(blocks, M_GOT), [])
                self.assertIn("M_FILE: bad file size %s" % size, commands(blocks, M_ERR))
                self.assertEqual(os.listdir(self.site.inbound), [])
                self.assertEqual(os.listdir(self.site.tmp), [])


class PairInUse(FaultBase):
    def test_second_session_leaves_a_pair_being_written_alone(self):
        data = os.urandom(20000)
        first = self.session()
        first.peer.send_cmd(M_FILE, "big.bin %d %d 0" % (len(data), T))
        first.peer.send_data(data[:3000])
        self.assertTrue(wait_until(lambda: dt_bytes(self.site.tmp) == 3000))
        # The first session's busy flags went stale and were removed.
        self.site.remove_busy_flags()
        second = self.session()
        second.peer.send_cmd(M_FILE, "big.bin %d %d 0" % (len(data), T))
        got = self.answer(second)
        self.assertEqual((got.cmd, got.text), (M_SKIP, "big.bin %d %d" % (len(data), T)))
        second.peer.send_data(b"stray data for no file")
        second.end_batches()
        self.assertEqual(dt_bytes(self.site.tmp), 3000)
        first.peer.send_data(data[3000:])
        self.assertEqual(self.answer(first).cmd, M_GOT)
        first.end_batches()
        self.assertEqual(read_file(os.path.join(self.site.inbound, "big.bin")), data)


class LengthenedDataFile(FaultBase):
    def test_file_longer_than_declared_is_not_moved(self):
        s = self.session(options="ND")
        s.peer.send_file("one.txt", b"first", T)
        self.assertEqual(self.answer(s).cmd, M_GOT)
        # Another writer appends to the complete data file before its move.
        dts = [n for n in os.listdir(self.site.tmp) if n.endswith(".dt")]
        self.assertEqual(len(dts), 1)
        with open(os.path.join(self.site.tmp, dts[0]), "ab") as f:
            f.write(b" and more")
        s.peer.send_cmd(M_EOB)
        blocks, rc = s.finish()
        self.assertIn("Local error saving file", commands(blocks, M_ERR))
        self.assertEqual(os.listdir(self.site.inbound), [])
        self.assertTrue(os.path.exists(os.path.join(self.site.tmp, dts[0])), self.site.log_text()[-3000:])
        self.assertEqual(read_file(os.path.join(self.site.tmp, dts[0])), b"first and more",
                         self.site.log_text()[-3000:])


class RefusedRename(FaultBase):
    """narvo runs as an unprivileged user and may not write the inbound."""

    def setUp(self):
        super().setUp()
        if os.geteuid() != 0:
            self.skipTest("needs root to run narvo as another user")
        self.prefix = self.site.as_another_user_but(self.site.inbound)
        if self.prefix is None:
            self.skipTest("setpriv cannot change the user here")

    def test_refused_rename_logs_once_and_keeps_the_data(self):
        for name in ("file.txt", "0123abcd.pkt"):
            with self.subTest(name=name):
                data = b"\0" * 70
                s = self.session(prefix=self.prefix)
                s.peer.send_file(name, data, T)
                blocks, rc = s.finish()
                self.assertEqual(commands(blocks, M_GOT), [])
                self.assertIn("Local error saving file", commands(blocks, M_ERR))
                log = self.site.log_text()
                self.assertNotIn("error renaming", log)
                self.assertEqual(log.count("cannot rename %s to it's realname: "
                                           "Permission denied! (data stored in " % name), 1)
                self.assertEqual(os.listdir(self.site.inbound), [])
                self.assertEqual(dt_bytes(self.site.tmp), len(data))
                for n in os.listdir(self.site.tmp):
                    os.unlink(os.path.join(self.site.tmp, n))
                self.site.remove_busy_flags()


def packet_candidates(name, count):
    """The first count duplicate names of an 8-digit packet name."""
    base, ext = name.split(".")
    out = []
    width = 1
    while len(out) < count:
        for n in range(16 ** width):
            out.append(base[:8 - width] + ("%0*x" % (width, n)) + "." + ext)
            if len(out) == count:
                break
        width += 1
    return out


class DuplicateNameBound(FaultBase):
    def test_candidate_search_ends_after_its_bound(self):
        taken = ["0123abcd.pkt"] + packet_candidates("0123abcd.pkt", 10001)
        self.assertEqual(taken[1:4], ["0123abc0.pkt", "0123abc1.pkt", "0123abc2.pkt"])
        self.assertEqual(taken[17], "0123ab00.pkt")
        for n in taken:
            with open(os.path.join(self.site.inbound, n), "wb"):
                pass
        s = self.session()
        s.peer.send_file("0123abcd.pkt", b"\0" * 70, T)
        blocks, rc = s.finish()
        self.assertEqual(commands(blocks, M_GOT), [])
        self.assertIn("Local error saving file", commands(blocks, M_ERR))
        # The count passes the original name again (0123ab cd): fewer files than tries.
        self.assertEqual(len(os.listdir(self.site.inbound)), len(set(taken)))
        self.assertEqual(dt_bytes(self.site.tmp), 70)
        self.assertIn("cannot rename 0123abcd.pkt to it's realname! (data stored in ",
                      self.site.log_text())


class LongNames(FaultBase):
    def test_long_names_are_stored_within_the_limit_and_echoed_whole(self):
        cases = [
            # (wire name, name already in the inbound)
            ("a" * 250 + ".txt", True),
            ("b" * 316 + ".txt", False),
            ("c" * 316 + ".txt", True),
        ]
        for wire, present in cases:
            with self.subTest(length=len(wire), present=present):
                self.setUp()
                if present:
                    first = wire if len(wire) <= 255 else wire[:251] + ".txt"
                    write_file(os.path.join(self.site.inbound, first), b"old", T - 9)
                s = self.session()
                data = os.urandom(300)
                s.peer.send_file(wire, data, T)
                got = self.answer(s)
                self.assertEqual((got.cmd, got.text), (M_GOT, "%s 300 %d" % (wire, T)))
                self.end_ok(s)
                stored = [n for n in os.listdir(self.site.inbound)
                          if read_file(os.path.join(self.site.inbound, n)) == data]
                self.assertEqual(len(stored), 1)
                self.assertLessEqual(len(stored[0]), 255)
                self.assertTrue(stored[0].startswith(wire[0] * 200))
                self.assertTrue(stored[0].endswith(".txt.1" if present else ".txt"), stored[0])
                self.assertEqual(os.listdir(self.site.tmp), [])


HUGE = 10 ** 15  # declared bytes: more than any test disk holds


class FreeSpacePerFile(FaultBase):
    def test_file_that_fits_follows_one_that_does_not(self):
        for reserve in (None, 1):
            with self.subTest(minfree=reserve):
                self.setUp()
                if reserve is not None:
                    with open(self.site.cfg, "a") as f:
                        f.write("minfree %d\n" % reserve)
                s = self.session()
                s.peer.send_cmd(M_FILE, "huge.bin %d %d 0" % (HUGE, T))
                got = self.answer(s)
                self.assertEqual((got.cmd, got.text), (M_SKIP, "huge.bin %d %d" % (HUGE, T)))
                s.peer.send_file("small.txt", b"fits", T)
                got = self.answer(s)
                self.assertEqual((got.cmd, got.text), (M_GOT, "small.txt 4 %d" % T))
                self.end_ok(s)
                self.assertEqual(os.listdir(self.site.inbound), ["small.txt"])
                self.assertIn("no enough free space in ", self.site.log_text())


class RefusedOffersLeaveNoPairs(FaultBase):
    """An unprotected caller offers files that cannot be taken."""

    def unprotected(self):
        s = Session(self.site)
        self.addCleanup(s.kill)
        s.login(addr="2:5020/5@fidonet", password="-")
        return s

    def test_refusals_leave_only_the_pairs_with_data(self):
        cases = [
            # (extra configuration, offers (name, declared size), the pair
            # with data offered too: then it is the caller's, else another node's)
            ((), [("huge%d.bin" % i, HUGE) for i in range(40)], False),
            (("minfree-nonsecure 2000000000",),
             [("small%d.txt" % i, 10) for i in range(40)], True),
            (("skip all 0 *.skp",), [("rule%d.skp" % i, 10) for i in range(5)], False),
        ]
        for extra, offers, offer_kept in cases:
            with self.subTest(extra=extra, offer_kept=offer_kept):
                self.extra = extra
                self.setUp()
                owner = "2:5020/5@fidonet" if offer_kept else "2:5020/9@fidonet"
                self.pair("kept.zip 100 %d %s\n" % (T, owner), b"some data")
                kept = sorted(os.listdir(self.site.tmp))
                s = self.unprotected()
                if offer_kept:
                    offers = offers + [("kept.zip", 100)]
                for name, size in offers:
                    s.peer.send_cmd(M_FILE, "%s %d %d 0" % (name, size, T))
                    got = self.answer(s)
                    self.assertEqual((got.cmd, got.text), (M_SKIP, "%s %d %d" % (name, size, T)))
                blocks, rc = s.end_batches()
                self.assertEqual(rc, 0)
                self.assertIn("done (from 2:5020/5@fidonet, OK", self.site.log_text())
                self.assertEqual(sorted(os.listdir(self.site.tmp)), kept)
                self.assertEqual(read_file(os.path.join(self.site.tmp, "0000abcd.dt")),
                                 b"some data")
                self.assertEqual(os.listdir(self.site.insecure), [])


class OrphanHeader(FaultBase):
    def test_empty_hr_of_a_killed_session_is_removed(self):
        old = T - 1000
        orphan = os.path.join(self.site.tmp, "0000dead.hr")
        with open(orphan, "w"):
            pass
        os.utime(orphan, (old, old))
        fresh = os.path.join(self.site.tmp, "0000beef.hr")
        with open(fresh, "w"):
            pass
        s = self.session()
        s.peer.send_file("some.txt", b"data", T)
        self.assertEqual(self.answer(s).cmd, M_GOT)
        self.end_ok(s)
        self.assertFalse(os.path.exists(orphan))
        # One just created may still be filled by a session that runs now.
        self.assertTrue(os.path.exists(fresh))


if __name__ == "__main__":
    unittest.main()
