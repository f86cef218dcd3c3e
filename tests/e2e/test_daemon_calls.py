#!/usr/bin/env python3
"""Calls placed by the client manager between two real narvo daemons.

Each test builds real outbound and inbound trees in a temporary directory,
starts narvo processes on loopback ports, and checks what they logged and
left on disk: the session lines of both sides, try files byte for byte,
hold files, and the traffic a pipe command carried.
"""
import os
import signal
import socket
import struct
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from daemon_nodes import (LIMIT, Node, dropping_namespace, free_port, linked_pair, make_packet,  # noqa: E402
                          narvo_binary, wait_exit)


def signal_pending(pid, sig):
    """sig is still pending for the process."""
    try:
        with open("/proc/%d/status" % pid) as f:
            for line in f:
                if line.startswith(("SigPnd:", "ShdPnd:")) and int(line.split()[1], 16) & (1 << (sig - 1)):
                    return True
    except FileNotFoundError:
        pass
    return False


def wait_until(predicate, what):
    deadline = time.monotonic() + LIMIT
    while not predicate():
        if time.monotonic() > deadline:
            raise AssertionError("never happened: " + what)
        time.sleep(0.05)


def inbound_contents(node):
    """The bytes of every complete file in a node's inbound."""
    out = []
    for name in sorted(os.listdir(node.inbound)):
        path = os.path.join(node.inbound, name)
        if os.path.isfile(path):
            with open(path, "rb") as f:
                out.append(f.read())
    return out


def needs_narvo(test):
    def wrapper(self, *a, **k):
        if narvo_binary() is None:
            self.skipTest("NARVO_BIN is not set")
        return test(self, *a, **k)
    wrapper.__name__ = test.__name__
    return wrapper


class NodePair(unittest.TestCase):
    def make_pair(self, a_extra=(), b_extra=(), a_opts="", b_opts="", a_pwd="secret", b_pwd="secret"):
        return linked_pair(self, a_extra, b_extra, a_opts, b_opts, a_pwd, b_pwd)


class CallsBetweenDaemons(NodePair):
    # (case, switches of both daemons, extra lines of both, lines the
    # caller must log, lines it must not)
    MODES = [
        ("cram-md5 with crypt", [], [], ["pwd protected session (MD5)", "session in CRYPT mode"],
         []),
        ("cram-md5 without crypt", ["-r"], [], ["pwd protected session (MD5)"],
         ["session in CRYPT mode"]),
        ("plain password", ["-m"], [], ["pwd protected session (plain text)"],
         ["pwd protected session (MD5)", "session in CRYPT mode"]),
        ("bzip2 transfer", [], ["zallow *"], ["bzip2 mode is on for attach.bin"], []),
        ("no compression rule", [], [], [], ["bzip2 mode is on for attach.bin"]),
    ]

    @needs_narvo
    def test_both_daemons_call_each_other(self):
        for case, switches, extra, wanted, unwanted in self.MODES:
            with self.subTest(case=case):
                a, b = self.make_pair(a_extra=extra, b_extra=extra)
                to_b = make_packet((2, 5020, 1), (2, 5020, 2), "A to B")
                to_a = make_packet((2, 5020, 2), (2, 5020, 1), "B to A")
                a.put_netmail(5020, 2, to_b)
                b.put_netmail(5020, 1, to_a)
                attach = os.path.join(a.root, "attach.bin")
                body = (b"attached file body " * 4000)[:70001]
                with open(attach, "wb") as f:
                    f.write(body)
                with open(a.out_path(5020, 2, ".flo"), "w") as f:
                    f.write("^%s\n" % attach)
                a.start(*switches)
                b.start(*switches)
                # Each side's mail goes in whichever session comes first: the
                # call it places or the one it answers.
                wait_until(lambda: len(inbound_contents(b)) == 2 and len(inbound_contents(a)) == 1,
                           "both inbounds filled")
                # Both client managers placed calls, each in a child of its own
                # that ended with status 0.
                for node, other in ((a, b), (b, a)):
                    manager = node.pids_logging(r"^clientmgr started$")[0]
                    callers = node.pids_logging(r"^call to %s$" % other.address)
                    self.assertTrue(callers)
                    self.assertNotIn(manager, callers)
                    for caller in callers:
                        self.assertIn("started client #1, id=%d" % caller, node.texts())
                        node.wait_log(r"^rc\(%d\)=0$" % caller)
                    node.wait_log(r"^done \(.*, OK, ")
                for node in (a, b):
                    node.stop_all()
                # Sessions still running end on their own and take their flags along.
                wait_until(lambda: a.busy_flags() == [] and b.busy_flags() == [], "flags gone")
                self.assertEqual(sorted(inbound_contents(b)), sorted([to_b, body]))
                self.assertEqual(inbound_contents(a), [to_a])
                self.assertFalse(os.path.exists(attach))
                self.assertEqual(a.files(), {})
                self.assertEqual(b.files(), {})
                texts = a.texts() + b.texts()
                for line in wanted:
                    self.assertIn(line, texts)
                for line in unwanted:
                    self.assertNotIn(line, texts)

    @needs_narvo
    def test_poll_once_calls_and_quits_when_the_queue_is_empty(self):
        a, b = self.make_pair()
        a.put_poll(5020, 2, "c")
        b.start("-s")
        b.wait_log(r"^servmgr listen on 127\.0\.0\.1:%d$" % b.port)
        rc, _, err = wait_exit(a.start("-p"))
        self.assertEqual(rc, 0, err)
        texts = a.texts()
        self.assertEqual(a.count(r"^call to 2:5020/2@fidonet$"), 1)
        self.assertTrue(any(t.startswith("done (to 2:5020/2@fidonet, OK") for t in texts), texts)
        tail = texts[texts.index("the queue is empty, quitting..."):]
        self.assertEqual(tail[:2], ["the queue is empty, quitting...", "downing clientmgr..."])
        # -p writes no pid file and leaves no flag behind.
        self.assertFalse(os.path.exists(a.pid_file))
        self.assertEqual(a.busy_flags(), [])


