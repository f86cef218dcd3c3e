#!/usr/bin/env python3
"""Receiving files from the scripted peer: new files, resume from a
partial pair, hostile wire names, duplicate names, already-present and
skipped files, zero-length files, GZ and BZ2 data and a decompression
bomb.  The peer calls a real `narvo -i` over loopback and checks every
answer; the test then looks at the inbound and temp-inbound trees.
"""
import bz2
import hashlib
import os
import shutil
import signal
import struct
import subprocess
import sys
import unittest
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import narvo_e2e  # noqa: E402
from binkp_peer import M_EOB, M_ERR, M_FILE, M_GET, M_GOT, M_SKIP  # noqa: E402
from test_transfer_common import (NARVO, Session, Site, commands, dt_bytes,  # noqa: E402
                                  read_file, wait_until, write_file)

T = 1700000000  # an even file time


def gz(data):
    c = zlib.compressobj(6, zlib.DEFLATED, 15)
    return c.compress(data) + c.flush()


@unittest.skipUnless(NARVO and os.path.exists(NARVO), "NARVO_BIN not set")
class ReceiveBase(unittest.TestCase):
    extra = ()

    def setUp(self):
        self.site = Site(self.extra)

    def tearDown(self):
        self.site.cleanup()

    def session(self):
        s = Session(self.site)
        self.addCleanup(s.kill)
        s.login()
        return s

    def send_file(self, s, name, data, mtime=T, chunk=4096, extra=""):
        s.peer.send_file(name, data, mtime, extra=extra, chunk=chunk)

    def end(self, s):
        blocks, rc = s.end_batches()
        self.assertEqual(rc, 0)
        return blocks


