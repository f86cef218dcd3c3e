#!/usr/bin/env python3
"""The daemon's process tree: stop signals, the exit handler, the pid file,
reloads in both managers, and the server manager's resilience.

Every test starts real narvo processes on loopback ports in a temporary
directory and signals them by pid.
"""
import os
import resource
import shutil
import signal
import socket
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from binkp_peer import M_ADR, M_BSY, M_ERR, M_OK, M_PWD, BinkpPeer  # noqa: E402
from daemon_nodes import (LIMIT, Node, children_of, free_port, narvo_binary,  # noqa: E402
                          pid_alive, wait_exit, wait_gone)


def needs_narvo(test):
    def wrapper(self, *a, **k):
        if narvo_binary() is None:
            self.skipTest("NARVO_BIN is not set")
        return test(self, *a, **k)
    wrapper.__name__ = test.__name__
    return wrapper


def wait_until(predicate, what, limit=LIMIT):
    deadline = time.monotonic() + limit
    while time.monotonic() < deadline:
        if predicate():
            return
        time.sleep(0.05)
    raise AssertionError("never happened: " + what)


def sighup_pending(pid):
    """SIGHUP is still pending for the process (not yet delivered)."""
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith(("SigPnd:", "ShdPnd:")) and int(line.split()[1], 16) & 1:
                return True
    return False


class Daemon(unittest.TestCase):
    def node(self, number=1, extra=()):
        n = Node(number, extra=extra)
        self.addCleanup(n.cleanup)
        return n

    def start_both(self, n, *switches):
        proc = n.start(*switches)
        n.wait_log(r"^servmgr listen on 127\.0\.0\.1:%d$" % n.port)
        manager = n.pids_logging(r"^clientmgr started$")
        if not manager:
            n.wait_log(r"^clientmgr started$")
            manager = n.pids_logging(r"^clientmgr started$")
        return proc, manager[0]


class StopSignals(Daemon):
    @needs_narvo
    def test_stop_signal_to_the_main_process_ends_both_managers(self):
        for signal_number in (signal.SIGTERM, signal.SIGINT):
            with self.subTest(signal=signal_number):
                n = self.node()
                proc, manager = self.start_both(n)
                with open(n.pid_file) as f:
                    self.assertEqual(f.read(), "%d\n" % proc.pid)
                self.assertEqual(children_of(proc.pid), [manager])
                proc.send_signal(signal_number)
                rc, _, _ = wait_exit(proc)
                self.assertEqual(rc, 1)
                wait_gone(manager)
                n.wait_log(r"^got signal #15\.$")
                lines = n.lines()
                fatal = [(m, p, t) for m, p, t in lines if t.startswith("got signal")]
                self.assertIn(("!", proc.pid, "got signal #%d. Killing %d and quitting..."
                               % (signal_number, manager)), fatal)
                self.assertIn(("!", manager, "got signal #15."), fatal)
                # The server manager owns the pid file; a fatal end removes it.
                self.assertFalse(os.path.exists(n.pid_file))
                closing = [t for _, p, t in lines
                           if p == proc.pid and t.startswith("Closing server socket # ")]
                self.assertEqual(len(closing), 1, lines)
                self.assertEqual(n.count(r"^exitfunc\(\)$"), 2)
                self.assertEqual(n.busy_flags(), [])

    @needs_narvo
    def test_stop_signal_to_a_client_manager_running_alone(self):
        n = self.node()
        proc = n.start("-c")
        n.wait_log(r"^clientmgr started$")
        proc.send_signal(signal.SIGINT)
        rc, _, _ = wait_exit(proc)
        self.assertEqual(rc, 1)
        self.assertIn(("!", proc.pid, "got signal #2."), n.lines())
        self.assertFalse(os.path.exists(n.pid_file))

    @needs_narvo
    def test_death_of_the_client_manager_ends_the_server_manager(self):
        n = self.node()
        proc, manager = self.start_both(n)
        os.kill(manager, signal.SIGKILL)
        rc, _, _ = wait_exit(proc)
        self.assertEqual(rc, 1)
        self.assertIn(("!", proc.pid, "client manager (pid=%d) exited by signal 9" % manager),
                      n.lines())
        # Its pid was cleared first: nobody signals a pid that may be reused.
        self.assertEqual(n.count(r"Killing"), 0)
        self.assertFalse(os.path.exists(n.pid_file))

    @needs_narvo
    def test_a_session_child_ends_its_session_on_a_stop_signal(self):
        n = self.node()
        proc = n.start("-s")
        n.wait_log(r"^servmgr listen on")
        # A connection that never speaks keeps its session child waiting.
        peer = socket.create_connection(("127.0.0.1", n.port))
        self.addCleanup(peer.close)
        started = n.wait_log(r"^started server #1, id=\d+$")[2]
        child = int(started.rsplit("=", 1)[1])
        os.kill(child, signal.SIGTERM)
        wait_gone(child)
        n.wait_log(r"^rc\(%d\)=1$" % child)
        self.assertIn(("!", child, "got signal #15."), n.lines())
        # The manager goes on and still answers.
        self.assertTrue(pid_alive(proc.pid))
        socket.create_connection(("127.0.0.1", n.port)).close()
        n.wait_log(r"^started server #1, id=", count=2)


