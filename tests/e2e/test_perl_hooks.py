#!/usr/bin/env python3
"""The hook script in real narvo processes.

Start-up loads the script named by `perl-hooks` and runs its start hooks;
the log hook rewrites and drops lines of the real log; `perl-strict` makes
a broken script fatal, without it the daemon goes on without Perl.  In an
answered `-i` session the handshake hooks abort the session or send a
frame of their own with `msg_send`, and `after_session` sees the result.
A SIGHUP reload of a running server builds a fresh interpreter that runs
the script again with the new configuration.  A script's own state
survives the hooks it calls (a Log inside its loops, an eval before a
Log), its buffered output is written once across forks, its exit hook
runs at the orderly end of the processes that own the script, an exit in
the script is logged, and a directory given as the script is refused.
"""
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from answering_site import site_lines  # noqa: E402
from binkp_peer import (M_ADR, M_EOB, M_ERR, M_FILE, M_GOT, M_NUL, M_PWD, BinkpPeer,  # noqa: E402
                        PeerClosed, connected_pair)
from daemon_nodes import Node, wait_exit  # noqa: E402
import narvo_e2e as e2e  # noqa: E402

NARVO = os.environ.get("NARVO_BIN")
WITH_PERL = e2e.with_perl()
TIMEOUT = 60


class Site:
    """A temporary directory with a configuration and a hook script."""

    def __init__(self, script, extra=()):
        self.root = tempfile.mkdtemp(prefix="narvo-e2e-perl-")
        self.outbound = os.path.join(self.root, "outbound")
        for d in ("outbound", "in"):
            os.makedirs(os.path.join(self.root, d))
        self.log = os.path.join(self.root, "narvo.log")
        self.cfg = os.path.join(self.root, "narvo.cfg")
        self.script = os.path.join(self.root, "hooks.pl")
        with open(self.script, "w") as f:
            f.write(script)
        lines = site_lines(self.outbound, os.path.join(self.root, "in"), self.log) + [
            "node 2:5020/5@fidonet -",
            "perl-hooks %s" % self.script,
        ]
        lines.extend(extra)
        with open(self.cfg, "w") as f:
            f.write("\n".join(lines) + "\n")

    def texts(self):
        """The texts of the log lines."""
        if not os.path.exists(self.log):
            return []
        with open(self.log, encoding="latin-1") as f:
            return [line.split("] ", 1)[1] for line in f.read().split("\n") if "] " in line]

    def cleanup(self):
        shutil.rmtree(self.root, ignore_errors=True)


def run(args):
    return subprocess.run([NARVO] + args, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, timeout=TIMEOUT)


def start_inetd(site):
    """A `narvo -i` child answering the scripted peer, logged in as 2:5020/5."""
    ours, theirs = connected_pair()
    proc = subprocess.Popen([NARVO, "-i", site.cfg, str(theirs.fileno())],
                            pass_fds=[theirs.fileno()], stdin=subprocess.DEVNULL,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                            env=e2e.clean_env())
    theirs.close()
    peer = BinkpPeer(ours)
    peer.send_banner()
    peer.send_cmd(M_ADR, "2:5020/5@fidonet")
    peer.send_cmd(M_PWD, "-")
    return proc, peer, ours


START_SCRIPT = r"""
sub on_start { Log(2, "hook start for $config{sysop}"); Log(2, "drop me") }
sub config_loaded { Log(2, "hook loaded") }
sub on_log {
    if (/^Exit on option/) { $_ = "exit seen by the hook"; return 1 }
    if (/^drop me/) { $_ = ''; return 1 }
    return 0;
}
Log(2, "logged while loading");
1;
"""


