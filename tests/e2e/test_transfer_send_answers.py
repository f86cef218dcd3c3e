#!/usr/bin/env python3
"""The remote's answers to narvo's offers that are not the plain M_GOT:
M_GET for names narvo never offered or has already seen confirmed,
M_GETs that resume several files of one batch, each from the length the
remote holds, a thousand files asked for again while another one is being
sent, an M_GOT for an empty file that comes before narvo has sent the
file's (empty) data block, and an M_GET for the link status that an early
M_GOT and a dropped link left behind.

The scripted peer calls a real `narvo -i`; files are checked byte for
byte (SHA-256) where they arrive and in the outbound, where they must be
gone once confirmed.
"""
import hashlib
import os
import random
import re
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import narvo_e2e as e2e  # noqa: E402
from binkp_peer import M_FILE, M_GET  # noqa: E402
from test_transfer_common import Session, read_file, wait_until, write_file  # noqa: E402
from test_transfer_send import NODE_BASE, T, SendBase  # noqa: E402


def sha(data):
    return hashlib.sha256(data).hexdigest()


class AnswerBase(SendBase):
    extra = ("timeout 10",)

    def attach(self, contents):
        """Files in a file-attach list, each deleted once sent, in a site
        without the outbound or log of an earlier case; {name: path}."""
        for top in (self.site.outbound, self.files):
            for name in os.listdir(top):
                os.unlink(os.path.join(top, name))
        if os.path.exists(self.site.log):
            os.unlink(self.site.log)
        paths = {}
        for name, data in contents.items():
            paths[name] = os.path.join(self.files, name)
            write_file(paths[name], data, T)
        with open(self.site.outbound_file(NODE_BASE + ".flo"), "w") as f:
            f.write("".join("^%s\n" % p for p in paths.values()))
        return paths

    def finish(self, s):
        s.sock.close()
        self.assertEqual(s.proc.wait(timeout=60), 0)
        return self.site.log_text()

    def assert_delivered(self, contents, got, paths):
        self.assertEqual({n: sha(d) for n, d in got.items()},
                         {n: sha(d) for n, d in contents.items()})
        for p in paths.values():
            self.assertFalse(os.path.exists(p), p)
        self.assertEqual(os.listdir(self.site.outbound), [])
        log = self.site.log_text()
        self.assertRegex(log, r"done \(from 2:5020/2@fidonet, OK, S/R: %d/0" % len(contents))
        self.assertNotIn("timeout!", log)


class StrayGets(AnswerBase):
    """An M_GET that matches no file of the session is logged and ignored."""

    def test_get_for_a_name_never_offered(self):
        contents = {"real.bin": os.urandom(5000)}
        paths = self.attach(contents)
        s = self.session()
        s.peer.send_cmd(M_GET, "never.bin 100 %d 0" % T)
        got = s.peer.take_batches()
        self.finish(s)
        self.assert_delivered(contents, got, paths)
        self.assertRegex(self.site.log_text(), r"(?m)^\+ .*\] unexpected M_GET for never\.bin")

    def test_get_for_a_file_already_confirmed(self):
        contents = {"one.bin": os.urandom(3000), "two.bin": os.urandom(4000)}
        paths = self.attach(contents)
        s = self.session()
        got = s.peer.take_batches(get_after_got=True)
        self.finish(s)
        self.assert_delivered(contents, got, paths)
        log = self.site.log_text()
        for name in contents:
            self.assertRegex(log, r"(?m)^\+ .*\] unexpected M_GET for %s" % re.escape(name))


