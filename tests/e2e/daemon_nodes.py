"""Real narvo nodes for the daemon's end-to-end tests (standard library only).

A `Node` is a temporary directory with a configuration, an outbound, an
inbound and a log, for one FTN address and one loopback port.  Tests start
real narvo processes on it, send them signals, and read what they logged
and left on disk.  Nothing here sleeps for a fixed time: waits poll the log
or the process until a generous limit, and a test fails only when the
awaited thing never happens.
"""
import os
import re
import shutil
import signal
import socket
import struct
import subprocess
import tempfile
import time

from narvo_e2e import free_port  # noqa: F401  (re-exported for the daemon tests)

LIMIT = 60.0  # seconds before a wait gives up (the test then fails)


def narvo_binary():
    path = os.environ.get("NARVO_BIN")
    return path if path and os.path.exists(path) else None


def hex_net_node(net, node):
    return "%04x%04x" % (net, node)


class Node:
    """One FTN node: 2:NET/NODE@fidonet in its own temporary tree."""

    def __init__(self, node, net=5020, port=None, extra=(), links=(), root=None):
        self.net, self.node = net, node
        self.address = "2:%d/%d@fidonet" % (net, node)
        self.root = root or tempfile.mkdtemp(prefix="narvo-daemon-%d-" % node)
        self.outbound = os.path.join(self.root, "out", "outbound")
        self.inbound = os.path.join(self.root, "in")
        self.tmp = os.path.join(self.root, "tmp")
        for d in (self.outbound, self.inbound, self.tmp):
            os.makedirs(d, exist_ok=True)
        self.log = os.path.join(self.root, "narvo.log")
        self.cfg = os.path.join(self.root, "narvo.cfg")
        self.pid_file = os.path.join(self.root, "narvo.pid")
        self.port = port or free_port()
        self.extra = list(extra)
        self.links = list(links)
        self.procs = []
        self.write_config()

    def config_lines(self):
        return [
            "sysname Node_%d" % self.node,
            "sysop Sysop_%d" % self.node,
            "location Loopback",
            "nodeinfo TCP,BINKP",
            "domain fidonet %s 2" % self.outbound,
            "address %s" % self.address,
            "inbound %s" % self.inbound,
            "temp-inbound %s" % self.tmp,
            "log %s" % self.log,
            "loglevel 10",
            "conlog 1",
            "listen 127.0.0.1:%d" % self.port,
            "rescan-delay 2",
            "call-delay 1",
            "pid-file %s" % self.pid_file,
        ] + self.links + self.extra

    def write_config(self, extra=None):
        if extra is not None:
            self.extra = list(extra)
        with open(self.cfg, "w") as f:
            f.write("\n".join(self.config_lines()) + "\n")

    def link_to(self, other, password="secret", options=""):
        """A node line for another Node, reached on its loopback port."""
        line = "node %s 127.0.0.1:%d %s %s" % (other.address, other.port, password, options)
        self.links.append(line.rstrip())
        self.write_config()

    # Outbound files, named as the outbound names the remote's address.
    def out_path(self, net, node, ext):
        return os.path.join(self.outbound, hex_net_node(net, node) + ext)

    def put_netmail(self, net, node, data=b"PKT-DATA", flavour="o"):
        ext = {"o": ".out", "c": ".cut", "d": ".dut", "h": ".hut", "i": ".iut"}[flavour]
        path = self.out_path(net, node, ext)
        with open(path, "wb") as f:
            f.write(data)
        return path

    def put_poll(self, net, node, flavour="f"):
        path = self.out_path(net, node, "." + flavour + "lo")
        open(path, "w").close()
        return path

    # Processes.
    def start(self, *args, prefix=(), env=None):
        binary = narvo_binary()
        cmd = list(prefix) + [binary] + list(args) + [self.cfg]
        proc = subprocess.Popen(cmd, cwd=self.root, stdin=subprocess.DEVNULL,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env)
        self.procs.append(proc)
        return proc

    def call_silent_remote(self, test):
        """Poll 2:5020/2 once (-p) at a loopback listener that accepts and never speaks.

        The call's process and the accepted connection, once the session has begun.
        """
        listener = socket.socket()
        listener.bind(("127.0.0.1", 0))
        listener.listen(1)
        test.addCleanup(listener.close)
        self.links.append("node 2:5020/2 127.0.0.1:%d secret" % listener.getsockname()[1])
        self.write_config()
        self.put_poll(5020, 2, "c")
        proc = self.start("-p")
        conn, _ = listener.accept()
        self.wait_log(r"^outgoing session with")
        return proc, conn

    def run(self, *args, prefix=(), timeout=LIMIT):
        binary = narvo_binary()
        cmd = list(prefix) + [binary] + list(args) + [self.cfg]
        return subprocess.run(cmd, cwd=self.root, stdin=subprocess.DEVNULL,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=timeout)

    def stop_all(self):
        for p in self.procs:
            if p.poll() is None:
                p.send_signal(signal.SIGTERM)
        for p in self.procs:
            try:
                p.communicate(timeout=LIMIT)
            except subprocess.TimeoutExpired:
                p.kill()
                p.communicate()
        self.procs = []

    def cleanup(self):
        self.stop_all()
        shutil.rmtree(self.root, ignore_errors=True)

    # The log.
    def lines(self):
        """(mark, pid, text) of every log line so far."""
        if not os.path.exists(self.log):
            return []
        out = []
        with open(self.log, encoding="latin-1") as f:
            for line in f.read().split("\n"):
                m = re.match(r"^(.) \d\d \w+ \d\d:\d\d:\d\d \[(\d+)\] (.*)$", line)
                if m:
                    out.append((m.group(1), int(m.group(2)), m.group(3)))
        return out

    def texts(self):
        return [t for _, _, t in self.lines()]

    def count(self, pattern):
        rx = re.compile(pattern)
        return sum(1 for t in self.texts() if rx.search(t))

    def wait_log(self, pattern, count=1, limit=LIMIT):
        """Wait until pattern (a regular expression) was logged count times."""
        rx = re.compile(pattern)
        deadline = time.monotonic() + limit
        while time.monotonic() < deadline:
            found = [l for l in self.lines() if rx.search(l[2])]
            if len(found) >= count:
                return found[count - 1]
            time.sleep(0.05)
        raise AssertionError("never logged %r (x%d); log:\n%s"
                             % (pattern, count, "\n".join(self.texts()[-60:])))

    def pids_logging(self, pattern):
        rx = re.compile(pattern)
        return [pid for _, pid, t in self.lines() if rx.search(t)]

    # Files beside the outbound.
    def files(self, directory=None):
        directory = directory or self.outbound
        found = {}
        for dirpath, _, names in os.walk(directory):
            for n in names:
                full = os.path.join(dirpath, n)
                found[os.path.relpath(full, directory)] = full
        return found

    def busy_flags(self):
        return sorted(n for n in self.files() if n.endswith((".bsy", ".csy")))

    def try_file(self, net, node):
        """(good, failures, comment) of the remote's try file, or None."""
        path = self.out_path(net, node, ".try")
        if not os.path.exists(path):
            return None
        with open(path, "rb") as f:
            data = f.read()
        good, bad = struct.unpack("<HH", data[:4])
        return good, bad, data[5:5 + data[4]].decode("latin-1"), data


