#!/usr/bin/env python3
"""The single-task program (narvo-single) as a sysop runs it.

Every test starts real narvo-single processes on loopback ports in a fresh
temporary tree and reads what they logged and left on disk: calls and
answered sessions run inside the managers one at a time, stop signals end
the daemon in order with status 0, and pipe commands carry sessions.  A
silent TCP peer (a socket that accepts and says nothing) keeps a session
open while the test acts on it.  No test measures speed; where a wait
must not be cut short, the log's own clock shows its lower bound.
"""
import os
import re
import signal
import socket
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from daemon_nodes import (LIMIT, Node, dropping_namespace, pid_alive,  # noqa: E402
                          wait_exit)


# Packets longer than an empty packet's header, so that they are sent.
FROM_A = b"FROM-A" * 40
FROM_B = b"FROM-B" * 40
BY_PIPE = b"BY-PIPE" * 40


def single_binary():
    path = os.environ.get("NARVO_SINGLE_BIN")
    return path if path and os.path.exists(path) else None


def needs_single(test):
    def wrapper(self, *a, **k):
        if single_binary() is None:
            self.skipTest("NARVO_SINGLE_BIN is not set")
        return test(self, *a, **k)
    wrapper.__name__ = test.__name__
    return wrapper


def inbound_contents(node):
    """The bytes of every file in a node's inbound."""
    out = []
    for path in node.files(node.inbound).values():
        with open(path, "rb") as f:
            out.append(f.read())
    return out


def listening_sockets_of(pid):
    """Inodes of the TCP sockets in the listening state that process pid holds."""
    held = set()
    fd_dir = "/proc/%d/fd" % pid
    for fd in os.listdir(fd_dir):
        try:
            target = os.readlink(os.path.join(fd_dir, fd))
        except OSError:
            continue
        m = re.match(r"^socket:\[(\d+)\]$", target)
        if m:
            held.add(m.group(1))
    listening = set()
    for table in ("/proc/net/tcp", "/proc/net/tcp6"):
        if not os.path.exists(table):
            continue
        with open(table) as f:
            for line in f.read().split("\n")[1:]:
                cols = line.split()
                if len(cols) > 9 and cols[3] == "0A":
                    listening.add(cols[9])
    return held & listening


def clean_env():
    env = dict(os.environ)
    env.pop("NARVO_LOG", None)
    env.setdefault("ASAN_OPTIONS", "detect_leaks=0")
    return env


class SingleNode(Node):
    """A Node whose daemon is narvo-single."""

    def start(self, *args, prefix=(), env=None):
        cmd = list(prefix) + [single_binary()] + list(args) + [self.cfg]
        proc = subprocess.Popen(cmd, cwd=self.root, stdin=subprocess.DEVNULL,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                env=env or clean_env())
        self.procs.append(proc)
        return proc

    def serve(self):
        """Start the server manager (-s) and wait until it listens; the process."""
        proc = self.start("-s")
        self.wait_log(r"^servmgr listen on 127\.0\.0\.1:%d$" % self.port)
        return proc

    def seconds_of(self, pattern):
        """Seconds since midnight of the first log line matching pattern."""
        rx = re.compile(r"^. \d\d \w+ (\d\d):(\d\d):(\d\d) \[\d+\] (.*)$")
        with open(self.log, encoding="latin-1") as f:
            for line in f.read().split("\n"):
                m = rx.match(line)
                if m and re.search(pattern, m.group(4)):
                    return int(m.group(1)) * 3600 + int(m.group(2)) * 60 + int(m.group(3))
        raise AssertionError("never logged %r" % pattern)

    def marked(self, text):
        """The level marks of the log lines whose text is exactly text."""
        return [mark for mark, _, t in self.lines() if t == text]


class SilentPeer:
    """A loopback listener that accepts connections and never sends a byte."""

    def __init__(self):
        self.sock = socket.socket()
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(5)
        self.port = self.sock.getsockname()[1]
        self.conns = []

    def accept(self):
        self.sock.settimeout(LIMIT)
        conn, _ = self.sock.accept()
        self.conns.append(conn)
        return conn

    def close(self):
        for c in self.conns:
            c.close()
        self.sock.close()


