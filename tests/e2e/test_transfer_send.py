#!/usr/bin/env python3
"""Sending files to the scripted peer: netmail packets, file-attach lists
with each prefix character, ftrans paths, M_GET (resume and NZ), M_SKIP,
M_GOT for files never offered, an interrupted session that leaves a
half-marked list, and ND link status for a point fed from a file box.

The peer calls a real `narvo -i`; files leave the outbound only after the
peer's M_GOT, which the tests check byte for byte in the outbound tree.
"""
import bz2
import hashlib
import os
import stat
import struct
import sys
import time
import unittest
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import narvo_e2e as e2e  # noqa: E402
from binkp_peer import M_EOB, M_ERR, M_FILE, M_GET, M_GOT, M_SKIP  # noqa: E402
from test_transfer_common import (NARVO, Session, Site, read_file, wait_until,  # noqa: E402
                                  write_file)

T = 1700000000
NODE_BASE = "139c0002"  # 2:5020/2 in the zone's outbound


class Offer:
    def __init__(self, text):
        words = text.split()
        self.name, self.size, self.time, self.offset = words[0], int(words[1]), int(words[2]), words[3]
        self.extras = words[4:]
        self.text = text

    def got(self):
        return "%s %d %d" % (self.name, self.size, self.time)


@unittest.skipUnless(NARVO and os.path.exists(NARVO), "NARVO_BIN not set")
class SendBase(unittest.TestCase):
    extra = ()

    def setUp(self):
        self.site = Site(self.extra)
        self.files = os.path.join(self.site.root, "files")
        os.makedirs(self.files)

    def tearDown(self):
        if os.environ.get("KEEP_LOG"):
            print(self.site.log_text())
        self.site.cleanup()

    def session(self, options=None, addr="2:5020/2@fidonet", password="secret"):
        s = Session(self.site)
        self.addCleanup(s.kill)
        s.login(addr=addr, password=password, options=options)
        return s

    def next_offer(self, s):
        """The next M_FILE (or None when the daemon ends its batch first)."""
        got = s.peer.read_until_cmd(M_FILE, M_EOB, M_ERR)[-1]
        if got.cmd != M_FILE:
            return None
        return Offer(got.text)

    def take_data(self, s, offer, start=0):
        """Data blocks up to the offered size from start; the bytes."""
        data = bytearray()
        want = offer.size - start
        while True:
            b = s.peer.read_block()
            if b.is_cmd:
                continue
            data += b.body
            if len(data) >= want or not b.body:
                return bytes(data)

    def receive_all(self, s, answer=M_GOT):
        """Take every offer of the batch, answering each; {name: (offer, data)}."""
        out = {}
        while True:
            offer = self.next_offer(s)
            if offer is None:
                return out
            data = self.take_data(s, offer)
            out[offer.name] = (offer, data)
            s.peer.send_cmd(answer, offer.got())

    def list_path(self, name=NODE_BASE + ".flo"):
        return self.site.outbound_file(name)