class PollOnceStatus(unittest.TestCase):
    """The exit status of a client-only run (-p, -P node -p): 0 when every
    call ended well or nobody was to be called, 1 when any call failed."""

    def programs(self):
        found = [("narvo", narvo_binary())]
        single = os.environ.get("NARVO_SINGLE_BIN")
        if single and os.path.exists(single):
            found.append(("narvo-single", single))
        return found

    def poll_once(self, binary, node, *switches):
        proc = subprocess.Popen([binary] + list(switches) + ["-p", node.cfg], cwd=node.root,
                                stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE)
        return wait_exit(proc)

    @needs_narvo
    def test_status_tells_whether_every_call_ended_well(self):
        # (case, password 2:5020/1 gives, lines of the answering narvo, what
        # to call, answering narvo runs, status)
        cases = [
            ("call that ends well", "secret", [], "mail", True, 0),
            ("password refused", "wrong", [], "mail", True, 1),
            ("answerer busy", "secret", ["maxservers 0"], "mail", True, 1),
            ("nobody listens", "secret", [], "mail", False, 1),
            ("nothing to call", "secret", [], "nothing", True, 0),
            ("-P poll that ends well", "secret", [], "-P", True, 0),
            ("-P poll refused", "wrong", [], "-P", True, 1),
        ]
        for name, binary in self.programs():
            for case, password, b_extra, what, serving, status in cases:
                with self.subTest(program=name, case=case):
                    a = Node(1)
                    b = Node(2, extra=b_extra)
                    self.addCleanup(a.cleanup)
                    self.addCleanup(b.cleanup)
                    a.link_to(b, password=password)
                    b.link_to(a, password="secret")
                    switches = []
                    if what == "mail":
                        a.put_netmail(5020, 2, make_packet((2, 5020, 1), (2, 5020, 2)))
                    elif what == "-P":
                        switches = ["-P", b.address]
                    if serving:
                        b.start("-s")
                        b.wait_log(r"^servmgr listen on")
                    rc, _, err = self.poll_once(binary, a, *switches)
                    self.assertEqual(rc, status, err)
                    texts = a.texts()
                    self.assertIn("the queue is empty, quitting...", texts)
                    calls = a.count(r"^call to 2:5020/2@fidonet$")
                    self.assertEqual(calls, 0 if what == "nothing" else 1, texts)
                    if calls and serving:
                        ok = a.count(r"^done \(to 2:5020/2@fidonet, OK")
                        self.assertEqual(ok, 1 if status == 0 else 0, texts)
                    b.stop_all()