def linked_pair(test, a_extra=(), b_extra=(), a_opts="", b_opts="", a_pwd="secret", b_pwd="secret"):
    """Nodes 2:5020/1 and 2:5020/2 that know each other, removed by the test's clean-up."""
    a = Node(1, extra=a_extra)
    b = Node(2, extra=b_extra)
    test.addCleanup(a.cleanup)
    test.addCleanup(b.cleanup)
    a.link_to(b, password=a_pwd, options=a_opts)
    b.link_to(a, password=b_pwd, options=b_opts)
    return a, b


def wait_exit(proc, limit=LIMIT):
    try:
        out, err = proc.communicate(timeout=limit)
    except subprocess.TimeoutExpired:
        proc.kill()
        out, err = proc.communicate()
        raise AssertionError("process %d did not end; stderr:\n%s" % (proc.pid, err.decode("latin-1")))
    return proc.returncode, out.decode("latin-1"), err.decode("latin-1")


def pid_alive(pid):
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return False
    # A zombie still answers kill(0); look at its state.
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().split(")")[-1].split()[0] != "Z"
    except FileNotFoundError:
        return False


def wait_gone(pid, limit=LIMIT):
    deadline = time.monotonic() + limit
    while time.monotonic() < deadline:
        if not pid_alive(pid):
            return
        time.sleep(0.05)
    raise AssertionError("process %d still runs" % pid)