class Netmail(SendBase):
    def test_packet_leaves_outbound_only_after_got(self):
        pkt = bytes(range(256)) * 2
        write_file(self.site.outbound_file(NODE_BASE + ".out"), pkt, T)
        s = self.session()
        offer = self.next_offer(s)
        self.assertRegex(offer.name, r"^[0-9a-f]{8}\.pkt$")
        self.assertEqual((offer.size, offer.time, offer.offset), (512, T, "0"))
        self.assertEqual(self.take_data(s, offer), pkt)
        self.assertTrue(os.path.exists(self.site.outbound_file(NODE_BASE + ".out")))
        s.peer.send_cmd(M_GOT, offer.got())
        s.end_batches()
        self.assertFalse(os.path.exists(self.site.outbound_file(NODE_BASE + ".out")))
        self.assertRegex(self.site.log_text(), r"sent: \S+139c0002\.out \(512,")

    def test_bare_packet_header_is_dropped_unsent(self):
        write_file(self.site.outbound_file(NODE_BASE + ".out"), b"\0" * 60, T)
        s = self.session()
        self.assertIsNone(self.next_offer(s))
        s.end_batches()
        self.assertFalse(os.path.exists(self.site.outbound_file(NODE_BASE + ".out")))
        self.assertIn("skip empty pkt", self.site.log_text())

    def test_nr_offer_waits_for_get(self):
        pkt = b"n" * 300
        write_file(self.site.outbound_file(NODE_BASE + ".out"), pkt, T)
        s = self.session(options="NR")
        got = s.peer.read_until_cmd(M_FILE)
        offer = Offer(got[-1].text)
        self.assertEqual(offer.offset, "-1")
        s.peer.send_cmd(M_GET, offer.got() + " 100")
        after = s.peer.read_until_cmd(M_FILE)
        # Nothing but commands came before the answer to the M_GET.
        self.assertTrue(all(b.is_cmd for b in got + after))
        again = Offer(after[-1].text)
        self.assertEqual((again.name, again.offset), (offer.name, "100"))
        self.assertEqual(self.take_data(s, again, 100), pkt[100:])
        s.peer.send_cmd(M_GOT, again.got())
        s.end_batches()
        self.assertFalse(os.path.exists(self.site.outbound_file(NODE_BASE + ".out")))

    def test_skipped_packet_stays(self):
        write_file(self.site.outbound_file(NODE_BASE + ".out"), b"p" * 100, T)
        s = self.session()
        got = self.receive_all(s, answer=M_SKIP)
        self.assertEqual(len(got), 1)
        s.end_batches()
        self.assertEqual(read_file(self.site.outbound_file(NODE_BASE + ".out")), b"p" * 100)


