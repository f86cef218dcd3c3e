#!/usr/bin/env python3
"""Mail carried between two real narvo daemons through real proxy servers.

The calling daemon reaches the answering one only through the proxy or
SOCKS server named by its `proxy` or `socks` line: tinyproxy and squid
(CONNECT with basic authorisation, squid also with its NTLM helper) and
dante (SOCKS4, SOCKS5 without and with a user name and password).  Each
server runs on its own loopback port in a temporary directory.  A call
counts as delivered when the packet sits byte for byte in the answering
node's inbound, the server's own log shows the tunnel went through it, and
no password reached the caller's log.  A proxy or SOCKS server that refuses the
target fails the call with its log text, and the mail waits for the next.
"""
import base64
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from daemon_nodes import LIMIT, Node, free_port, make_packet, narvo_binary, wait_exit  # noqa: E402

TINYPROXY = "/usr/bin/tinyproxy"
SQUID = "/usr/sbin/squid"
DANTED = "/usr/sbin/danted"
BASIC_HELPER = "/usr/lib/squid/basic_ncsa_auth"
NTLM_HELPER = "/usr/lib/squid/ntlm_fake_auth"
PASSWORD = "pr0xyS3cret"


def wait_for_tcp(port):
    """Until something accepts on the loopback port (readiness, not timing)."""
    deadline = time.monotonic() + LIMIT
    while time.monotonic() < deadline:
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=5):
                return True
        except OSError:
            time.sleep(0.05)
    return False


def sha512_crypt(password):
    """The password's crypt(3) hash, made by Perl (Python's crypt is going away)."""
    out = subprocess.run(["perl", "-e", "print crypt($ARGV[0], q($6$narvoe2e$))", password],
                         capture_output=True, check=True)
    return out.stdout.decode()


class Server:
    """A real proxy or SOCKS server program with its own directory and port."""

    def __init__(self, name):
        self.name = name
        self.dir = tempfile.mkdtemp(prefix="narvo-%s-" % name)
        os.chmod(self.dir, 0o777)  # the servers drop root
        self.port = free_port()
        self.proc = None

    def file(self, name):
        return os.path.join(self.dir, name)

    def write(self, name, text, mode=0o644):
        with open(self.file(name), "w") as f:
            f.write(text)
        os.chmod(self.file(name), mode)

    def start(self, argv):
        self.proc = subprocess.Popen(argv, cwd=self.dir, stdin=subprocess.DEVNULL,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                     start_new_session=True)
        # Each program stays in the foreground: one that lost the port exits.
        return wait_for_tcp(self.port) and self.proc.poll() is None

    def read(self, name):
        try:
            with open(self.file(name), encoding="latin-1") as f:
                return f.read()
        except FileNotFoundError:
            return ""

    def stop(self):
        if self.proc is not None and self.proc.poll() is None:
            # The whole group: squid's helpers and dante's children go too.
            try:
                os.killpg(self.proc.pid, 15)
            except ProcessLookupError:
                pass
            try:
                self.proc.wait(timeout=LIMIT)
            except subprocess.TimeoutExpired:
                os.killpg(self.proc.pid, 9)
                self.proc.wait()
        shutil.rmtree(self.dir, ignore_errors=True)


def start_tinyproxy():
    s = Server("tinyproxy")
    s.write("tinyproxy.conf",
            "User nobody\nGroup nogroup\nPort %d\nListen 127.0.0.1\nTimeout 60\nMaxClients 20\n"
            "Allow 127.0.0.1\nBasicAuth joe %s\nDisableViaHeader Yes\nLogFile \"%s\"\nLogLevel Connect\n"
            % (s.port, PASSWORD, s.file("tinyproxy.log")))
    return s, s.start([TINYPROXY, "-d", "-c", s.file("tinyproxy.conf")])


