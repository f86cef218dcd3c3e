#!/usr/bin/env python3
"""Port numbers wherever a port is read: only 1-65535 is a port.

A listen address, `iport` or `oport` with another number fails the load
("%s: bad port number"); a node's host entry, a `proxy` or a `socks` text
with one is named when the configuration is read and never dialled, on
that port or on the number modulo 65536.  Each case runs real narvo and
narvo-single processes; the calls go to a loopback listener on the port
the number would wrap to, which must see no connection.
"""
import os
import socket
import unittest

import narvo_e2e as e2e

# Numbers that are no port: 0, and the first and a typical one above 65535.
NO_PORTS = ("0", "65536", "99999")


def load_rows(number):
    """(configuration line, whether the load fails, the message logged)."""
    n = number
    return [
        ("listen 127.0.0.1:%s" % n, True, "%s: bad port number" % n),
        ("listen [::1]:%s" % n, True, "%s: bad port number" % n),
        ("iport %s" % n, True, "%s: bad port number" % n),
        ("oport %s" % n, True, "%s: bad port number" % n),
        ("node 2:5020/1 127.0.0.1:%s -" % n, False,
         "127.0.0.1:%s: incorrect port, the host entry is skipped" % n),
        ("node 2:5020/1 a.example,[::1]:%s -" % n, False,
         "[::1]:%s: incorrect port, the host entry is skipped" % n),
        ("proxy 127.0.0.1:%s/joe/proxysecret" % n, False,
         "proxy 127.0.0.1:%s: incorrect port, no call goes through it" % n),
        ("socks 127.0.0.1:%s/joe/sockssecret" % n, False,
         "socks 127.0.0.1:%s: incorrect port, no call goes through it" % n),
    ]


class PortNumbersAtLoad(unittest.TestCase):
    def setUp(self):
        self.dir = e2e.Workdir()
        self.addCleanup(self.dir.cleanup)

    def test_numbers_that_are_no_port(self):
        for name, binary in e2e.programs():
            for number in NO_PORTS:
                for line, fails, message in load_rows(number):
                    with self.subTest(program=name, line=line):
                        cfg = self.dir.config(extra=line + "\n")
                        r = self.dir.run(binary, "-n", cfg)
                        console = r.console()
                        self.assertIn(("?", message), console, r)
                        # A configuration line is named with its place; the proxy
                        # texts are checked once the whole file is read.
                        where = [t for m, t in console if t.endswith("error in configuration files")]
                        located = not line.startswith(("proxy", "socks"))
                        self.assertEqual(where, ["%s: line 12: error in configuration files" % cfg]
                                         if located else [], r)
                        self.assertNotIn("secret", r.stderr)
                        if fails:
                            self.assertEqual(r.status, 1, r)
                            self.assertEqual(console[-1], ("!", "error in configuration, aborting"))
                        else:
                            self.assertEqual(r.status, 0, r)

    def test_numbers_that_are_ports(self):
        for name, binary in e2e.programs():
            for number in ("1", "65535"):
                for line, _, _ in load_rows(number):
                    with self.subTest(program=name, line=line):
                        cfg = self.dir.config(extra=line + "\n")
                        r = self.dir.run(binary, "-n", cfg)
                        self.assertEqual(r.status, 0, r)
                        self.assertEqual(r.console(), [], r)


class PortNumbersAtCall(unittest.TestCase):
    """-p calls 2:5020/1 once; the listener sits where the number wraps to."""

    def setUp(self):
        self.dir = e2e.Workdir()
        self.addCleanup(self.dir.cleanup)
        self.listener = socket.socket()
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(8)
        self.addCleanup(self.listener.close)
        self.port = self.listener.getsockname()[1]
        self.wrapped = self.port + 65536

    def assert_never_dialled(self):
        self.listener.setblocking(False)
        try:
            conn, _ = self.listener.accept()
        except BlockingIOError:
            return
        conn.close()
        self.fail("a call reached port %d" % self.port)

    def call_rows(self):
        """(configuration lines, log line of the refused call)."""
        bad = "127.0.0.1:%d" % self.wrapped
        elsewhere = "127.0.0.1:%d" % e2e.free_port()
        return [
            (["node 2:5020/1@fidonet %s -" % bad], "%s: 1: error parsing host list" % bad),
            (["node 2:5020/1@fidonet %s -" % elsewhere, "proxy %s/joe/proxysecret" % bad],
             "Proxy %s: incorrect port" % bad),
            (["node 2:5020/1@fidonet %s -" % elsewhere, "socks %s" % bad],
             "Socks %s: incorrect port" % bad),
        ]

    def test_no_call_on_the_wrapped_port(self):
        for name, binary in e2e.programs():
            for lines, refused in self.call_rows():
                with self.subTest(program=name, lines=lines):
                    cfg = self.dir.config(
                        extra="\n".join(lines + ["timeout 2", "connect-timeout 2"]) + "\n",
                        loglevel=10)
                    open(self.dir.path("outbound", "139c0001.clo"), "w").close()
                    r = self.dir.run(binary, "-p", cfg)
                    self.assertEqual(r.status, 1, r)  # the one call failed
                    texts = [t for m, t in e2e.file_lines(self.dir.log())]
                    self.assertIn("call to 2:5020/1@fidonet", texts, r)
                    self.assertIn(refused, texts, r)
                    self.assertNotIn("secret", self.dir.log())
                    self.assert_never_dialled()
                    os.remove(self.dir.path("narvo.log"))


if __name__ == "__main__":
    unittest.main()