class Receiving(ReceiveBase):
    # --- plain files ------------------------------------------------------
    def test_new_file_lands_in_inbound_with_its_time(self):
        s = self.session()
        data = os.urandom(20000)
        self.send_file(s, "hello.bin", data)
        got = s.peer.read_until_cmd(M_GOT, M_SKIP, M_ERR)[-1]
        self.assertEqual((got.cmd, got.text), (M_GOT, "hello.bin 20000 %d" % T))
        self.end(s)
        path = os.path.join(self.site.inbound, "hello.bin")
        self.assertEqual(read_file(path), data)
        self.assertEqual(int(os.stat(path).st_mtime), T)
        self.assertEqual(os.listdir(self.site.tmp), [])
        self.assertIn("rcvd: hello.bin (20000,", self.site.log_text())

    def test_non_secure_session_uses_its_own_inbound(self):
        s = Session(self.site)
        self.addCleanup(s.kill)
        s.login(addr="2:5020/5@fidonet", password="-")
        self.send_file(s, "open.txt", b"unproven")
        self.assertEqual(s.peer.read_until_cmd(M_GOT, M_SKIP, M_ERR)[-1].cmd, M_GOT)
        self.end(s)
        self.assertEqual(read_file(os.path.join(self.site.insecure, "open.txt")), b"unproven")
        self.assertEqual(os.listdir(self.site.inbound), [])

    def test_zero_length_file(self):
        s = self.session()
        self.send_file(s, "empty.txt", b"")
        got = s.peer.read_until_cmd(M_GOT, M_SKIP, M_ERR)[-1]
        self.assertEqual((got.cmd, got.text), (M_GOT, "empty.txt 0 %d" % T))
        self.end(s)
        self.assertEqual(read_file(os.path.join(self.site.inbound, "empty.txt")), b"")

    def test_offset_request_is_answered_with_get(self):
        s = self.session()
        s.peer.send_cmd(M_FILE, "nr.txt 5 %d -1" % T)
        got = s.peer.read_until_cmd(M_GET, M_SKIP, M_ERR)[-1]
        self.assertEqual((got.cmd, got.text), (M_GET, "nr.txt 5 %d 0" % T))
        s.peer.send_cmd(M_FILE, "nr.txt 5 %d 0" % T)
        s.peer.send_data(b"12345")
        got = s.peer.read_until_cmd(M_GOT, M_SKIP, M_ERR)[-1]
        self.assertEqual(got.cmd, M_GOT)
        self.end(s)
        self.assertEqual(read_file(os.path.join(self.site.inbound, "nr.txt")), b"12345")

    def test_unknown_extras_are_ignored(self):
        s = self.session()
        self.send_file(s, "plain.txt", b"abcd", extra=" NZ XYZ")
        got = s.peer.read_until_cmd(M_GOT, M_SKIP, M_ERR)[-1]
        self.assertEqual((got.cmd, got.text), (M_GOT, "plain.txt 4 %d" % T))
        self.end(s)
        self.assertEqual(read_file(os.path.join(self.site.inbound, "plain.txt")), b"abcd")
        log = self.site.log_text()
        self.assertIn("Unknown option NZ for plain.txt ignored", log)
        self.assertIn("Unknown option XYZ for plain.txt ignored", log)

    # --- resume ---------------------------------------------------------------
    def test_resume_from_a_partial_pair(self):
        data = os.urandom(10000)
        hr = os.path.join(self.site.tmp, "0000abcd.hr")
        with open(hr, "w") as f:
            f.write("big.bin 10000 %d 2:5020/2@fidonet\n" % (T + 1))  # lowest bit differs
        write_file(os.path.join(self.site.tmp, "0000abcd.dt"), data[:5000])
        s = self.session()
        s.peer.send_cmd(M_FILE, "big.bin 10000 %d 0" % T)
        got = s.peer.read_until_cmd(M_GET, M_GOT, M_SKIP, M_ERR)[-1]
        self.assertEqual((got.cmd, got.text), (M_GET, "big.bin 10000 %d 5000" % T))
        s.peer.send_cmd(M_FILE, "big.bin 10000 %d 5000" % T)
        s.peer.send_data(data[5000:])
        got = s.peer.read_until_cmd(M_GOT, M_SKIP, M_ERR)[-1]
        self.assertEqual(got.cmd, M_GOT)
        self.end(s)
        self.assertEqual(read_file(os.path.join(self.site.inbound, "big.bin")), data)
        self.assertEqual(os.listdir(self.site.tmp), [])

    def test_pair_two_seconds_apart_is_another_file(self):
        hr = os.path.join(self.site.tmp, "0000abcd.hr")
        with open(hr, "w") as f:
            f.write("big.bin 10 %d 2:5020/2@fidonet\n" % (T + 2))
        write_file(os.path.join(self.site.tmp, "0000abcd.dt"), b"12345")
        s = self.session()
        s.peer.send_cmd(M_FILE, "big.bin 10 %d 0" % T)
        s.peer.send_data(b"abcdefghij")
        got = s.peer.read_until_cmd(M_GET, M_GOT, M_SKIP, M_ERR)[-1]
        self.assertEqual(got.cmd, M_GOT)
        self.end(s)
        self.assertEqual(read_file(os.path.join(self.site.inbound, "big.bin")), b"abcdefghij")

    def test_oversized_partial_is_truncated_and_reused(self):
        hr = os.path.join(self.site.tmp, "0000abcd.hr")
        with open(hr, "w") as f:
            f.write("small.txt 4 %d 2:5020/2@fidonet\n" % T)
        write_file(os.path.join(self.site.tmp, "0000abcd.dt"), b"far too long")
        s = self.session()
        self.send_file(s, "small.txt", b"abcd")
        got = s.peer.read_until_cmd(M_GET, M_GOT, M_SKIP, M_ERR)[-1]
        self.assertEqual(got.cmd, M_GOT)
        self.end(s)
        self.assertEqual(read_file(os.path.join(self.site.inbound, "small.txt")), b"abcd")
        self.assertIn("Partial size 12 > 4 (file size), delete partial", self.site.log_text())

    def test_interrupted_file_keeps_its_pair(self):
        s = self.session()
        s.peer.send_cmd(M_FILE, "part.bin 1000 %d 0" % T)
        s.peer.send_data(b"x" * 300)
        s.peer.send_cmd(M_FILE, "other.txt 2 %d 0" % T)
        s.peer.send_data(b"ok")
        s.peer.read_until_cmd(M_GOT)
        s.kill()
        self.site.remove_busy_flags()
        hrs = [n for n in os.listdir(self.site.tmp) if n.endswith(".hr")]
        self.assertEqual(len(hrs), 1)
        with open(os.path.join(self.site.tmp, hrs[0])) as f:
            self.assertEqual(f.read(), "part.bin 1000 %d 2:5020/2@fidonet\n" % T)
        self.assertEqual(read_file(os.path.join(self.site.tmp, hrs[0][:-2] + "dt")), b"x" * 300)

    def test_quote_in_wire_name_survives_the_pair(self):
        # A '"' in a wire name must read back from the ".hr" as the same name.
        name = 'say"hi".txt'
        data = b"q" * 600
        s = self.session()
        s.peer.send_cmd(M_FILE, "%s 600 %d 0" % (name, T))
        s.peer.send_data(data[:200])
        self.assertTrue(wait_until(lambda: dt_bytes(self.site.tmp) == 200))
        s.kill()
        self.site.remove_busy_flags()
        s = self.session()
        s.peer.send_cmd(M_FILE, "%s 600 %d 0" % (name, T))
        got = s.peer.read_until_cmd(M_GET, M_GOT, M_SKIP, M_ERR)[-1]
        self.assertEqual((got.cmd, got.text), (M_GET, "%s 600 %d 200" % (name, T)))
        s.peer.send_cmd(M_FILE, "%s 600 %d 200" % (name, T))
        s.peer.send_data(data[200:])
        self.assertEqual(s.peer.read_until_cmd(M_GOT, M_SKIP, M_ERR)[-1].cmd, M_GOT)
        self.end(s)
        self.assertEqual(read_file(os.path.join(self.site.inbound, name)), data)

    def test_receiver_killed_mid_file_resumes_identically(self):
        data = os.urandom(3 * 1024 * 1024)
        s = self.session()
        s.peer.send_cmd(M_FILE, "large.bin %d %d 0" % (len(data), T))
        sent = 0
        while sent < len(data) // 2:
            s.peer.send_data(data[sent:sent + 30000])
            sent += 30000
        self.assertTrue(wait_until(lambda: dt_bytes(self.site.tmp) >= 300000))
        s.proc.send_signal(signal.SIGKILL)
        s.kill()
        self.site.remove_busy_flags()
        have = dt_bytes(self.site.tmp)
        self.assertGreater(have, 0)
        self.assertLess(have, len(data))
        s = self.session()
        s.peer.send_cmd(M_FILE, "large.bin %d %d 0" % (len(data), T))
        got = s.peer.read_until_cmd(M_GET, M_GOT, M_SKIP, M_ERR)[-1]
        self.assertEqual(got.cmd, M_GET)
        offset = int(got.text.split()[3])
        self.assertEqual(offset, have)
        s.peer.send_cmd(M_FILE, "large.bin %d %d %d" % (len(data), T, offset))
        for i in range(offset, len(data), 30000):
            s.peer.send_data(data[i:i + 30000])
        self.assertEqual(s.peer.read_until_cmd(M_GOT, M_SKIP, M_ERR)[-1].cmd, M_GOT)
        self.end(s)
        received = read_file(os.path.join(self.site.inbound, "large.bin"))
        self.assertEqual(hashlib.sha256(received).hexdigest(), hashlib.sha256(data).hexdigest())

    # --- hostile names --------------------------------------------------------
    def test_hostile_wire_names_stay_in_the_inbound(self):
        names = [
            ("..", "__"),
            (".", "_"),
            ("\\x2e\\x2e", "__.1"),
            ("../escape1", ".._escape1"),
            ("\\x2e\\x2e\\x2fescape2", ".._escape2"),
            ("\\x2e\\x2e\\x5cescape3", ".._escape3"),
            ("\\x2fabs4", "_abs4"),
            ("sub\\2fname5", "sub_name5"),
            ("nul\\x00byte6", "nul_byte6"),
            ("ctl\\x0d\\x0a7", "ctl__7"),
            ("c:evil8", "c_evil8"),
        ]
        before = self.site.all_files()
        s = self.session()
        for i, (wire, _) in enumerate(names):
            data = ("file %d" % i).encode() + b"x" * i
            self.send_file(s, wire, data)
            got = s.peer.read_until_cmd(M_GOT, M_SKIP, M_ERR)[-1]
            self.assertEqual(got.cmd, M_GOT, wire)
        self.end(s)
        for i, (wire, local) in enumerate(names):
            self.assertEqual(read_file(os.path.join(self.site.inbound, local)),
                             ("file %d" % i).encode() + b"x" * i, wire)
        new = self.site.all_files() - before - {"narvo.log"}
        self.assertEqual(sorted(new), sorted("in/" + local for _, local in names))
        parent = os.path.dirname(self.site.root)
        self.assertFalse([n for n in os.listdir(parent) if n.startswith("escape")])

    def test_file_that_cannot_be_moved_stays_in_the_temp_inbound(self):
        s = self.session()
        # The inbound turns into a plain file: no name in it can be taken.
        os.rmdir(self.site.inbound)
        write_file(self.site.inbound, b"not a directory")
        data = os.urandom(5000)
        self.send_file(s, "stuck.bin", data)
        blocks, rc = s.finish()
        self.assertEqual(commands(blocks, M_GOT), [])
        self.assertIn("Local error saving file", commands(blocks, M_ERR))
        kept = [n for n in os.listdir(self.site.tmp) if n.endswith(".dt")]
        self.assertEqual(len(kept), 1)
        self.assertEqual(read_file(os.path.join(self.site.tmp, kept[0])), data)
        self.assertIn("cannot rename stuck.bin to it's realname: Not a directory! "
                      "(data stored in %s)" % os.path.join(self.site.tmp, kept[0]),
                      self.site.log_text())

    # --- duplicates, already have, skip --------------------------------------
    def test_already_have_is_confirmed_without_data(self):
        write_file(os.path.join(self.site.inbound, "have.txt"), b"12345", T + 1)
        s = self.session()
        s.peer.send_cmd(M_FILE, "have.txt 5 %d 0" % T)
        got = s.peer.read_until_cmd(M_GOT, M_GET, M_SKIP, M_ERR)[-1]
        self.assertEqual((got.cmd, got.text), (M_GOT, "have.txt 5 %d" % T))
        self.end(s)
        self.assertEqual(os.listdir(self.site.tmp), [])

    def test_zero_byte_file_already_present(self):
        write_file(os.path.join(self.site.inbound, "z.txt"), b"", T)
        s = self.session()
        s.peer.send_cmd(M_FILE, "z.txt 0 %d 0" % T)
        got = s.peer.read_until_cmd(M_GOT, M_GET, M_SKIP, M_ERR)[-1]
        self.assertEqual(got.cmd, M_GOT)
        self.end(s)


