#!/usr/bin/env python3
"""Benchmarks of the daemon with real narvo processes on loopback.

    bench/daemon_bench.py transfer [--mib N]     one file daemon to daemon: plain at
                                                 oblksize 4096 and 32767 against socat,
                                                 CRYPT against the cipher's own speed,
                                                 BZ2 and GZ against bzip2 -1 and gzip
    bench/daemon_bench.py sessions [--runs N]    empty sessions with 1 and 32 callers
                                                 against a fork server with narvo's
                                                 footprint answering the same session,
                                                 and the bare fork server
    bench/daemon_bench.py config [--nodes N ...] configuration load by `node` lines
    bench/daemon_bench.py scan [--entries N ...] outbound scan time by entries
    bench/daemon_bench.py small [--rounds N]     one call moving a 1 KiB file (and one
                                                 moving an empty file) against socat
    bench/daemon_bench.py goals [--runs N ...]   every goal, alternating with its
                                                 baseline N times: a table of median
                                                 ratios, their range, and met or not
    bench/daemon_bench.py all                    everything at full size
    bench/daemon_bench.py smoke                  everything with small sizes

Every figure is a ratio against a baseline measured in the same run, so
that a loaded machine moves both sides; the benchmarks report and never
fail on a number.  In `goals` each case and its baseline take turns going
first, and a plain transfer sends a source written and synced beforehand
(mail that waited in the outbound) with the disks settled before the timed
run: a kept file (a plain list line) against socat's copy, and a `^` send
(the source removed once sent) against socat's copy followed by `rm` of its
source.  The binary is $NARVO_BIN, else build/release/narvo; the helper
programs bench_cipher_ceiling, bench_fork_server and bench_fork_server_narvo
are taken from the bench/ folder of the binary's build tree.  The session
callers run in several client processes, so that the callers' interpreter
is not what is measured.  GZ between two narvo daemons is never chosen
(both offer BZ2, which the sender prefers), so the GZ receiver is a
scripted peer that offers GZ only.
"""
import argparse
import multiprocessing as mp
import os
import shutil
import socket
import statistics
import struct
import subprocess
import sys
import tempfile
import threading
import time
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))
from daemon_nodes import Node, free_port, wait_exit  # noqa: E402
import binkp_peer as bp  # noqa: E402


def binary():
    path = os.environ.get("NARVO_BIN") or os.path.join(HERE, "..", "build", "release", "narvo")
    if not os.path.exists(path):
        sys.exit("bench: no narvo binary (set NARVO_BIN or build build/release)")
    os.environ["NARVO_BIN"] = os.path.abspath(path)
    return os.path.abspath(path)


def helper(name):
    """A bench helper program of the binary's build tree, or None."""
    path = os.path.join(os.path.dirname(binary()), "bench", name)
    return path if os.path.exists(path) else None


def quiet(node, extra=()):
    """Benchmark logging: only session results."""
    node.extra = ["loglevel 3", "conlog 0"] + list(extra)
    node.write_config()


def ratio(value, base):
    return value / base if base else float("nan")


# --- peak RSS of the session processes ---------------------------------------

def peak_rss_watch(root_pid, stop, peaks):
    """Sample the VmHWM of every descendant of root_pid until stop is set."""
    while not stop.is_set():
        for pid in [root_pid] + descendants(root_pid):
            try:
                with open("/proc/%d/status" % pid) as f:
                    for line in f:
                        if line.startswith("VmHWM:"):
                            kb = int(line.split()[1])
                            peaks[pid] = max(peaks.get(pid, 0), kb)
            except (FileNotFoundError, ProcessLookupError):
                pass
        time.sleep(0.02)


def descendants(pid):
    out = []
    todo = [pid]
    while todo:
        p = todo.pop()
        try:
            with open("/proc/%d/task/%d/children" % (p, p)) as f:
                kids = [int(x) for x in f.read().split()]
        except FileNotFoundError:
            kids = []
        out += kids
        todo += kids
    return out


# --- transfers -----------------------------------------------------------------

def make_payloads(directory, mib):
    """A random file and a text file of mib MiB each."""
    random_path = os.path.join(directory, "random.bin")
    with open(random_path, "wb") as f:
        for _ in range(mib):
            f.write(os.urandom(1 << 20))
    text_path = os.path.join(directory, "text.txt")
    words = ("Area FIDO.NET origin tearline seen-by path kludge netmail echomail "
             "binkp mailer session packet hub node point zone region ").split()
    line_no = 0
    with open(text_path, "w") as f:
        written = 0
        while written < mib << 20:
            line = "%06d %s\n" % (line_no, " ".join(words[(line_no * 7 + i) % len(words)]
                                                     for i in range(12)))
            f.write(line)
            written += len(line)
            line_no += 1
    return random_path, text_path