class CallLimit(unittest.TestCase):
    @needs_narvo
    def test_second_call_waits_for_the_first_with_maxclients_1(self):
        a = Node(1, extra=["maxclients 1", "call-delay 1", "try 5", "hold 600"])
        self.addCleanup(a.cleanup)
        listeners = []
        for node in (2, 3):
            l = socket.socket()
            l.bind(("127.0.0.1", 0))
            l.listen(1)
            self.addCleanup(l.close)
            listeners.append(l)
            a.links.append("node 2:5020/%d 127.0.0.1:%d secret" % (node, l.getsockname()[1]))
            a.put_poll(5020, node, "c")
        a.write_config()
        proc = a.start("-p")
        # The first call (the lower address) is held in its session...
        first, _ = listeners[0].accept()
        a.wait_log(r"^outgoing session with")
        first_pid = a.pids_logging(r"^call to 2:5020/2@fidonet$")[0]
        # ...and its end is what lets the second one start.
        first.shutdown(socket.SHUT_WR)
        self.addCleanup(first.close)
        second, _ = listeners[1].accept()
        second.shutdown(socket.SHUT_WR)
        self.addCleanup(second.close)
        rc, _, err = wait_exit(proc)
        # Both remotes hung up in the handshake: two failed calls, each
        # child's status 1.
        self.assertEqual(rc, 1, err)
        texts = a.texts()
        second_pid = a.pids_logging(r"^call to 2:5020/3@fidonet$")[0]
        self.assertLess(texts.index("rc(%d)=1" % first_pid),
                        texts.index("started client #1, id=%d" % second_pid))
        self.assertEqual(a.count(r"^started client #2"), 0)


class FailedCalls(unittest.TestCase):
    def node_with(self, hosts, extra=()):
        a = Node(1, extra=["try %d" % extra[0], "hold %d" % extra[1]] if extra else [])
        self.addCleanup(a.cleanup)
        a.links.append("node 2:5020/2 %s secret" % hosts)
        a.write_config()
        a.put_netmail(5020, 2)
        return a

    @needs_narvo
    def test_refused_connections_are_counted_per_address(self):
        p1, p2 = free_port(), free_port()
        # (host list, try, hold, expected try file, node held)
        cases = [
            ("127.0.0.1:%d" % p1, 5, 600, (0, 1, "Connection refused"), False),
            ("127.0.0.1:%d,127.0.0.1:%d" % (p1, p2), 5, 600, (0, 2, "Connection refused"), False),
            ("127.0.0.1:%d,127.0.0.1:%d" % (p1, p2), 2, 600, (0, 0, "Connection refused"), True),
        ]
        for hosts, tries, hold, expected, held in cases:
            with self.subTest(hosts=hosts, tries=tries):
                a = self.node_with(hosts, (tries, hold))
                rc, _, err = wait_exit(a.start("-p"))
                self.assertEqual(rc, 1, err)  # -p reports the failed call
                good, bad, comment, raw = a.try_file(5020, 2)
                self.assertEqual((good, bad, comment), expected)
                self.assertEqual(raw, struct.pack("<HHB", good, bad, len(comment)) + comment.encode())
                self.assertEqual(
                    a.count(r"^connection to 2:5020/2@fidonet failed: Connection refused$"),
                    hosts.count(",") + 1)
                self.assertEqual(os.path.exists(a.out_path(5020, 2, ".hld")), held)
                self.assertEqual(a.count(r"^holding 2:5020/2@fidonet"), 1 if held else 0)
                self.assertEqual(a.busy_flags(), [])

    @needs_narvo
    def test_unspecified_address_is_never_dialled(self):
        # On Linux a connect to 0.0.0.0 reaches the local host: a listener
        # on every address would see the call if it were made.
        listener = socket.socket()
        listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        listener.bind(("0.0.0.0", 0))
        listener.listen(5)
        listener.settimeout(0)
        self.addCleanup(listener.close)
        port = listener.getsockname()[1]
        a = self.node_with("0.0.0.0:%d" % port, (5, 600))
        rc, _, err = wait_exit(a.start("-p"))
        self.assertEqual(rc, 1, err)  # the call reached nobody
        self.assertIn("Invalid address: 0.0.0.0", a.texts())
        self.assertEqual(a.count(r"^trying "), 0)
        with self.assertRaises(BlockingIOError):
            listener.accept()
        self.assertIsNone(a.try_file(5020, 2))

    @needs_narvo
    def test_bad_password_is_a_failed_try_and_holds_the_node(self):
        # (try, expected try file, node held)
        for tries, expected, held in [(5, (0, 1, "Bad password"), False),
                                      (1, (0, 0, "Bad password"), True)]:
            with self.subTest(tries=tries):
                a = Node(1, extra=["try %d" % tries, "hold 600"])
                b = Node(2)
                self.addCleanup(a.cleanup)
                self.addCleanup(b.cleanup)
                a.link_to(b, password="wrong")
                b.link_to(a, password="secret")
                poll = a.put_poll(5020, 2, "c")
                b.start("-s")
                b.wait_log(r"^servmgr listen on")
                rc, _, err = wait_exit(a.start("-p"))
                self.assertEqual(rc, 1, err)  # -p reports the refused password
                self.assertEqual(a.try_file(5020, 2)[:3], expected)
                self.assertEqual(a.count(r"^done \(to 2:5020/2@fidonet, failed"), 1)
                self.assertEqual(os.path.exists(a.out_path(5020, 2, ".hld")), held)
                # Nothing was taken from the outbound, so the poll is still there.
                self.assertTrue(os.path.exists(poll))
                self.assertEqual(a.busy_flags(), [])

    @needs_narvo
    def test_connect_time_out_against_dropped_packets(self):
        ns = dropping_namespace(self)
        # (try, expected try file, node held)
        for tries, expected, held in [(5, (0, 1, "Connection timed out"), False),
                                      (1, (0, 0, "Connection timed out"), True)]:
            with self.subTest(tries=tries):
                a = self.node_with("127.0.0.9:24999", (tries, 600))
                a.extra += ["connect-timeout 2"]
                a.write_config()
                rc, _, err = wait_exit(a.start("-p", prefix=ns.prefix))
                self.assertEqual(rc, 1, err)
                self.assertIn("connection to 2:5020/2@fidonet failed: Connection timed out",
                              a.texts())
                good, bad, comment, raw = a.try_file(5020, 2)
                self.assertEqual((good, bad, comment), expected)
                self.assertEqual(raw, struct.pack("<HHB", good, bad, len(comment)) + comment.encode())
                self.assertEqual(os.path.exists(a.out_path(5020, 2, ".hld")), held)
                # The mail stays for the next call.
                self.assertTrue(os.path.exists(a.out_path(5020, 2, ".out")))
                self.assertEqual(a.busy_flags(), [])