def start_squid(scheme):
    """squid allowing CONNECT to any port, for users of one authorisation scheme."""
    s = Server("squid-" + scheme)
    if scheme == "basic":
        s.write("passwd", "joe:%s\n" % sha512_crypt(PASSWORD))
        auth = "auth_param basic program %s %s\nauth_param basic children 2\n" % (BASIC_HELPER, s.file("passwd"))
    else:
        auth = "auth_param ntlm program %s\nauth_param ntlm children 2\n" % NTLM_HELPER
    s.write("squid.conf",
            "http_port 127.0.0.1:%d\npid_filename %s\ncache_log %s\naccess_log %s\ncache_store_log none\n"
            "coredump_dir %s\ncache deny all\nshutdown_lifetime 0 seconds\n%s"
            "acl authed proxy_auth REQUIRED\nhttp_access allow authed\nhttp_access deny all\n"
            % (s.port, s.file("squid.pid"), s.file("cache.log"), s.file("access.log"), s.dir, auth))
    return s, s.start([SQUID, "-N", "-f", s.file("squid.conf")])


def start_dante(with_user, blocked_port):
    """dante for SOCKS4 and SOCKS5; with_user asks SOCKS5 clients for joe's password.

    The user joe exists only for this server: its own copies of the account
    files are bound over the system's inside a private mount namespace.
    """
    s = Server("dante-user" if with_user else "dante")
    s.write("danted.conf",
            "logoutput: %s\ninternal: 127.0.0.1 port = %d\nexternal: 127.0.0.1\nclientmethod: none\n"
            "socksmethod: %s\nuser.privileged: root\nuser.unprivileged: nobody\n"
            "client pass {\n from: 127.0.0.0/8 to: 0.0.0.0/0\n log: connect disconnect\n}\n"
            "socks block {\n from: 0.0.0.0/0 to: 127.0.0.1/32 port = %d\n log: connect error\n}\n"
            "socks pass {\n from: 0.0.0.0/0 to: 0.0.0.0/0\n protocol: tcp\n log: connect disconnect\n}\n"
            % (s.file("danted.log"), s.port, "username" if with_user else "none", blocked_port))
    if not with_user:
        return s, s.start([DANTED, "-f", s.file("danted.conf")])
    if shutil.which("unshare") is None or os.geteuid() != 0:
        return s, False
    with open("/etc/passwd") as f:
        s.write("passwd", f.read() + "joe:x:4243:4243::/nonexistent:/usr/sbin/nologin\n")
    with open("/etc/shadow") as f:
        s.write("shadow", f.read() + "joe:%s:19000:0:99999:7:::\n" % sha512_crypt(PASSWORD), 0o600)
    script = "mount --bind %s /etc/passwd && mount --bind %s /etc/shadow && exec %s -f %s" % (
        s.file("passwd"), s.file("shadow"), DANTED, s.file("danted.conf"))
    return s, s.start(["unshare", "-m", "/bin/sh", "-c", script])


class SingleTaskNode(Node):
    """A Node whose daemon is the single-task build."""

    def start(self, *args, prefix=(), env=None):
        env = dict(os.environ if env is None else env)
        env.setdefault("ASAN_OPTIONS", "detect_leaks=0")
        proc = subprocess.Popen(list(prefix) + [os.environ["NARVO_SINGLE_BIN"]] + list(args) + [self.cfg],
                                cwd=self.root, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, env=env)
        self.procs.append(proc)
        return proc


def single_task_binary():
    path = os.environ.get("NARVO_SINGLE_BIN")
    return path if path and os.path.exists(path) else None