class FileLists(SendBase):
    extra = ()

    def make_list(self, lines):
        with open(self.list_path(), "w") as f:
            f.write("".join(line + "\r\n" for line in lines))

    def test_prefix_actions_and_marks(self):
        for n in "abc":
            write_file(os.path.join(self.files, n + ".zip"), (n * 1000).encode(), T)
        a, b, c = (os.path.join(self.files, n + ".zip") for n in "abc")
        self.make_list([a, "^" + b, "#" + c])
        s = self.session()
        got = self.receive_all(s)
        self.assertEqual(sorted(got), ["a.zip", "b.zip", "c.zip"])
        for n in "abc":
            self.assertEqual(got[n + ".zip"][1], (n * 1000).encode())
        s.end_batches()
        self.assertTrue(os.path.exists(a))
        self.assertFalse(os.path.exists(b))
        self.assertEqual(os.path.getsize(c), 0)
        self.assertFalse(os.path.exists(self.list_path()))

    def test_half_sent_list_after_an_interrupted_session(self):
        for n in "abc":
            write_file(os.path.join(self.files, n + ".zip"), (n * 5000).encode(), T)
        a, b, c = (os.path.join(self.files, n + ".zip") for n in "abc")
        lines = [a, "^" + b, "#" + c]
        self.make_list(lines)
        original = read_file(self.list_path())
        s = self.session()
        first = self.next_offer(s)
        self.assertEqual(first.name, "a.zip")
        self.take_data(s, first)
        s.peer.send_cmd(M_GOT, first.got())
        second = self.next_offer(s)
        self.assertEqual(second.name, "b.zip")
        # Wait for the mark of the first line, then break the session.
        self.assertTrue(wait_until(lambda: read_file(self.list_path())[:1] == b"~"))
        s.kill()
        expect = b"~" + original[1:]
        self.assertEqual(read_file(self.list_path()), expect)
        self.assertTrue(os.path.exists(b))
        self.assertEqual(os.path.getsize(c), 5000)

    def test_missing_and_unreadable_lines(self):
        write_file(os.path.join(self.files, "ok.txt"), b"fine", T)
        missing = os.path.join(self.files, "missing.txt")
        loop = os.path.join(self.files, "loop.txt")
        os.symlink(loop, loop)  # exists, and can never be opened
        ok = os.path.join(self.files, "ok.txt")
        self.make_list(["^" + missing, "^" + loop, "#" + self.files, ok])
        s = self.session()
        got = self.receive_all(s)
        self.assertEqual(sorted(got), ["ok.txt"])
        s.end_batches()
        text = read_file(self.list_path()).decode()
        self.assertEqual(text.split("\r\n")[:4],
                         ["~" + missing, "^" + loop, "~" + self.files, "~" + ok[1:]])
        self.assertTrue(os.path.islink(loop))
        self.assertTrue(os.path.isdir(self.files))
        self.assertEqual(stat.S_IMODE(os.lstat(self.files).st_mode) & 0o700, 0o700)
        self.assertIn("start_file_transfer: %s: Is a directory" % self.files, self.site.log_text())

    def test_names_with_bytes_above_126_go_out_escaped(self):
        path = os.path.join(self.files.encode(), "\u00fcber gr\u00fc\u00dfe.txt".encode("utf-8"))
        write_file(path, b"umlaut", T)
        with open(self.list_path(), "wb") as f:
            f.write(b"^" + path + b"\r\n")
        s = self.session()
        offer = self.next_offer(s)
        self.assertEqual(offer.name, "\\xc3\\xbcber\\x20gr\\xc3\\xbc\\xc3\\x9fe.txt")
        self.assertTrue(all(32 <= ord(c) < 127 for c in offer.text), offer.text)
        self.assertEqual(self.take_data(s, offer), b"umlaut")
        s.peer.send_cmd(M_GOT, offer.got())
        s.end_batches()
        self.assertFalse(os.path.exists(path))

    def test_skip_leaves_the_line_unmarked(self):
        write_file(os.path.join(self.files, "s.zip"), b"s" * 10, T)
        path = os.path.join(self.files, "s.zip")
        self.make_list(["^" + path])
        s = self.session()
        got = self.receive_all(s, answer=M_SKIP)
        self.assertEqual(sorted(got), ["s.zip"])
        s.end_batches()
        self.assertEqual(read_file(self.list_path()), ("^" + path + "\r\n").encode())
        self.assertTrue(os.path.exists(path))

    def test_got_for_a_file_never_offered_changes_nothing(self):
        write_file(os.path.join(self.files, "x.zip"), b"x" * 10, T)
        path = os.path.join(self.files, "x.zip")
        self.make_list(["^" + path])
        s = self.session()
        offer = self.next_offer(s)
        s.peer.send_cmd(M_GOT, "other.zip 10 %d" % T)
        s.peer.send_cmd(M_GOT, "x.zip 11 %d" % T)
        self.take_data(s, offer)
        s.peer.send_cmd(M_SKIP, offer.got())
        s.end_batches()
        self.assertTrue(os.path.exists(path))
        self.assertEqual(read_file(self.list_path()), ("^" + path + "\r\n").encode())