def socat_copy_seconds(path, remove=False, before=None):
    """socat copying the same file over loopback, file to file; with remove
    the copy is followed by `rm` of its source, inside the timed run.
    before() runs just ahead of the timed part."""
    port = free_port()
    sink_file = path + ".socat"
    sink = subprocess.Popen(["socat", "-b", "262144", "-u", "TCP-LISTEN:%d,reuseaddr" % port,
                             "OPEN:%s,creat,trunc" % sink_file], stderr=subprocess.DEVNULL)
    deadline = time.monotonic() + 10
    while time.monotonic() < deadline:  # the listener is up once ss shows it
        out = subprocess.run(["ss", "-Hltn", "sport = :%d" % port], stdout=subprocess.PIPE,
                             text=True).stdout if shutil.which("ss") else "x"
        if out.strip():
            break
        time.sleep(0.01)
    if before:
        before()
    start = time.monotonic()
    subprocess.run(["socat", "-b", "262144", "-u", "OPEN:%s" % path, "TCP:127.0.0.1:%d" % port],
                   check=True)
    sink.wait()
    if remove:
        subprocess.run(["rm", "-f", path], check=True)
    seconds = time.monotonic() - start
    os.unlink(sink_file)
    return seconds


def synced_copy(src, dst):
    """dst as a copy of src whose data is on disk, as mail that waited in the outbound."""
    shutil.copyfile(src, dst)
    fd = os.open(dst, os.O_RDONLY)
    try:
        os.fsync(fd)
    finally:
        os.close(fd)


def settle():
    """Everything written so far goes to disk before a timed run, so that no
    run pays for the write-back of the one before."""
    os.sync()


def tool_seconds(argv, path):
    """Time of a command-line compressor over the file, output discarded."""
    with open(path, "rb") as src:
        start = time.monotonic()
        subprocess.run(argv, stdin=src, stdout=subprocess.DEVNULL, check=True)
        return time.monotonic() - start


def cipher_ceiling_mbs(mib):
    prog = helper("bench_cipher_ceiling")
    if not prog:
        return None
    out = subprocess.run([prog, str(mib)], stdout=subprocess.PIPE, text=True, check=True).stdout
    size, seconds = out.split()[:2]
    return int(size) / float(seconds) / 1e6


def daemon_transfer(data, switches, extra, keep=False, synced=False):
    """Seconds for one file from one narvo daemon to another, whether it
    arrived whole (and its source was kept or removed as the list line
    said), and the peak RSS (KiB) of the session processes.  The sender
    sends a copy of data with `^` (removed once sent), or with keep a plain
    line (kept); with synced the copy is on disk and the disks settled
    before the timed run."""
    a, b = Node(1), Node(2)
    try:
        a.link_to(b)
        b.link_to(a)
        quiet(a, extra)
        quiet(b, extra)
        name = os.path.basename(data)
        copy = os.path.join(a.root, name)
        if synced:
            synced_copy(data, copy)
        else:
            shutil.copy(data, copy)
        with open(a.out_path(5020, 2, ".flo"), "w") as f:
            f.write("%s%s\n" % ("" if keep else "^", copy))
        server = b.start("-s", *switches)
        b.wait_log(r"^servmgr listen on")
        if synced:
            settle()
        stop, peaks = threading.Event(), {}
        start = time.monotonic()
        caller = a.start("-p", *switches)
        watchers = [threading.Thread(target=peak_rss_watch, args=(p, stop, peaks))
                    for p in (caller.pid, server.pid)]
        for w in watchers:
            w.start()
        wait_exit(caller, limit=3600)
        seconds = time.monotonic() - start
        stop.set()
        for w in watchers:
            w.join()
        got = os.path.join(b.inbound, name)
        ok = (os.path.exists(got) and os.path.getsize(got) == os.path.getsize(data) and
              os.path.exists(copy) == keep)
        return seconds, ok, max(peaks.values()) if peaks else 0
    finally:
        a.cleanup()
        b.cleanup()