class StopSignals(unittest.TestCase):
    def node(self, extra=()):
        a = SingleNode(1, extra=list(extra))
        self.addCleanup(a.cleanup)
        return a

    @needs_single
    def test_signal_during_the_rescan_wait_ends_the_manager_after_the_wait(self):
        # (signal, rescan-delay)
        for sig, delay in ((signal.SIGINT, 3), (signal.SIGTERM, 2)):
            with self.subTest(signal=sig):
                a = self.node(["rescan-delay %d" % delay])
                proc = a.start("-c")
                a.wait_log(r"^clientmgr started$")
                proc.send_signal(sig)
                rc, _, err = wait_exit(proc)
                self.assertEqual(rc, 0, err)
                texts = a.texts()
                line = "got signal #%d." % sig
                # One error line, not a fatal one, and the manager's own end after it.
                self.assertEqual(a.marked(line), ["?"], texts)
                self.assertLess(texts.index(line), texts.index("downing clientmgr..."))
                self.assertIn("exitfunc()", texts[texts.index("downing clientmgr..."):])
                # The wait was not cut short: it ran its whole time after the start.
                waited = a.seconds_of(r"^downing clientmgr\.\.\.$") - \
                    a.seconds_of(r"^clientmgr started$")
                self.assertGreaterEqual(waited % 86400, delay)
                self.assertFalse(os.path.exists(a.pid_file))

    @needs_single
    def test_signal_during_a_call_ends_the_session_quietly(self):
        peer = SilentPeer()
        self.addCleanup(peer.close)
        a = self.node(["rescan-delay 60", "timeout 300", "try 5", "hold 600"])
        a.links.append("node 2:5020/2 127.0.0.1:%d secret" % peer.port)
        a.write_config()
        a.put_netmail(5020, 2)
        proc = a.start("-c")
        peer.accept()
        # The session has sent its greeting and waits for the peer.
        a.wait_log(r"^tv\.tv_sec=")
        proc.send_signal(signal.SIGINT)
        rc, _, err = wait_exit(proc)
        self.assertEqual(rc, 0, err)
        texts = a.texts()
        self.assertEqual(a.marked("got signal #2."), ["?"], texts)
        # No failure is logged or counted for a call the sysop stopped.
        self.assertEqual(a.count(r"^connection to .* failed"), 0, texts)
        self.assertEqual(a.count(r"^select: "), 0, texts)
        self.assertIsNone(a.try_file(5020, 2))
        # The call ran inside the manager: its count is back to 0 and there is no child id.
        tail = texts[texts.index("got signal #2."):]
        self.assertEqual([t for t in tail if t.startswith(("started client", "downing"))],
                         ["started client #0, id=0", "downing clientmgr..."])
        self.assertEqual(len(set(a.pids_logging(r"."))), 1)
        self.assertEqual(a.busy_flags(), [])

    @needs_single
    def test_signal_during_a_connect_that_hangs(self):
        ns = dropping_namespace(self)
        # No connect-timeout: only the stop can end the connect in time.
        a = self.node(["rescan-delay 3600", "connect-timeout 0", "try 5", "hold 600"])
        a.links.append("node 2:5020/2 127.0.0.9:24999 secret")
        a.write_config()
        a.put_netmail(5020, 2)
        proc = a.start("-c", prefix=ns.prefix)
        a.wait_log(r"^trying 127\.0\.0\.9 \[127\.0\.0\.9\]:24999\.\.\.$")
        proc.send_signal(signal.SIGINT)
        rc, _, err = wait_exit(proc)
        self.assertEqual(rc, 0, err)
        texts = a.texts()
        self.assertEqual(a.marked("got signal #2."), ["?"], texts)
        self.assertEqual(a.count(r"^connection to .* failed"), 0, texts)
        self.assertIsNone(a.try_file(5020, 2))
        # The call made no session; the manager ends after it.
        self.assertEqual(a.count(r"session with"), 0, texts)
        tail = texts[texts.index("got signal #2."):]
        self.assertEqual([t for t in tail if t.startswith(("started client", "downing"))],
                         ["started client #0, id=0", "downing clientmgr..."])
        self.assertEqual(a.busy_flags(), [])

    @needs_single
    def test_both_managers_means_the_client_manager_only(self):
        a = self.node(["rescan-delay 1"])
        proc = a.start()
        a.wait_log(r"^clientmgr started$")
        # The client manager runs to the end of the process: nothing listens.
        self.assertEqual(listening_sockets_of(proc.pid), set())
        proc.send_signal(signal.SIGTERM)
        rc, _, err = wait_exit(proc)
        self.assertEqual(rc, 0, err)
        self.assertEqual(a.count(r"^servmgr"), 0, a.texts())
        self.assertFalse(os.path.exists(a.pid_file))
        self.assertIn("downing clientmgr...", a.texts())

    @needs_single
    def test_server_only_stops_in_order_and_keeps_its_pid_file(self):
        a = self.node(["rescan-delay 30"])
        proc = a.serve()
        with open(a.pid_file) as f:
            self.assertEqual(f.read(), "%d\n" % proc.pid)
        self.assertEqual(len(listening_sockets_of(proc.pid)), 1)
        proc.send_signal(signal.SIGTERM)
        rc, _, err = wait_exit(proc)
        self.assertEqual(rc, 0, err)
        texts = a.texts()
        self.assertEqual(a.marked("got signal #15."), ["?"], texts)
        self.assertLess(texts.index("got signal #15."), texts.index("downing servmgr..."))
        # The orderly end left its record as server manager behind: the file stays.
        self.assertTrue(os.path.exists(a.pid_file))
        self.assertFalse(pid_alive(proc.pid))


