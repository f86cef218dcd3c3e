#!/usr/bin/env python3
"""Start-up and the command line of narvo and narvo-single: usage and
version texts, rejected switches, the order of the checks, -d, -n and -?,
the socket argument and the pid file."""
import os
import re
import signal
import unittest

import narvo_e2e as e2e

USAGE_LINES = [
    "  -C       reload on config change",
    "  -c       run client only",
    "  -i       run server on stdin/stdout pipe (by inetd or other)",
    "  -f node  run server protected session with this node",
    "  -a ip    assume remote address when running with '-i' switch",
    "  -P node  poll a node",
    "  -p       run client only, poll, quit",
    "  -q       be quiet",
    "  -r       disable crypt traffic",
    "  -s       run server only",
    "  -v       be verbose / dump version and quit",
    "  -vv      dump version with compilation flags and quit",
    "  -d       dump parsed config and exit",
    "  -m       disable CRAM-MD5 authorization",
    "  -n       don't run narvo-client and narvo-server (check config, make polls)",
    "  -h       print this help",
]
USAGE_FIRST = {
    "narvo": "usage: narvo [-Ccipqrsvmh] [-P node] config [socket]",
    "narvo-single": "usage: narvo-single [-Ccpqrsvmh] [-P node] config",
}
# The switches of the answering session on inherited handles, which
# narvo-single does not have.
INETD_SWITCHES = ("-i", "-f", "-a")


def usage_lines(name):
    if name == "narvo":
        return USAGE_LINES
    return [l for l in USAGE_LINES if l.split()[0] not in INETD_SWITCHES]
VERSION_RE = re.compile(
    r"^Narvo 1\.1a-115 \((Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) [ 123]\d \d{4} "
    r"\d\d:\d\d:\d\d/Linux\)\n$")


def build_lines(name):
    if name == "narvo-single":
        return ["Compilation flags: gcc, zlib, bzlib2, https, ntlm, bwlim, af_force.",
                "Facilities: ipv6"]
    perl = "perl, " if e2e.with_perl() else ""
    return ["Compilation flags: gcc, zlib, bzlib2, %shttps, ntlm, amiga_4d_outbound, bwlim." % perl,
            "Facilities: fts5004 rfc2553emu"]


def signal_masks(pid):
    """The SigIgn and SigCgt masks of a running process."""
    masks = {}
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            key, _, value = line.partition(":")
            if key in ("SigIgn", "SigCgt"):
                masks[key] = int(value.strip(), 16)
    return masks


