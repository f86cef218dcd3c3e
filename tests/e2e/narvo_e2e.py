"""Shared helpers of the end-to-end tests: a fresh directory per test, free
loopback ports, a small configuration, running narvo and narvo-single with a
timeout, and reading console and log-file lines.

Each test starts real narvo processes; the programs come from the
environment (NARVO_BIN, NARVO_SINGLE_BIN; NARVO_WITH_PERL tells whether
NARVO_BIN was built with the Perl layer).
"""
import os
import random
import re
import shutil
import signal
import socket
import subprocess
import tempfile
import time

TIMEOUT = 60

# A console line: 30 spaces and CR, mark, hh:mm, [pid], text.
CONSOLE_RE = re.compile(r"^ {30}\r(.) (\d\d):(\d\d) \[(\d+)\] (.*)$")
# A log-file line: mark, dd Mon hh:mm:ss, [pid], text.
FILE_RE = re.compile(
    r"^(.) (\d\d) (Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) "
    r"(\d\d):(\d\d):(\d\d) \[(\d+)\] (.*)$")


def narvo_bin():
    """Path of narvo (the forking build)."""
    return os.environ["NARVO_BIN"]


def single_bin():
    """Path of narvo-single, or None when it is not given."""
    path = os.environ.get("NARVO_SINGLE_BIN")
    return path if path and os.path.exists(path) else None


def with_perl():
    """Whether NARVO_BIN was built with the Perl layer."""
    return os.environ.get("NARVO_WITH_PERL", "1").lower() in ("1", "on", "true", "yes")


def programs():
    """(name, path) of every program given to the tests."""
    found = [("narvo", narvo_bin())]
    if single_bin():
        found.append(("narvo-single", single_bin()))
    return found


def given_programs():
    """(name, path) of every program given that exists; empty when none is,
    for tests that skip themselves rather than fail without a build."""
    found = []
    for name, var in (("narvo", "NARVO_BIN"), ("narvo-single", "NARVO_SINGLE_BIN")):
        path = os.environ.get(var)
        if path and os.path.exists(path):
            found.append((name, path))
    return found


def require_programs(test):
    """given_programs(), skipping the unittest case when none is given."""
    found = given_programs()
    if not found:
        test.skipTest("no narvo program given (NARVO_BIN, NARVO_SINGLE_BIN)")
    return found


# Ports handed to daemons come from below the kernel's ephemeral range: a
# port the kernel picked for bind(0) is also what it hands to the next
# outgoing connect, so a daemon started a moment later could find it taken
# by any test's client socket.  Each process walks the range from its own
# random start, so suites running side by side rarely meet.
_PORT_LOW, _PORT_HIGH = 10000, 32000
_next_port = [random.Random(os.getpid() ^ time.time_ns()).randrange(_PORT_LOW, _PORT_HIGH)]


def _port_bindable(port):
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        try:
            s.bind(("127.0.0.1", port))
        except OSError:
            return False
    return True


def free_port():
    """A TCP port on 127.0.0.1 that nothing listens on right now."""
    for _ in range(_PORT_HIGH - _PORT_LOW):
        port = _next_port[0]
        _next_port[0] = _PORT_LOW if port + 1 >= _PORT_HIGH else port + 1
        if _port_bindable(port):
            return port
    raise OSError("no free loopback port below the ephemeral range")


def free_ports(count):
    """count distinct free loopback ports."""
    return [free_port() for _ in range(count)]


class Result:
    """Outcome of one run: exit status, standard output and standard error."""

    def __init__(self, status, stdout, stderr):
        self.status = status
        self.stdout = stdout
        self.stderr = stderr

    def console(self):
        """(mark, text) of each console line on standard error."""
        return console_lines(self.stderr)

    def __repr__(self):
        return "Result(status=%r, stdout=%r, stderr=%r)" % (self.status, self.stdout, self.stderr)


def console_lines(stderr):
    """(mark, text) of each console line.  On a terminal a status line
    without a line end is cut off by the next line's 30 spaces and CR;
    elsewhere (a pipe, as here) the next line follows it directly."""
    out = []
    for chunk in stderr.split("\n"):
        parts = re.split(r" {30}\r|(?<=\r)(?=. \d\d:\d\d \[\d+\] )", chunk)
        for part in parts:
            m = re.match(r"^(.) \d\d:\d\d \[\d+\] (.*)$", part, re.S)
            if m:
                out.append((m.group(1), m.group(2)))
    return out