@unittest.skipUnless(NARVO and os.path.exists(NARVO) and WITH_PERL, "narvo with Perl not built")
class StartUp(unittest.TestCase):
    def test_start_hooks_run_and_the_log_hook_rewrites_lines(self):
        site = Site(START_SCRIPT)
        self.addCleanup(site.cleanup)
        r = run(["-n", site.cfg])
        self.assertEqual(r.returncode, 0, r.stderr)
        texts = site.texts()
        self.assertIn("hook start for Sysop", texts)
        self.assertIn("hook loaded", texts)
        self.assertLess(texts.index("hook start for Sysop"), texts.index("hook loaded"))
        # Lines logged before the script is in place pass unchanged.
        self.assertIn("logged while loading", texts)
        # The closing line of -n is rewritten like any other.
        self.assertIn("exit seen by the hook", texts)
        self.assertFalse([t for t in texts if t.startswith("Exit on option")])
        self.assertFalse([t for t in texts if t.startswith("drop me")])

    def test_broken_script_is_fatal_only_with_perl_strict(self):
        for strict, fatal in ((True, True), (False, False)):
            site = Site("sub on_start {\n", ["perl-strict"] if strict else [])
            self.addCleanup(site.cleanup)
            r = run(["-n", site.cfg])
            # Without perl-strict the daemon goes on without the script.
            self.assertEqual(r.returncode, 1 if fatal else 0)
            texts = site.texts()
            self.assertTrue([t for t in texts if t.startswith("Perl error: ")], texts)
            self.assertEqual("error parsing Perl script %s" % site.script in texts, fatal, texts)


SESSION_SCRIPT = r"""
our $abort;
sub on_handshake {
    msg_send(0, "from the hook");
    return $abort ? "go away" : undef;
}
sub after_handshake { Log(2, "after handshake: he=@he secure=$secure"); undef }
sub after_session { Log(2, "after session: rc=$rc") }
1;
"""


@unittest.skipUnless(NARVO and os.path.exists(NARVO) and WITH_PERL, "narvo with Perl not built")
class AnsweredSession(unittest.TestCase):
    def session(self, script):
        site = Site(script)
        self.addCleanup(site.cleanup)
        proc, peer, sock = start_inetd(site)
        self.addCleanup(sock.close)
        return site, proc, peer

    def test_handshake_hook_sends_a_frame_and_the_session_ends_well(self):
        site, proc, peer = self.session(SESSION_SCRIPT)
        peer.send_cmd(M_EOB)
        blocks = peer.read_to_end()
        self.assertEqual(proc.wait(timeout=TIMEOUT), 0)
        texts = [(b.cmd, b.text) for b in blocks if b.is_cmd]
        self.assertIn((M_NUL, "from the hook"), texts)
        self.assertNotIn(M_ERR, [c for c, _ in texts])
        log = site.texts()
        self.assertIn("after handshake: he=2:5020/5@fidonet secure=1", log)
        self.assertIn("after session: rc=1", log)

    def test_handshake_hook_text_aborts_the_session(self):
        site, proc, peer = self.session(SESSION_SCRIPT.replace("our $abort;", "our $abort = 1;"))
        blocks = peer.read_to_end()
        proc.wait(timeout=TIMEOUT)
        self.assertIn((M_ERR, "go away"), [(b.cmd, b.text) for b in blocks if b.is_cmd])
        log = site.texts()
        self.assertIn("aborted by Perl on_handshake(): go away", log)
        self.assertIn("after session: rc=0", log)
        self.assertFalse([t for t in log if t.startswith("after handshake")])


RELOAD_SCRIPT = r"""
our $generation = 'fresh';
sub config_loaded { Log(2, "loaded for $config{sysop} ($generation)"); $generation = 'used' }
1;
"""