class EmptyFiles(SendBase):
    def test_dont_send_empty(self):
        for mode, offered in (("arcmail", ["readme.txt"]), ("yes", [])):
            with self.subTest(mode=mode):
                with open(self.site.cfg, "a") as f:
                    f.write("dont-send-empty %s\n" % mode)
                arc = os.path.join(self.files, "0123abcd.mo0")
                txt = os.path.join(self.files, "readme.txt")
                write_file(arc, b"", T)
                write_file(txt, b"", T)
                with open(self.list_path(), "w") as f:
                    f.write("^%s\n^%s\n" % (arc, txt))
                s = self.session()
                got = self.receive_all(s)
                s.end_batches()
                self.assertEqual(sorted(got), offered)
                self.assertFalse(os.path.exists(arc))
                self.assertFalse(os.path.exists(txt))
                self.assertFalse(os.path.exists(self.list_path()))


    # (case, configuration lines, bytes of the lines passed over, remote's options)
    PASSED_OVER = [
        ("empty files", ["dont-send-empty yes"], b"", None),
        ("empty files in ND mode", ["dont-send-empty yes"], b"", "ND"),
        ("refused by before_send", ["perl-hooks @SCRIPT@"], b"refused", None),
    ]

    def test_lines_passed_over_after_a_sent_file_do_not_stall_the_batch(self):
        # Each line passed over wakes nothing; the daemon must read on by itself.
        script = os.path.join(self.site.root, "hooks.pl")
        with open(script, "w") as f:
            f.write("sub before_send { return $file =~ /skip\\d/ ? 1 : 0 }\n1;\n")
        with open(self.site.cfg) as f:
            base = f.read()
        for case, lines, passed, options in self.PASSED_OVER:
            with self.subTest(case=case):
                if "perl-hooks" in lines[0] and not e2e.with_perl():
                    continue
                with open(self.site.cfg, "w") as f:
                    f.write(base + "".join(l.replace("@SCRIPT@", script) + "\n" for l in lines))
                first = os.path.join(self.files, "first.txt")
                write_file(first, b"real data", T)
                others = [os.path.join(self.files, "skip%d.txt" % i) for i in range(5)]
                for o in others:
                    write_file(o, passed, T)
                with open(self.list_path(), "w") as f:
                    f.write("".join("^%s\n" % p for p in [first] + others))
                s = self.session(options=options)
                offer = self.next_offer(s)
                if offer.offset == "-1":  # ND brings NR
                    s.peer.send_cmd(M_GET, offer.got() + " 0")
                    offer = self.next_offer(s)
                self.assertEqual(self.take_data(s, offer), b"real data")
                s.peer.send_cmd(M_GOT, offer.got())
                self.assertIsNone(self.next_offer(s))
                blocks, rc = s.end_batches()
                self.assertEqual(rc, 0)
                log = self.site.log_text()
                self.assertNotIn("timeout!", log)
                self.assertRegex(log, r"done \(from 2:5020/2@fidonet, OK")
                self.assertEqual([n for n in os.listdir(self.site.outbound)
                                  if n.endswith((".stc", ".flo"))], [])
                for p in [first] + others:
                    self.assertFalse(os.path.exists(p), p)
                os.unlink(self.site.log)