class Reloads(unittest.TestCase):
    @needs_single
    def test_sighup_is_ignored_and_a_changed_file_reloads(self):
        a = SingleNode(1, extra=["rescan-delay 1"])
        self.addCleanup(a.cleanup)
        proc = a.start("-c", "-C")
        a.wait_log(r"^clientmgr started$")
        proc.send_signal(signal.SIGHUP)
        # Then the file changes: the manager notices it at the end of a turn.
        st = os.stat(a.cfg)
        os.utime(a.cfg, (st.st_atime, st.st_mtime + 10))
        a.wait_log(r"^Reloading configuration\.\.\.$")
        self.assertTrue(pid_alive(proc.pid))
        self.assertIn("%s changed!" % a.cfg, a.texts())
        self.assertEqual(a.count(r"^got SIGHUP$|^got signal"), 0, a.texts())
        proc.send_signal(signal.SIGTERM)
        rc, _, err = wait_exit(proc)
        self.assertEqual(rc, 0, err)


class StopDuringAnAnsweredSession(unittest.TestCase):
    @needs_single
    def test_session_ends_quietly_and_the_manager_without_another_wait(self):
        # A rescan wait far beyond the test's limit: only an end right
        # after the session lets the daemon exit in time.
        b = SingleNode(2, extra=["rescan-delay 3600", "timeout 3600"])
        self.addCleanup(b.cleanup)
        proc = b.serve()
        caller = socket.create_connection(("127.0.0.1", b.port), timeout=LIMIT)
        self.addCleanup(caller.close)
        caller.recv(1)
        b.wait_log(r"^tv\.tv_sec=")
        proc.send_signal(signal.SIGTERM)
        rc, _, err = wait_exit(proc)
        self.assertEqual(rc, 0, err)
        texts = b.texts()
        self.assertEqual(b.marked("got signal #15."), ["?"], texts)
        self.assertEqual(b.count(r"^(select|recv|send): "), 0, texts)
        # The session went through its own end, then the manager ended.
        self.assertIn("downing server...", texts)
        self.assertLess(texts.index("got signal #15."), texts.index("downing servmgr..."))
        self.assertTrue(os.path.exists(b.pid_file))


class OneSessionAtATime(unittest.TestCase):
    @needs_single
    def test_second_connection_waits_for_the_first_session(self):
        b = SingleNode(2, extra=["rescan-delay 30", "timeout 300"])
        self.addCleanup(b.cleanup)
        proc = b.serve()
        first = socket.create_connection(("127.0.0.1", b.port), timeout=LIMIT)
        self.addCleanup(first.close)
        b.wait_log(r"^incoming from 127\.0\.0\.1 \(%d\)$" % first.getsockname()[1])
        first.recv(1)   # the answering side has greeted the first caller
        # The second connection completes in the listen backlog only.
        second = socket.create_connection(("127.0.0.1", b.port), timeout=LIMIT)
        self.addCleanup(second.close)
        second_port = second.getsockname()[1]
        # The first caller hangs up; its session ends and only then is the second answered.
        first.close()
        b.wait_log(r"^incoming from 127\.0\.0\.1 \(%d\)$" % second_port)
        self.assertTrue(second.recv(1))
        texts = b.texts()
        second_at = texts.index("incoming from 127.0.0.1 (%d)" % second_port)
        self.assertIn("downing server...", texts[:second_at])
        self.assertEqual(len(set(b.pids_logging(r"."))), 1)
        self.assertEqual(texts.count("started server #0, id=0"), 1)
        second.close()
        proc.send_signal(signal.SIGTERM)
        rc, _, err = wait_exit(proc)
        self.assertEqual(rc, 0, err)


