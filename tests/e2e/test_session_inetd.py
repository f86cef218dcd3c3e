#!/usr/bin/env python3
"""Answering binkp sessions of `narvo -i` against the scripted peer.

Each test starts a real narvo process on one end of a loopback TCP
connection (the socket number after the configuration name, or stdin and
stdout) and plays the calling side with the scripted peer: the banner
byte for byte, the challenge, the password verification table, the order
of M_ADR and M_PWD, the option replies and CRYPT, the batch end with its
"done" line, and the busy flags held during the session.
"""
import os
import random
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from answering_site import log_text, site_lines  # noqa: E402
from binkp_peer import (M_ADR, M_BSY, M_EOB, M_ERR, M_FILE, M_GET, M_GOT, M_NUL, M_OK,  # noqa: E402
                        M_PWD, M_SKIP, BinkpPeer, PeerClosed, connected_pair,
                        connected_pair_v4_mapped, session_keys)

NARVO = os.environ.get("NARVO_BIN")
EXIT_TIMEOUT = 60


class Site:
    """A temporary directory with the answering side's configuration."""

    def __init__(self, extra=()):
        self.root = tempfile.mkdtemp(prefix="narvo-e2e-session-")
        self.outbound = os.path.join(self.root, "outbound")
        for d in ("outbound", "in", "insecure", "tmp"):
            os.makedirs(os.path.join(self.root, d))
        self.log = os.path.join(self.root, "narvo.log")
        self.cfg = os.path.join(self.root, "narvo.cfg")
        lines = site_lines(self.outbound, os.path.join(self.root, "in"), self.log,
                           insecure=os.path.join(self.root, "insecure"),
                           tmp=os.path.join(self.root, "tmp")) + [
            "node 2:5020/2@fidonet - secret",
            "node 2:5020/3@fidonet -md - mdsecret",
            "node 2:5020/4@fidonet - !",
            "node 2:5020/5@fidonet -",
            "node 2:5020/6@fidonet - other",
        ]
        lines.extend(extra)
        with open(self.cfg, "w") as f:
            f.write("\n".join(lines) + "\n")

    def flag(self, node):
        return os.path.join(self.outbound, "139c%04x.bsy" % node)

    def log_text(self):
        return log_text(self.log)

    def cleanup(self):
        shutil.rmtree(self.root, ignore_errors=True)


class Session:
    """One `narvo -i` child and the peer on the other end of its connection."""

    def __init__(self, site, switches=(), stdio=False, pair=connected_pair):
        self.site = site
        ours, theirs = pair()
        if stdio:
            args = [NARVO, "-i"] + list(switches) + [site.cfg]
            self.proc = subprocess.Popen(args, stdin=theirs.fileno(), stdout=theirs.fileno(),
                                         stderr=subprocess.DEVNULL)
        else:
            args = [NARVO, "-i"] + list(switches) + [site.cfg, str(theirs.fileno())]
            self.proc = subprocess.Popen(args, pass_fds=[theirs.fileno()],
                                         stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                         stderr=subprocess.DEVNULL)
        theirs.close()
        self.sock = ours
        self.peer = BinkpPeer(ours)

    def banner(self):
        """The daemon's banner, up to and including its M_ADR."""
        return self.peer.read_until_cmd(M_ADR)

    def finish(self):
        """Read until the daemon closes, wait for it, return the blocks."""
        rest = self.peer.read_to_end()
        self.sock.close()
        rc = self.proc.wait(timeout=EXIT_TIMEOUT)
        return rest, rc