class Resume(SendBase):
    def setUp(self):
        super().setUp()
        self.dos = "/dos/files"
        with open(self.site.cfg, "a") as f:
            f.write("ftrans %s %s\n" % (self.dos, self.files))
            f.write("zallow *\n")

    def test_get_resumes_a_mapped_list_file(self):
        data = os.urandom(30000)
        local = os.path.join(self.files, "big.bin")
        write_file(local, data, T)
        with open(self.list_path(), "w") as f:
            f.write("^%s/big.bin\n" % self.dos)
        s = self.session()
        offer = self.next_offer(s)
        self.assertEqual((offer.name, offer.size), ("big.bin", 30000))
        s.peer.send_cmd(M_GET, "big.bin 30000 %d 12345" % T)
        # Whatever was already under way, the answer is an M_FILE from 12345.
        while True:
            again = self.next_offer(s)
            if again.offset == "12345":
                break
        self.assertEqual(self.take_data(s, again, 12345), data[12345:])
        s.peer.send_cmd(M_GOT, again.got())
        s.end_batches()
        self.assertFalse(os.path.exists(local))
        self.assertFalse(os.path.exists(self.list_path()))
        self.assertIn("%s/big.bin mapped to %s" % (self.dos, local), self.site.log_text())

    def test_get_for_a_sent_file_waits_for_the_one_being_sent(self):
        # The remote holds a partial of the first file and asks for it again
        # with M_GET while the second file is under way.  The second file goes
        # on to its end, the first follows from the remote's offset, and both
        # are delivered in this session.
        first_data, second_data = os.urandom(3000), os.urandom(12 << 20)
        first = os.path.join(self.files, "first.txt")
        second = os.path.join(self.files, "second.bin")
        write_file(first, first_data, T)
        write_file(second, second_data, T)
        with open(self.list_path(), "w") as f:
            f.write("^%s\n^%s\n" % (first, second))
        s = self.session()
        offer = self.next_offer(s)
        self.assertEqual(offer.name, "first.txt")
        self.assertEqual(self.take_data(s, offer), first_data)
        # Far more than the connection holds: it cannot all have been sent
        # before this side reads again.
        offer = self.next_offer(s)
        self.assertEqual(offer.name, "second.bin")
        s.peer.send_cmd(M_GET, "first.txt 3000 %d 1000" % T)
        self.assertEqual(hashlib.sha256(self.take_data(s, offer)).hexdigest(),
                         hashlib.sha256(second_data).hexdigest())
        s.peer.send_cmd(M_GOT, offer.got())
        again = self.next_offer(s)
        self.assertEqual((again.name, again.offset), ("first.txt", "1000"))
        self.assertEqual(self.take_data(s, again, 1000), first_data[1000:])
        s.peer.send_cmd(M_GOT, again.got())
        _, rc = s.end_batches()
        self.assertEqual(rc, 0)
        log = self.site.log_text()
        self.assertIn("first.txt waits for second.bin before it is sent again", log)
        self.assertIn("done (from 2:5020/2@fidonet, OK, S/R: 2/0", log)
        self.assertFalse(os.path.exists(first))
        self.assertFalse(os.path.exists(second))
        self.assertFalse(os.path.exists(self.list_path()))

    def test_get_with_nz_is_uncompressed(self):
        data = b"text line\n" * 5000
        write_file(os.path.join(self.files, "t.txt"), data, T)
        with open(self.list_path(), "w") as f:
            f.write("%s/t.txt\n" % self.dos)
        s = self.session(options="GZ EXTCMD")
        offer = self.next_offer(s)
        self.assertEqual(offer.extras, ["GZ"])
        s.peer.send_cmd(M_GET, "t.txt %d %d 100 NZ" % (len(data), T))
        while True:
            again = self.next_offer(s)
            if again.offset == "100":
                break
        self.assertEqual(again.extras, [])
        self.assertEqual(self.take_data(s, again, 100), data[100:])
        s.peer.send_cmd(M_GOT, again.got())
        s.end_batches()

    def test_get_at_the_end_sends_one_empty_block(self):
        path = os.path.join(self.files, "end.txt")
        write_file(path, b"12345", T)
        with open(self.list_path(), "w") as f:
            f.write("^%s/end.txt\n" % self.dos)
        s = self.session()
        offer = self.next_offer(s)
        self.assertEqual(self.take_data(s, offer), b"12345")
        s.peer.send_cmd(M_GET, "end.txt 5 %d 5" % T)
        while True:
            again = self.next_offer(s)
            self.assertIsNotNone(again)
            if again.offset == "5":
                break
        self.assertEqual(self.take_data(s, again, 5), b"")
        s.peer.send_cmd(M_GOT, again.got())
        blocks, rc = s.end_batches()
        self.assertEqual(rc, 0)
        self.assertFalse(os.path.exists(path))

    def test_get_beyond_the_end_ends_the_session(self):
        write_file(os.path.join(self.files, "e.txt"), b"12345", T)
        with open(self.list_path(), "w") as f:
            f.write("%s/e.txt\n" % self.dos)
        s = self.session()
        self.next_offer(s)
        s.peer.send_cmd(M_GET, "e.txt 5 %d 6" % T)
        blocks, rc = s.finish()
        errs = [b.text for b in blocks if b.is_cmd and b.cmd == M_ERR]
        self.assertEqual(errs, ["Invalid M_GET violates binkp: offset 6 after end of file, "
                                "file e.txt size 5"])
        self.assertGreater(os.stat(os.path.join(self.files, "e.txt")).st_mtime, T)

    def test_compressed_data_decodes_to_the_file(self):
        for options, extra, decoder in (("GZ EXTCMD", "GZ", zlib.decompressobj),
                                        ("GZ BZ2 EXTCMD", "BZ2", bz2.BZ2Decompressor)):
            with self.subTest(extra=extra):
                self.compressed_round_trip(options, extra, decoder())

    def compressed_round_trip(self, options, extra, d):
        data = b"compress me " * 8000
        write_file(os.path.join(self.files, "z.txt"), data, T)
        with open(self.list_path(), "w") as f:
            f.write("%s/z.txt\n" % self.dos)
        s = self.session(options=options)
        offer = self.next_offer(s)
        self.assertEqual(offer.extras, [extra])
        out = b""
        while len(out) < len(data):
            b = s.peer.read_block()
            if not b.is_cmd:
                out += d.decompress(b.body)
        self.assertEqual(out, data)
        s.peer.send_cmd(M_GOT, offer.got())
        s.end_batches()