class CommandLineWithoutConfig(unittest.TestCase):
    def setUp(self):
        self.dir = e2e.Workdir()

    def tearDown(self):
        self.dir.cleanup()

    def check_usage(self, name, result):
        self.assertEqual(result.status, 1, result)
        lines = result.stdout.split("\n")
        self.assertEqual(lines[0], USAGE_FIRST[name])
        # Blocks 1 and 2 follow without a blank line; then an empty line,
        # a closing line, an empty line and the closing block.
        switches = usage_lines(name)
        end = 1 + len(switches)
        self.assertEqual(lines[1:end], switches)
        self.assertEqual(lines[end], "")
        self.assertNotEqual(lines[end + 1], "")
        self.assertEqual(lines[end + 2], "")
        self.assertTrue(result.stdout.endswith("\n"))
        self.assertEqual(result.stderr, "")
        # The closing lines name the program itself.
        self.assertIn("'%s -d config'" % name, lines[end + 1])
        self.assertTrue(lines[end + 3].startswith(name + " carries"), lines[end + 3])

    def test_usage_texts(self):
        for name, binary in e2e.programs():
            for args in ([], ["-h"], ["--help"], ["-q", "-h", "cfg"]):
                with self.subTest(program=name, args=args):
                    self.check_usage(name, self.dir.run(binary, *args))

    def test_version_texts(self):
        for name, binary in e2e.programs():
            with self.subTest(program=name, args="-v"):
                r = self.dir.run(binary, "-v")
                self.assertEqual(r.status, 0, r)
                self.assertRegex(r.stdout, VERSION_RE)
                self.assertEqual(r.stderr, "")
            for args in (["-vv"], ["-v", "-v"], ["-vvv"]):
                with self.subTest(program=name, args=args):
                    r = self.dir.run(binary, *args)
                    self.assertEqual(r.status, 0, r)
                    lines = r.stdout.split("\n")
                    self.assertRegex(lines[0] + "\n", VERSION_RE)
                    self.assertEqual(lines[1:], build_lines(name) + [""])

    def test_fatal_lines_of_the_command_line(self):
        # (arguments, expected fatal text); each is a level-0 console line, status 1.
        cases = [
            (["-p", "-s"], "-p and -s cannot be used together"),
            (["-p", "-v", "-s"], "-p and -s cannot be used together"),
            (["-s", "-q", "-p", "cfg"], "-p and -s cannot be used together"),
            (["-c"], "%s: invalid command line: config name must be specified"),
            (["-q", "-C"], "%s: invalid command line: config name must be specified"),
            (["--bogus"], "%s: --bogus: unknown command line switch"),
            (["--helpme", "cfg"], "%s: --helpme: unknown command line switch"),
        ]
        for name, binary in e2e.programs():
            for args, text in cases:
                with self.subTest(program=name, args=args):
                    r = self.dir.run(binary, *args)
                    expected = text % name if "%s" in text else text
                    self.assertEqual(r.status, 1, r)
                    self.assertEqual(r.stdout, "")
                    self.assertEqual(r.console(), [("!", expected)], r)

    def test_program_name_is_the_file_name_part_of_argv0(self):
        r = self.dir.run(e2e.narvo_bin(), "-c", argv0="/some/where/mailer")
        self.assertEqual(r.console(), [("!", "mailer: invalid command line: config name must be specified")])

    def test_rejected_switches_print_only_the_parsers_complaint(self):
        cases = [
            (["-x"], "invalid option -- 'x'"),
            (["-P"], "option requires an argument -- 'P'"),
            (["-q", "-z", "cfg"], "invalid option -- 'z'"),
        ]
        for name, binary in e2e.programs():
            for args, text in cases:
                with self.subTest(program=name, args=args):
                    r = self.dir.run(binary, *args)
                    self.assertEqual(r.status, 1, r)
                    self.assertEqual(r.stdout, "")
                    self.assertEqual(r.stderr, "%s: %s\n" % (binary, text))
        # The single-task program has no -i, -a or -f.
        if e2e.single_bin():
            for args, ch in ((["-i", "cfg"], "i"), (["-a", "1.2.3.4", "cfg"], "a"),
                             (["-f", "1:2/3", "cfg"], "f")):
                with self.subTest(program="narvo-single", args=args):
                    r = self.dir.run(e2e.single_bin(), *args)
                    self.assertEqual(r.status, 1, r)
                    self.assertEqual(r.stderr, "%s: invalid option -- '%s'\n" % (e2e.single_bin(), ch))

    def test_fatal_start_up_line_reaches_narvo_log_before_any_configuration(self):
        log = self.dir.path("early.log")
        r = self.dir.run(e2e.narvo_bin(), "-c", env={"NARVO_LOG": log})
        self.assertEqual(r.status, 1)
        self.assertEqual(e2e.file_lines(self.dir.read("early.log", "")),
                         [("!", "narvo: invalid command line: config name must be specified")])
        self.assertTrue(self.dir.read("early.log").startswith("\n"))