def children_of(pid):
    try:
        with open("/proc/%d/task/%d/children" % (pid, pid)) as f:
            return [int(x) for x in f.read().split()]
    except FileNotFoundError:
        return []


def netns_available():
    """A throw-away network namespace can be made (root with iproute2)."""
    if shutil.which("ip") is None or os.geteuid() != 0:
        return False
    name = "narvo-probe-%d" % os.getpid()
    ok = subprocess.run(["ip", "netns", "add", name], capture_output=True).returncode == 0
    if ok:
        subprocess.run(["ip", "netns", "del", name], capture_output=True)
    return ok


class NetNamespace:
    """A network namespace with its loopback up; commands run inside with `prefix`."""

    def __init__(self, resolv_conf=None):
        self.name = "narvo-%d-%d" % (os.getpid(), int(time.monotonic() * 1000) % 100000)
        subprocess.run(["ip", "netns", "add", self.name], check=True, capture_output=True)
        self.prefix = ["ip", "netns", "exec", self.name]
        self.run("ip", "link", "set", "lo", "up")
        self.etc = None
        if resolv_conf is not None:
            self.etc = os.path.join("/etc/netns", self.name)
            os.makedirs(self.etc, exist_ok=True)
            with open(os.path.join(self.etc, "resolv.conf"), "w") as f:
                f.write(resolv_conf)

    def run(self, *cmd, check=True):
        return subprocess.run(self.prefix + list(cmd), check=check, capture_output=True)

    def close(self):
        subprocess.run(["ip", "netns", "del", self.name], capture_output=True)
        if self.etc:
            shutil.rmtree(self.etc, ignore_errors=True)


def dropping_namespace(test, addr="127.0.0.9", port=24999):
    """A namespace, closed by the test's clean-up, that drops every TCP packet to addr:port.

    Skips the test where no namespace with nftables can be made.
    """
    if not netns_available() or not os.path.exists("/usr/sbin/nft"):
        test.skipTest("cannot make a network namespace with nftables here")
    ns = NetNamespace()
    test.addCleanup(ns.close)
    ns.run("nft", "add", "table", "inet", "narvo")
    ns.run("nft", "add", "chain", "inet", "narvo", "out",
           "{ type filter hook output priority 0; }")
    ns.run("nft", "add", "rule", "inet", "narvo", "out", "ip", "daddr", addr,
           "tcp", "dport", str(port), "drop")
    return ns


def make_packet(orig, dest, text="Hello over binkp"):
    """A small type 2+ FTN packet with one netmail message.

    orig and dest are (zone, net, node) triples.  Big enough that a sender
    never takes it for an empty packet.
    """
    oz, onet, onode = orig
    dz, dnet, dnode = dest
    head = struct.pack("<HHHHHHHHHHHHBB8sHHHHBBHHHHH4s",
                       onode, dnode, 2026, 11, 21, 12, 0, 0, 0, 2, onet, dnet,
                       0xfe, 1, b"", oz, dz, 0, 0x0100, 0, 0, 0x0001, oz, dz, 0, 0, b"")
    assert len(head) == 58
    msg = struct.pack("<HHHHHHH", 2, onode, dnode, onet, dnet, 0x0001, 0)
    msg += b"21 Dec 26  12:00:00\0"
    msg += b"Sysop\0" + b"Sysop\0" + b"Test\0"
    msg += ("\x01INTL %d:%d/%d %d:%d/%d\r%s\r" % (dz, dnet, dnode, oz, onet, onode, text)).encode() + b"\0"
    return head + msg + b"\0\0"
