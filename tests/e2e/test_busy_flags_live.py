#!/usr/bin/env python3
"""Busy flags of a live session stay fresh, whatever the session waits for.

Two real daemons with a small `kill-old-bsy` and rescans every two
seconds: narvo 2:5020/1 calls narvo 2:5020/2, which runs an immediate exec
rule (a command that takes several times `kill-old-bsy`) for the packet it
receives.  Meanwhile the answering session waits for the command and the
calling session waits in its loop for the M_GOT.  Neither side may take
the other's live flags for stale: a second session between the same nodes
would offer the packet again and deliver it twice.

A flag's time may lie a little ahead of the clock (a file system stamps
from a finer clock than the seconds, a clock is stepped back): such a flag
is live, and a session never takes its own flag for stale, whatever its
time says.

A flag left by a mailer that died is taken for stale by the rule of the
outbound scan also when a node calls in, in `-i` mode and to a daemon.  A
flag that cannot be made at all (an outbound of another owner) is logged
with its cause.
"""
import os
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from binkp_peer import M_ADR, M_BSY, M_EOB, M_OK, M_PWD  # noqa: E402
from daemon_nodes import Node, linked_pair, make_packet, narvo_binary, wait_exit  # noqa: E402
from test_transfer_common import PEER_ADDR, PEER_PASSWORD, Session, Site, wait_until  # noqa: E402

KILL_OLD_BSY = 6
COMMAND_SECONDS = 5 * KILL_OLD_BSY // 2


@unittest.skipUnless(narvo_binary(), "NARVO_BIN not set")
class LiveFlags(unittest.TestCase):
    def test_flags_stay_fresh_while_an_immediate_command_runs(self):
        common = ["kill-old-bsy %d" % KILL_OLD_BSY, "timeout 120"]
        a, b = linked_pair(self, common,
                           common + ['exec "!/bin/sleep %d" *.pkt' % COMMAND_SECONDS])
        packet = make_packet((2, 5020, 1), (2, 5020, 2), "exactly once")
        a.put_netmail(5020, 2, packet)

        # Both managers scan their outbounds every two seconds the whole time.
        b.start()
        b.wait_log(r"^servmgr listen on 127\.0\.0\.1:%d$" % b.port)
        a.start("-c")
        b.wait_log(r"^executing `/bin/sleep %d'$" % COMMAND_SECONDS)
        b.wait_log(r"^rc=0$")
        a.wait_log(r"^done \(to 2:5020/2@fidonet, OK")
        b.wait_log(r"^done \(from 2:5020/1@fidonet, OK")
        # A scan after the session: the flags it left are gone, nothing is called.
        a.wait_log(r"^session closed, quitting\.\.\.$")
        a.stop_all()
        b.stop_all()

        for node in (a, b):
            self.assertEqual(node.count(r"^found old \.[bc]sy file"), 0, node.texts()[-80:])
        self.assertEqual(a.count(r"^call to 2:5020/2@fidonet$"), 1)
        self.assertEqual(b.count(r"^incoming session with"), 1)
        self.assertTrue(a.count(r"^touched .*139c0002\.bsy$") >= 2)
        self.assertTrue(b.count(r"^touched .*139c0001\.bsy$") >= 2)
        with open(os.path.join(b.inbound, os.listdir(b.inbound)[0]), "rb") as f:
            self.assertEqual(f.read(), packet)
        self.assertEqual(len(os.listdir(b.inbound)), 1)


def stamp_ahead(path, seconds):
    when = time.time() + seconds
    os.utime(path, (when, when))