class ProxiedCalls(unittest.TestCase):
    def setUp(self):
        if narvo_binary() is None:
            self.skipTest("NARVO_BIN is not set")

    def server(self, program, starter, *args):
        if not os.path.exists(program):
            self.skipTest("%s is not installed (scripts/setup installs it)" % program)
        # A port taken by another test between free_port and the bind costs
        # one more try on a fresh port.
        for _ in range(3):
            s, ok = starter(*args)
            self.addCleanup(s.stop)
            if ok:
                return s
            s.stop()
        self.skipTest("%s did not start" % program)

    def call(self, lines, b_port=None, caller=Node, status=0):
        """One call from 2:5020/1 to 2:5020/2 with the proxy/socks lines, which ends
        with status (0 delivered, 1 refused); (a, b, packet)."""
        lines = [lines] if isinstance(lines, str) else lines
        a = caller(1, extra=lines + ["try 5", "hold 600"])
        b = Node(2, port=b_port)
        self.addCleanup(a.cleanup)
        self.addCleanup(b.cleanup)
        a.link_to(b)
        b.link_to(a)
        packet = make_packet((2, 5020, 1), (2, 5020, 2), "Carried through " + " and ".join(l.split()[0] for l in lines))
        a.put_netmail(5020, 2, packet)
        b.start("-s")
        b.wait_log(r"^servmgr listen on")
        rc, _, err = wait_exit(a.start("-p"))
        self.assertEqual(rc, status, err)
        with open(a.log, encoding="latin-1") as f:
            log = f.read()
        self.assertNotIn(PASSWORD, log)
        self.assertNotIn(base64.b64encode(("joe:" + PASSWORD).encode()).decode(), log)
        return a, b, packet

    def assert_delivered(self, a, b, packet):
        texts = a.texts()
        self.assertTrue(any(t.startswith("done (to 2:5020/2@fidonet, OK") for t in texts),
                        "\n".join(texts[-40:]))
        b.wait_log(r"^done \(from 2:5020/1@fidonet, OK")
        received = []
        for name in os.listdir(b.inbound):
            with open(os.path.join(b.inbound, name), "rb") as f:
                received.append(f.read())
        self.assertEqual(received, [packet])
        self.assertFalse(os.path.exists(a.out_path(5020, 2, ".out")))

    def test_http_proxies_carry_the_session(self):
        # (server, starter, credentials after host:port, log line of the caller)
        rows = [
            ("tinyproxy basic", TINYPROXY, start_tinyproxy, (), "/joe/" + PASSWORD),
            ("squid basic", SQUID, start_squid, ("basic",), "/joe/" + PASSWORD),
            ("squid ntlm", SQUID, start_squid, ("ntlm",), "/joe/%s/ws/dom" % PASSWORD),
        ]
        for what, program, starter, args, credentials in rows:
            with self.subTest(what):
                proxy = self.server(program, starter, *args)
                hop = "127.0.0.1:%d" % proxy.port
                a, b, packet = self.call("proxy %s%s" % (hop, credentials))
                self.assertIn("connected to proxy " + hop, a.texts())
                self.assertIn("trying 127.0.0.1:%d via proxy %s..." % (b.port, hop), a.texts())
                self.assert_delivered(a, b, packet)
                # The proxy itself saw the tunnel to the answering node.
                seen = proxy.read("access.log") + proxy.read("tinyproxy.log")
                self.assertIn("127.0.0.1:%d" % b.port, seen)
                if "ntlm" in what:
                    self.assertIn("joe", proxy.read("access.log"))

    def test_socks_servers_carry_the_session(self):
        blocked = free_port()
        # (case, whether dante asks for a password, credentials, log line)
        rows = [
            ("socks4", False, "", "connected to socks4 "),
            ("socks5 without authorisation", False, "/", "connected to socks5 "),
            ("socks5 with user and password", True, "/joe/" + PASSWORD, "connected to socks5 "),
        ]
        for what, with_user, credentials, connected in rows:
            with self.subTest(what):
                dante = self.server(DANTED, start_dante, with_user, blocked)
                hop = "127.0.0.1:%d" % dante.port
                a, b, packet = self.call("socks %s%s" % (hop, credentials))
                self.assertIn(connected + hop, a.texts())
                self.assertIn("trying 127.0.0.1:%d via socks %s..." % (b.port, hop), a.texts())
                self.assert_delivered(a, b, packet)
                self.assertIn("127.0.0.1.%d" % b.port, dante.read("danted.log"))

    def test_single_task_caller_through_ntlm_proxy_and_socks5(self):
        if single_task_binary() is None:
            self.skipTest("NARVO_SINGLE_BIN is not set")
        squid = self.server(SQUID, start_squid, "ntlm")
        dante = self.server(DANTED, start_dante, True, free_port())
        # (case, line, log line of the caller, proxy log holding the tunnel)
        rows = [
            ("ntlm", "proxy 127.0.0.1:%d/joe/%s/ws/dom" % (squid.port, PASSWORD),
             "connected to proxy 127.0.0.1:%d" % squid.port, lambda b: "127.0.0.1:%d" % b.port,
             lambda: squid.read("access.log")),
            ("socks5 with password", "socks 127.0.0.1:%d/joe/%s" % (dante.port, PASSWORD),
             "connected to socks5 127.0.0.1:%d" % dante.port, lambda b: "127.0.0.1.%d" % b.port,
             lambda: dante.read("danted.log")),
        ]
        for what, line, connected, target, seen in rows:
            with self.subTest(what):
                a, b, packet = self.call(line, caller=SingleTaskNode)
                self.assertIn(connected, a.texts())
                self.assert_delivered(a, b, packet)
                self.assertIn(target(b), seen())

    def test_http_proxy_chained_to_socks(self):
        proxy = self.server(TINYPROXY, start_tinyproxy)
        dante = self.server(DANTED, start_dante, False, free_port())
        a, b, packet = self.call(["proxy 127.0.0.1:%d/joe/%s" % (proxy.port, PASSWORD),
                                  "socks 127.0.0.1:%d/" % dante.port])
        texts = a.texts()
        self.assertIn("connected to proxy 127.0.0.1:%d" % proxy.port, texts)
        self.assertIn("connected to socks5 127.0.0.1:%d" % dante.port, texts)
        self.assert_delivered(a, b, packet)
        # tinyproxy tunnelled to dante, dante to the answering node.
        self.assertIn("127.0.0.1:%d" % dante.port, proxy.read("tinyproxy.log"))
        self.assertIn("127.0.0.1.%d" % b.port, dante.read("danted.log"))

    def test_refusals_fail_the_call_and_keep_the_mail(self):
        # (case, server, its starter, line for the server on port %d, log
        # line of the refusal); the dante rules block the answering node's port.
        rows = [
            ("socks5", DANTED, start_dante, "socks 127.0.0.1:%d/", "connection not allowed by ruleset (socks5)"),
            ("socks4", DANTED, start_dante, "socks 127.0.0.1:%d", "connection rejected by socks4 server (91)"),
            ("http wrong password", TINYPROXY, start_tinyproxy, "proxy 127.0.0.1:%d/joe/" + PASSWORD[::-1],
             "Connection rejected by proxy (HTTP/1.0 40"),
            ("ntlm without a workstation", SQUID, start_squid, "proxy 127.0.0.1:%d/" + PASSWORD + "/ws/dom",
             "Invalid username/password/host/domain string (/ws/dom) 3"),
        ]
        for what, program, starter, line, refusal in rows:
            with self.subTest(what):
                blocked = free_port()
                args = {DANTED: (False, blocked), TINYPROXY: (), SQUID: ("ntlm",)}[program]
                proxy = self.server(program, starter, *args)
                a, b, _ = self.call(line % proxy.port, b_port=blocked, status=1)
                texts = a.texts()
                self.assertTrue(any(t.startswith(refusal) for t in texts), "\n".join(texts[-40:]))
                self.assertFalse(any(t.startswith("done (to 2:5020/2@fidonet") for t in texts))
                self.assertEqual(b.count(r"^incoming session"), 0)
                self.assertEqual(os.listdir(b.inbound), [])
                self.assertTrue(os.path.exists(a.out_path(5020, 2, ".out")))
                self.assertEqual(a.busy_flags(), [])
                good, bad, comment, _ = a.try_file(5020, 2)
                self.assertEqual((good, bad, comment), (0, 1, "Permission denied"))
                with open(a.log, encoding="latin-1") as f:
                    self.assertNotIn(PASSWORD[::-1], f.read())
                b.stop_all()


if __name__ == "__main__":
    unittest.main()