def single_binary():
    path = os.environ.get("NARVO_SINGLE_BIN")
    return path if path and os.path.exists(path) else None


def start_with(node, binary, *switches):
    """Start binary (narvo or narvo-single) on the node; stopped by its clean-up."""
    proc = subprocess.Popen([binary] + list(switches) + [node.cfg], cwd=node.root,
                            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE)
    node.procs.append(proc)
    return proc


def read_pid_file(node):
    with open(node.pid_file) as f:
        return f.read()


class PidFileAndStart(Daemon):
    """What a start does with the pid file, and how a start that cannot
    listen ends: what a service manager or a stop script relies on."""

    def servers(self):
        """(program, switches) of each way to run a server manager."""
        found = [("narvo", narvo_binary(), []), ("narvo", narvo_binary(), ["-s"])]
        if single_binary():
            found.append(("narvo-single", single_binary(), ["-s"]))
        return found

    @needs_narvo
    def test_a_second_start_leaves_the_running_daemon_alone(self):
        for name, binary, switches in self.servers():
            with self.subTest(program=name, switches=switches):
                n = self.node()
                first = start_with(n, binary, *switches)
                n.wait_log(r"^servmgr listen on 127\.0\.0\.1:%d$" % n.port)
                second = start_with(n, binary, *switches)
                rc, _, err = wait_exit(second)
                self.assertEqual(rc, 1, err)
                self.assertIn(("!", second.pid, "pid_file %s: narvo already running as pid %d"
                               % (n.pid_file, first.pid)), n.lines())
                # The file still names the running daemon, and nothing of the
                # second start ran: no leftover removed, no manager, no call.
                self.assertEqual(read_pid_file(n), "%d\n" % first.pid)
                self.assertEqual(n.count(r"^unexpected pid_file"), 0)
                second_lines = [t for _, p, t in n.lines() if p == second.pid]
                self.assertFalse([t for t in second_lines
                                  if t.startswith(("servmgr", "clientmgr", "created "))],
                                 second_lines)
                # The first still answers.
                socket.create_connection(("127.0.0.1", n.port)).close()
                n.wait_log(r"^incoming from 127\.0\.0\.1")
                self.assertTrue(pid_alive(first.pid))

    @needs_narvo
    def test_a_leftover_pid_file_is_replaced_whoever_has_its_id_now(self):
        gone = subprocess.Popen(["true"])
        gone.wait()
        other = subprocess.Popen(["sleep", "600"])
        self.addCleanup(other.wait)
        self.addCleanup(other.kill)
        # (case, the id in the file): a process that is gone, and an id that
        # another program has now, which is no narvo and holds no lock.
        for case, pid in (("process gone", gone.pid), ("id of another program", other.pid)):
            for name, binary, switches in self.servers():
                with self.subTest(case=case, program=name, switches=switches):
                    n = self.node()
                    with open(n.pid_file, "w") as f:
                        f.write("%d\n" % pid)
                    proc = start_with(n, binary, *switches)
                    n.wait_log(r"^servmgr listen on 127\.0\.0\.1:%d$" % n.port)
                    self.assertIn("unexpected pid_file: %s: unlinked" % n.pid_file, n.texts())
                    self.assertEqual(read_pid_file(n), "%d\n" % proc.pid)
                    n.stop_all()
                    self.assertTrue(pid_alive(other.pid))

    @needs_narvo
    def test_the_lock_ends_with_the_daemon_not_with_its_children(self):
        # The client manager (like every call and session) shares the pid
        # file's descriptor; the daemon killed outright leaves it running.
        n = self.node()
        proc, manager = self.start_both(n)
        # Ended before the node's clean-up reads the pipes the orphan shares.
        self.addCleanup(lambda: pid_alive(manager) and os.kill(manager, signal.SIGKILL))
        proc.kill()
        proc.wait(timeout=LIMIT)
        self.assertTrue(pid_alive(manager))
        self.assertEqual(read_pid_file(n), "%d\n" % proc.pid)
        again = n.start("-s")
        n.wait_log(r"^unexpected pid_file: %s: unlinked$" % n.pid_file)
        n.wait_log(r"^servmgr listen on 127\.0\.0\.1:%d$" % n.port)
        self.assertEqual(read_pid_file(n), "%d\n" % again.pid)
        self.assertTrue(pid_alive(manager))

    @needs_narvo
    def test_a_daemon_that_cannot_listen_fails_and_removes_its_pid_file(self):
        # (case, listen lines in place of the node's own, bind error)
        taken_port = free_port()
        cases = [
            ("port taken", ["listen 127.0.0.1:%d" % taken_port], "Address already in use"),
            ("address not on this host", ["listen 192.0.2.1:%d" % taken_port],
             "Cannot assign requested address"),
            ("one of two addresses", ["listen 127.0.0.1:%d" % free_port(),
                                      "listen 127.0.0.1:%d" % taken_port], "Address already in use"),
        ]
        taken = socket.socket()
        taken.bind(("127.0.0.1", taken_port))
        taken.listen(1)
        self.addCleanup(taken.close)
        for case, listen, error in cases:
            for name, binary, switches in self.servers():
                with self.subTest(case=case, program=name, switches=switches):
                    n = self.node()
                    with open(n.cfg) as f:
                        lines = [l for l in f.read().split("\n") if not l.startswith("listen ")]
                    with open(n.cfg, "w") as f:
                        f.write("\n".join(lines + listen) + "\n")
                    rc, _, err = wait_exit(start_with(n, binary, *switches))
                    self.assertEqual(rc, 1, err)
                    texts = n.texts()
                    self.assertIn("servmgr bind(): %s" % error, texts)
                    self.assertIn("downing servmgr...", texts)
                    self.assertFalse(os.path.exists(n.pid_file))
                    if not switches:
                        # The exit handler stopped the client manager.
                        n.wait_log(r"^got signal #15\.$")

    @needs_narvo
    def test_orderly_end_of_the_server_manager_leaves_the_pid_file(self):
        # After it has listened, a manager that ends in order (here: a
        # reload whose listen address cannot be bound) ends with 0 and
        # leaves the file; the next start removes it as a leftover.
        n = self.node()
        proc = n.start("-s")
        n.wait_log(r"^servmgr listen on 127\.0\.0\.1:%d$" % n.port)
        taken = socket.socket()
        taken.bind(("127.0.0.1", 0))
        taken.listen(1)
        self.addCleanup(taken.close)
        n.port = taken.getsockname()[1]
        n.write_config()
        proc.send_signal(signal.SIGHUP)
        rc, _, err = wait_exit(proc)
        self.assertEqual(rc, 0, err)
        texts = n.texts()
        self.assertIn("servmgr bind(): Address already in use", texts)
        self.assertIn("downing servmgr...", texts)
        self.assertEqual(read_pid_file(n), "%d\n" % proc.pid)
        n.port = free_port()
        n.write_config()
        proc2 = n.start("-s")
        n.wait_log(r"^unexpected pid_file: %s: unlinked$" % n.pid_file)
        n.wait_log(r"^servmgr listen on 127\.0\.0\.1:%d$" % n.port)
        self.assertEqual(read_pid_file(n), "%d\n" % proc2.pid)