def gz_only_receiver(listener, result):
    """Answer one call as a remote that offers GZ only; store the
    decompressed size of each file and the time its last byte arrived."""
    conn, _ = listener.accept()
    peer = bp.BinkpPeer(conn, timeout=600)
    try:
        peer.send_banner(options="EXTCMD GZ")
        peer.send_cmd(bp.M_ADR, "2:5020/2@fidonet")
        peer.read_until_cmd(bp.M_PWD)
        peer.send_cmd(bp.M_OK, "non-secure")
        inflater, name, size, got, method = None, None, 0, 0, ""
        while True:
            b = peer.read_block()
            if b.is_cmd and b.cmd == bp.M_FILE:
                words = b.text.split()
                name, size, stamp = words[0], int(words[1]), words[2]
                method = words[4] if len(words) > 4 else ""
                inflater, got = zlib.decompressobj(), 0
                if size == 0:
                    peer.send_cmd(bp.M_GOT, "%s %d %s" % (name, size, stamp))
            elif b.is_cmd and b.cmd == bp.M_EOB:
                peer.send_cmd(bp.M_EOB)  # every batch, until narvo hangs up
            elif not b.is_cmd and name is not None:
                got += len(inflater.decompress(b.body)) if method == "GZ" else len(b.body)
                if got >= size:
                    result.append((name, got, method, time.monotonic()))
                    peer.send_cmd(bp.M_GOT, "%s %d %s" % (name, size, stamp))
                    name = None
    except (bp.PeerClosed, TimeoutError, OSError):
        pass
    finally:
        conn.close()


def gz_transfer(data):
    """Seconds for narvo to send the file GZ-compressed to a GZ-only peer."""
    listener = socket.socket()
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", 0))
    listener.listen(1)
    port = listener.getsockname()[1]
    a = Node(1)
    try:
        a.links.append("node 2:5020/2@fidonet 127.0.0.1:%d -" % port)
        quiet(a, ["zallow *"])
        name = os.path.basename(data)
        copy = os.path.join(a.root, name)
        shutil.copy(data, copy)
        with open(a.out_path(5020, 2, ".flo"), "w") as f:
            f.write("^%s\n" % copy)
        result = []
        receiver = threading.Thread(target=gz_only_receiver, args=(listener, result))
        receiver.start()
        start = time.monotonic()
        caller = a.start("-p", "-r")
        wait_exit(caller, limit=3600)
        receiver.join(600)
        ok = bool(result) and result[0][1] == os.path.getsize(data) and result[0][2] == "GZ"
        seconds = (result[0][3] if result else time.monotonic()) - start
        return seconds, ok
    finally:
        listener.close()
        a.cleanup()


def bench_transfer(mib):
    binary()
    work = tempfile.mkdtemp(prefix="narvo-bench-")
    try:
        random_path, text_path = make_payloads(work, mib)
        size = os.path.getsize(random_path)
        print("transfer of %d MiB, file to file (MB/s; ratio to its baseline)" % mib)
        base = socat_copy_seconds(random_path) if shutil.which("socat") else None
        if base:
            print("  socat -b 262144            %8.1f MB/s" % (size / base / 1e6))
        peak_all = 0
        for label, switches, extra in (("plain oblksize 4096", ["-r"], ["oblksize 4096"]),
                                       ("plain oblksize 32767", ["-r"], ["oblksize 32767"])):
            seconds, ok, peak = daemon_transfer(random_path, switches, extra)
            peak_all = max(peak_all, peak)
            print("  %-26s %8.1f MB/s  %5.2fx socat        %s"
                  % (label, size / seconds / 1e6, ratio(base, seconds) if base else float("nan"),
                     "ok" if ok else "FAIL"))
        ceiling = cipher_ceiling_mbs(mib)
        seconds, ok, peak = daemon_transfer(random_path, [], [])
        peak_all = max(peak_all, peak)
        rate = size / seconds / 1e6
        print("  %-26s %8.1f MB/s  %5.2fx the cipher (%.1f MB/s in memory)  %s"
              % ("CRYPT", rate, ratio(rate, ceiling) if ceiling else float("nan"),
                 ceiling or float("nan"), "ok" if ok else "FAIL"))
        for kind, path in (("random", random_path), ("text", text_path)):
            tsize = os.path.getsize(path)
            bz_tool = tool_seconds(["bzip2", "-1", "-c"], path)
            seconds, ok, peak = daemon_transfer(path, ["-r"], ["zallow *"])
            peak_all = max(peak_all, peak)
            print("  %-26s %8.1f MB/s  %5.2fx bzip2 -1 -c     %s"
                  % ("BZ2 " + kind, tsize / seconds / 1e6, ratio(bz_tool, seconds),
                     "ok" if ok else "FAIL"))
            gz_tool = tool_seconds(["gzip", "-c"], path)
            seconds, ok = gz_transfer(path)
            print("  %-26s %8.1f MB/s  %5.2fx gzip -c         %s"
                  % ("GZ " + kind, tsize / seconds / 1e6, ratio(gz_tool, seconds),
                     "ok" if ok else "FAIL"))
        print("  peak RSS of a session process during the transfers: %d KiB" % peak_all)
    finally:
        shutil.rmtree(work, ignore_errors=True)