class DuplicateNames(ReceiveBase):
    """Names taken in the inbound, in the default style."""
    cases = [
        ("file.zip", ["file.zip"], "file.zip.1"),
        ("file.zip", ["file.zip", "file.zip.1"], "file.zip.2"),
        ("0123abcd.pkt", ["0123abcd.pkt"], "0123abc0.pkt"),
        ("0123abcd.su1", ["0123abcd.su1", "0123abc0.su1"], "0123abc1.su1"),
    ]

    def test_duplicate_names(self):
        for wire, present, expect in self.cases:
            with self.subTest(wire=wire, present=present):
                for p in present:
                    write_file(os.path.join(self.site.inbound, p), b"old", T - 100)
                data = b"\0" * 70 if wire.endswith(".pkt") else b"new data"
                s = self.session()
                self.send_file(s, wire, data)
                got = s.peer.read_until_cmd(M_GOT, M_SKIP, M_ERR)[-1]
                self.assertEqual(got.cmd, M_GOT)
                self.end(s)
                self.assertEqual(read_file(os.path.join(self.site.inbound, expect)), data)
                for p in present:
                    self.assertEqual(read_file(os.path.join(self.site.inbound, p)), b"old")
                for n in os.listdir(self.site.inbound):
                    os.unlink(os.path.join(self.site.inbound, n))