class Reloads(Daemon):
    @needs_narvo
    def test_sighup_reloads_the_listener_at_once(self):
        n = self.node()
        proc = n.start("-s")
        n.wait_log(r"^servmgr listen on 127\.0\.0\.1:%d$" % n.port)
        old_port = n.port
        n.port = free_port()
        n.write_config()
        proc.send_signal(signal.SIGHUP)
        n.wait_log(r"^servmgr listen on 127\.0\.0\.1:%d$" % n.port)
        texts = n.texts()
        self.assertIn("got SIGHUP", texts)
        self.assertIn("Reloading configuration...", texts)
        # Reloads close the old sockets without the exit handler's lines.
        self.assertEqual(n.count(r"^Closing server socket"), 0)
        with self.assertRaises(ConnectionRefusedError):
            socket.create_connection(("127.0.0.1", old_port)).close()
        socket.create_connection(("127.0.0.1", n.port)).close()
        n.wait_log(r"^incoming from 127\.0\.0\.1")

    @needs_narvo
    def test_reload_binds_the_same_port_while_a_session_runs(self):
        n = self.node()
        proc = n.start("-s")
        n.wait_log(r"^servmgr listen on")
        peer = socket.create_connection(("127.0.0.1", n.port))
        self.addCleanup(peer.close)
        n.wait_log(r"^started server #1, id=")
        proc.send_signal(signal.SIGHUP)
        n.wait_log(r"^servmgr listen on 127\.0\.0\.1:%d$" % n.port, count=2)
        self.assertEqual(n.count(r"^servmgr bind\(\)"), 0)
        self.assertTrue(pid_alive(proc.pid))
        # The new listener answers while the first session still holds its connection.
        second = socket.create_connection(("127.0.0.1", n.port))
        self.addCleanup(second.close)
        n.wait_log(r"^incoming from 127\.0\.0\.1", count=2)

    @needs_narvo
    def test_sighup_with_a_broken_file_keeps_the_running_listener(self):
        n = self.node()
        proc = n.start("-s")
        n.wait_log(r"^servmgr listen on 127\.0\.0\.1:%d$" % n.port)
        old_port = n.port
        n.port = free_port()
        n.write_config(n.extra + ["no-such-keyword here"])
        proc.send_signal(signal.SIGHUP)
        n.wait_log(r"^error in configuration, using old config$")
        # The old record stays: same socket, still answering, nothing reopened.
        socket.create_connection(("127.0.0.1", old_port)).close()
        n.wait_log(r"^incoming from 127\.0\.0\.1")
        self.assertEqual(n.count(r"^servmgr listen on"), 1)
        self.assertTrue(pid_alive(proc.pid))

    @needs_narvo
    def test_changed_file_reloads_with_C(self):
        n = self.node()
        inc = os.path.join(n.root, "extra.cfg")
        with open(inc, "w") as f:
            f.write("maxservers 5\n")
        n.write_config(["include %s" % inc])
        proc = n.start("-s", "-C")
        n.wait_log(r"^servmgr listen on")
        # One rescan-delay without a change: no reload.
        first = len(n.lines())
        n.wait_log(r"^servmgr listen on")
        stamp = os.stat(inc).st_mtime + 10
        os.utime(inc, (stamp, stamp))
        n.wait_log(r"^%s changed!$" % inc.replace(".", r"\."))
        n.wait_log(r"^servmgr listen on", count=2)
        self.assertGreater(len(n.lines()), first)
        self.assertIn("Reloading configuration...", n.texts())

    @needs_narvo
    def test_sighup_to_the_main_process_reaches_the_client_manager(self):
        n = self.node()
        proc, manager = self.start_both(n)
        proc.send_signal(signal.SIGHUP)
        n.wait_log(r"^got SIGHUP$", count=2)
        pids = n.pids_logging(r"^got SIGHUP$")
        self.assertEqual(sorted(pids), sorted([proc.pid, manager]))

    @needs_narvo
    def test_client_manager_calls_with_the_reloaded_configuration(self):
        for how in ("SIGHUP", "-C"):
            with self.subTest(how=how):
                a = self.node(1, extra=["rescan-delay 1"])
                b = self.node(2)
                b.link_to(a)
                b.start("-s")
                b.wait_log(r"^servmgr listen on")
                proc, manager = self.start_both(a, *(["-C"] if how == "-C" else []))
                # Mail for a node the running configuration does not know.
                a.put_poll(5020, 2, "c")
                a.links.append("node %s 127.0.0.1:%d secret" % (b.address, b.port))
                a.write_config()
                if how == "SIGHUP":
                    proc.send_signal(signal.SIGHUP)
                else:
                    stamp = os.stat(a.cfg).st_mtime + 10
                    os.utime(a.cfg, (stamp, stamp))
                a.wait_log(r"^call to 2:5020/2@fidonet$")
                self.assertIn(manager, a.pids_logging(r"^Reloading configuration\.\.\.$"))
                b.wait_log(r"^done \(from 2:5020/1@fidonet, OK")

    @needs_narvo
    def test_sighup_does_not_stop_a_poll_once_manager_from_quitting(self):
        n = self.node()
        # A remote that accepts and says nothing: the call stays in its session.
        proc, conn = n.call_silent_remote(self)
        for _ in range(3):
            proc.send_signal(signal.SIGHUP)
            wait_until(lambda: not sighup_pending(proc.pid), "SIGHUP delivered")
        conn.close()
        rc, _, err = wait_exit(proc)
        # The silent remote's session failed; -p says so.
        self.assertEqual(rc, 1, err)
        self.assertIn("the queue is empty, quitting...", n.texts())
        # -p never reloads.
        self.assertNotIn("Reloading configuration...", n.texts())