# --- one small file per call ---------------------------------------------------

def bench_small(rounds, size=1024):
    """A call that moves one small file (and one that moves an empty one)
    against socat copying that file; rounds interleaved, medians."""
    binary()
    if not shutil.which("socat"):
        print("small files: no socat here")
        return None
    work = tempfile.mkdtemp(prefix="narvo-bench-small-")
    try:
        small = os.path.join(work, "small.bin")
        with open(small, "wb") as f:
            f.write(os.urandom(size))
        empty = os.path.join(work, "empty.bin")
        open(empty, "wb").close()
        base, calls, empties = [], [], []
        for _ in range(rounds):
            base.append(socat_copy_seconds(small))
            seconds, ok, _ = daemon_transfer(small, ["-r"], [])
            calls.append(seconds if ok else float("inf"))
            seconds, ok, _ = daemon_transfer(empty, ["-r"], [])
            empties.append(seconds if ok else float("inf"))
        b, c, e = (statistics.median(x) for x in (base, calls, empties))
        print("one call moving one file, %d interleaved rounds (medians; min-max)" % rounds)
        print("  socat copy of %d bytes     %7.1f ms  (%.1f-%.1f)"
              % (size, b * 1e3, min(base) * 1e3, max(base) * 1e3))
        print("  call with %d bytes         %7.1f ms  (%.1f-%.1f)  %5.2fx socat"
              % (size, c * 1e3, min(calls) * 1e3, max(calls) * 1e3, ratio(c, b)))
        print("  call with an empty file    %7.1f ms  (%.1f-%.1f)  %5.2fx socat"
              % (e * 1e3, min(empties) * 1e3, max(empties) * 1e3, ratio(e, b)))
        return ratio(c, b)
    finally:
        shutil.rmtree(work, ignore_errors=True)


# --- empty sessions ----------------------------------------------------------

def frame(cmd, text):
    body = bytes([cmd]) + text.encode()
    return struct.pack(">H", 0x8000 | len(body)) + body


def empty_session(port, number):
    """One unprotected empty session from address 2:5021/number (each
    session has its own address, or the busy flags would refuse it);
    (completed, seconds from the connect to the first byte)."""
    t0 = time.monotonic()
    s = socket.create_connection(("127.0.0.1", port))
    s.sendall(frame(0, "SYS bench") + frame(0, "VER bench/1.0 binkp/1.1") +
              frame(1, "2:5021/%d@fidonet" % number) + frame(2, "-"))
    got_ok = got_eob = False
    first = None
    buf = b""
    while not got_eob:
        chunk = s.recv(65536)
        if not chunk:
            break
        if first is None:
            first = time.monotonic() - t0
        buf += chunk
        while len(buf) >= 2:
            head = struct.unpack(">H", buf[:2])[0]
            n = head & 0x7fff
            if len(buf) < 2 + n:
                break
            block, buf = buf[2:2 + n], buf[2 + n:]
            if head & 0x8000 and block:
                if block[0] == 4 and not got_ok:
                    got_ok = True
                    s.sendall(frame(5, ""))
                elif block[0] == 5:
                    got_eob = True
    s.close()
    return got_eob, first


def bare_session(port, number):
    """Connect and wait for the server to close: the bare fork server's session."""
    t0 = time.monotonic()
    s = socket.create_connection(("127.0.0.1", port))
    first = None
    while s.recv(65536):
        if first is None:
            first = time.monotonic() - t0
    s.close()
    return True, first