class ProxyChoice(unittest.TestCase):
    @needs_narvo
    def test_proxy_texts_and_the_no_proxy_option(self):
        closed = free_port()
        # (proxy/socks line, node options, lines expected, whether the
        # session ran; None where a proxy of this machine may answer)
        cases = [
            ("proxy 127.0.0.1:%d" % closed, "", [
                "trying 127.0.0.1:%%d via proxy 127.0.0.1:%d..." % closed,
                "connection to 2:5020/2@fidonet failed: Connection refused"], False),
            ("socks 127.0.0.1:%d" % closed, "", [
                "trying 127.0.0.1:%%d via socks 127.0.0.1:%d..." % closed], False),
            # No port: the service name, which this system does not know.
            ("proxy 127.0.0.1/user:pa55word", "", [
                "Port squid not found, try default 3128",
                "trying 127.0.0.1:%d via proxy 127.0.0.1:3128..."], None),
            ("proxy 127.0.0.1:%d" % closed, "-noproxy", ["trying 127.0.0.1 [127.0.0.1]:%d..."], True),
        ]
        for proxy_line, options, expected, direct in cases:
            with self.subTest(proxy=proxy_line, options=options):
                a = Node(1, extra=[proxy_line, "try 5", "hold 600"])
                b = Node(2)
                self.addCleanup(a.cleanup)
                self.addCleanup(b.cleanup)
                a.link_to(b, options=options)
                b.link_to(a)
                a.put_poll(5020, 2, "c")
                b.start("-s")
                b.wait_log(r"^servmgr listen on")
                rc, _, err = wait_exit(a.start("-p"))
                if direct is not None:
                    self.assertEqual(rc, 0 if direct else 1, err)
                texts = a.texts()
                for line in expected:
                    self.assertIn(line % b.port if "%d" in line else line, texts)
                if direct is not None:
                    self.assertEqual(
                        any(t.startswith("done (to 2:5020/2@fidonet, OK") for t in texts), direct)
                with open(a.log, encoding="latin-1") as f:
                    self.assertNotIn("pa55word", f.read())


class SignalsDuringASession(unittest.TestCase):
    @needs_narvo
    def test_interrupted_wait_is_resumed(self):
        for sig in (signal.SIGCHLD, signal.SIGHUP):
            with self.subTest(signal=sig):
                a = Node(1, extra=["try 5", "hold 600"])
                self.addCleanup(a.cleanup)
                # A remote that accepts and stays silent: the session waits.
                proc, conn = a.call_silent_remote(self)
                caller = a.pids_logging(r"^call to 2:5020/2@fidonet$")[0]
                for _ in range(3):
                    os.kill(caller, sig)
                    wait_until(lambda: not signal_pending(caller, sig), "signal delivered")
                # Still in its session: the remote's end of stream is what ends it.
                conn.shutdown(socket.SHUT_WR)
                self.addCleanup(conn.close)
                rc, _, err = wait_exit(proc)
                self.assertEqual(rc, 1, err)  # the remote hung up: a failed call
                self.assertEqual(a.count(r"^select: "), 0)
                self.assertEqual(a.try_file(5020, 2)[:3],
                                 (0, 1, "connection closed by foreign host"))