class DuplicateNamesExtension(DuplicateNames):
    extra = ("rename-style extenstion",)
    cases = [
        ("file.zip", ["file.zip"], "file.zi0"),
        ("file.ziz", ["file.ziz"], "file.zi0"),
        ("0123abcd.pkt", ["0123abcd.pkt"], "0123abc0.pkt"),
    ]


class OverwriteAndSkip(ReceiveBase):
    extra = ("overwrite *.txt *.pkt",
             "skip all 0 *.skp",
             "skip all !0 *.del")

    def test_overwrite_replaces_only_non_mail(self):
        write_file(os.path.join(self.site.inbound, "doc.txt"), b"old", T - 100)
        write_file(os.path.join(self.site.inbound, "0123abcd.pkt"), b"old", T - 100)
        s = self.session()
        self.send_file(s, "doc.txt", b"new text")
        s.peer.read_until_cmd(M_GOT)
        self.send_file(s, "0123abcd.pkt", b"\0" * 70)
        s.peer.read_until_cmd(M_GOT)
        self.end(s)
        self.assertEqual(read_file(os.path.join(self.site.inbound, "doc.txt")), b"new text")
        self.assertEqual(read_file(os.path.join(self.site.inbound, "0123abcd.pkt")), b"old")
        self.assertEqual(read_file(os.path.join(self.site.inbound, "0123abc0.pkt")), b"\0" * 70)
        self.assertIn("(overwrited)", self.site.log_text())

    def test_skip_rules_answer_skip_or_got(self):
        s = self.session()
        s.peer.send_cmd(M_FILE, "keep.skp 3 %d 0" % T)
        got = s.peer.read_until_cmd(M_GOT, M_SKIP, M_GET, M_ERR)[-1]
        self.assertEqual((got.cmd, got.text), (M_SKIP, "keep.skp 3 %d" % T))
        s.peer.send_cmd(M_FILE, "gone.del 3 %d 0" % T)
        got = s.peer.read_until_cmd(M_GOT, M_SKIP, M_GET, M_ERR)[-1]
        self.assertEqual((got.cmd, got.text), (M_GOT, "gone.del 3 %d" % T))
        self.end(s)
        self.assertEqual(os.listdir(self.site.inbound), [])
        self.assertEqual(os.listdir(self.site.tmp), [])