class StartUpWithConfig(unittest.TestCase):
    def setUp(self):
        self.dir = e2e.Workdir()

    def tearDown(self):
        self.dir.cleanup()

    def test_missing_or_broken_configuration_aborts(self):
        for name, binary in e2e.programs():
            with self.subTest(program=name):
                r = self.dir.run(binary, "-n", "no-such.cfg")
                self.assertEqual(r.status, 1, r)
                self.assertIn(("!", "error in configuration, aborting"), r.console())

    def test_dump_exits_zero_without_begin(self):
        cfg = self.dir.config(loglevel=10)
        for name, binary in e2e.programs():
            with self.subTest(program=name):
                r = self.dir.run(binary, "-d", cfg)
                self.assertEqual(r.status, 0, r)
                self.assertIn("sysname", r.stdout)
                self.assertNotIn("BEGIN", self.dir.log())
        # -d comes before -n
        r = self.dir.run(e2e.narvo_bin(), "-d", "-n", cfg)
        self.assertEqual(r.status, 0, r)

    def test_check_only_exits_zero_on_a_good_file_and_one_on_a_bad_one(self):
        cfg = self.dir.config()
        broken = self.dir.write("broken.cfg", open(cfg).read() + "oblksize 5k\n")
        for name, binary in e2e.programs():
            for switch in ("-n", "-?"):
                with self.subTest(program=name, switch=switch):
                    if os.path.exists(self.dir.path("narvo.log")):
                        os.remove(self.dir.path("narvo.log"))
                    r = self.dir.run(binary, switch, "-q", cfg)
                    # A check that passed is no failure: "narvo -n cfg && reload" reloads.
                    self.assertEqual(r.status, 0, r)
                    # -q: the closing line is an ordinary one, not on the console.
                    self.assertEqual(r.console(), [])
                    lines = e2e.file_lines(self.dir.log())
                    self.assertEqual(lines[0], (" ", "BEGIN, narvo/1.1a-115/Linux %s -q %s" % (switch, cfg)))
                    self.assertEqual(lines[-1], ("+", "Exit on option '-n'"))
                    r = self.dir.run(binary, switch, broken)
                    self.assertEqual(r.status, 1, r)
                    self.assertEqual(r.console()[-1], ("!", "error in configuration, aborting"), r)
                    self.assertNotIn("Exit on option", r.stderr)

    def test_check_only_leaves_the_pid_file_alone(self):
        # -n never becomes the server manager: it neither removes nor writes
        # the pid file, also not in its exit handler.
        pid_path = self.dir.path("narvo.pid")
        with open(pid_path, "w") as f:
            f.write("12345\n")
        cfg = self.dir.config(extra="pid-file %s\n" % pid_path, loglevel=10)
        r = self.dir.run(e2e.narvo_bin(), "-n", cfg)
        self.assertEqual(r.status, 0, r)
        self.assertEqual(self.dir.read("narvo.pid"), "12345\n")
        self.assertNotIn("pid_file", self.dir.log())

    def test_begin_line_quotes_and_cuts_the_arguments(self):
        os.makedirs(self.dir.path("my dir"))
        cfg = self.dir.config(name="my dir/narvo.cfg")
        r = self.dir.run(e2e.narvo_bin(), "-n", "-a", "", cfg)
        self.assertEqual(r.status, 0, r)
        begin = e2e.file_lines(self.dir.log())[0][1]
        self.assertEqual(begin, 'BEGIN, narvo/1.1a-115/Linux -n -a "" "%s"' % cfg)

        long_arg = "2:5020/" + "1" * 200
        r = self.dir.run(e2e.narvo_bin(), "-n", "-P", long_arg, "-q", cfg)
        begin = e2e.file_lines(self.dir.log())
        begin = [t for m, t in begin if t.startswith("BEGIN")][-1]
        args = begin[len("BEGIN, narvo/1.1a-115/Linux"):]
        self.assertEqual(len(args), 127)
        self.assertEqual(args, (" -n -P " + long_arg)[:127])

    def test_polls_from_the_command_line_before_the_exit(self):
        cfg = self.dir.config(extra="node 2:5020/1@fidonet - 127.0.0.1\n")
        r = self.dir.run(e2e.narvo_bin(), "-n", "-P", "2:5020/1", cfg)
        self.assertEqual(r.status, 0, r)
        self.assertTrue(os.listdir(self.dir.path("outbound")), "no poll was made")
        texts = [t for m, t in e2e.file_lines(self.dir.log())]
        self.assertEqual(texts[-1], "Exit on option '-n'")

    def test_socket_argument_rules(self):
        cfg = self.dir.config()
        binary = e2e.narvo_bin()
        # (words after the configuration name, status, console lines)
        cases = [
            (["abc"], 1, [("!", "abc: bad socket number")]),
            (["0"], 0, []),
            (["12abc"], 1, [("!", "_impsockhandle: Bad file descriptor")]),
            (["999"], 1, [("!", "_impsockhandle: Bad file descriptor")]),
            (["x", "y", "0"], 0, [("?", "Extra parameters ignored")]),
            (["x", "y", "abc"], 1, [("!", "abc: bad socket number")]),
        ]
        for words, status, console in cases:
            with self.subTest(words=words):
                r = self.dir.run(binary, "-n", cfg, *words)
                self.assertEqual(r.status, status, r)
                self.assertEqual(r.console(), console)
        # narvo-single takes no socket: every extra word is only ignored.
        if e2e.single_bin():
            for words in (["abc"], ["1", "2"]):
                with self.subTest(program="narvo-single", words=words):
                    r = self.dir.run(e2e.single_bin(), "-n", cfg, *words)
                    self.assertEqual(r.status, 0, r)
                    self.assertEqual(r.console(), [("?", "Extra parameters ignored")])

    def test_pid_file_holds_the_server_managers_pid(self):
        port = e2e.free_port()
        pid_path = self.dir.path("narvo.pid")
        cfg = self.dir.config(extra="pid-file %s\nlisten 127.0.0.1:%d\n" % (pid_path, port),
                              loglevel=8)
        # A pid file left from an earlier run is removed with a line and written again.
        with open(pid_path, "w") as f:
            f.write("12345\n")
        proc = self.dir.start(e2e.narvo_bin(), "-s", cfg)
        seen = e2e.wait_for(lambda: (self.dir.read("narvo.pid") or "") not in ("", "12345\n")
                            and self.dir.read("narvo.pid"))
        result = e2e.stop(proc)
        self.assertEqual(seen, "%d\n" % proc.pid, result)
        if os.path.exists(pid_path):
            self.assertEqual(os.stat(pid_path).st_mode & 0o022, 0, "pid file writable by others")
        texts = [t for m, t in e2e.file_lines(self.dir.log())]
        self.assertIn("unexpected pid_file: %s: unlinked" % pid_path, texts)

    def test_missing_pid_file_is_only_a_detail(self):
        port = e2e.free_port()
        pid_path = self.dir.path("narvo.pid")
        cfg = self.dir.config(extra="pid-file %s\nlisten 127.0.0.1:%d\n" % (pid_path, port),
                              loglevel=8)
        proc = self.dir.start(e2e.narvo_bin(), "-s", cfg)
        e2e.wait_for(lambda: self.dir.read("narvo.pid"))
        e2e.stop(proc)
        lines = e2e.file_lines(self.dir.log())
        self.assertIn((" ", "unlink_pid_file: %s: No such file or directory" % pid_path), lines)

    def test_process_roles_of_c_and_s(self):
        # (switches, server manager runs, client manager runs, client forked)
        cases = [([], True, True, True), (["-c", "-s"], True, True, True),
                 (["-s"], True, False, False), (["-c"], False, True, False)]
        for switches, server, client, forked in cases:
            with self.subTest(switches=switches):
                port = e2e.free_port()
                cfg = self.dir.config(extra="listen 127.0.0.1:%d\n" % port, loglevel=8,
                                      name="roles.cfg", log="roles.log")
                if os.path.exists(self.dir.path("roles.log")):
                    os.remove(self.dir.path("roles.log"))
                proc = self.dir.start(e2e.narvo_bin(), *(switches + [cfg]))

                def started():
                    texts = [t for m, t in e2e.file_lines(self.dir.log("roles.log"))]
                    return (not server or "servmgr started" in texts) and \
                           (not client or "clientmgr started" in texts)
                e2e.wait_for(started)
                e2e.stop(proc)
                pids = {}
                for line in self.dir.log("roles.log").split("\n"):
                    m = e2e.FILE_RE.match(line)
                    if m and m.group(8) in ("servmgr started", "clientmgr started"):
                        pids[m.group(8)] = int(m.group(7))
                self.assertEqual("servmgr started" in pids, server, pids)
                self.assertEqual("clientmgr started" in pids, client, pids)
                if server:
                    self.assertEqual(pids["servmgr started"], proc.pid)
                if client:
                    self.assertEqual(pids["clientmgr started"] != proc.pid, forked, pids)
                # Only the run's first file line has an empty line before it: a
                # client manager forked later inherits the cleared flag.
                text = self.dir.log("roles.log")
                self.assertTrue(text.startswith("\n"), repr(text[:80]))
                self.assertNotIn("\n\n", text)

    def test_signal_dispositions_of_the_managers(self):
        # A write to a closed connection must fail, not kill the process, in
        # both programs; the managers catch SIGHUP and SIGCHLD.
        # (program, switches, log line of the role, caught, ignored)
        cases = [
            (e2e.narvo_bin(), ["-s"], "servmgr started", [signal.SIGHUP, signal.SIGCHLD],
             [signal.SIGPIPE]),
            (e2e.narvo_bin(), ["-c"], "clientmgr started", [signal.SIGHUP, signal.SIGCHLD],
             [signal.SIGPIPE]),
            (e2e.single_bin(), ["-s"], "servmgr started", [], [signal.SIGPIPE]),
        ]
        for binary, switches, started, caught, ignored in cases:
            if not binary:
                continue
            with self.subTest(program=os.path.basename(binary), switches=switches):
                cfg = self.dir.config(extra="listen 127.0.0.1:%d\n" % e2e.free_port(),
                                      loglevel=8, name="sig.cfg", log="sig.log")
                if os.path.exists(self.dir.path("sig.log")):
                    os.remove(self.dir.path("sig.log"))
                proc = self.dir.start(binary, *(switches + [cfg]))
                e2e.wait_for(lambda: started in self.dir.log("sig.log"))
                masks = signal_masks(proc.pid)
                result = e2e.stop(proc)
                self.assertIn(started, self.dir.log("sig.log"), result)
                for s in caught:
                    self.assertTrue(masks["SigCgt"] & (1 << (s - 1)), (s, masks))
                for s in ignored:
                    self.assertTrue(masks["SigIgn"] & (1 << (s - 1)), (s, masks))

    def test_death_of_the_client_manager_ends_the_server_manager(self):
        # The fatal line names the client manager, the exit handler signals
        # no one (the pid was cleared first) and removes the pid file.  When
        # a log hook lowers that line's level the server manager still ends,
        # with status 4; the hook leaves the ordinary "-n" line alone.
        lower = "sub on_log { $lvl = 1 if $lvl == 0; return 1 }\n1;\n"
        # (hook script or None, status, mark of the fatal line)
        cases = [(None, 1, "!")]
        if e2e.with_perl():
            cases.append((lower, 4, "?"))
        for script, status, mark in cases:
            with self.subTest(hook=bool(script)):
                pid_path = self.dir.path("death.pid")
                extra = "pid-file %s\nlisten 127.0.0.1:%d\n" % (pid_path, e2e.free_port())
                if script:
                    extra += "perl-hooks %s\n" % self.dir.write("hook.pl", script)
                cfg = self.dir.config(extra=extra, loglevel=8, name="death.cfg", log="death.log")
                if os.path.exists(self.dir.path("death.log")):
                    os.remove(self.dir.path("death.log"))
                proc = self.dir.start(e2e.narvo_bin(), cfg)

                def client_pid():
                    for line in self.dir.log("death.log").split("\n"):
                        m = e2e.FILE_RE.match(line)
                        if m and m.group(8) == "clientmgr started":
                            return int(m.group(7))
                    return None
                pid = e2e.wait_for(client_pid)
                self.assertTrue(pid and pid != proc.pid, self.dir.log("death.log"))
                e2e.wait_for(lambda: "servmgr started" in self.dir.log("death.log"))
                os.kill(pid, signal.SIGKILL)
                try:
                    proc.wait(timeout=e2e.TIMEOUT)
                finally:
                    result = e2e.stop(proc)
                self.assertEqual(result.status, status, result)
                lines = e2e.file_lines(self.dir.log("death.log"))
                self.assertIn((mark, "client manager (pid=%d) exited by signal 9" % pid), lines)
                self.assertFalse([t for m, t in lines if "Killing" in t], lines)
                self.assertFalse(os.path.exists(pid_path))
                if script:
                    r = self.dir.run(e2e.narvo_bin(), "-n", cfg)
                    self.assertEqual(r.status, 0, r)
                    self.assertIn(("+", "Exit on option '-n'"),
                                  e2e.file_lines(self.dir.log("death.log")))

    def test_client_only_writes_no_pid_file(self):
        pid_path = self.dir.path("narvo.pid")
        cfg = self.dir.config(extra="pid-file %s\n" % pid_path)
        proc = self.dir.start(e2e.narvo_bin(), "-c", cfg)
        e2e.wait_for(lambda: "BEGIN" in self.dir.log())
        e2e.stop(proc)
        self.assertFalse(os.path.exists(pid_path))


if __name__ == "__main__":
    unittest.main()