@unittest.skipUnless(NARVO and os.path.exists(NARVO) and WITH_PERL, "narvo with Perl not built")
class Reload(unittest.TestCase):
    def test_sighup_reload_runs_the_script_in_a_fresh_interpreter(self):
        site = Site(RELOAD_SCRIPT, ["listen 127.0.0.1:%d" % e2e.free_port()])
        self.addCleanup(site.cleanup)
        with open(site.cfg) as f:
            text = f.read()
        proc = subprocess.Popen([NARVO, "-s", site.cfg], stdin=subprocess.DEVNULL,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.addCleanup(lambda: proc.poll() is None and proc.kill())
        self.assertTrue(e2e.wait_for(lambda: "loaded for Sysop (fresh)" in site.texts()),
                        site.texts())
        with open(site.cfg, "w") as f:
            f.write(text.replace("sysop Sysop", "sysop Other"))
        proc.send_signal(signal.SIGHUP)
        self.assertTrue(e2e.wait_for(lambda: "loaded for Other (fresh)" in site.texts()),
                        site.texts())
        proc.send_signal(signal.SIGTERM)
        proc.wait(timeout=TIMEOUT)
        self.assertNotIn("loaded for Other (used)", site.texts())


def drain(peer):
    """Every block until the daemon goes away, however it leaves."""
    try:
        return peer.read_to_end()
    except OSError:
        return []


def answered_session(port, addr="2:5020/7@fidonet"):
    """One complete session of the scripted peer with a listening narvo."""
    with socket.create_connection(("127.0.0.1", port), timeout=TIMEOUT) as sock:
        peer = BinkpPeer(sock)
        peer.send_banner()
        peer.send_cmd(M_ADR, addr)
        peer.send_cmd(M_PWD, "-")
        peer.send_cmd(M_EOB)
        drain(peer)


def script_node(test, script, extra=()):
    """A Node whose configuration loads the script (written beside it)."""
    node = Node(7000 + os.getpid() % 1000)
    test.addCleanup(node.cleanup)
    path = os.path.join(node.root, "hooks.pl")
    with open(path, "w") as f:
        f.write(script)
    node.extra = ["perl-hooks %s" % path, "perl-var side %s" % os.path.join(node.root, "side.txt")]
    node.extra.extend(extra)
    node.write_config()
    return node


OWN_STATE_SCRIPT = r"""
sub on_log { 0 }
sub on_send { 1 }
sub after_handshake {
    for (@queue) { Log(2, "queued $_->{file}") }
    for (@addr) { warn "own $_\n" }
    my $s1_before = $s1;
    for (1) { msg_send(0, "from the loop") }
    eval { die "kept\n" };
    Log(2, "after the eval");
    my $err = $@;
    chomp $err;
    my $ro = eval { $addr[0] = 'x'; 1 } ? "writable" : "read-only";
    Log(2, "state: err=$err addr=@addr $ro s1=" . ($s1 eq $s1_before ? "kept" : "changed")
           . " queue=" . join(',', map { ref } @queue));
    undef;
}
1;
"""


@unittest.skipUnless(NARVO and os.path.exists(NARVO) and WITH_PERL, "narvo with Perl not built")
class ScriptState(unittest.TestCase):
    def test_log_warn_and_msg_send_inside_a_hook_leave_its_variables_alone(self):
        site = Site(OWN_STATE_SCRIPT)
        self.addCleanup(site.cleanup)
        packet = os.path.join(site.outbound, "139c0005.out")
        with open(packet, "wb") as f:
            f.write(b"p" * 100)
        proc, peer, sock = start_inetd(site)
        self.addCleanup(sock.close)
        offers = [b for b in peer.read_until_cmd(M_FILE, M_EOB, M_ERR) if b.is_cmd]
        self.assertEqual(offers[-1].cmd, M_FILE, site.texts())
        name, size, mtime = offers[-1].text.split()[:3]
        peer.read_raw(int(size))
        peer.send_cmd(M_GOT, "%s %s %s" % (name, size, mtime))
        peer.send_cmd(M_EOB)
        blocks = drain(peer)
        self.assertEqual(proc.wait(timeout=TIMEOUT), 0)
        texts = site.texts()
        self.assertIn("queued %s" % packet, texts)
        self.assertIn("Perl error: own 2:5020/1@fidonet", texts)
        self.assertIn("state: err=kept addr=2:5020/1@fidonet read-only s1=kept queue=HASH", texts)
        self.assertIn((M_NUL, "from the loop"),
                      [(b.cmd, b.text) for b in offers + blocks if b.is_cmd])
        self.assertFalse(os.path.exists(packet))


FLUSH_SCRIPT = r"""
open(our $side, '>>', $config{side}) or die "side: $!";
sub on_start { print $side "start\n"; print STDOUT "stdout start\n" }
sub after_session { print $side "session\n"; print "stdout session\n" }
1;
"""

EXIT_HOOK_SCRIPT = r"""
sub on_exit { Log(2, "on_exit ran") }
1;
"""


@unittest.skipUnless(NARVO and os.path.exists(NARVO) and WITH_PERL, "narvo with Perl not built")
class ProcessEnds(unittest.TestCase):
    def side_lines(self, node):
        path = os.path.join(node.root, "side.txt")
        if not os.path.exists(path):
            return []
        with open(path) as f:
            return f.read().split()

    def test_buffered_output_is_written_once_by_the_process_that_printed_it(self):
        # Each session child prints without flushing: its lines must come
        # out when it ends, and the manager's line only from the manager.
        node = script_node(self, FLUSH_SCRIPT)
        proc = node.start("-s")
        node.wait_log(r"^servmgr listen on")
        for _ in range(3):
            answered_session(node.port)
        self.assertTrue(e2e.wait_for(lambda: self.side_lines(node).count("session") == 3),
                        self.side_lines(node))
        proc.send_signal(signal.SIGTERM)
        out, _ = proc.communicate(timeout=TIMEOUT)
        self.assertEqual(sorted(self.side_lines(node)), ["session"] * 3 + ["start"])
        lines = out.decode().splitlines()
        self.assertEqual(sorted(lines), ["stdout session"] * 3 + ["stdout start"])

    def exit_hook_pids(self, node):
        return [pid for _, pid, t in node.lines() if t == "on_exit ran"]

    def test_exit_hook_runs_once_in_the_process_that_owns_the_script(self):
        # (command-line switches, process that ends, how it is ended)
        cases = [
            (["-s"], "server manager", signal.SIGTERM),
            ([], "server manager beside a client manager", signal.SIGINT),
            (["-p"], "client manager alone, nothing to call", None),
        ]
        for switches, label, stop in cases:
            with self.subTest(label):
                node = script_node(self, EXIT_HOOK_SCRIPT)
                proc = node.start(*switches)
                if stop is not None:
                    node.wait_log(r"^servmgr listen on")
                    answered_session(node.port)
                    node.wait_log(r"^rc\(\d+\)=0$")
                    proc.send_signal(stop)
                wait_exit(proc)
                self.assertEqual(self.exit_hook_pids(node), [proc.pid], node.texts()[-30:])

    def test_exit_hook_runs_at_the_end_of_an_answered_session_only_when_orderly(self):
        for on_start, runs in (("", True), ('sub on_start { Log(0, "fatal from the script") }', False)):
            with self.subTest(on_start=on_start):
                site = Site(on_start + EXIT_HOOK_SCRIPT)
                self.addCleanup(site.cleanup)
                proc, peer, sock = start_inetd(site)
                self.addCleanup(sock.close)
                peer.send_cmd(M_EOB)
                drain(peer)
                proc.wait(timeout=TIMEOUT)
                self.assertEqual("on_exit ran" in site.texts(), runs, site.texts())


@unittest.skipUnless(NARVO and os.path.exists(NARVO) and WITH_PERL, "narvo with Perl not built")
class ScriptExit(unittest.TestCase):
    def test_exit_in_a_hook_or_the_load_is_logged_with_its_status(self):
        cases = [
            ("sub on_handshake { exit 3 }\n1;\n", "Perl on_handshake called exit(3)", 3),
            ("sub on_start { exit }\n1;\n", "Perl on_start called exit(0)", 0),
            ("exit 4;\n", "Perl script %s called exit(4) while loading", 4),
        ]
        for script, line, status in cases:
            with self.subTest(line):
                site = Site(script)
                self.addCleanup(site.cleanup)
                proc, peer, sock = start_inetd(site)
                self.addCleanup(sock.close)
                drain(peer)
                self.assertEqual(proc.wait(timeout=TIMEOUT), status)
                self.assertIn(line.replace("%s", site.script), site.texts())


@unittest.skipUnless(NARVO and os.path.exists(NARVO) and WITH_PERL, "narvo with Perl not built")
class ScriptPath(unittest.TestCase):
    def test_a_directory_is_refused_as_the_script(self):
        for strict in (True, False):
            with self.subTest(strict=strict):
                site = Site("", ["perl-strict"] if strict else [])
                self.addCleanup(site.cleanup)
                os.unlink(site.script)
                os.mkdir(site.script)
                r = run(["-n", site.cfg])
                self.assertEqual(r.returncode, 1 if strict else 0)
                texts = site.texts()
                self.assertIn("Cannot open %s: Is a directory" % site.script, texts)
                self.assertEqual("error parsing Perl script %s" % site.script in texts, strict)
                self.assertEqual("Exit on option '-n'" in texts, not strict)


if __name__ == "__main__":
    unittest.main()