@unittest.skipUnless(NARVO and os.path.exists(NARVO), "NARVO_BIN not set")
class AnsweringSession(unittest.TestCase):
    def setUp(self):
        self.site = Site()

    def tearDown(self):
        self.site.cleanup()

    def start(self, switches=(), stdio=False):
        return Session(self.site, switches, stdio)

    def login(self, s, addrs, password, options=None, version="VER peer/1.0 binkp/1.1"):
        """Banner, our addresses and the password; returns (banner blocks, challenge)."""
        banner = s.banner()
        challenge = BinkpPeer.challenge_of(banner)
        s.peer.hold()
        s.peer.send_banner(version=version, options=options)
        s.peer.send_cmd(M_ADR, addrs)
        if password is not None:
            kind, _, secret = password.partition(":")
            if kind in ("digest", "upperdigest", "lowerdigest"):
                password = BinkpPeer.cram_reply(secret, challenge or b"")
                prefix, hexdigits = password[:len("CRAM-MD5-")], password[len("CRAM-MD5-"):]
                if kind == "upperdigest":
                    password = prefix + hexdigits.upper()
                elif kind == "lowerdigest":
                    password = prefix.lower() + hexdigits
            s.peer.send_cmd(M_PWD, password)
        s.peer.release()
        return banner, challenge

    def assert_log_has(self, text):
        self.assertIn(text, self.site.log_text())

    # --- banner -------------------------------------------------------------
    def test_banner_byte_for_byte(self):
        s = self.start()
        banner = s.banner()
        texts = [(b.cmd, b.text) for b in banner]
        self.assertEqual(texts[0][0], M_NUL)
        self.assertRegex(texts[0][1], r"^OPT CRAM-MD5-[0-9a-f]{32}$")
        self.assertEqual(texts[1:5], [(M_NUL, "SYS Test System"), (M_NUL, "ZYZ Sysop"),
                                      (M_NUL, "LOC Here"), (M_NUL, "NDL IBN")])
        self.assertRegex(texts[5][1],
                         r"^TIME (Sun|Mon|Tue|Wed|Thu|Fri|Sat), [ 1-3]\d "
                         r"(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) \d{4} "
                         r"\d\d:\d\d:\d\d [+-]\d{4}$")
        self.assertEqual(texts[6], (M_NUL, "VER narvo/1.1a-115/Linux binkp/1.1"))
        self.assertEqual(texts[7], (M_ADR, " 2:5020/1@fidonet"))
        self.assertEqual(len(texts), 8)
        # The raw bytes of a frame: header with bit 15, command byte, text.
        self.assertEqual(banner[1].body, b"\x00SYS Test System")
        s.sock.close()
        s.proc.wait(timeout=EXIT_TIMEOUT)

    def test_challenges_differ_between_sessions(self):
        seen = set()
        for _ in range(2):
            s = self.start()
            seen.add(BinkpPeer.challenge_of(s.banner()))
            s.sock.close()
            s.proc.wait(timeout=EXIT_TIMEOUT)
        self.assertEqual(len(seen), 2)

    def test_no_challenge_with_m(self):
        s = self.start(["-m"])
        banner = s.banner()
        self.assertIsNone(BinkpPeer.challenge_of(banner))
        self.assertEqual(banner[0].text, "SYS Test System")
        s.sock.close()
        s.proc.wait(timeout=EXIT_TIMEOUT)

    # --- verification table ------------------------------------------------
    VERIFY = [
        # name, addresses, password, expected reply (cmd, text), log line
        ("good digest", "2:5020/2@fidonet", "digest:secret", (M_OK, "secure"),
         "pwd protected session (MD5)"),
        ("upper-case digest", "2:5020/2@fidonet", "upperdigest:secret", (M_OK, "secure"),
         "pwd protected session (MD5)"),
        ("lower-case digest prefix", "2:5020/2@fidonet", "lowerdigest:secret", (M_OK, "secure"),
         "pwd protected session (MD5)"),
        ("bad digest", "2:5020/2@fidonet", "digest:wrong", (M_ERR, "Bad password"),
         "incorrect password (CRAM-MD5 digest)"),
        ("plain password", "2:5020/2@fidonet", "secret", (M_OK, "secure"),
         "pwd protected session (plain text)"),
        ("wrong plain password", "2:5020/2@fidonet", "Secret", (M_ERR, "Bad password"),
         "incorrect password (plain text)"),
        ("plain where MD5 is required", "2:5020/3@fidonet", "mdsecret",
         (M_ERR, "You must support MD5"), "Caller does not support MD5"),
        ("digest where MD5 is required", "2:5020/3@fidonet", "digest:mdsecret", (M_OK, "secure"),
         "pwd protected session (MD5)"),
        ("no password node", "2:5020/5@fidonet", "-", (M_OK, "non-secure"), "addr: 2:5020/5@fidonet"),
        ("unknown node", "2:5020/99@fidonet", "-", (M_OK, "non-secure"), "addr: 2:5020/99@fidonet"),
        ("digest to a node without password", "2:5020/99@fidonet", "digest:whatever",
         (M_OK, "non-secure"), "unexpected password digest from the remote"),
        ("conflict empties the password: plain", "2:5020/2@fidonet 2:5020/6@fidonet", "secret",
         (M_ERR, "Bad password"), "inconsistent pwd settings for this node"),
        ("conflict empties the password: empty-key digest",
         "2:5020/2@fidonet 2:5020/6@fidonet", "digest:", (M_ERR, "Bad password"),
         "inconsistent pwd settings for this node"),
        ("disabled password drops the node and empties the password",
         "2:5020/4@fidonet 2:5020/5@fidonet", "digest:", (M_ERR, "Bad password"),
         "Password authentication disabled for node 2:5020/4@fidonet"),
        ("only a disabled node", "2:5020/4@fidonet", "-",
         (M_BSY, "No AKAs in common domains or all AKAs are busy"),
         "no AKAs in common domains or all AKAs are busy"),
        ("bad address", "2:5020", "-", (M_ERR, "Bad address"), "remote passed bad address: `2:5020'"),
        ("same address with and without its domain", "2:5020/2@fidonet 2:5020/2", "secret",
         (M_OK, "secure"), "addr: 2:5020/2@fidonet (given twice)"),
    ]

    def test_verification_table(self):
        for name, addrs, password, expect, log_line in self.VERIFY:
            with self.subTest(name):
                self.site.cleanup()
                self.site = Site()
                s = self.start()
                self.login(s, addrs, password)
                got = s.peer.read_until_cmd(M_OK, M_ERR, M_BSY)[-1]
                self.assertEqual((got.cmd, got.text), expect)
                if got.cmd == M_OK:
                    s.peer.send_cmd(M_EOB)
                rest, rc = s.finish()
                self.assertEqual(rc, 0)
                self.assert_log_has(log_line)
                if expect[0] != M_OK:
                    self.assertRegex(self.site.log_text(), r"done \((from )?[^)]*, failed, S/R")

    def test_busy_akas(self):
        cases = [
            ("secure AKA busy", 2, "2:5020/2@fidonet", (M_BSY, "Secure AKA 2:5020/2@fidonet busy")),
            ("only busy unprotected AKA", 5, "2:5020/5@fidonet",
             (M_BSY, "No AKAs in common domains or all AKAs are busy")),
        ]
        for name, node, addrs, expect in cases:
            with self.subTest(name):
                self.site.cleanup()
                self.site = Site()
                with open(self.site.flag(node), "w") as f:
                    f.write("1\n")
                s = self.start()
                self.login(s, addrs, None)
                got = s.peer.read_until_cmd(M_OK, M_ERR, M_BSY)[-1]
                self.assertEqual((got.cmd, got.text), expect)
                s.finish()
                self.assertTrue(os.path.exists(self.site.flag(node)), "foreign flag left alone")

    def test_busy_aka_is_kept_behind_the_usable_ones(self):
        with open(self.site.flag(5), "w") as f:
            f.write("1\n")
        s = self.start()
        self.login(s, "2:5020/5@fidonet 2:5020/99@fidonet", "-")
        got = s.peer.read_until_cmd(M_OK, M_ERR, M_BSY)[-1]
        self.assertEqual((got.cmd, got.text), (M_OK, "non-secure"))
        s.peer.send_cmd(M_EOB)
        s.finish()
        log = self.site.log_text()
        self.assertIn("addr: 2:5020/5@fidonet (n/a or busy)", log)
        self.assertIn("done (from 2:5020/99@fidonet, OK", log)

    def test_ip_checks(self):
        extra = ["node 2:5020/10@fidonet -sip 127.0.0.2 ipsecret",
                 "node 2:5020/11@fidonet -sip 127.0.0.1 ipsecret",
                 "node 2:5020/12@fidonet -ip 127.0.0.2 -",
                 "node 2:5020/13@fidonet -ip nonexistent.invalid -",
                 "node 2:5020/14@fidonet -sip 127.0.0.1:99999 ipsecret",
                 "node 2:5020/15@fidonet -sip 127.0.0.1:99999,127.0.0.1:24554 ipsecret"]
        cases = [
            ("password node from a wrong address", "2:5020/10@fidonet", "ipsecret",
             (M_ERR, "Bad source IP"), "addr: 2:5020/10@fidonet (not from allowed remote address)"),
            ("password node from its address", "2:5020/11@fidonet", "ipsecret",
             (M_OK, "secure"), "Remote IP matched"),
            ("open node from a wrong address beside another", "2:5020/12@fidonet 2:5020/5@fidonet",
             "-", (M_OK, "non-secure"), "Addr 2:5020/12@fidonet dropped - not from allowed IP"),
            ("only an open node from a wrong address", "2:5020/12@fidonet", "-",
             (M_BSY, "No AKAs in common domains or all AKAs are busy"),
             "Addr 2:5020/12@fidonet dropped - not from allowed IP"),
            ("failed check beside an unchecked address", "2:5020/12@fidonet 2:5020/99@fidonet",
             "-", (M_ERR, "Bad remote IP"), "Remote IP check failed"),
            ("unresolvable host list with -ip passes", "2:5020/13@fidonet", "-",
             (M_OK, "non-secure"), "addr: 2:5020/13@fidonet"),
            # An entry whose port is no port number is skipped here as in a call.
            ("only a host entry with a port that is no port", "2:5020/14@fidonet", "ipsecret",
             (M_ERR, "Bad source IP"), "127.0.0.1:99999: 1: error parsing host list"),
            ("a good entry after one with a port that is no port", "2:5020/15@fidonet",
             "ipsecret", (M_OK, "secure"), "Remote IP matched"),
        ]
        for name, addrs, password, expect, log_line in cases:
            with self.subTest(name):
                self.site.cleanup()
                self.site = Site(extra)
                s = self.start(["-a", "127.0.0.1"])
                self.login(s, addrs, password)
                got = s.peer.read_until_cmd(M_OK, M_ERR, M_BSY)[-1]
                self.assertEqual((got.cmd, got.text), expect)
                if got.cmd == M_OK:
                    s.peer.send_cmd(M_EOB)
                s.finish()
                self.assert_log_has(log_line)
                self.assert_log_has("incoming session with 127.0.0.1")

    def test_peer_name_with_backresolv(self):
        """backresolv names the peer by its address's host name, a trailing dot dropped."""
        try:
            name, _ = socket.getnameinfo(("127.0.0.1", 0), socket.NI_NAMEREQD)
        except OSError as e:
            self.skipTest("127.0.0.1 has no host name here: %s" % e)
        for extra, line in ((["backresolv"], "incoming session with %s [127.0.0.1]" % name.rstrip(".")),
                            ([], "incoming session with 127.0.0.1")):
            with self.subTest(extra=extra):
                self.site.cleanup()
                self.site = Site(extra)
                s = self.start(["-a", "127.0.0.1"])
                self.login(s, "2:5020/5@fidonet", "-")
                s.peer.read_until_cmd(M_OK)
                s.peer.send_cmd(M_EOB)
                s.finish()
                log = self.site.log_text()
                self.assertIn(line + "\n", log)

    def test_ipv4_peer_on_a_dual_stack_socket(self):
        """An inherited IPv6 socket carrying an IPv4 peer checks that peer as IPv4."""
        self.site.cleanup()
        self.site = Site(["node 2:5020/11@fidonet -sip 127.0.0.1 ipsecret"])
        try:
            s = Session(self.site, pair=connected_pair_v4_mapped)
        except OSError as e:
            self.skipTest("no dual-stack IPv6 socket here: %s" % e)
        self.login(s, "2:5020/11@fidonet", "ipsecret")
        got = s.peer.read_until_cmd(M_OK, M_ERR, M_BSY)[-1]
        self.assertEqual((got.cmd, got.text), (M_OK, "secure"))
        s.peer.send_cmd(M_EOB)
        _, rc = s.finish()
        self.assertEqual(rc, 0)
        self.assert_log_has("incoming session with 127.0.0.1")
        self.assert_log_has("Remote IP matched")
        self.assert_log_has("done (from 2:5020/11@fidonet, OK")

    def test_tcp_session_socket_sends_without_delay(self):
        """A TCP socket handed over (as a number or as stdin and stdout) leaves
        each write at once instead of holding a short one for the remote's ACK."""
        cases = [("socket number", False, connected_pair),
                 ("stdin and stdout", True, connected_pair),
                 ("IPv6 socket", False, connected_pair_v4_mapped)]
        for name, stdio, pair in cases:
            with self.subTest(name):
                self.site.cleanup()
                self.site = Site()
                try:
                    made = pair()
                except OSError as e:
                    self.skipTest("no dual-stack IPv6 socket here: %s" % e)
                # A copy of the daemon's end, held while the session runs: the
                # option belongs to the socket that both descriptors share.
                kept = made[1].dup()
                before = kept.getsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY)
                s = Session(self.site, stdio=stdio, pair=lambda: made)
                self.login(s, "2:5020/5@fidonet", "-")
                s.peer.read_until_cmd(M_OK)
                during = kept.getsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY)
                kept.close()  # else the daemon's close would not end the connection
                self.assertEqual(before, 0)
                self.assertNotEqual(during, 0)
                s.peer.send_cmd(M_EOB)
                _, rc = s.finish()
                self.assertEqual(rc, 0)
                self.assert_log_has("done (from 2:5020/5@fidonet, OK")

    def test_unix_socket_pair_peer_is_unknown_without_an_error(self):
        """socat's EXEC hands over a Unix socket pair: no IP address to name, nothing wrong."""
        for switches, stdio, line in (([], True, "incoming session with unknown\n"),
                                      ([], False, "incoming session with unknown\n"),
                                      (["-a", "127.0.0.7"], True,
                                       "incoming session with 127.0.0.7\n")):
            with self.subTest(switches=switches, stdio=stdio):
                self.site.cleanup()
                self.site = Site()
                s = Session(self.site, switches, stdio=stdio, pair=socket.socketpair)
                self.login(s, "2:5020/5@fidonet", "-")
                s.peer.read_until_cmd(M_OK)
                s.peer.send_cmd(M_EOB)
                _, rc = s.finish()
                self.assertEqual(rc, 0)
                log = self.site.log_text()
                self.assertIn(line, log)
                self.assertEqual([l for l in log.splitlines() if "getnameinfo" in l], [])
                self.assert_log_has("done (from 2:5020/5@fidonet, OK")

    # --- command order -----------------------------------------------------
    def test_command_order_is_enforced(self):
        cases = [
            ("password before addresses", [(M_PWD, "secret"), (M_ADR, "2:5020/2@fidonet")],
             "M_PWD before M_ADR"),
            ("second address list", [(M_ADR, "2:5020/5@fidonet"), (M_ADR, "2:5020/2@fidonet"),
                                     (M_PWD, "secret")], "Double M_ADR"),
            # Files of a protected address before its password: nothing is received.
            ("file before the password", [(M_ADR, "2:5020/2@fidonet"),
                                          (M_FILE, "early.txt 5 1700000000 0"), (None, b"hello"),
                                          (M_PWD, "secret")], "M_FILE before the handshake"),
            ("file before the addresses", [(M_FILE, "early.txt 5 1700000000 0"), (None, b"hello")],
             "M_FILE before the handshake"),
            ("get before the password", [(M_ADR, "2:5020/2@fidonet"),
                                         (M_GET, "x.pkt 10 1700000000 0")], "M_GET before the handshake"),
            ("got before the password", [(M_ADR, "2:5020/2@fidonet"),
                                         (M_GOT, "x.pkt 10 1700000000")], "M_GOT before the handshake"),
            ("skip before the password", [(M_ADR, "2:5020/2@fidonet"),
                                          (M_SKIP, "x.pkt 10 1700000000")], "M_SKIP before the handshake"),
        ]
        for name, frames, err in cases:
            with self.subTest(name):
                s = self.start()
                s.banner()
                s.peer.hold()
                for cmd, text in frames:
                    if cmd is None:
                        s.peer.send_data(text)
                    else:
                        s.peer.send_cmd(cmd, text)
                s.peer.release()
                blocks, rc = s.finish()
                replies = [(b.cmd, b.text) for b in blocks if b.is_cmd and b.cmd in (M_OK, M_ERR, M_GOT)]
                self.assertEqual(replies, [(M_ERR, err)])
                self.assertNotIn("pwd protected session", self.site.log_text())
                for box in ("in", "insecure", "tmp"):
                    self.assertEqual(os.listdir(os.path.join(self.site.root, box)), [], box)

    def test_protected_node_with_disabled_password(self):
        """The -f node's "!" password accepts any text as secure, never with CRYPT."""
        for password in ("anything", "digest:whatever"):
            with self.subTest(password):
                s = self.start(["-f", "2:5020/4"])
                self.login(s, "2:5020/4@fidonet", password, options="NDA EXTCMD CRYPT")
                got = s.peer.read_until_cmd(M_OK, M_ERR)
                self.assertEqual((got[-1].cmd, got[-1].text), (M_OK, "secure"))
                opts = [b.text for b in got if b.is_cmd and b.cmd == M_NUL]
                self.assertEqual(opts[-1], "OPT EXTCMD GZ BZ2")
                s.peer.send_cmd(M_EOB)
                s.finish()
                log = self.site.log_text()
                self.assertIn("Session with 2:5020/4@fidonet", log)
                self.assertNotIn("session in CRYPT mode", log)
                self.assertIn("done (from 2:5020/4@fidonet, OK", log)

    def test_second_password_ends_the_session(self):
        s = self.start()
        self.login(s, "2:5020/2@fidonet", "secret")
        s.peer.read_until_cmd(M_OK)
        s.peer.send_cmd(M_PWD, "secret")
        blocks, _ = s.finish()
        self.assertIn("MSG Warning: double of password is received (M_PWD more one)!",
                      [b.text for b in blocks if b.is_cmd and b.cmd == M_NUL])
        self.assert_log_has("Double M_PWD from remote! Ignored.")

    # --- options, CRYPT and the session end --------------------------------
    def test_option_replies(self):
        cases = [
            ("crypt with digest", [], "NDA EXTCMD CRYPT", "digest:secret",
             "OPT EXTCMD CRYPT GZ BZ2"),
            ("crypt refused with -r", ["-r"], "NDA EXTCMD CRYPT", "digest:secret",
             "OPT EXTCMD GZ BZ2"),
            ("crypt needs MD5", [], "CRYPT", "secret", "OPT EXTCMD GZ BZ2"),
            ("ND without NDA", [], "ND", "secret", "OPT EXTCMD ND GZ BZ2"),
            ("lower-case words are ignored", [], "nd crypt", "digest:secret", "OPT EXTCMD GZ BZ2"),
        ]
        for name, switches, options, password, reply in cases:
            with self.subTest(name):
                s = self.start(switches)
                self.login(s, "2:5020/2@fidonet", password, options=options)
                got = s.peer.read_until_cmd(M_OK)
                opt = [b.text for b in got if b.is_cmd and b.cmd == M_NUL and b.text.startswith("OPT")]
                self.assertEqual(opt[-1], reply)
                s.sock.close()
                s.proc.wait(timeout=EXIT_TIMEOUT)

    def test_crypt_session_end_to_end(self):
        s = self.start()
        self.login(s, "2:5020/2@fidonet", "digest:secret", options="NDA EXTCMD CRYPT")
        s.peer.read_until_cmd(M_OK)
        s.peer.start_crypt(True, "secret")     # everything after M_OK is enciphered
        s.peer.send_cmd(M_EOB)
        blocks, rc = s.finish()
        self.assertEqual(rc, 0)
        self.assertEqual([(b.cmd, b.text) for b in blocks if b.is_cmd and b.cmd == M_EOB],
                         [(M_EOB, "")])
        log = self.site.log_text()
        self.assertIn("session in CRYPT mode", log)
        self.assertIn("done (from 2:5020/2@fidonet, OK, S/R: 0/0 (0/0 bytes))", log)

    def test_crypt_session_moves_files_both_ways(self):
        # Frames and data blocks share one cipher stream in wire order: a data
        # block built while frames still wait, or a frame enciphered out of
        # turn, garbles everything after it.
        ours = os.urandom(5000)
        theirs = os.urandom(3000)
        with open(os.path.join(self.site.outbound, "139c0002.out"), "wb") as f:
            f.write(theirs)
        s = self.start()
        self.login(s, "2:5020/2@fidonet", "digest:secret", options="NDA EXTCMD CRYPT")
        s.peer.read_until_cmd(M_OK)
        s.peer.start_crypt(True, "secret")
        s.peer.send_cmd(M_FILE, "peer.bin %d 1700000000 0" % len(ours))
        s.peer.send_data(ours[:4096])
        s.peer.send_data(ours[4096:])
        offer = s.peer.read_until_cmd(M_FILE)[-1].text.split()
        self.assertEqual((int(offer[1]), offer[3]), (len(theirs), "0"))
        got = b""
        confirmed = False
        while len(got) < len(theirs) or not confirmed:
            b = s.peer.read_block()
            if not b.is_cmd:
                got += b.body
            elif b.cmd == M_GOT:
                self.assertEqual(b.text, "peer.bin %d 1700000000" % len(ours))
                confirmed = True
        self.assertEqual(got, theirs)
        s.peer.send_cmd(M_GOT, " ".join(offer[:3]))
        s.peer.send_cmd(M_EOB)
        eobs = 0
        try:
            while True:
                b = s.peer.read_block()
                if b.is_cmd and b.cmd == M_EOB:
                    eobs += 1
                    if eobs > 1:  # the daemon started another batch
                        s.peer.send_cmd(M_EOB)
        except (PeerClosed, OSError):
            pass
        _, rc = s.finish()
        self.assertEqual(rc, 0)
        log = self.site.log_text()
        self.assertIn("session in CRYPT mode", log)
        self.assertIn("done (from 2:5020/2@fidonet, OK, S/R: 1/1 (3000/5000 bytes))", log)
        with open(os.path.join(self.site.root, "in", "peer.bin"), "rb") as f:
            self.assertEqual(f.read(), ours)
        self.assertFalse(os.path.exists(os.path.join(self.site.outbound, "139c0002.out")))

    def test_crypt_starts_at_the_byte_behind_the_password_in_one_write(self):
        # A peer that sends its password and, already enciphered, a whole
        # file in one write: whatever the daemon reads past the M_PWD block
        # in one go must be deciphered from exactly the byte behind it.
        ours = random.Random(7).randbytes(300000)
        s = self.start()
        challenge = BinkpPeer.challenge_of(s.banner())
        out_keys, in_keys = session_keys(True, "secret")
        s.peer.hold()
        s.peer.send_banner(options="NDA EXTCMD CRYPT")
        s.peer.send_cmd(M_ADR, "2:5020/2@fidonet")
        s.peer.send_cmd(M_PWD, BinkpPeer.cram_reply("secret", challenge))
        s.peer.out_keys = out_keys
        s.peer.send_file("burst.bin", ours, 1700000000, chunk=32767)
        s.peer.send_cmd(M_EOB)
        s.peer.release()
        s.peer.read_until_cmd(M_OK)
        s.peer.in_keys = in_keys
        s.peer.buf = in_keys.decrypt(s.peer.buf)
        blocks = []
        try:
            for b in s.peer.read_to_end_answering():
                blocks.append(b)
        except (PeerClosed, OSError):
            pass
        _, rc = s.finish()
        self.assertEqual(rc, 0)
        self.assertIn("burst.bin 300000 1700000000",
                      [b.text for b in blocks if b.is_cmd and b.cmd == M_GOT])
        with open(os.path.join(self.site.root, "in", "burst.bin"), "rb") as f:
            self.assertEqual(f.read(), ours)
        self.assertIn("done (from 2:5020/2@fidonet, OK, S/R: 0/1 (0/300000 bytes))",
                      self.site.log_text())

    def test_plain_session_ends_after_the_two_eobs_and_releases_its_flag(self):
        self.site.cleanup()
        self.site = Site(["prescan"])
        s = self.start()
        self.login(s, "2:5020/2@fidonet", "secret")
        replies = s.peer.read_until_cmd(M_OK)
        self.assertIn("TRF 0 0", [b.text for b in replies if b.is_cmd and b.cmd == M_NUL])
        # The session holds the flag of the address it accepted.
        with open(self.site.flag(2)) as f:
            self.assertEqual(f.read(), "%d\n" % s.proc.pid)
        s.peer.send_cmd(M_EOB)
        blocks, rc = s.finish()
        self.assertEqual(rc, 0)
        self.assertEqual([(b.cmd, b.text) for b in blocks if b.is_cmd], [(M_EOB, "")])
        self.assertFalse(os.path.exists(self.site.flag(2)))
        log = self.site.log_text()
        self.assertIn("there were 2 msgs in this batch", log)
        self.assertIn("done (from 2:5020/2@fidonet, OK, S/R: 0/0 (0/0 bytes))", log)
        self.assertIn("session closed, quitting...", log)

    def test_batches_follow_while_files_move(self):
        cases = [("binkp 1.1 gets a second batch", "VER peer/1.0 binkp/1.1", 2),
                 ("binkp 1.0 never does", None, 1)]
        for name, version, eobs in cases:
            with self.subTest(name):
                s = self.start()
                self.login(s, "2:5020/2@fidonet", "secret", version=version)
                s.peer.read_until_cmd(M_OK)
                s.peer.send_cmd(M_FILE, "hello.txt 5 1700000000 0")
                s.peer.send_data(b"hello")
                s.peer.read_until_cmd(M_GOT)
                s.peer.send_cmd(M_EOB)
                if eobs == 2:
                    # Our M_EOB came before the daemon's first; wait for its next one.
                    while len([b for b in s.peer.received if b.is_cmd and b.cmd == M_EOB]) < 2:
                        s.peer.read_block()
                    s.peer.send_cmd(M_EOB)
                blocks, rc = s.finish()
                got_eobs = [b for b in s.peer.received if b.is_cmd and b.cmd == M_EOB]
                self.assertEqual(len(got_eobs), eobs)
                log = self.site.log_text()
                self.assertIn("there were 4 msgs in this batch", log)
                self.assertIn("done (from 2:5020/2@fidonet, OK, S/R: 0/1 (0/5 bytes))", log)
                with open(os.path.join(self.site.root, "in", "hello.txt"), "rb") as f:
                    self.assertEqual(f.read(), b"hello")
                self.site.cleanup()
                self.site = Site()

    def test_binkp_10_remote_with_freq_gets_no_eob_first(self):
        s = self.start()
        self.login(s, "2:5020/5@fidonet", "-", version=None)
        s.peer.send_cmd(M_NUL, "FREQ")
        s.peer.read_until_cmd(M_OK)
        s.peer.send_cmd(M_NUL, "SYS still talking")
        s.peer.send_cmd(M_EOB)
        blocks, rc = s.finish()
        self.assertEqual([b.cmd for b in blocks if b.is_cmd and b.cmd == M_EOB], [M_EOB])
        self.assert_log_has("Remote claims to have a FREQ for us")
        self.assert_log_has("done (from 2:5020/5@fidonet, OK")

    def test_stdin_and_stdout_session(self):
        s = self.start(stdio=True)
        self.login(s, "2:5020/5@fidonet", "-")
        s.peer.read_until_cmd(M_OK)
        s.peer.send_cmd(M_EOB)
        blocks, rc = s.finish()
        self.assertEqual(rc, 0)
        self.assert_log_has("done (from 2:5020/5@fidonet, OK")

    def test_remote_error_is_logged_escaped(self):
        s = self.start()
        s.banner()
        s.peer.send_cmd(M_NUL, "SYS evil\nE 01 Jan 00:00:00 [1] forged")
        s.peer.send_cmd(M_ERR, "go\raway")
        s.finish()
        log = self.site.log_text()
        self.assertIn("SYS evil\\x0aE 01 Jan", log)
        self.assertIn("rerror: go\\x0daway", log)
        self.assertNotIn("\n" + "E 01 Jan 00:00:00 [1] forged", log)
        self.assertIn("done (?, failed", log)

    def test_no_password_or_digest_in_the_log(self):
        for password in ("secret", "digest:secret", "digest:wrongpass", "wrongpass"):
            with self.subTest(password):
                self.site.cleanup()
                self.site = Site()
                s = self.start()
                _, challenge = self.login(s, "2:5020/2@fidonet", password)
                if s.peer.read_until_cmd(M_OK, M_ERR)[-1].cmd == M_OK:
                    s.peer.send_cmd(M_EOB)
                s.finish()
                log = self.site.log_text()
                self.assertNotIn("secret", log)
                self.assertNotIn("wrongpass", log)
                for pw in ("secret", "wrongpass"):
                    digest = BinkpPeer.cram_reply(pw, challenge)[len("CRAM-MD5-"):]
                    self.assertNotIn(digest, log)

    def test_eob_in_the_middle_of_a_file(self):
        # A remote that never asked for an offset and ends its batch inside a
        # file has the NR defect: what arrived is not a resumable partial.
        cases = [
            ("no offset asked: partial removed", False,
             ["Remove partially received part.bin (300 of 1000 bytes) due to remote bug",
              "Turn on the NR mode for node 2:5020/2@fidonet in config to prevent this error"]),
            ("offset asked: partial kept for a resume", True,
             ["receiving of part.bin interrupted at 300"]),
        ]
        for name, asked_offset, lines in cases:
            with self.subTest(name):
                self.site.cleanup()
                self.site = Site()
                s = self.start()
                self.login(s, "2:5020/2@fidonet", "secret")
                s.peer.read_until_cmd(M_OK)
                if asked_offset:
                    s.peer.send_cmd(M_FILE, "part.bin 1000 1700000000 -1")
                    got = s.peer.read_until_cmd(M_GET, M_GOT, M_SKIP, M_ERR)[-1]
                    self.assertEqual((got.cmd, got.text), (M_GET, "part.bin 1000 1700000000 0"))
                s.peer.send_cmd(M_FILE, "part.bin 1000 1700000000 0")
                s.peer.send_data(b"x" * 300)
                s.peer.send_cmd(M_EOB)
                # The daemon's first M_EOB may precede ours; the next one
                # starts the batch that follows our M_EOB.
                while len([b for b in s.peer.received if b.is_cmd and b.cmd == M_EOB]) < 2:
                    s.peer.read_block()
                # Hanging up now fails the session, so no cleaning of the
                # temp inbound hides what the M_EOB did to the partial file.
                s.sock.close()
                self.assertEqual(s.proc.wait(timeout=EXIT_TIMEOUT), 0)
                self.assert_log_has("done (from 2:5020/2@fidonet, failed")
                for line in lines:
                    self.assert_log_has(line)
                tmp = os.path.join(self.site.root, "tmp")
                kept = sorted(n[-3:] for n in os.listdir(tmp))
                if asked_offset:
                    self.assertEqual(kept, [".dt", ".hr"])
                    dt = [n for n in os.listdir(tmp) if n.endswith(".dt")][0]
                    with open(os.path.join(tmp, dt), "rb") as f:
                        self.assertEqual(f.read(), b"x" * 300)
                else:
                    self.assertEqual(kept, [])
                self.assertFalse(os.path.exists(os.path.join(self.site.root, "in", "part.bin")))

    def test_transfer_commands_without_their_arguments(self):
        cases = [
            ("M_FILE", M_FILE, "part.bin 1000 1700000000"),
            ("M_GET", M_GET, "part.bin 1000"),
            ("M_GOT", M_GOT, "part.bin"),
            ("M_SKIP", M_SKIP, ""),
        ]
        for name, cmd, text in cases:
            with self.subTest(name):
                self.site.cleanup()
                self.site = Site()
                s = self.start()
                self.login(s, "2:5020/2@fidonet", "secret")
                s.peer.read_until_cmd(M_OK)
                s.peer.send_cmd(cmd, text)
                blocks, rc = s.finish()
                errors = [b.text for b in blocks if b.is_cmd and b.cmd == M_ERR]
                self.assertEqual(errors, [name + ": cannot parse args"])
                self.assert_log_has(name + ": cannot parse args")
                self.assert_log_has("done (from 2:5020/2@fidonet, failed")

    def test_peer_that_closes_mid_block(self):
        s = self.start()
        s.banner()
        s.peer.send_raw(b"\x80\x10\x00SYS")
        s.sock.shutdown(1)
        s.finish()
        self.assert_log_has("recv: connection closed by foreign host")


if __name__ == "__main__":
    unittest.main()