class SharedPackets(SendBase):
    """A packet for a shared address is re-addressed to the remote in its
    first block, with the remote's packet password (none for a node without
    one); the file in the outbound is not changed."""

    def setUp(self):
        super().setUp()
        with open(self.site.cfg, "a") as f:
            f.write("node 2:5020/3@fidonet - s3cret,pktsec\n")
            f.write("share 2:5020/100@fidonet 2:5020/3@fidonet 2:5020/5@fidonet\n")

    def header(self):
        h = bytearray(58)
        struct.pack_into("<HH", h, 0, 1, 100)       # origin node, destination node
        struct.pack_into("<H", h, 18, 2)            # packet version
        struct.pack_into("<HH", h, 20, 5020, 5020)  # origin net, destination net
        h[26:34] = b"oldpw\0\0\0"
        h[41] = h[44] = 1                           # type 2+ capability word and its copy
        struct.pack_into("<HHHH", h, 46, 2, 2, 0, 0)  # zones and points
        return bytes(h) + b"\0" * 100

    def test_password_only_in_secure_sessions(self):
        cases = [("2:5020/3@fidonet", "s3cret", 3, b"pktsec\0\0"),
                 ("2:5020/5@fidonet", "-", 5, b"\0" * 8)]
        for addr, password, node, field in cases:
            with self.subTest(addr=addr):
                out = self.site.outbound_file("139c0064.out")
                write_file(out, self.header(), T)
                s = self.session(addr=addr, password=password)
                offer = self.next_offer(s)
                data = self.take_data(s, offer)
                s.peer.send_cmd(M_GOT, offer.got())
                s.end_batches()
                self.assertEqual(struct.unpack_from("<H", data, 2)[0], node)
                self.assertEqual(data[26:34], field)
                self.assertFalse(os.path.exists(out))