class ResumedBatch(AnswerBase):
    """The peer holds partials of several of the files narvo offers and
    answers each offer with M_GET at the length it holds."""

    # (files, peer's options, answers held until every file was offered)
    CASES = [(2, None, False), (3, None, False), (5, None, False),
             (2, None, True), (5, None, True), (3, "NR", False)]

    def contents(self, count):
        rnd = random.Random(count)
        names = ["att%d.zip" % (i + 1) for i in range(count)]
        sizes = [40000, 6000, 300000, 25000, 120000][:count]
        held = [10000, 1000, 123457, 24999, 1][:count]
        data = {n: rnd.randbytes(size) for n, size in zip(names, sizes)}
        return data, {n: data[n][:h] for n, h in zip(names, held)}

    def test_every_resumed_file_arrives_whole(self):
        for count, options, hold in self.CASES:
            with self.subTest(files=count, options=options, held_answers=hold):
                contents, partials = self.contents(count)
                paths = self.attach(contents)
                s = self.session(options=options)
                got = s.peer.take_batches(partials=partials, hold_gets=count if hold else 0)
                log = self.finish(s)
                self.assert_delivered(contents, got, paths)
                # Each file is sent again once, from what the peer holds: no
                # file is cut short, so none is offered twice.
                for name, part in partials.items():
                    self.assertEqual(log.count("] sending %s from " % name), 1, name)
                    self.assertIn("] sending %s from %d\n" % (name, len(part)), log)
                self.assertNotIn("unexpected M_GET", log)
                if hold:
                    # The answers came together: the second finds the first
                    # file being sent again, and waits for it.
                    self.assertIn("att2.zip waits for att1.zip before it is sent again", log)