class ServerManagerResilience(Daemon):
    @needs_narvo
    def test_connections_beyond_maxservers_are_accepted_and_refused_busy(self):
        n = self.node(extra=["maxservers 1"])
        n.start("-s")
        n.wait_log(r"^servmgr listen on")
        held = socket.create_connection(("127.0.0.1", n.port))
        self.addCleanup(held.close)
        n.wait_log(r"^started server #1, id=")
        extra = socket.create_connection(("127.0.0.1", n.port))
        self.addCleanup(extra.close)
        extra.settimeout(LIMIT)
        data = b""
        while True:
            chunk = extra.recv(65536)
            if not chunk:
                break
            data += chunk
        # Every block of the refused session, looking for M_BSY (8).
        texts = []
        while len(data) >= 2:
            head = int.from_bytes(data[:2], "big")
            body, data = data[2:2 + (head & 0x7fff)], data[2 + (head & 0x7fff):]
            if head & 0x8000 and body:
                texts.append((body[0], body[1:].decode("latin-1")))
        self.assertIn((8, "Too many servers"), texts)
        n.wait_log(r"^incoming from 127\.0\.0\.1", count=2)
        n.wait_log(r"^too many servers$")

    @needs_narvo
    def test_listen_backlog_takes_callers_that_arrive_together(self):
        # With a backlog of 5 the kernel dropped the connections of callers
        # that came at once, and each of them waited a second to retry.
        if not shutil.which("ss"):
            self.skipTest("ss is not installed")
        n = self.node()
        n.start("-s")
        n.wait_log(r"^servmgr listen on")
        out = subprocess.run(["ss", "-Hltn", "sport = :%d" % n.port], stdout=subprocess.PIPE,
                             text=True, check=True).stdout.split()
        with open("/proc/sys/net/core/somaxconn") as f:
            system_limit = int(f.read())
        # State, Recv-Q, then Send-Q: a listening socket's backlog.
        self.assertEqual(int(out[2]), min(4096, system_limit), out)

    @needs_narvo
    def test_lack_of_descriptors_does_not_end_the_server_manager(self):
        n = self.node()
        proc = n.start("-s")
        n.wait_log(r"^servmgr listen on")
        open_now = len(os.listdir("/proc/%d/fd" % proc.pid))
        hard = resource.prlimit(proc.pid, resource.RLIMIT_NOFILE)[1]
        resource.prlimit(proc.pid, resource.RLIMIT_NOFILE, (open_now, hard))
        peer = socket.create_connection(("127.0.0.1", n.port))
        self.addCleanup(peer.close)
        # The line goes to the console: the log file cannot be opened either.
        deadline = time.monotonic() + LIMIT
        err = b""
        os.set_blocking(proc.stderr.fileno(), False)
        while b"servmgr accept(): Too many open files" not in err:
            self.assertLess(time.monotonic(), deadline, err)
            chunk = proc.stderr.read()
            if chunk:
                err += chunk
            time.sleep(0.05)
        resource.prlimit(proc.pid, resource.RLIMIT_NOFILE, (1024, hard))
        n.wait_log(r"^incoming from 127\.0\.0\.1")
        self.assertTrue(pid_alive(proc.pid))
        self.assertNotIn("downing servmgr...", n.texts())


    @needs_narvo
    def test_a_finished_session_frees_its_slot_before_its_exit_is_signalled(self):
        # Started with SIGCHLD blocked (as a supervisor may leave it), the
        # manager is never told that a session ended: the count must not
        # keep the finished session's slot all the same.
        n = self.node(extra=["maxservers 1"])
        block = ("import os, signal, sys; signal.pthread_sigmask(signal.SIG_BLOCK, "
                 "{signal.SIGCHLD}); os.execv(sys.argv[1], sys.argv[1:])")
        n.start("-s", prefix=[sys.executable, "-c", block])
        n.wait_log(r"^servmgr listen on")
        first = socket.create_connection(("127.0.0.1", n.port))
        n.wait_log(r"^started server #1, id=")
        child = int(n.texts()[[i for i, t in enumerate(n.texts())
                               if t.startswith("started server #1, id=")][0]].split("=")[1])
        first.close()
        wait_until(lambda: not pid_alive(child), "the first session's end")

        peer = BinkpPeer(socket.create_connection(("127.0.0.1", n.port)))
        self.addCleanup(peer.sock.close)
        peer.read_until_cmd(M_ADR)
        peer.send_banner()
        peer.send_cmd(M_ADR, "2:5020/2@fidonet")
        peer.send_cmd(M_PWD, "-")
        answer = peer.read_until_cmd(M_OK, M_ERR, M_BSY)[-1]
        self.assertEqual(answer.cmd, M_OK, answer)
        self.assertEqual(n.count(r"^too many servers$"), 0)
        self.assertEqual(n.count(r"^rc\(%d\)=0$" % child), 1)
        n.wait_log(r"^started server #1, id=", count=2)

    @needs_narvo
    def test_one_wake_up_takes_every_waiting_connection_up_to_maxservers(self):
        # Counted in the manager's own system calls: how many connections
        # each return of its wait is followed by.
        if not shutil.which("strace"):
            self.skipTest("strace is not installed")
        if subprocess.run(["strace", "-qq", "-o", os.devnull, "true"]).returncode != 0:
            self.skipTest("strace cannot trace here")
        # (maxservers, connections waiting, connections accepted per wake-up)
        for maxservers, waiting, per_wake_up in ((8, 3, [3]), (2, 3, [2, 1])):
            with self.subTest(maxservers=maxservers):
                n = self.node(extra=["maxservers %d" % maxservers])
                trace = os.path.join(n.root, "trace")
                n.start("-s", prefix=["strace", "-qq", "-o", trace,
                                      "-e", "trace=pselect6,accept4,accept"])
                n.wait_log(r"^servmgr listen on")
                manager = n.pids_logging(r"^servmgr started$")[0]
                # The connections arrive while the manager is stopped, so that
                # all of them wait when it wakes up.
                os.kill(manager, signal.SIGSTOP)
                wait_until(lambda: process_state(manager) in "tT", "the manager's stop")
                clients = [socket.create_connection(("127.0.0.1", n.port))
                           for _ in range(waiting)]
                for c in clients:
                    self.addCleanup(c.close)
                os.kill(manager, signal.SIGCONT)
                n.wait_log(r"^incoming from 127\.0\.0\.1", count=waiting)
                # Those beyond maxservers are still accepted, and answered busy.
                refused = max(0, waiting - maxservers)
                if refused:
                    n.wait_log(r"^too many servers$", count=refused)
                for c in clients:
                    c.close()
                os.kill(manager, signal.SIGTERM)
                n.stop_all()
                self.assertEqual(accepted_per_wake_up(trace), per_wake_up)


def process_state(pid):
    with open("/proc/%d/stat" % pid) as f:
        return f.read().split(")")[-1].split()[0]


def accepted_per_wake_up(trace):
    """Connections accepted after each return of the wait that was followed by any."""
    counts = [0]
    with open(trace) as f:
        for line in f:
            if line.startswith("pselect6("):
                counts.append(0)
            elif line.startswith(("accept4(", "accept(")) and "= -1" not in line:
                counts[-1] += 1
    return [c for c in counts if c]


if __name__ == "__main__":
    unittest.main(verbosity=2)