def file_lines(text):
    """(mark, text) of each line of a log file (empty lines skipped)."""
    out = []
    for line in text.split("\n"):
        m = FILE_RE.match(line)
        if m:
            out.append((m.group(1), m.group(8)))
    return out


class Workdir:
    """A fresh temporary directory with the usual mail directories."""

    def __init__(self, prefix="narvo-e2e-"):
        self.root = tempfile.mkdtemp(prefix=prefix)
        for sub in ("outbound", "inbound", "temp"):
            os.makedirs(os.path.join(self.root, sub))

    def path(self, *parts):
        return os.path.join(self.root, *parts)

    def write(self, name, text):
        """Write a file; "@DIR@" in the text becomes the directory."""
        path = self.path(name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w") as f:
            f.write(text.replace("@DIR@", self.root))
        return path

    def read(self, name, default=None):
        try:
            with open(self.path(name), errors="replace") as f:
                return f.read()
        except FileNotFoundError:
            return default

    def cleanup(self):
        shutil.rmtree(self.root, ignore_errors=True)

    # A minimal loadable configuration; extra lines are appended.
    def config(self, extra="", name="narvo.cfg", log="narvo.log", loglevel=4, conlog=1):
        text = (
            "sysname Test_System\n"
            "sysop Test_Sysop\n"
            "location Somewhere\n"
            "nodeinfo IBN\n"
            "domain fidonet @DIR@/outbound 2\n"
            "address 2:5020/999@fidonet\n"
            "inbound @DIR@/inbound\n"
            "temp-inbound @DIR@/temp\n")
        if log:
            text += "log @DIR@/%s\n" % log
        text += "loglevel %d\nconlog %d\n" % (loglevel, conlog)
        text += extra
        return self.write(name, text)

    def log(self, name="narvo.log"):
        """The log file's text ("" when there is none)."""
        return self.read(name, "")

    def run(self, binary, *args, env=None, timeout=TIMEOUT, stdin=subprocess.DEVNULL,
            argv0=None):
        """Run a program in the directory to its end."""
        return run(binary, *args, cwd=self.root, env=env, timeout=timeout, stdin=stdin,
                   argv0=argv0)

    def start(self, binary, *args, env=None):
        """Start a program that keeps running; stop it with stop()."""
        return subprocess.Popen([binary] + list(args), cwd=self.root, env=clean_env(env),
                                stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, text=True, errors="replace")


def clean_env(extra=None):
    """The test's environment without NARVO_LOG, plus extra."""
    env = dict(os.environ)
    env.pop("NARVO_LOG", None)
    env.pop("SSH_CONNECTION", None)
    env.setdefault("ASAN_OPTIONS", "detect_leaks=0")
    if extra:
        env.update(extra)
    return env


def run(binary, *args, cwd=None, env=None, timeout=TIMEOUT, stdin=subprocess.DEVNULL, argv0=None):
    """Run a program with a timeout; returns a Result."""
    argv = [argv0 or binary] + list(args)
    p = subprocess.run(argv, executable=binary, cwd=cwd, env=clean_env(env), stdin=stdin,
                       stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=timeout)
    return Result(p.returncode, p.stdout.decode(errors="replace"),
                  p.stderr.decode(errors="replace"))


def stop(proc, timeout=TIMEOUT):
    """End a started program (SIGTERM) and return its Result."""
    if proc.poll() is None:
        proc.send_signal(signal.SIGTERM)
    try:
        out, err = proc.communicate(timeout=timeout)
    except subprocess.TimeoutExpired:
        proc.kill()
        out, err = proc.communicate()
    return Result(proc.returncode, out, err)


def wait_for(predicate, timeout=TIMEOUT, interval=0.05):
    """Poll predicate until it holds; returns its last value.  Only a guard
    against a hang, never a measure of speed."""
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value or time.monotonic() > deadline:
            return value
        time.sleep(interval)
