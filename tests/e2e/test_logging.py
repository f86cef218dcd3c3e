#!/usr/bin/env python3
"""The logger as the running program uses it: console and file levels,
level marks, nolog, the first-line rule, the 1023-character cut, the
silence of -i, NARVO_LOG and a log file that cannot be opened."""
import os
import signal
import socket
import unittest

import narvo_e2e as e2e

BAD_POLL = "`garbage' cannot be parsed as a Fido-style address"
EXIT_N = "Exit on option '-n'"
STOPPED = "got signal #15."


def catches(pid, signal_number):
    """The process has its own handler for the signal (or has ended)."""
    try:
        with open("/proc/%d/status" % pid) as f:
            for line in f:
                if line.startswith("SigCgt:"):
                    return bool(int(line.split()[1], 16) & (1 << (signal_number - 1)))
    except FileNotFoundError:
        return True
    return False


class Logging(unittest.TestCase):
    def setUp(self):
        self.dir = e2e.Workdir()
        self.narvo = e2e.narvo_bin()

    def tearDown(self):
        self.dir.cleanup()

    def check_only(self, cfg, *extra, env=None):
        """narvo -n with an unparsable -P (a level-1 line) on cfg."""
        return self.dir.run(self.narvo, "-n", "-P", "garbage", *extra, cfg, env=env)

    def stopped(self, cfg, env=None):
        """narvo -c with an unparsable -P (a level-1 line) on cfg, ended by
        SIGTERM once it handles the signal: the fatal line STOPPED, status 1."""
        proc = self.dir.start(self.narvo, "-c", "-P", "garbage", cfg, env=env)
        e2e.wait_for(lambda: catches(proc.pid, signal.SIGTERM))
        return e2e.stop(proc)

    def test_marks_and_default_routing(self):
        cfg = self.dir.config()  # loglevel 4, conlog 1
        r = self.check_only(cfg)
        self.assertEqual(r.status, 1)  # the poll could not be made
        self.assertEqual(r.console(), [("?", BAD_POLL)])
        lines = e2e.file_lines(self.dir.log())
        self.assertEqual(lines[0][0], " ")  # BEGIN at level 4
        self.assertTrue(lines[0][1].startswith("BEGIN, narvo/1.1a-115/Linux"))
        self.assertEqual(lines[1:], [("?", BAD_POLL), ("+", EXIT_N)])

    def test_console_that_is_a_pipe_gets_plain_lines(self):
        # A journal or a redirected file would collect the blanks and carriage
        # return that wipe a status line off a terminal.
        r = self.check_only(self.dir.config())
        self.assertNotIn("\r", r.stderr)
        self.assertRegex(r.stderr.split("\n")[0], r"^\? \d\d:\d\d \[\d+\] " + BAD_POLL + "$")

    def test_conlog_zero_keeps_errors_off_the_console(self):
        cfg = self.dir.config(conlog=0)
        r = self.stopped(cfg)
        self.assertEqual(r.console(), [("!", STOPPED)])
        self.assertIn(("?", BAD_POLL), e2e.file_lines(self.dir.log()))

    def test_loglevel_zero_writes_only_fatal_lines(self):
        cfg = self.dir.config(loglevel=0, conlog=10)
        r = self.stopped(cfg)
        texts = [t for m, t in r.console()]
        self.assertTrue(texts[0].startswith("BEGIN"))
        self.assertIn(BAD_POLL, texts)
        self.assertIn(STOPPED, texts)  # the exit handler's traces may follow it
        self.assertEqual(e2e.file_lines(self.dir.log()), [("!", STOPPED)])

    def test_nolog_drops_a_fatal_line_and_the_process_still_exits(self):
        cfg = self.dir.config(extra="nolog *got?signal*\nnolog *cannot?be?parsed*\n", conlog=10)
        r = self.stopped(cfg)
        self.assertEqual(r.status, 1)
        texts = [t for m, t in r.console()]
        self.assertNotIn(STOPPED, texts)
        self.assertNotIn(BAD_POLL, texts)
        self.assertTrue(texts[0].startswith("BEGIN"))  # other lines pass
        log = self.dir.log()
        self.assertNotIn("got signal", log)
        self.assertNotIn("cannot be parsed", log)
        self.assertIn("BEGIN", log)

    def test_each_run_starts_its_file_lines_with_an_empty_line(self):
        cfg = self.dir.config()
        self.check_only(cfg)
        self.check_only(cfg)
        text = self.dir.log()
        self.assertTrue(text.startswith("\n"))
        runs = text.split("\n\n")
        self.assertEqual(len(runs), 2, repr(text))
        self.assertEqual(text.count("\n\n"), 1)

    def test_long_text_is_cut_to_1023_characters(self):
        cfg = self.dir.config()
        address = "2:5020/" + "9" * 1500
        r = self.dir.run(self.narvo, "-n", "-P", address, cfg)
        console = [t for m, t in r.console() if "9999" in t]
        file = [t for m, t in e2e.file_lines(self.dir.log()) if t.startswith("`2:5020/")]
        self.assertEqual(len(console), 1, r)
        self.assertEqual(len(file), 1)
        self.assertEqual(len(console[0]), 1023)
        self.assertEqual(file[0], console[0])

    def test_inetd_session_writes_nothing_to_the_console(self):
        cfg = self.dir.config(conlog=10, loglevel=10)
        r = self.dir.run(self.narvo, "-i", cfg)  # standard input at its end: the session fails
        self.assertEqual(r.status, 0, r)
        self.assertEqual(r.stderr, "")
        texts = [t for m, t in e2e.file_lines(self.dir.log())]
        self.assertTrue(texts[0].startswith("BEGIN, narvo/1.1a-115/Linux -i "))
        self.assertGreater(len(texts), 1)

    def test_inetd_sends_the_status_line_of_a_config_error_to_the_file(self):
        broken = self.dir.write("broken.cfg", "sysname x\nbogus-keyword 1\n")
        log = self.dir.path("env.log")
        r = self.dir.run(self.narvo, "-i", broken, env={"NARVO_LOG": log})
        self.assertEqual(r.status, 1)
        self.assertEqual(r.stderr, "")
        text = self.dir.read("env.log")
        lines = e2e.file_lines(text)
        # The location line keeps its own line end: an empty line follows it.
        self.assertEqual(lines[0][0], " ")
        self.assertIn("%s: line 2: error in configuration files\n\n" % broken, text)
        self.assertEqual(lines[-1], ("!", "error in configuration, aborting"))

    def test_status_line_is_not_written_when_the_console_shows_it(self):
        broken = self.dir.write("broken.cfg", "sysname x\nbogus-keyword 1\n")
        log = self.dir.path("env.log")
        r = self.dir.run(self.narvo, "-n", broken, env={"NARVO_LOG": log})
        self.assertEqual(r.status, 1)
        self.assertIn("line 2: error in configuration files", r.stderr)
        self.assertNotIn("error in configuration files", self.dir.read("env.log"))
        self.assertIn("error in configuration, aborting", self.dir.read("env.log"))

    def test_log_lines_of_the_first_load_take_effect_at_once(self):
        # Lines logged while the configuration is read follow the log,
        # loglevel and conlog lines read so far; after a log line the file
        # takes the record's default level 4, so a level-2 line is written.
        dup = "address 2:5020/1@fidonet\naddress 2:5020/1@fidonet\n"
        dup_line = ("+", "Duplicate address 2:5020/1@fidonet in config ignored")
        unknown = ("?", "bogus-keyword: unknown keyword")
        abort = ("!", "error in configuration, aborting")
        # (configuration, lines in early.log, level-2 line on the console)
        cases = [
            ("log early.log\n" + dup, [dup_line, unknown, abort], False),
            ("log early.log\nloglevel 0\n" + dup, [abort], False),
            ("loglevel 1\nlog early.log\n" + dup, [unknown, abort], False),
            ("log early.log\nconlog 2\n" + dup, [dup_line, unknown, abort], True),
            (dup + "log early.log\n", [unknown, abort], False),
        ]
        for text, lines, shown in cases:
            with self.subTest(config=text):
                if os.path.exists(self.dir.path("early.log")):
                    os.remove(self.dir.path("early.log"))
                cfg = self.dir.write("early.cfg", text + "bogus-keyword 1\n")
                r = self.dir.run(self.narvo, "-n", cfg)
                self.assertEqual(r.status, 1, r)
                self.assertEqual(e2e.file_lines(self.dir.read("early.log", "")), lines)
                self.assertEqual("Duplicate address" in r.stderr, shown, r)
                self.assertIn("error in configuration, aborting", r.stderr)

    def test_narvo_log_names_the_file_only_without_a_log_line(self):
        env_log = self.dir.path("env.log")
        cfg = self.dir.config(log=None)
        self.check_only(cfg, env={"NARVO_LOG": env_log})
        self.assertIn("BEGIN", self.dir.read("env.log", ""))
        cfg = self.dir.config(name="with-log.cfg")
        os.remove(env_log)
        self.check_only(cfg, env={"NARVO_LOG": env_log})
        self.assertIn("BEGIN", self.dir.log())
        self.assertFalse(os.path.exists(env_log))

    def test_no_file_is_touched_without_log_or_narvo_log(self):
        cfg = self.dir.config(log=None)
        before = sorted(os.listdir(self.dir.root))
        r = self.check_only(cfg)
        self.assertEqual(r.status, 1)
        after = sorted(os.listdir(self.dir.root))
        self.assertEqual(before, after)
        self.assertEqual(os.listdir(self.dir.path("outbound")), [])

    def test_unopenable_log_file_is_reported_once(self):
        bad = self.dir.path("no", "such", "narvo.log")
        cfg = self.dir.config(log="no/such/narvo.log", conlog=0)
        r = self.stopped(cfg)
        self.assertEqual(r.status, 1)
        complaint = "Cannot open %s: No such file or directory!" % bad
        # BEGIN, the poll error and the fatal line all miss the file: the
        # first costs the one complaint; the fatal line is also shown.
        raw = [line for line in r.stderr.split("\n") if line]
        self.assertEqual(raw[0], complaint)
        self.assertTrue(raw[1].endswith(STOPPED), raw)
        self.assertEqual(raw.count(complaint), 1, raw)
        self.assertFalse(os.path.exists(self.dir.path("no")))

    def test_daemon_with_a_directory_at_the_log_path_complains_once(self):
        # Every line of the managers and of each session would cost a
        # complaint on standard error: a caller could fill the journal.
        os.mkdir(self.dir.path("log.d"))
        port = e2e.free_port()
        cfg = self.dir.config(log="log.d", loglevel=10, conlog=0,
                              extra="listen 127.0.0.1:%d\n" % port)
        proc = self.dir.start(self.narvo, cfg)
        try:
            for _ in range(3):
                sock = e2e.wait_for(lambda: connect_or_none(port))
                self.assertIsNotNone(sock, "the daemon never listened")
                with sock:
                    sock.settimeout(e2e.TIMEOUT)
                    self.assertTrue(sock.recv(4096))  # a session is running
        finally:
            r = e2e.stop(proc)
        complaint = "Cannot open %s: Is a directory!" % self.dir.path("log.d")
        raw = [line for line in r.stderr.split("\n") if line.startswith("Cannot open")]
        self.assertEqual(raw, [complaint])  # the stop's fatal line is shown besides


def connect_or_none(port):
    """A connection to the loopback port, or None while nothing listens."""
    try:
        return socket.create_connection(("127.0.0.1", port), timeout=e2e.TIMEOUT)
    except OSError:
        return None

if __name__ == "__main__":
    unittest.main()