@unittest.skipUnless(narvo_binary(), "NARVO_BIN not set")
class FlagsAheadOfTheClock(unittest.TestCase):
    def test_session_keeps_its_own_flag_whatever_its_time(self):
        # Seconds ahead that the flag's time is set right after the session made it:
        # a little (as a finer clock stamps it) and a day.
        for ahead in (2, 86400):
            with self.subTest(ahead=ahead):
                site = Site(extra=["kill-old-bsy 600"])
                self.addCleanup(site.cleanup)
                s = Session(site)
                self.addCleanup(s.kill)
                s.peer.read_until_cmd(M_ADR)
                s.peer.send_banner()
                s.peer.send_cmd(M_ADR, PEER_ADDR)
                flag = site.outbound_file("139c0002.bsy")
                self.assertTrue(wait_until(lambda: os.path.exists(flag)))
                stamp_ahead(flag, ahead)
                # The session scans the outbound once the password is accepted.
                s.peer.send_cmd(M_PWD, PEER_PASSWORD)
                self.assertEqual(s.peer.read_until_cmd(M_OK)[-1].cmd, M_OK)
                s.peer.read_until_cmd(M_EOB)
                self.assertTrue(os.path.exists(flag), "the session's own flag was removed")
                _, rc = s.end_batches()
                self.assertEqual(rc, 0)
                log = site.log_text()
                self.assertNotIn("found old .bsy file", log)
                self.assertNotIn("error unlinking", log)
                self.assertIn("done (from 2:5020/2@fidonet, OK", log)
                self.assertFalse(os.path.exists(flag))

    def test_another_programs_flag_a_little_ahead_keeps_the_node_from_being_called(self):
        # (seconds ahead of the clock, node called): a flag far ahead keeps the old rule.
        for ahead, called in ((2, False), (30, False), (86400, True)):
            with self.subTest(ahead=ahead):
                a = Node(1, extra=["kill-old-bsy 60"])
                self.addCleanup(a.cleanup)
                a.links.append("node 2:5020/2@fidonet 127.0.0.1:%d secret" % a.port)
                a.write_config()
                a.put_netmail(5020, 2, make_packet((2, 5020, 1), (2, 5020, 2)), flavour="c")
                flag = a.out_path(5020, 2, ".bsy")
                with open(flag, "w") as f:
                    f.write("4242\n")
                stamp_ahead(flag, ahead)
                # One scan, and a call to every node that is free; nothing listens there.
                rc, _, err = wait_exit(a.start("-p"))
                # A call placed here finds nobody listening: -p reports it.
                self.assertEqual(rc, 1 if called else 0, err)
                self.assertEqual(a.count(r"^call to 2:5020/2@fidonet$"), 1 if called else 0,
                                 a.texts()[-40:])
                self.assertEqual(a.count(r"^found old \.bsy file for 2:5020/2@fidonet$"),
                                 1 if called else 0)
                self.assertEqual(os.path.exists(flag), not called)


def dead_pid():
    """The id of a process that has ended."""
    p = subprocess.Popen(["true"])
    p.wait()
    return p.pid


def leave_flag(path, age):
    """A flag of a dead process, last touched age seconds ago."""
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        f.write("%d\n" % dead_pid())
    when = time.time() - age
    os.utime(path, (when, when))


# (case, kill-old-bsy line, age of the flag in seconds, the call gets in)
LEFT_FLAGS = [("an hour old, kill-old-bsy 60", ["kill-old-bsy 60"], 3600, True),
              ("an hour old, no kill-old-bsy", [], 3600, False),
              ("ten seconds old, kill-old-bsy 60", ["kill-old-bsy 60"], 10, False)]