class LinkStatus(SendBase):
    def setUp(self):
        super().setUp()
        self.box = os.path.join(self.site.root, "boxes")
        os.makedirs(self.box)
        with open(self.site.cfg, "a") as f:
            f.write("filebox %s\n" % self.box)
            f.write("node 2:5020/2.1@fidonet - pointpw\n")

    def test_nd_status_of_a_point_from_a_file_box(self):
        boxed = os.path.join(self.box, "2.5020.2.1", "report.txt")
        write_file(boxed, b"report", T)
        stc = self.site.outbound_file(NODE_BASE + ".pnt/00000001.stc")
        self.assertFalse(os.path.exists(os.path.dirname(stc)))
        s = self.session(options="ND", addr="2:5020/2.1@fidonet", password="pointpw")
        offer = self.next_offer(s)
        # ND brings NR: the offer waits for the receiver's offset.
        self.assertEqual((offer.name, offer.offset), ("report.txt", "-1"))
        s.peer.send_cmd(M_GET, offer.got() + " 0")
        again = self.next_offer(s)
        self.assertEqual(again.offset, "0")
        self.assertEqual(self.take_data(s, again), b"report")
        s.peer.send_cmd(M_GOT, offer.got())
        self.assertTrue(wait_until(lambda: not os.path.exists(boxed)))
        self.assertEqual(read_file(stc), offer.got().encode())
        s.end_batches()
        self.assertFalse(os.path.exists(stc))


    def test_failed_status_write_keeps_the_file(self):
        boxed = os.path.join(self.box, "2.5020.2.1", "keep.txt")
        write_file(boxed, b"keep", T)
        # A directory where the status file belongs: it cannot be written.
        os.makedirs(self.site.outbound_file(NODE_BASE + ".pnt/00000001.stc"))
        s = self.session(options="ND", addr="2:5020/2.1@fidonet", password="pointpw")
        offer = self.next_offer(s)
        s.peer.send_cmd(M_GET, offer.got() + " 0")
        again = self.next_offer(s)
        self.take_data(s, again)
        s.peer.send_cmd(M_GOT, offer.got())
        blocks, rc = s.finish()
        self.assertEqual(read_file(boxed), b"keep")
        log = self.site.log_text()
        self.assertIn("Can't write to", log)
        self.assertIn("failed", [l for l in log.splitlines() if "done (from" in l][0])

    def test_stored_wire_name_is_offered_as_it_is(self):
        # The status holds the name as it went over the wire, escapes included.
        with open(self.site.outbound_file(NODE_BASE + ".stc"), "w") as f:
            f.write("my\\x20file.txt 100 %d" % T)
        s = self.session()
        offer = self.next_offer(s)
        self.assertEqual(offer.text, "my\\x20file.txt 100 %d 100" % T)
        s.peer.send_cmd(M_GOT, offer.got())
        s.end_batches()
        self.assertFalse(os.path.exists(self.site.outbound_file(NODE_BASE + ".stc")))


class RateLimited(SendBase):
    extra = ("limit-rate all 20000 *",)

    def test_throttled_session_outlives_the_timeout(self):
        # Four seconds of data under a two-second timeout: waiting for the
        # limiter is not an idle connection.
        with open(self.site.cfg, "a") as f:
            f.write("timeout 2\n")
        data = os.urandom(80000)
        write_file(os.path.join(self.files, "slow.bin"), data, T)
        with open(self.list_path(), "w") as f:
            f.write("^%s\n" % os.path.join(self.files, "slow.bin"))
        s = self.session()
        offer = self.next_offer(s)
        began = time.monotonic()
        self.assertEqual(self.take_data(s, offer), data)
        spent = time.monotonic() - began
        s.peer.send_cmd(M_GOT, offer.got())
        blocks, rc = s.end_batches()
        self.assertEqual(rc, 0)
        log = self.site.log_text()
        self.assertIn("rate limit for slow.bin is 20000 cps", log)
        self.assertIn("done (from 2:5020/2@fidonet, OK", log)
        self.assertNotIn("timeout!", log)
        # The limit is an upper bound: a loaded machine only ever slows the
        # transfer, so only the side that the limiter holds is checked.
        self.assertLessEqual(len(data) / spent, 20000 * 1.1)



class RateFromNode(RateLimited):
    """The same limit given by the node's -bw instead of a limit-rate rule."""
    extra = ()

    def setUp(self):
        super().setUp()
        with open(self.site.cfg) as f:
            text = f.read()
        node = "node 2:5020/2@fidonet -"
        self.assertIn(node, text)
        with open(self.site.cfg, "w") as f:
            f.write(text.replace(node, "node 2:5020/2@fidonet -bw 20000 -", 1))

if __name__ == "__main__":
    unittest.main()
