#!/usr/bin/env python3
"""Start-up of an -i session: the remote address from -a or SSH_CONNECTION,
the -f node, and the socket argument on a real loopback connection (also
handle 0, which must survive the null-device redirection, and a start with
standard input and output closed)."""
import os
import signal
import socket
import subprocess
import unittest

import narvo_e2e as e2e
from binkp_peer import M_ADR, M_EOB, M_OK, M_PWD, BinkpPeer, connected_pair


def read_some(sock):
    sock.settimeout(e2e.TIMEOUT)
    try:
        return sock.recv(4096)
    except OSError:
        return b""


class InetdStartUp(unittest.TestCase):
    def setUp(self):
        self.dir = e2e.Workdir()
        self.cfg = self.dir.config(loglevel=10, conlog=10)

    def tearDown(self):
        self.dir.cleanup()

    def texts(self):
        return [t for m, t in e2e.file_lines(self.dir.log())]

    def test_remote_address_from_ssh_connection_and_a(self):
        ssh = {"SSH_CONNECTION": "10.1.2.3 5555 10.0.0.1 22"}
        r = self.dir.run(e2e.narvo_bin(), "-i", self.cfg, env=ssh)
        self.assertEqual(r.status, 0, r)
        self.assertEqual(r.stderr, "")
        self.assertIn("incoming session with 10.1.2.3", self.texts())
        os.remove(self.dir.path("narvo.log"))
        r = self.dir.run(e2e.narvo_bin(), "-i", "-a", "192.0.2.7", self.cfg, env=ssh)
        self.assertIn("incoming session with 192.0.2.7", self.texts())

    def test_protected_node_address(self):
        r = self.dir.run(e2e.narvo_bin(), "-i", "-f", "2:5020/1", self.cfg)
        self.assertEqual(r.status, 0, r)
        self.assertIn(("-", "Session with 2:5020/1@fidonet"), e2e.file_lines(self.dir.log()))
        os.remove(self.dir.path("narvo.log"))
        r = self.dir.run(e2e.narvo_bin(), "-i", "-f", "garbage", self.cfg)
        self.assertEqual(r.status, 0, r)
        lines = e2e.file_lines(self.dir.log())
        self.assertIn(("?", "`garbage' cannot be parsed as a Fido-style address"), lines)
        self.assertFalse([t for m, t in lines if t.startswith("Session with")])

    def test_socket_argument_serves_that_connection(self):
        ours, theirs = connected_pair()
        with ours:
            proc = subprocess.Popen(
                [e2e.narvo_bin(), "-i", self.cfg, "ignored", "words", str(theirs.fileno())],
                pass_fds=[theirs.fileno()], cwd=self.dir.root, env=e2e.clean_env(),
                stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
            theirs.close()
            banner = read_some(ours)
        out, err = proc.communicate(timeout=e2e.TIMEOUT)
        self.assertEqual(proc.returncode, 0)
        self.assertEqual(err, b"")  # -i: not even "Extra parameters ignored" on the console
        self.assertEqual(out, b"")
        self.assertTrue(banner.startswith(b"\x80"), banner)  # a command frame: the banner
        self.assertIn(b"SYS Test_System", banner)
        self.assertIn("incoming session with 127.0.0.1", self.texts())

    def test_handle_zero_survives_the_null_device(self):
        ours, theirs = connected_pair()
        with ours:
            proc = subprocess.Popen([e2e.narvo_bin(), "-i", self.cfg, "0"], stdin=theirs,
                                    cwd=self.dir.root, env=e2e.clean_env(),
                                    stdout=subprocess.PIPE, stderr=subprocess.PIPE)
            theirs.close()
            banner = read_some(ours)
        out, err = proc.communicate(timeout=e2e.TIMEOUT)
        self.assertEqual(proc.returncode, 0)
        self.assertIn(b"SYS Test_System", banner)
        self.assertEqual(out, b"")  # nothing of the session on standard output

    def test_start_with_standard_input_and_output_closed_logs_the_whole_session(self):
        # Some supervisors start it so.  The log must not take a number the
        # session later gives the null device: every line after BEGIN was lost.
        ours, theirs = connected_pair()

        def close_input_and_output():
            os.close(0)
            os.close(1)

        with ours:
            proc = subprocess.Popen([e2e.narvo_bin(), "-i", self.cfg, str(theirs.fileno())],
                                    pass_fds=[theirs.fileno()], preexec_fn=close_input_and_output,
                                    cwd=self.dir.root, env=e2e.clean_env(),
                                    stderr=subprocess.PIPE)
            theirs.close()
            peer = BinkpPeer(ours)
            peer.read_until_cmd(M_ADR)
            peer.send_banner()
            peer.send_cmd(M_ADR, "2:5020/77@fidonet")
            peer.send_cmd(M_PWD, "-")
            peer.read_until_cmd(M_OK)
            peer.send_cmd(M_EOB)
            list(peer.read_to_end_answering())
        _, err = proc.communicate(timeout=e2e.TIMEOUT)
        self.assertEqual(proc.returncode, 0, err)
        texts = self.texts()
        self.assertTrue(texts[0].startswith("BEGIN"), texts)
        self.assertIn("incoming session with 127.0.0.1", texts)
        self.assertTrue([t for t in texts if t.startswith("done (from 2:5020/77@fidonet, OK")],
                        texts)

    def test_session_keeps_sighup_and_sigpipe_ignored(self):
        # A hang-up of the terminal that started it must not end the session,
        # nor a write to a connection the peer closed.
        ours, theirs = connected_pair()
        with ours:
            proc = subprocess.Popen([e2e.narvo_bin(), "-i", self.cfg], stdin=theirs,
                                    stdout=theirs, cwd=self.dir.root, env=e2e.clean_env(),
                                    stderr=subprocess.PIPE)
            theirs.close()
            banner = read_some(ours)  # the session is running
            masks = {}
            with open("/proc/%d/status" % proc.pid) as f:
                for line in f:
                    key, _, value = line.partition(":")
                    masks[key] = value.strip()
        proc.communicate(timeout=e2e.TIMEOUT)
        self.assertIn(b"SYS Test_System", banner)
        ignored = int(masks["SigIgn"], 16)
        caught = int(masks["SigCgt"], 16)
        for s in (signal.SIGHUP, signal.SIGPIPE):
            self.assertTrue(ignored & (1 << (s - 1)), (s, masks["SigIgn"]))
        self.assertTrue(caught & (1 << (signal.SIGCHLD - 1)), masks["SigCgt"])

    def test_standard_error_socket_is_silenced(self):
        # When standard error is the connection itself, nothing but binkp
        # frames may reach the peer, not even the logger's complaint about a
        # log file it cannot open.
        cfg = self.dir.config(name="bad-log.cfg", log="no/such/narvo.log")
        ours, theirs = connected_pair()
        with ours:
            proc = subprocess.Popen([e2e.narvo_bin(), "-i", cfg], stdin=theirs,
                                    stdout=theirs, stderr=theirs, cwd=self.dir.root,
                                    env=e2e.clean_env())
            theirs.close()
            banner = read_some(ours)
            ours.shutdown(socket.SHUT_WR)
        proc.wait(timeout=e2e.TIMEOUT)
        self.assertTrue(banner.startswith(b"\x80"), banner)
        self.assertNotIn(b"Cannot open", banner)


if __name__ == "__main__":
    unittest.main()