class DeferredRenames(ReceiveBase):
    """The remote sends in ND mode: each file is confirmed first and moved
    into the inbound at the next offer or at the end of the batch."""

    def nd_session(self):
        s = Session(self.site)
        self.addCleanup(s.kill)
        s.login(options="ND")
        return s

    def test_rename_waits_for_the_next_offer(self):
        s = self.nd_session()
        self.send_file(s, "one.txt", b"first")
        got = s.peer.read_until_cmd(M_GOT, M_SKIP, M_ERR)[-1]
        self.assertEqual((got.cmd, got.text), (M_GOT, "one.txt 5 %d" % T))
        self.assertEqual(os.listdir(self.site.inbound), [])
        s.peer.send_cmd(M_FILE, "two.txt 6 %d -1" % T)
        s.peer.read_until_cmd(M_GET)
        self.assertEqual(os.listdir(self.site.inbound), ["one.txt"])
        s.peer.send_cmd(M_FILE, "two.txt 6 %d 0" % T)
        s.peer.send_data(b"second")
        s.peer.read_until_cmd(M_GOT)
        self.end(s)
        self.assertEqual(sorted(os.listdir(self.site.inbound)), ["one.txt", "two.txt"])

    def test_complete_pair_survives_a_broken_session(self):
        with open(self.site.cfg, "a") as f:
            f.write("kill-old-partial-files 1\n")
        s = self.nd_session()
        self.send_file(s, "whole.txt", b"complete")
        s.peer.read_until_cmd(M_GOT)
        s.kill()
        self.site.remove_busy_flags()
        dts = [n for n in os.listdir(self.site.tmp) if n.endswith(".dt")]
        self.assertEqual(len(dts), 1)
        old = T - 100000
        for n in os.listdir(self.site.tmp):
            os.utime(os.path.join(self.site.tmp, n), (old, old))
        # The cleaning after another node's session never ages out a
        # complete data file.
        s = Session(self.site)
        self.addCleanup(s.kill)
        s.login(addr="2:5020/5@fidonet", password="-")
        self.end(s)
        self.assertEqual(read_file(os.path.join(self.site.tmp, dts[0])), b"complete")


def packet(orig_node, version=2):
    """A type 2+ packet from 2:5020/orig_node to 2:5020/1."""
    h = bytearray(58)
    struct.pack_into("<HHH", h, 0, orig_node, 1, 0)
    struct.pack_into("<H", h, 18, version)
    struct.pack_into("<HH", h, 20, 5020, 5020)
    h[41] = h[44] = 1
    struct.pack_into("<HHHH", h, 46, 2, 2, 0, 0)
    return bytes(h) + b"\0" * 10