def client_process(session, port, first_index, count, rounds, ready, go, out):
    """count callers (threads) of one client process, each running rounds
    sessions in a row once go is set; puts ([(seconds, ok)], [first byte])."""
    times, firsts, lock = [], [], threading.Lock()

    def caller(index):
        go.wait()
        for r in range(rounds):
            t0 = time.monotonic()
            ok, first = session(port, 1 + index * rounds + r)
            with lock:
                times.append((time.monotonic() - t0, ok))
                if first is not None:
                    firsts.append(first)

    threads = [threading.Thread(target=caller, args=(first_index + i,)) for i in range(count)]
    for t in threads:
        t.start()
    ready.wait()
    for t in threads:
        t.join()
    out.put((times, firsts))


def percentile(values, share):
    values = sorted(values)
    return values[min(len(values) - 1, int(len(values) * share))] if values else float("nan")


def run_callers(session, port, callers, rounds):
    """callers released together, each running rounds sessions in a row;
    (sessions/s, p50 ms, p99 ms, completed, p99 ms from connect to first
    byte).  The callers are spread over client processes of a few threads
    each, so that the clients' own interpreter is never what the figure
    measures."""
    procs = max(1, min(callers, 8))
    ready, go, out = mp.Barrier(procs + 1), mp.Event(), mp.Queue()
    workers, first_index = [], 0
    for p in range(procs):
        count = callers // procs + (1 if p < callers % procs else 0)
        workers.append(mp.Process(target=client_process, args=(
            session, port, first_index, count, rounds, ready, go, out)))
        first_index += count
    for w in workers:
        w.start()
    ready.wait()
    start = time.monotonic()
    go.set()
    times, firsts = [], []
    for _ in workers:
        t, f = out.get()
        times += t
        firsts += f
    seconds = time.monotonic() - start
    for w in workers:
        w.join()
    good = sorted(t for t, ok in times if ok)
    if not good:
        return 0.0, float("nan"), float("nan"), 0, float("nan")
    return (len(good) / seconds, statistics.median(good) * 1e3, percentile(good, 0.99) * 1e3,
            len(good), percentile(firsts, 0.99) * 1e3)


class fork_server:
    """A baseline server of the build tree's bench folder on a free port:
    bench_fork_server (the child closes the connection at once) or, with
    binkp, bench_fork_server_narvo (narvo's footprint; the child answers the
    empty session).  Usable with `with`; port is None without the program."""

    def __init__(self, binkp=False):
        self.proc, self.port = None, None
        prog = helper("bench_fork_server_narvo" if binkp else "bench_fork_server")
        if prog:
            self.port = free_port()
            self.proc = subprocess.Popen([prog, str(self.port)] + (["binkp"] if binkp else []),
                                         stdout=subprocess.PIPE, text=True)
            self.proc.stdout.readline()  # "listening"

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        if self.proc:
            self.proc.kill()
            self.proc.wait()


class narvo_server:
    """A narvo server manager answering empty sessions; `with`, port."""

    def __enter__(self):
        self.node = Node(2)
        quiet(self.node, ["maxservers 10000"])  # the bench measures sessions, never the limit
        self.node.start("-s")
        self.node.wait_log(r"^servmgr listen on")
        self.port = self.node.port
        return self

    def __exit__(self, *exc):
        self.node.cleanup()


# Sessions per caller in a row: a lone caller makes many, so that its run
# lasts long enough to be measured.
def session_rounds(callers, rounds):
    return rounds * 40 if callers == 1 else rounds


def session_runs(runs, caller_counts, rounds):
    """runs interleaved rounds of empty sessions with each caller count:
    narvo, the fork server with narvo's footprint answering the same empty
    session, and the bare fork server, narvo first in every other run.
    {callers: {"narvo": [...], "ceiling": [...], "bare": [...]}} of
    run_callers results."""
    got = {c: {"narvo": [], "ceiling": [], "bare": []} for c in caller_counts}
    with narvo_server() as n, fork_server(binkp=True) as ceiling, fork_server() as bare:
        servers = [("narvo", empty_session, n.port), ("ceiling", empty_session, ceiling.port)]
        for r in range(runs):
            for callers in caller_counts:
                k = session_rounds(callers, rounds)
                order = servers if r % 2 == 0 else servers[::-1]
                for name, session, port in order:
                    if port:
                        got[callers][name].append(run_callers(session, port, callers, k))
                if bare.port:
                    got[callers]["bare"].append(run_callers(bare_session, bare.port, callers, k))
    return got


