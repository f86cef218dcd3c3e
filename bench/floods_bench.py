#!/usr/bin/env python3
"""Hostile callers against a real daemon: what each flood costs it.

    bench/floods_bench.py [--callers N] [--seconds S] [--timeout T] [KIND ...]

For each kind of flood, a fresh `narvo -s` (loglevel 4, `timeout` T,
`maxservers` N) takes N callers that flood it for S seconds, each calling
again whenever narvo cuts it off.  Reported per kind: the log the daemon
wrote, the largest resident size a session child reached, the calls made,
and whether a real call (another narvo, `-p`) gets through afterwards.
Two more kinds are callers that move no data and repeat an offer every
T - 1.5 seconds, refused for the free space or the same one again: for
them the figure is how long after its login (its last data) each was cut
off.  The binary is $NARVO_BIN, else build/release/narvo; the resident
sizes mean little for a sanitizer build.  It reports and never fails.
"""
import argparse
import os
import select
import socket
import struct
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))
from daemon_bench import binary  # noqa: E402

binary()
from binkp_peer import (M_ADR, M_FILE, M_GET, M_NUL, M_OK, M_PWD,  # noqa: E402
                        command_frame)
from daemon_nodes import linked_pair, make_packet, wait_exit  # noqa: E402

T = 1700000000
WORDS = " ".join(["x"] * 16000)
SENT = b"y" * 100