class StatusReoffered(AnswerBase):
    """The peer confirms big.bin before its data all came, and the link
    drops: the link status stays, and the next session offers it again at
    its full size.  The peer answers that offer with M_GET at what it
    really holds, and waits for the answer before it ends its batch."""

    # The file's data leaves slowly, so that the early M_GOT surely comes
    # before the last of it.
    extra = AnswerBase.extra + ("limit-rate all 100000 big.bin",)
    SIZE = 1000000

    # (case, options, data bytes before the peer's M_GOT, bytes it holds in the next session)
    CASES = [("M_GOT at the offer, M_GET at 0", None, 0, 0),
             ("M_GOT midway, M_GET midway", None, 65536, SIZE // 2),
             ("ND, M_GOT midway, M_GET midway", "ND", 65536, SIZE // 2),
             ("ND, M_GOT midway, M_GET at the size", "ND", 65536, SIZE)]

    def test_the_reoffer_is_answered_and_the_session_ends_well(self):
        stc = self.site.outbound_file(NODE_BASE + ".stc")
        for case, options, after, holds in self.CASES:
            with self.subTest(case=case):
                data = os.urandom(self.SIZE)
                paths = self.attach({"big.bin": data})
                s = self.session(options=options)
                offer = s.peer.confirm_early(after)
                self.assertEqual(offer, ("big.bin", self.SIZE, str(T)))
                self.assertTrue(e2e.wait_for(lambda: os.path.exists(stc)), case)
                self.assertTrue(e2e.wait_for(lambda: "remote already has big.bin" in
                                             self.site.log_text()))
                s.sock.close()
                self.assertEqual(s.proc.wait(timeout=60), 0)
                self.assertEqual(read_file(stc), b"big.bin %d %d" % (self.SIZE, T))
                self.assertFalse(os.path.exists(paths["big.bin"]))

                after_txt = os.path.join(self.files, "after.txt")
                write_file(after_txt, b"the next file", T)
                with open(self.site.outbound_file(NODE_BASE + ".flo"), "a") as f:
                    f.write("^%s\n" % after_txt)
                os.unlink(self.site.log)
                s = self.session(options=options)
                got = s.peer.take_batches(partials={"big.bin": data[:holds]}, await_gets=True)
                log = self.finish(s)
                # A peer that holds it all takes the offer at the size as the whole file.
                expected = {"after.txt": b"the next file"}
                if holds == self.SIZE:
                    expected["big.bin"] = data
                self.assertEqual(got.keys(), expected.keys())
                self.assertEqual({n: sha(d) for n, d in got.items()},
                                 {n: sha(d) for n, d in expected.items()})
                offers = [b.text for b in s.peer.received if b.is_cmd and b.cmd == M_FILE]
                self.assertEqual(offers[0], "big.bin %d %d %s" % (
                    self.SIZE, T, "-1" if options else self.SIZE))
                self.assertEqual(offers[1], "big.bin %d %d %d" % (self.SIZE, T, holds))
                self.assertNotIn("unexpected M_GET", log)
                self.assertNotIn("timeout!", log)
                self.assertRegex(log, r"done \(from 2:5020/2@fidonet, OK, S/R: 1/0")
                if options == "ND" and holds == self.SIZE:
                    # The remote has it all: one empty block, and its M_GOT.
                    self.assertIn("Waiting for M_GOT", log)
                else:
                    self.assertIn("big.bin was confirmed before, now asked for from %d; "
                                  "link status cleared" % holds, log)
                self.assertFalse(os.path.exists(stc))
                self.assertEqual(os.listdir(self.site.outbound), [])


class ManyAskedForAgain(AnswerBase):
    """The peer takes a thousand small files without confirming any, and
    when the large file behind them is offered it asks for every one of
    them again: they all wait while the large file is being sent, and the
    session may open no more files than its limit allows."""

    extra = ("timeout 60", "loglevel 5")
    COUNT = 1000
    LIMIT = 256

    def test_a_thousand_waiting_files_hold_no_descriptors(self):
        contents = {"small%04d.txt" % i: os.urandom(100) for i in range(self.COUNT)}
        # Larger than what the connection can hold while the peer waits, so
        # that every M_GET comes while it is still being sent.
        contents["large.bin"] = os.urandom(16 * 1024 * 1024)
        paths = self.attach(contents)
        s = Session(self.site, prefix=["prlimit", "--nofile=%d" % self.LIMIT])
        self.addCleanup(s.kill)
        s.login()

        def all_asked():
            # Every M_GET read by the daemon, or the daemon given up.
            def seen():
                log = self.site.log_text()
                return (log.count("rcvd msg GET ") >= self.COUNT or "Too many open files" in log
                        or s.proc.poll() is not None)
            self.assertTrue(wait_until(seen))

        got = s.peer.take_batches(reget_during="large.bin", before_reading_on=all_asked)
        log = self.finish(s)
        self.assertEqual(log.count("Too many open files"), 0)
        self.assertEqual(log.count("rcvd msg GET "), self.COUNT)
        self.assert_delivered(contents, got, paths)
        self.assertIn(" waits for large.bin before it is sent again", log)


class EmptyConfirmedAtOnce(AnswerBase):
    """A zero-length file confirmed the moment its M_FILE is read is sent
    like any other: counted, logged, handed to after_sent, removed."""

    def test_empty_file_confirmed_on_its_offer(self):
        script = os.path.join(self.site.root, "hooks.pl")
        with open(script, "w") as f:
            f.write('sub after_sent { Log(2, "after_sent for $file"); 0 }\n1;\n')
        if e2e.with_perl():
            with open(self.site.cfg, "a") as f:
                f.write("perl-hooks %s\n" % script)
        # In NR mode (which ND brings) the offer waits for the peer's
        # answer, so the M_GOT surely comes while the empty file is still
        # the one being sent; without NR it races the empty data block, and
        # either order must end the same way.
        for options in ("NR", "ND", None):
            with self.subTest(options=options):
                contents = {"empty.txt": b"", "after.txt": b"after the empty one"}
                paths = self.attach(contents)
                s = self.session(options=options)
                got = s.peer.take_batches(got_empty_at_once=True)
                log = self.finish(s)
                self.assert_delivered(contents, got, paths)
                self.assertRegex(log, r"sent: %s \(0, " % re.escape(paths["empty.txt"]))
                self.assertNotIn("remote already has", log)
                self.assertRegex(log, r"done \(from 2:5020/2@fidonet, OK, S/R: 2/0 \(19/0 bytes\)")
                if e2e.with_perl():
                    self.assertIn("after_sent for %s" % paths["empty.txt"], log)


if __name__ == "__main__":
    unittest.main()