def bench_sessions(caller_counts, rounds, runs=1):
    binary()
    got = session_runs(runs, caller_counts, rounds)
    print("empty sessions (p50/p99 of one session; against the fork server with narvo's footprint "
          "answering the same session, and the bare fork server)")
    for callers in caller_counts:
        for i, (rate, p50, p99, good, first) in enumerate(got[callers]["narvo"]):
            line = "  %2d caller(s): %7.1f sessions/s  p50 %6.2f ms  p99 %7.2f ms  first byte p99 %6.2f ms" % (
                callers, rate, p50, p99, first)
            for name in ("ceiling", "bare"):
                if len(got[callers][name]) > i:
                    line += "  %5.2fx %s (%.0f/s)" % (ratio(rate, got[callers][name][i][0]), name,
                                                      got[callers][name][i][0])
            print(line)


# --- configuration and outbound scan -----------------------------------------

def node_lines(count):
    return ["node 2:%d/%d -" % (5000 + i // 1000, i % 1000 + 1) for i in range(count)]


def report_growth(unit, size, seconds, previous):
    """Print the time for size units and how it grew against the previous
    size (linear growth: the two factors match); the new previous."""
    growth = ""
    if previous and previous[1] >= 0.005:  # below that, start-up noise swamps the factor
        growth = "  %5.1fx the time for %.0fx the %s" % (
            seconds / previous[1], size / previous[0], unit)
    print("  %7d %s: %8.3f s%s" % (size, unit, seconds, growth))
    return (size, seconds)


def bench_config(counts):
    binary()
    print("configuration load by `node' lines (narvo -n, start-up without nodes subtracted)")
    a = Node(1)
    try:
        quiet(a)
        t0 = time.monotonic()
        a.run("-n")
        empty = time.monotonic() - t0
        previous = None
        for count in counts:
            quiet(a, node_lines(count))
            t0 = time.monotonic()
            a.run("-n", timeout=3600)
            seconds = max(time.monotonic() - t0 - empty, 1e-6)
            previous = report_growth("lines", count, seconds, previous)
    finally:
        a.cleanup()


def bench_scan(entry_counts, files_per_node=10):
    binary()
    print("outbound scan by entries (%d per node; narvo -p, start-up without files subtracted)"
          % files_per_node)
    kinds = [".out", ".cut", ".dut", ".hut", ".flo", ".clo", ".dlo", ".hlo", ".req", ".ilo"]
    previous = None
    for entries in entry_counts:
        a = Node(1)
        try:
            count = max(1, entries // files_per_node)
            nets = [(5000 + i // 1000, i % 1000 + 1) for i in range(count)]
            quiet(a, ["node 2:%d/%d -" % nn for nn in nets])
            t0 = time.monotonic()
            a.run("-p", timeout=3600)
            baseline = time.monotonic() - t0
            for net, node in nets:
                for ext in kinds[:files_per_node]:
                    open(a.out_path(net, node, ext), "w").close()
            t0 = time.monotonic()
            a.run("-p", timeout=3600)
            seconds = max(time.monotonic() - t0 - baseline, 1e-6)
            previous = report_growth("entries", count * files_per_node, seconds, previous)
        finally:
            a.cleanup()


# --- the goals, one sitting ----------------------------------------------------

def fs_type(path):
    """The file system type of the mount that holds path."""
    path = os.path.realpath(path)
    best, kind = "", "?"
    with open("/proc/mounts") as f:
        for line in f:
            parts = line.split()
            mount = parts[1].replace("\\040", " ")
            if (path == mount or path.startswith(mount.rstrip("/") + "/")) and len(mount) > len(best):
                best, kind = mount, parts[2]
    return kind


def file_systems():
    """(label, directory) of the tmpfs and ext4 places a transfer can use here."""
    found = []
    for label, candidates in (("tmpfs", ["/dev/shm", "/run/shm", "/tmp"]),
                              ("ext4", ["/var/tmp", "/tmp", HERE])):
        for d in candidates:
            if os.path.isdir(d) and os.access(d, os.W_OK) and fs_type(d) == label:
                found.append((label, d))
                break
    return found


def in_dir(directory, fn, *args):
    """fn(*args) with temporary trees made under directory."""
    saved = tempfile.tempdir
    tempfile.tempdir = directory
    try:
        return fn(*args)
    finally:
        tempfile.tempdir = saved


def spread(values):
    """median, min and max of a list of ratios."""
    return statistics.median(values), min(values), max(values)


def alternating(runs, baseline, case):
    """runs pairs of (baseline(), case()), the baseline first in every other
    pair, so that a drift of the machine weighs on both alike."""
    base, got = [], []
    for r in range(runs):
        if r % 2 == 0:
            base.append(baseline())
            got.append(case())
        else:
            got.append(case())
            base.append(baseline())
    return base, got


def plain_goals(runs, mib, label, where, blocks):
    """The plain rows of one file system: a kept file against socat's copy,
    and a `^` send against socat's copy followed by rm of its source, each
    source synced first; (case, baseline, ratios, goal, met) rows and the peak RSS."""
    kept_goal, sent_goal = (1.15, 1.1) if label == "tmpfs" else (1.1, 1.05)
    rows, peak_all = [], 0
    work = tempfile.mkdtemp(prefix="narvo-bench-", dir=where)
    try:
        master = os.path.join(work, "random.bin")
        with open(master, "wb") as f:
            for _ in range(mib):
                f.write(os.urandom(1 << 20))
        kept = os.path.join(work, "kept.bin")
        synced_copy(master, kept)
        sent = os.path.join(work, "sent.bin")

        def socat_sent():
            synced_copy(master, sent)
            return socat_copy_seconds(sent, remove=True, before=settle)

        for oblk in blocks:
            extra = ["oblksize %d" % oblk]
            for form, goal, baseline, text in (
                    ("kept file", kept_goal, lambda: socat_copy_seconds(kept, before=settle),
                     "socat copy"),
                    ("`^` send", sent_goal, socat_sent, "socat copy + `rm`")):
                keep = form == "kept file"
                runs_out = []

                def narvo():
                    seconds, ok, peak = in_dir(where, daemon_transfer, master, ["-r"], extra,
                                               keep, True)
                    runs_out.append(peak)
                    return seconds if ok else float("inf")

                base, got = alternating(runs, baseline, narvo)
                peak_all = max([peak_all] + runs_out)
                rows.append(("plain %d MiB on %s, `oblksize` %d, %s" % (mib, label, oblk, form),
                             text, [b / g for b, g in zip(base, got)], ">= %gx" % goal,
                             lambda r, goal=goal: r >= goal, "x"))
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return rows, peak_all


def print_goal_row(case, baseline, values, goal_text, met, unit):
    med, lo, hi = spread(values)
    print("| %s | %s | %.2f%s (%.2f-%.2f) | %s | %s |"
          % (case, baseline, med, unit, lo, hi, goal_text,
             "" if met is None else "met" if met(med) else "NOT met"),
          flush=True)


def bench_goals(runs, mib, zmib, rounds, blocks):
    """Every goal of the data path and the session start, each case run
    `runs` times alternating with its baseline; medians with their range."""
    binary()
    if not shutil.which("socat"):
        sys.exit("bench: the goals need socat")
    print("goals: %d runs each, plain %d MiB, CRYPT/GZ/BZ2 %d MiB; ratio median (min-max)"
          % (runs, mib, zmib))
    print("| case | baseline | ratio | goal | |")
    print("|---|---|---|---|---|")
    peak_all = 0
    places = file_systems()
    for label, where in places:
        rows, peak = plain_goals(runs, mib, label, where, blocks)
        peak_all = max(peak_all, peak)
        for row in rows:
            print_goal_row(*row)
    if not any(label == "ext4" for label, _ in places):
        print("| plain on ext4 | | no ext4 file system writable here | | |")
    where = places[0][1] if places else None
    work = tempfile.mkdtemp(prefix="narvo-bench-", dir=where)
    try:
        random_path, text_path = make_payloads(work, zmib)
        size = os.path.getsize(random_path)
        crypt = []
        for r in range(runs):
            ceiling = cipher_ceiling_mbs(zmib)
            seconds, ok, peak = in_dir(where, daemon_transfer, random_path, [], [])
            peak_all = max(peak_all, peak)
            crypt.append(size / seconds / 1e6 / ceiling if ok and ceiling else 0.0)
        print_goal_row("CRYPT", "the cipher's decrypt in memory", crypt, ">= 0.9x",
                       lambda r: r >= 0.9, "x")
        for method, tool in (("BZ2", ["bzip2", "-1", "-c"]), ("GZ", ["gzip", "-c"])):
            for kind, path in (("random", random_path), ("text", text_path)):
                def narvo(path=path, method=method):
                    if method == "GZ":
                        seconds, ok = in_dir(where, gz_transfer, path)
                    else:
                        seconds, ok, _ = in_dir(where, daemon_transfer, path, ["-r"],
                                                ["zallow *"])
                    return seconds if ok else float("inf")
                base, got = alternating(runs, lambda path=path, tool=tool: tool_seconds(tool, path),
                                        narvo)
                print_goal_row("%s, %s%s" % (method, kind, " (GZ-only peer)" if method == "GZ" else ""),
                               "`%s`" % " ".join(tool), [b / g for b, g in zip(base, got)],
                               ">= 0.9x", lambda r: r >= 0.9, "x")
        small = os.path.join(work, "small.bin")
        with open(small, "wb") as f:
            f.write(os.urandom(1024))

        def call():
            seconds, ok, _ = in_dir(where, daemon_transfer, small, ["-r"], [])
            return seconds if ok else float("inf")

        base, got = alternating(runs, lambda: socat_copy_seconds(small), call)
        print_goal_row("a call moving one 1 KiB file (time)", "socat's copy of the file",
                       [g / b for b, g in zip(base, got)], "<= 2x", lambda r: r <= 2.0, "x")
    finally:
        shutil.rmtree(work, ignore_errors=True)
    got = session_runs(runs, (1, 32), rounds)
    for callers in (32, 1):
        who = "%d callers at once" % callers if callers > 1 else "1 caller"
        narvo = [g[0] for g in got[callers]["narvo"]]
        for name, text, goal in (("ceiling", "fork server with narvo's footprint, same session", 0.75),
                                 ("bare", "bare fork server (accept, fork, close)", None)):
            base = [g[0] for g in got[callers][name]]
            if len(base) != len(narvo) or not base:
                continue
            values = [n / b for n, b in zip(narvo, base)]
            if goal:
                print_goal_row("%s, empty sessions" % who, text, values, ">= %gx" % goal,
                               lambda r, goal=goal: r >= goal, "x")
            else:
                print_goal_row("%s, empty sessions" % who, text, values, "(for scale)", None,
                               "x")
        if callers == 32:
            print_goal_row("32 callers: p99 connect to first byte", "",
                           [g[4] for g in got[callers]["narvo"]], "< 20 ms", lambda v: v < 20, " ms")
    print("| peak RSS of a session process | | %.1f MiB | < 8 MiB | %s |"
          % (peak_all / 1024.0, "met" if peak_all < 8 * 1024 else "NOT met"))


def main():
    p = argparse.ArgumentParser()
    sub = p.add_subparsers(dest="what", required=True)
    t = sub.add_parser("transfer")
    t.add_argument("--mib", type=int, default=256)
    s = sub.add_parser("sessions")
    s.add_argument("--callers", type=int, nargs="+", default=[1, 32])
    s.add_argument("--rounds", type=int, default=40)
    s.add_argument("--runs", type=int, default=1)
    c = sub.add_parser("config")
    c.add_argument("--nodes", type=int, nargs="+", default=[1000, 10000, 100000])
    m = sub.add_parser("small")
    m.add_argument("--rounds", type=int, default=15)
    o = sub.add_parser("scan")
    o.add_argument("--entries", type=int, nargs="+", default=[1000, 10000, 100000])
    g = sub.add_parser("goals")
    g.add_argument("--runs", type=int, default=5)
    g.add_argument("--mib", type=int, default=1024)
    g.add_argument("--zmib", type=int, default=64)
    g.add_argument("--rounds", type=int, default=40)
    g.add_argument("--oblksize", type=int, nargs="+", default=[4096, 32767])
    sub.add_parser("all")
    sub.add_parser("smoke")
    args = p.parse_args()
    if args.what == "transfer":
        bench_transfer(args.mib)
    elif args.what == "sessions":
        bench_sessions(args.callers, args.rounds, args.runs)
    elif args.what == "goals":
        bench_goals(args.runs, args.mib, args.zmib, args.rounds, args.oblksize)
    elif args.what == "small":
        bench_small(args.rounds)
    elif args.what == "config":
        bench_config(args.nodes)
    elif args.what == "scan":
        bench_scan(args.entries)
    elif args.what == "all":
        bench_transfer(256)
        bench_sessions([1, 32], 40)
        bench_config([1000, 10000, 100000])
        bench_scan([1000, 10000, 100000])
    else:
        bench_transfer(4)
        bench_sessions([1, 8], 3)
        bench_config([100, 1000])
        bench_scan([100, 1000])


if __name__ == "__main__":
    main()