@unittest.skipUnless(narvo_binary(), "NARVO_BIN not set")
class FlagLeftByADeadProcess(unittest.TestCase):
    """A node that calls in while the flag of a mailer that died lies in
    the outbound: the answering side takes it for stale by the rule of the
    outbound scan, which an answer-only node never runs for that address."""

    def test_a_caller_on_inetd(self):
        for case, extra, age, gets_in in LEFT_FLAGS:
            with self.subTest(case=case):
                site = Site(extra=extra)
                self.addCleanup(site.cleanup)
                flag = site.outbound_file("139c0002.bsy")
                leave_flag(flag, age)
                s = Session(site)
                self.addCleanup(s.kill)
                answer = s.present()[-1]
                if gets_in:
                    self.assertEqual(answer.cmd, M_OK)
                    _, rc = s.end_batches()
                else:
                    self.assertEqual((answer.cmd, answer.text),
                                     (M_BSY, "Secure AKA %s busy" % PEER_ADDR))
                    _, rc = s.finish()
                self.assertEqual(rc, 0)
                log = site.log_text()
                self.assertEqual(log.count("found old .bsy file for %s" % PEER_ADDR),
                                 1 if gets_in else 0)
                self.assertEqual("done (from %s, OK" % PEER_ADDR in log, gets_in)
                # The old flag went, and the session's own with the session.
                self.assertEqual(os.path.exists(flag), not gets_in)

    def test_a_call_to_a_daemon(self):
        for case, extra, age, gets_in in LEFT_FLAGS:
            with self.subTest(case=case):
                a, b = linked_pair(self, b_extra=extra)
                flag = b.out_path(5020, 1, ".bsy")
                leave_flag(flag, age)
                b.start("-s")
                b.wait_log(r"^servmgr listen on 127\.0\.0\.1:%d$" % b.port)
                packet = make_packet((2, 5020, 1), (2, 5020, 2), "past an old flag")
                a.put_netmail(5020, 2, packet)
                wait_exit(a.start("-p"))
                if gets_in:
                    a.wait_log(r"^done \(to 2:5020/2@fidonet, OK")
                    b.wait_log(r"^done \(from 2:5020/1@fidonet, OK")
                    self.assertEqual(b.count(r"^found old \.bsy file for 2:5020/1@fidonet$"), 1)
                    self.assertEqual(len(os.listdir(b.inbound)), 1)
                else:
                    a.wait_log(r"^done \(to 2:5020/2@fidonet, failed")
                    b.wait_log(r"^Secure AKA 2:5020/1@fidonet busy, drop the session$")
                    self.assertEqual(b.count(r"^found old "), 0)
                    self.assertTrue(os.path.exists(flag))
                b.stop_all()



@unittest.skipUnless(narvo_binary(), "NARVO_BIN not set")
class UnwritableOutbound(unittest.TestCase):
    """The mailer may not write its outbound (another owner): no flag can be
    made, the remote hears "busy" as before, and the log says why, once a
    session, at level 1."""

    def setUp(self):
        self.site = Site()
        self.addCleanup(self.site.cleanup)
        self.prefix = []
        if os.geteuid() == 0:
            self.prefix = self.site.as_another_user_but(self.site.outbound)
            if self.prefix is None:
                self.skipTest("setpriv cannot change the user here")
        else:
            os.chmod(self.site.outbound, 0o555)
            self.addCleanup(os.chmod, self.site.outbound, 0o755)

    # (case, addresses presented, password, the M_BSY text)
    CASES = [("two unprotected addresses", "2:5020/5@fidonet 2:5020/6@fidonet", "-",
              "No AKAs in common domains or all AKAs are busy"),
             ("an unprotected, then a protected address", "2:5020/5@fidonet %s" % PEER_ADDR,
              PEER_PASSWORD, "Secure AKA %s busy" % PEER_ADDR)]

    def test_the_cause_is_logged_once_and_the_remote_hears_busy(self):
        for case, addresses, password, busy in self.CASES:
            with self.subTest(case=case):
                if os.path.exists(self.site.log):
                    os.unlink(self.site.log)
                s = Session(self.site, prefix=self.prefix)
                self.addCleanup(s.kill)
                answer = s.present(addresses, password)[-1]
                self.assertEqual((answer.cmd, answer.text), (M_BSY, busy))
                _, rc = s.finish()
                self.assertEqual(rc, 0)
                log = self.site.log_text()
                told = [l for l in log.splitlines() if "cannot create busy flag" in l]
                self.assertEqual(len(told), 1, log)
                self.assertTrue(told[0].startswith("? "), told[0])
                self.assertTrue(told[0].endswith(
                    "cannot create busy flag %s: Permission denied"
                    % self.site.outbound_file("139c0005.bsy")), told[0])
                self.assertEqual(os.listdir(self.site.outbound), [])


if __name__ == "__main__":
    unittest.main()
