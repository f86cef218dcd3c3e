#!/usr/bin/env python3
"""Benchmarks of the daemon with real narvo processes on loopback.

    bench/daemon_bench.py transfer [--mib N]    one file from daemon to daemon,
                                                plain, CRYPT and BZ2, against socat
    bench/daemon_bench.py sessions [--callers N] empty sessions against one
                                                server manager
    bench/daemon_bench.py scan [--nodes N ...]  outbound scan time by size
    bench/daemon_bench.py smoke                 all three with small sizes

They report; they never fail on a number.  The binary is $NARVO_BIN, else
build/release/narvo.  GZ is not measured between two narvo daemons: both
always offer BZ2, which the sender prefers.
"""
import argparse
import os
import shutil
import signal
import socket
import statistics
import struct
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))
from daemon_nodes import Node, free_port, wait_exit  # noqa: E402


def binary():
    path = os.environ.get("NARVO_BIN") or os.path.join(HERE, "..", "build", "release", "narvo")
    if not os.path.exists(path):
        sys.exit("bench: no narvo binary (set NARVO_BIN or build build/release)")
    os.environ["NARVO_BIN"] = os.path.abspath(path)
    return path


def quiet(node, extra=()):
    """Benchmark logging: only session results."""
    node.extra = ["loglevel 3", "conlog 0"] + list(extra)
    node.write_config()


def peak_rss_watch(root_pid, stop, peaks):
    """Sample the VmHWM of every descendant of root_pid until stop is set."""
    while not stop.is_set():
        for pid in descendants(root_pid):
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


def socat_copy_seconds(path):
    """socat copying the same file over loopback, as the baseline."""
    port = free_port()
    sink = subprocess.Popen(["socat", "-b", "262144", "-u", "TCP-LISTEN:%d,reuseaddr" % port,
                             "OPEN:/dev/null"], stderr=subprocess.DEVNULL)
    time.sleep(0.2)  # let the listener bind before the copy starts
    start = time.monotonic()
    subprocess.run(["socat", "-b", "262144", "-u", "OPEN:%s" % path, "TCP:127.0.0.1:%d" % port],
                   check=True)
    sink.wait()
    return time.monotonic() - start


def bench_transfer(mib):
    binary()
    src_dir = tempfile.mkdtemp(prefix="narvo-bench-")
    data = os.path.join(src_dir, "payload.bin")
    with open(data, "wb") as f:
        chunk = os.urandom(1 << 20)
        for i in range(mib):
            f.write(chunk if i % 2 else chunk[::-1])
    base = socat_copy_seconds(data) if shutil.which("socat") else None
    size = os.path.getsize(data)
    print("transfer of %d MiB" % mib)
    if base:
        print("  socat -b 262144          %8.1f MB/s" % (size / base / 1e6))
    modes = [("plain", ["-r"], []), ("CRYPT", [], []), ("BZ2", ["-r"], ["zallow *"])]
    for name, switches, extra in modes:
        a, b = Node(1), Node(2)
        try:
            a.link_to(b)
            b.link_to(a)
            quiet(a, extra)
            quiet(b, extra)
            copy = os.path.join(a.root, "payload.bin")
            shutil.copy(data, copy)
            with open(a.out_path(5020, 2, ".flo"), "w") as f:
                f.write("^%s\n" % copy)
            server = b.start("-s", *switches)
            b.wait_log(r"^servmgr listen on")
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
            ok = os.path.exists(os.path.join(b.inbound, "payload.bin"))
            peak = max(peaks.values()) if peaks else 0
            ratio = (base / seconds) if base else float("nan")
            print("  narvo %-6s %s  %8.1f MB/s  %5.2f of socat  peak RSS %d KiB"
                  % (name, "ok  " if ok else "FAIL", size / seconds / 1e6, ratio, peak))
        finally:
            a.cleanup()
            b.cleanup()
    shutil.rmtree(src_dir, ignore_errors=True)


def frame(cmd, text):
    body = bytes([cmd]) + text.encode()
    return struct.pack(">H", 0x8000 | len(body)) + body


def empty_session(port, node, results, lock):
    """One unprotected empty session from address 2:5021/node; each caller
    has its own address, or the busy flags would refuse the others."""
    t0 = time.monotonic()
    s = socket.create_connection(("127.0.0.1", port))
    t1 = time.monotonic()
    s.sendall(frame(0, "SYS bench") + frame(0, "VER bench/1.0 binkp/1.1") +
              frame(1, "2:5021/%d@fidonet" % node) + frame(2, "-"))
    got_ok = got_eob = False
    buf = b""
    while not got_eob:
        chunk = s.recv(65536)
        if not chunk:
            break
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
    t2 = time.monotonic()
    with lock:
        results.append((t1 - t0, t2 - t0, got_eob))


def bench_sessions(callers):
    binary()
    b = Node(2)
    try:
        quiet(b, ["maxservers %d" % (callers + 10)])
        b.start("-s")
        b.wait_log(r"^servmgr listen on")
        results, lock = [], threading.Lock()
        threads = [threading.Thread(target=empty_session, args=(b.port, i + 1, results, lock))
                   for i in range(callers)]
        start = time.monotonic()
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        seconds = time.monotonic() - start
        good = sum(1 for r in results if r[2])
        print("sessions: %d callers, %d completed" % (callers, good))
        print("  %8.1f sessions/s" % (good / seconds))
        print("  median empty session %.2f ms, median TCP connect %.2f ms"
              % (statistics.median(r[1] for r in results) * 1e3,
                 statistics.median(r[0] for r in results) * 1e3))
    finally:
        b.cleanup()


def bench_scan(node_counts, files_per_node):
    binary()
    print("scan of the outbound (%d files per node)" % files_per_node)
    for count in node_counts:
        a = Node(1)
        try:
            nets = [(5000 + i // 1000, i % 1000 + 1) for i in range(count)]
            quiet(a, ["node 2:%d/%d -" % nn for nn in nets])
            t0 = time.monotonic()
            a.run("-p")
            baseline = time.monotonic() - t0
            kinds = [".out", ".cut", ".dut", ".hut", ".flo", ".clo", ".dlo", ".hlo", ".req", ".ilo"]
            for net, node in nets:
                for ext in kinds[:files_per_node]:
                    open(a.out_path(net, node, ext), "w").close()
            t0 = time.monotonic()
            a.run("-p", timeout=3600)
            full = time.monotonic() - t0
            print("  %6d nodes: %7.3f s (start-up without files %.3f s)" % (count, full - baseline, baseline))
        finally:
            a.cleanup()


def main():
    p = argparse.ArgumentParser()
    sub = p.add_subparsers(dest="what", required=True)
    t = sub.add_parser("transfer")
    t.add_argument("--mib", type=int, default=1024)
    s = sub.add_parser("sessions")
    s.add_argument("--callers", type=int, default=200)
    c = sub.add_parser("scan")
    c.add_argument("--nodes", type=int, nargs="+", default=[1000, 10000])
    c.add_argument("--files", type=int, default=10, help="files per node, at most 10")
    sub.add_parser("smoke")
    args = p.parse_args()
    if args.what == "transfer":
        bench_transfer(args.mib)
    elif args.what == "sessions":
        bench_sessions(args.callers)
    elif args.what == "scan":
        bench_scan(args.nodes, args.files)
    else:
        bench_transfer(8)
        bench_sessions(20)
        bench_scan([100, 1000], 10)


if __name__ == "__main__":
    main()
