#!/usr/bin/env python3
"""The hook script in real narvo processes.

Start-up loads the script named by `perl-hooks` and runs its start hooks;
the log hook rewrites and drops lines of the real log; `perl-strict` makes
a broken script fatal, without it the daemon goes on without Perl.  In an
answered `-i` session the handshake hooks abort the session or send a
frame of their own with `msg_send`, and `after_session` sees the result.
A SIGHUP reload of a running server builds a fresh interpreter that runs
the script again with the new configuration.
"""
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from answering_site import site_lines  # noqa: E402
from binkp_peer import M_ADR, M_EOB, M_ERR, M_NUL, M_PWD, BinkpPeer, connected_pair  # noqa: E402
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
        self.assertEqual(r.returncode, 1, r.stderr)
        texts = site.texts()
        self.assertIn("hook start for Sysop", texts)
        self.assertIn("hook loaded", texts)
        self.assertLess(texts.index("hook start for Sysop"), texts.index("hook loaded"))
        # Lines logged before the script is in place pass unchanged.
        self.assertIn("logged while loading", texts)
        # The fatal line is rewritten and still ends the program.
        self.assertIn("exit seen by the hook", texts)
        self.assertFalse([t for t in texts if t.startswith("Exit on option")])
        self.assertFalse([t for t in texts if t.startswith("drop me")])

    def test_broken_script_is_fatal_only_with_perl_strict(self):
        for strict, fatal in ((True, True), (False, False)):
            site = Site("sub on_start {\n", ["perl-strict"] if strict else [])
            self.addCleanup(site.cleanup)
            r = run(["-n", site.cfg])
            self.assertEqual(r.returncode, 1)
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
        ours, theirs = connected_pair()
        proc = subprocess.Popen([NARVO, "-i", site.cfg, str(theirs.fileno())],
                                pass_fds=[theirs.fileno()], stdin=subprocess.DEVNULL,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        theirs.close()
        self.addCleanup(ours.close)
        peer = BinkpPeer(ours)
        peer.send_banner()
        peer.send_cmd(M_ADR, "2:5020/5@fidonet")
        peer.send_cmd(M_PWD, "-")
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


if __name__ == "__main__":
    unittest.main()