def repeat(frames, size=256 * 1024):
    """The frames, again and again, to about size bytes."""
    one = b"".join(frames)
    return one * max(1, size // len(one))


def distinct(make, size=256 * 1024):
    """A stream of frames that never repeats a name."""
    state = {"n": 0}

    def more():
        out = []
        total = 0
        while total < size:
            f = make(state["n"])
            state["n"] += 1
            out.append(f)
            total += len(f)
        return b"".join(out)
    return more


# name: (before the login?, the bytes to send next, or None for the
# reactive resend loop)
FLOODS = {
    "unknown-before-login": (True, lambda: repeat([command_frame(0x2A)])),
    "unknown-after-login": (False, lambda: repeat([command_frame(0x2A)])),
    "nul-lines": (False, lambda: repeat([command_frame(M_NUL, "NDL flood")])),
    "get-option-words": (False, lambda: repeat(
        [command_frame(M_GET, "never.bin 100 %d 0 %s" % (T, WORDS))])),
    "file-option-words": (False, lambda: repeat(
        [command_frame(M_FILE, "opt.bin 100 %d 0 %s" % (T, WORDS))])),
    "offers-no-data": (False, distinct(
        lambda n: command_frame(M_FILE, "f%d.bin 100 %d 0" % (n, T)))),
    "offers-refused": (False, distinct(
        lambda n: command_frame(M_FILE, "h%d.bin 999999999999999999 %d 0" % (n, T)))),
    "offers-at-minus-1": (False, distinct(
        lambda n: command_frame(M_FILE, "nr%d.bin 100 %d -1" % (n, T)))),
    "get-at-end-loop": (False, None),
}

SLOW = {
    "refused-offer-repeated": command_frame(M_FILE, "huge.bin 999999999999999999 %d 0" % T),
    "same-offer-repeated": command_frame(M_FILE, "same.bin 100 %d 0" % T),
}


def blocks(buf):
    """Complete blocks at the front of buf: ([(is_cmd, body)], rest)."""
    out = []
    while len(buf) >= 2:
        (h,) = struct.unpack(">H", buf[:2])
        n = h & 0x7FFF
        if len(buf) < 2 + n:
            break
        out.append((bool(h & 0x8000), buf[2:2 + n]))
        buf = buf[2 + n:]
    return out, buf


def log_in(sock, address, before_login_bytes=b""):
    """Banner, address, no password; wait for M_OK unless flooding before it."""
    buf = b""
    sock.settimeout(30)
    while True:
        chunk = sock.recv(65536)
        if not chunk:
            raise OSError("closed")
        buf += chunk
        got, buf = blocks(buf)
        if any(c and b and b[0] == M_ADR for c, b in got):
            break
    hello = b"".join(command_frame(M_NUL, t) for t in
                     ("SYS flood", "ZYZ flood", "LOC here", "VER flood/1.0 binkp/1.1"))
    if before_login_bytes:
        sock.sendall(hello + before_login_bytes)
        return b""
    sock.sendall(hello + command_frame(M_ADR, address) + command_frame(M_PWD, "-"))
    while True:
        # One block at a time: what follows M_OK (an offer) stays in buf.
        while len(buf) >= 2:
            (h,) = struct.unpack(">H", buf[:2])
            n = h & 0x7FFF
            if len(buf) < 2 + n:
                break
            body, buf = buf[2:2 + n], buf[2 + n:]
            if h & 0x8000 and body and body[0] == M_OK:
                return buf
        chunk = sock.recv(65536)
        if not chunk:
            raise OSError("closed")
        buf += chunk


class Flooder(threading.Thread):
    """One caller that floods until stop, calling again when cut off."""

    def __init__(self, port, address, kind, stop):
        super().__init__(daemon=True)
        self.port, self.address, self.kind, self.stop = port, address, kind, stop
        self.calls = 0
        self.sent = 0

    def run(self):
        before, source = FLOODS[self.kind]
        while not self.stop.is_set():
            try:
                self.one_call(before, source)
            except OSError:
                pass

    def one_call(self, before, source):
        with socket.create_connection(("127.0.0.1", self.port)) as sock:
            self.calls += 1
            pending = source() if source else b""
            buf = log_in(sock, self.address, pending if before else b"")
            if before:
                pending = source()
            sock.setblocking(False)
            chunk = b""
            while not self.stop.is_set():
                if source is None:
                    # Each offer is answered with an M_GET at its end.
                    buf += chunk
                    got, buf = blocks(buf)
                    for is_cmd, body in got:
                        if is_cmd and body and body[0] == M_FILE:
                            name, size, mtime = body[1:].decode("latin-1").split()[:3]
                            pending += command_frame(M_GET, "%s %s %s %s" % (name, size, mtime, size))
                r, w, _ = select.select([sock], [sock] if pending else [], [], 0.5)
                chunk = b""
                if r:
                    chunk = sock.recv(1 << 20)
                    if not chunk:
                        return
                if w and pending:
                    try:
                        n = sock.send(pending)
                    except BlockingIOError:
                        n = 0
                    self.sent += n
                    pending = pending[n:]
                    if not pending and source is not None:
                        pending = source()


def children(pid):
    try:
        with open("/proc/%d/task/%d/children" % (pid, pid)) as f:
            return [int(x) for x in f.read().split()]
    except OSError:
        return []


def peak_kib(pid):
    try:
        with open("/proc/%d/status" % pid) as f:
            for line in f:
                if line.startswith("VmHWM:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def daemon_pair(callers, timeout):
    """Nodes a (the real caller) and b (the daemon under the flood)."""
    class Holder:
        cleanups = []

        def addCleanup(self, fn, *a):
            self.cleanups.append((fn, a))
    h = Holder()
    # No console: nobody reads the daemon's standard error here, and a
    # full pipe would stall the sessions instead of the log filling.
    a, b = linked_pair(h, a_extra=["timeout 60"],
                       b_extra=["timeout %d" % timeout, "maxservers %d" % callers, "loglevel 4",
                                "conlog 0"])
    return h, a, b


def real_call(a, b):
    a.put_netmail(5020, 2, make_packet((2, 5020, 1), (2, 5020, 2), "after the flood"))
    rc, _, _ = wait_exit(a.start("-p"), limit=120)
    return rc == 0 and a.count(r"^done \(to 2:5020/2@fidonet, OK, ") > 0


def flood(kind, callers, seconds, timeout):
    h, a, b = daemon_pair(callers, timeout)
    try:
        for i in range(callers):
            # Each caller has a file waiting for it (the resend loop's target).
            path = os.path.join(b.root, "end%d.bin" % i)
            with open(path, "wb") as f:
                f.write(SENT)
            with open(b.out_path(5020, 70 + i, ".flo"), "w") as f:
                f.write(path + "\n")
        mgr = b.start("-s")
        b.wait_log(r"^servmgr listen on 127\.0\.0\.1:%d$" % b.port)
        stop = threading.Event()
        men = [Flooder(b.port, "2:5020/%d@fidonet" % (70 + i), kind, stop) for i in range(callers)]
        for m in men:
            m.start()
        peak = 0
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            for c in children(mgr.pid):
                peak = max(peak, peak_kib(c))
            time.sleep(0.1)
        stop.set()
        for m in men:
            m.join(30)
        log_bytes = os.path.getsize(b.log)
        # Sessions still running end by the time-out; then a real call.
        deadline = time.monotonic() + 3 * timeout + 30
        while children(mgr.pid) and time.monotonic() < deadline:
            time.sleep(0.2)
        ok = real_call(a, b)
        return log_bytes, peak, sum(m.calls for m in men), sum(m.sent for m in men), ok
    finally:
        for fn, args in reversed(h.cleanups):
            fn(*args)


def slow(kind, callers, timeout):
    """Seconds from each caller's login to its cut-off."""
    h, a, b = daemon_pair(callers, timeout)
    try:
        b.start("-s")
        b.wait_log(r"^servmgr listen on 127\.0\.0\.1:%d$" % b.port)
        cut = []

        def one(i):
            with socket.create_connection(("127.0.0.1", b.port)) as sock:
                log_in(sock, "2:5020/%d@fidonet" % (80 + i))
                start = time.monotonic()
                sock.settimeout(timeout - 1.5)
                while time.monotonic() - start < 20 * timeout:
                    try:
                        sock.sendall(SLOW[kind])
                        while True:
                            if not sock.recv(65536):
                                cut.append(time.monotonic() - start)
                                return
                    except socket.timeout:
                        continue
                    except OSError:
                        cut.append(time.monotonic() - start)
                        return
        threads = [threading.Thread(target=one, args=(i,), daemon=True) for i in range(callers)]
        for t in threads:
            t.start()
        for t in threads:
            t.join(30 * timeout)
        return cut, real_call(a, b)
    finally:
        for fn, args in reversed(h.cleanups):
            fn(*args)


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--callers", type=int, default=4)
    p.add_argument("--seconds", type=float, default=20)
    p.add_argument("--timeout", type=int, default=10)
    p.add_argument("kinds", nargs="*")
    args = p.parse_args()
    kinds = args.kinds or list(FLOODS) + list(SLOW)
    print("%d callers, %g s each kind, timeout %d, loglevel 4 (%s)"
          % (args.callers, args.seconds, args.timeout, os.environ["NARVO_BIN"]))
    for kind in kinds:
        if kind in SLOW:
            cut, ok = slow(kind, args.callers, args.timeout)
            print("  %-22s cut %s s after the login; real call after: %s"
                  % (kind, ", ".join("%.1f" % c for c in sorted(cut)) or "never",
                     "OK" if ok else "FAILED"))
            continue
        log_bytes, peak, calls, sent, ok = flood(kind, args.callers, args.seconds, args.timeout)
        print("  %-22s log %9.1f KiB  child peak %6.1f MiB  calls %4d  sent %7.1f MiB"
              "  real call after: %s"
              % (kind, log_bytes / 1024, peak / 1024, calls, sent / 1048576,
                 "OK" if ok else "FAILED"))


if __name__ == "__main__":
    main()