class InboundCase(ReceiveBase):
    extra = ("inboundcase lower",)

    def test_converted_name_is_found_again(self):
        s = self.session()
        self.send_file(s, "README.TXT", b"read me")
        got = s.peer.read_until_cmd(M_GOT, M_SKIP, M_ERR)[-1]
        self.assertEqual((got.cmd, got.text), (M_GOT, "README.TXT 7 %d" % T))
        # The same file offered again is already there under its stored name.
        s.peer.send_cmd(M_FILE, "README.TXT 7 %d 0" % T)
        got = s.peer.read_until_cmd(M_GOT, M_GET, M_SKIP, M_ERR)[-1]
        self.assertEqual((got.cmd, got.text), (M_GOT, "README.TXT 7 %d" % T))
        self.end(s)
        self.assertEqual(os.listdir(self.site.inbound), ["readme.txt"])
        self.assertEqual(read_file(os.path.join(self.site.inbound, "readme.txt")), b"read me")


RESERVE_KB = 2147483647  # the largest reserve: no test disk has that much free


class FreeSpace(ReceiveBase):
    extra = ("minfree %d" % RESERVE_KB,)

    def test_short_of_space_skips_each_offer_that_does_not_fit(self):
        st = os.statvfs(self.site.inbound)
        if st.f_bavail * st.f_frsize // 1024 >= RESERVE_KB:
            self.skipTest("the inbound's file system has more free space than the reserve")
        s = self.session()
        answers = []
        for name in ("first.txt", "second.txt"):
            s.peer.send_cmd(M_FILE, "%s 4 %d 0" % (name, T))
            answers.append(s.peer.read_until_cmd(M_GOT, M_SKIP, M_GET, M_ERR)[-1])
        self.assertEqual([(a.cmd, a.text) for a in answers],
                         [(M_SKIP, "first.txt 4 %d" % T), (M_SKIP, "second.txt 4 %d" % T)])
        self.end(s)
        self.assertEqual(os.listdir(self.site.inbound), [])
        self.assertEqual(dt_bytes(self.site.tmp), 0)  # at most the empty pair of the first offer
        # Both directories share a file system whose free space moves while
        # other tests write: either may be the one with less.
        log = self.site.log_text()
        self.assertTrue(any("no enough free space in %s (" % d in log
                            for d in (self.site.inbound, self.site.tmp)), log)
        self.assertIn("req-d %dK)" % (RESERVE_KB + 1), log)


@unittest.skipUnless(narvo_e2e.with_perl(), "narvo without Perl")
class HookChosenPath(ReceiveBase):
    def setUp(self):
        super().setUp()
        # A directory whose name holds a dot, with the packet's name taken.
        self.maildir = os.path.join(self.site.root, "mail.d")
        write_file(os.path.join(self.maildir, "0123abcd"), b"older")
        script = os.path.join(self.site.root, "hooks.pl")
        with open(script, "w") as f:
            f.write('sub after_recv { $file = "%s/0123abcd"; return 1; }\n1;\n' % self.maildir)
        with open(self.site.cfg, "a") as f:
            f.write("perl-hooks %s\n" % script)

    def test_duplicate_names_count_in_the_name_the_hook_chose(self):
        s = self.session()
        self.send_file(s, "0123abcd.pkt", b"\0" * 70)
        got = s.peer.read_until_cmd(M_GOT, M_SKIP, M_ERR)[-1]
        self.assertEqual(got.cmd, M_GOT, self.site.log_text()[-2000:])
        self.end(s)
        self.assertEqual(sorted(os.listdir(self.maildir)), ["0123abcd", "0123abcd.1"], self.site.log_text()[-3000:])
        self.assertEqual(read_file(os.path.join(self.maildir, "0123abcd.1")), b"\0" * 70)
        self.assertEqual(os.listdir(self.site.inbound), [])