class CallsOfTheSingleTaskProgram(unittest.TestCase):
    def pair(self, a_opts=""):
        a = SingleNode(1)
        b = SingleNode(2)
        self.addCleanup(a.cleanup)
        self.addCleanup(b.cleanup)
        a.link_to(b, options=a_opts)
        b.link_to(a)
        return a, b

    @needs_single
    def test_poll_once_delivers_and_quits_when_the_queue_is_empty(self):
        a, b = self.pair()
        a.put_netmail(5020, 2, FROM_A)
        b.put_netmail(5020, 1, FROM_B)
        b.serve()
        rc, _, err = wait_exit(a.start("-p"))
        self.assertEqual(rc, 0, err)
        texts = a.texts()
        self.assertTrue(any(t.startswith("done (to 2:5020/2@fidonet, OK") for t in texts), texts)
        b.wait_log(r"^done \(from 2:5020/1@fidonet, OK")
        at = texts.index("the queue is empty, quitting...")
        self.assertEqual(texts[at + 1], "downing clientmgr...")
        self.assertIn("started client #0, id=0", texts[:at])
        # Mail went both ways.
        received_by_b = inbound_contents(b)
        received_by_a = inbound_contents(a)
        self.assertIn(FROM_A, received_by_b)
        self.assertIn(FROM_B, received_by_a)
        self.assertEqual(a.busy_flags(), [])
        self.assertFalse(os.path.exists(a.pid_file))

    @needs_single
    def test_pipe_command_carries_the_session(self):
        if not os.path.exists("/usr/bin/socat"):
            self.skipTest("socat is not installed")
        cases = [
            "socat - TCP:*H:*I",
            # '>' takes the command line to the shell, which runs it as written.
            "socat - TCP:*H:*I 2>/dev/null",
        ]
        for written in cases:
            with self.subTest(command=written):
                a, b = self.pair(a_opts='-pipe "%s"' % written)
                a.put_netmail(5020, 2, BY_PIPE)
                b.serve()
                rc, _, err = wait_exit(a.start("-p"))
                self.assertEqual(rc, 0, err)
                started = written.replace("*H", "127.0.0.1").replace("*I", str(b.port))
                a.wait_log(r"^External command '%s' started, pid \d+$" % re.escape(started))
                self.assertTrue(any(t.startswith("done (to 2:5020/2@fidonet, OK")
                                    for t in a.texts()), a.texts())
                self.assertEqual(a.count(r"^trying "), 0)
                self.assertEqual(a.count(r"^Cannot execute"), 0)
                b.wait_log(r"^done \(from 2:5020/1@fidonet, OK")
                self.assertIn(BY_PIPE, inbound_contents(b))

    @needs_single
    def test_pipe_command_that_cannot_start_goes_on_with_the_next_host(self):
        a, b = self.pair()
        # Two host entries: the command cannot start for either.
        a.links = ['node %s 127.0.0.1:%d,127.0.0.2:%d secret -pipe "no-such-narvo-program *H"'
                   % (b.address, b.port, b.port)]
        a.write_config()
        a.put_poll(5020, 2, "c")
        rc, _, err = wait_exit(a.start("-p"))
        self.assertEqual(rc, 1, err)  # no host entry could be reached
        texts = a.texts()
        for host in ("127.0.0.1", "127.0.0.2"):
            self.assertIn("Cannot execute 'no-such-narvo-program %s': No such file or directory"
                          % host, texts)
        self.assertEqual(a.count(r"^connection to 2:5020/2@fidonet failed$"), 2, texts)
        self.assertEqual(a.count(r"started, pid"), 0)
        self.assertEqual(a.busy_flags(), [])


if __name__ == "__main__":
    unittest.main(verbosity=2)