class PipeTransport(unittest.TestCase):
    @needs_narvo
    def test_socat_carries_the_session(self):
        if not os.path.exists("/usr/bin/socat"):
            self.skipTest("socat is not installed")
        # (pipe command as written, command as started)
        for written in ("socat - TCP:*H:*I", "socat - TCP:*h:*i"):
            with self.subTest(command=written):
                a = Node(1)
                b = Node(2)
                self.addCleanup(a.cleanup)
                self.addCleanup(b.cleanup)
                a.link_to(b, options='-pipe "%s"' % written)
                b.link_to(a)
                a.put_poll(5020, 2, "c")
                b.start("-s")
                b.wait_log(r"^servmgr listen on")
                rc, _, err = wait_exit(a.start("-p"))
                self.assertEqual(rc, 0, err)
                started = "socat - TCP:127.0.0.1:%d" % b.port
                line = a.wait_log(r"^External command '%s' started, pid \d+$" % started)[2]
                pid = int(line.rsplit(" ", 1)[1])
                self.assertIn("rc(%d)=0" % pid, a.texts())
                self.assertTrue(any(t.startswith("done (to 2:5020/2@fidonet, OK")
                                    for t in a.texts()), a.texts())
                b.wait_log(r"^done \(from 2:5020/1@fidonet, OK")
                self.assertEqual(a.count(r"^trying "), 0)

    @needs_narvo
    def test_pipe_command_inherits_only_its_standard_handles(self):
        if not os.path.exists("/usr/bin/socat"):
            self.skipTest("socat is not installed")
        a = Node(1)
        b = Node(2)
        self.addCleanup(a.cleanup)
        self.addCleanup(b.cleanup)
        seen = os.path.join(a.root, "fds")
        lister = os.path.join(a.root, "list-fds")
        with open(lister, "w") as f:
            f.write("#!/usr/bin/env python3\n"
                    "import os, sys\n"
                    "names = os.listdir('/proc/self/fd')\n"
                    "# the listing's own handle is closed again by now\n"
                    "fds = sorted(int(x) for x in names if os.path.exists('/proc/self/fd/' + x))\n"
                    "open(%r, 'w').write(' '.join(map(str, fds)))\n"
                    "open(%r + '.what', 'w').write(' '.join(os.readlink('/proc/self/fd/%%d' %% x) for x in fds))\n"
                    "os.execvp('socat', ['socat', '-', 'TCP:%%s:%%s' %% (sys.argv[1], sys.argv[2])])\n"
                    % (seen, seen))
        os.chmod(lister, 0o755)
        # Started directly (no shell character), with the host and port as arguments.
        a.link_to(b, options='-pipe "%s *H *I"' % lister)
        b.link_to(a)
        a.put_poll(5020, 2, "c")
        b.start("-s")
        b.wait_log(r"^servmgr listen on")
        rc, _, err = wait_exit(a.start("-p"))
        self.assertEqual(rc, 0, err)
        b.wait_log(r"^done \(from 2:5020/1@fidonet, OK")
        with open(seen) as f:
            self.assertEqual(f.read(), "0 1 2", open(seen + ".what").read())

    @needs_narvo
    def test_command_that_cannot_start_ends_the_call_quietly(self):
        a = Node(1)
        self.addCleanup(a.cleanup)
        a.links.append('node 2:5020/2 127.0.0.1:1 secret -pipe "no-such-program-here *H"')
        a.write_config()
        a.put_poll(5020, 2, "c")
        rc, _, err = wait_exit(a.start("-p"))
        self.assertEqual(rc, 1, err)  # no session over the pipe
        failed = a.wait_log(r"^Execution 'no-such-program-here 127\.0\.0\.1' failed: "
                            r"No such file or directory$")
        started = a.wait_log(r"^External command 'no-such-program-here 127\.0\.0\.1' started")
        # The exec failed in the command's own process, which ended without
        # running the caller's exit handler: the call child's flags and its
        # one exitfunc() line are its own.
        self.assertNotEqual(failed[1], started[1])
        self.assertEqual(a.count(r"^exitfunc\(\)$"), 2)  # the call child and the manager
        self.assertEqual(a.busy_flags(), [])


if __name__ == "__main__":
    unittest.main(verbosity=2)