class PacketHeaderCheck(ReceiveBase):
    cases = [
        ("bad", packet(2), "0000aaaa.pkt"),
        ("bad", packet(9), "0000aaaa.bad"),
        ("bad", packet(2, version=3), "0000aaaa.bad"),
        ("xx", packet(9), "0000aaaa.xx"),
        ("badpkt", packet(9), "0000aaaa.bad"),
    ]

    def test_origin_must_be_the_remote(self):
        for ext, data, expect in self.cases:
            with self.subTest(ext=ext, expect=expect):
                with open(self.site.cfg, "a") as f:
                    f.write("check-pkthdr %s\n" % ext)
                s = self.session()
                self.send_file(s, "0000aaaa.pkt", data)
                self.assertEqual(s.peer.read_until_cmd(M_GOT, M_SKIP, M_ERR)[-1].cmd, M_GOT)
                self.end(s)
                self.assertEqual(os.listdir(self.site.inbound), [expect])
                self.assertEqual(read_file(os.path.join(self.site.inbound, expect)), data)
                os.unlink(os.path.join(self.site.inbound, expect))


    def test_second_bad_packet_counts_before_the_extension(self):
        with open(self.site.cfg, "a") as f:
            f.write("check-pkthdr bad\n")
        write_file(os.path.join(self.site.inbound, "0000aaaa.bad"), b"old", T)
        s = self.session()
        self.send_file(s, "0000aaaa.pkt", packet(9))
        self.assertEqual(s.peer.read_until_cmd(M_GOT, M_SKIP, M_ERR)[-1].cmd, M_GOT)
        self.end(s)
        self.assertEqual(read_file(os.path.join(self.site.inbound, "0000aaa0.bad")), packet(9))


class Compressed(ReceiveBase):
    def test_gz_and_bz2_round_trip(self):
        data = (b"compressible line of text\n" * 4000) + os.urandom(3000)
        s = self.session()
        for name, packed, extra in (("a.gz.txt", gz(data), " GZ"),
                                    ("b.bz.txt", bz2.compress(data, 1), " BZ2"),
                                    ("c.gz.txt", gz(data), " GZ GZ")):  # named twice: still GZ
            s.peer.send_cmd(M_FILE, "%s %d %d 0%s" % (name, len(data), T, extra))
            for i in range(0, len(packed), 1000):
                s.peer.send_data(packed[i:i + 1000])
            got = s.peer.read_until_cmd(M_GOT, M_SKIP, M_ERR)[-1]
            self.assertEqual((got.cmd, got.text), (M_GOT, "%s %d %d" % (name, len(data), T)))
        self.end(s)
        self.assertEqual(read_file(os.path.join(self.site.inbound, "a.gz.txt")), data)
        self.assertEqual(read_file(os.path.join(self.site.inbound, "b.bz.txt")), data)
        self.assertEqual(read_file(os.path.join(self.site.inbound, "c.gz.txt")), data)

    def test_gz_resume_mid_file(self):
        data = os.urandom(3000) + b"z" * 20000
        hr = os.path.join(self.site.tmp, "0000abcd.hr")
        with open(hr, "w") as f:
            f.write("mid.bin %d %d 2:5020/2@fidonet\n" % (len(data), T))
        write_file(os.path.join(self.site.tmp, "0000abcd.dt"), data[:7000])
        s = self.session()
        s.peer.send_cmd(M_FILE, "mid.bin %d %d 0 GZ" % (len(data), T))
        got = s.peer.read_until_cmd(M_GET, M_GOT, M_SKIP, M_ERR)[-1]
        self.assertEqual((got.cmd, got.text), (M_GET, "mid.bin %d %d 7000" % (len(data), T)))
        s.peer.send_cmd(M_FILE, "mid.bin %d %d 7000 GZ" % (len(data), T))
        s.peer.send_data(gz(data[7000:]))
        got = s.peer.read_until_cmd(M_GOT, M_SKIP, M_ERR)[-1]
        self.assertEqual(got.cmd, M_GOT)
        self.end(s)
        self.assertEqual(read_file(os.path.join(self.site.inbound, "mid.bin")), data)

    def test_decompression_bomb_fails_the_file(self):
        zeros = b"\0" * (4 * 1024 * 1024)
        for extra, bomb in (("GZ", gz(zeros)), ("BZ2", bz2.compress(zeros, 1))):
            with self.subTest(extra=extra):
                site = Site(self.extra)
                self.addCleanup(site.cleanup)
                s = Session(site)
                self.addCleanup(s.kill)
                s.login()
                s.peer.send_cmd(M_FILE, "bomb.bin 1000 %d 0 %s" % (T, extra))
                s.peer.send_data(bomb)
                blocks, rc = s.finish()
                self.assertEqual(commands(blocks, M_GOT), [])
                self.assertFalse(os.path.exists(os.path.join(site.inbound, "bomb.bin")))
                total = sum(os.path.getsize(os.path.join(site.tmp, n))
                            for n in os.listdir(site.tmp))
                self.assertLessEqual(total, 2000)

    def test_both_methods_named_is_an_error(self):
        s = self.session()
        s.peer.send_cmd(M_FILE, "both.txt 10 %d 0 GZ BZ2" % T)
        blocks, rc = s.finish()
        self.assertIn("Can't handle GZ and BZ2 at the same time for both.txt",
                      commands(blocks, M_ERR))



def pair_base_name(netname, candidate=0):
    """The name a new partial pair of netname takes first (FNV-1a of the name,
    a 0 byte and the candidate number)."""
    h = 2166136261
    for c in netname.encode() + bytes([0, candidate]):
        h = ((h ^ c) * 16777619) & 0xffffffff
    return "%08x" % h


def strace_works():
    return (shutil.which("strace") is not None and
            subprocess.run(["strace", "-qq", "-o", os.devnull, "true"]).returncode == 0)


@unittest.skipUnless(strace_works(), "strace cannot trace here")
class DataFileLengths(ReceiveBase):
    """The receiver cuts a data file only when it holds bytes: on ext4 a cut
    to length 0 (even of an empty file), an O_TRUNC open or a rename over an
    existing file makes the next close write the whole file out, while the
    remote waits for M_GOT."""

    def traced_session(self):
        trace = os.path.join(self.site.root, "trace")
        # The leak checker cannot run under a tracer.
        asan = (os.environ.get("ASAN_OPTIONS", "") + ":detect_leaks=0").lstrip(":")
        s = Session(self.site, prefix=["env", "ASAN_OPTIONS=" + asan,
                                       "strace", "-f", "-qq", "-o", trace, "-e",
                                       "trace=truncate,ftruncate,open,openat,creat,"
                                       "rename,renameat,renameat2"])
        self.addCleanup(s.kill)
        s.login()
        return s, trace

    def test_only_data_files_with_bytes_are_cut(self):
        # (case, files in the temp inbound before the offer, cuts expected)
        stray = pair_base_name("stray.bin") + ".dt"
        cases = (
            ("new file", "new.bin", {}, 0),
            ("stray data file under the new pair's name", "stray.bin",
             {stray: b"foreign bytes"}, 1),
            ("empty stray data file", "stray.bin", {stray: b""}, 0),
            ("partial longer than the offer", "long.bin",
             {"0000abcd.hr": b"long.bin 4 %d 2:5020/2@fidonet\n" % T,
              "0000abcd.dt": b"far too long"}, 1),
        )
        for case, name, before, cuts in cases:
            with self.subTest(case=case):
                self.site.cleanup()
                self.site = Site(self.extra)
                for n, data in before.items():
                    write_file(os.path.join(self.site.tmp, n), data)
                s, trace = self.traced_session()
                self.send_file(s, name, b"abcd")
                got = s.peer.read_until_cmd(M_GET, M_GOT, M_SKIP, M_ERR)[-1]
                self.assertEqual((got.cmd, got.text), (M_GOT, "%s 4 %d" % (name, T)))
                self.end(s)
                self.assertEqual(read_file(os.path.join(self.site.inbound, name)), b"abcd")
                with open(trace) as f:
                    calls = f.read().splitlines()
                truncates = [c for c in calls if "truncate(" in c and "= 0" in c]
                self.assertEqual(len(truncates), cuts, "\n".join(truncates))
                self.assertEqual([c for c in calls if "O_TRUNC" in c and self.site.root in c], [])
                renames = [c for c in calls if "rename" in c and "= 0" in c]
                self.assertEqual(len(renames), 1, "\n".join(renames))
                self.assertIn("RENAME_NOREPLACE", renames[0])


if __name__ == "__main__":
    unittest.main()
