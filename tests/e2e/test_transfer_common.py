#!/usr/bin/env python3
"""Shared pieces of the file-transfer end-to-end tests (no tests here).

A `Site` is a temporary tree with the answering side's configuration:
outbound, secure and non-secure inbound, temp inbound.  A `Session` is one
`narvo -i` child on one end of a loopback TCP connection with the scripted
peer on the other; `login` plays the calling side up to M_OK.
"""
import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from answering_site import log_text, site_lines  # noqa: E402
from binkp_peer import (M_ADR, M_EOB, M_ERR, M_BSY, M_OK, M_PWD, BinkpPeer,  # noqa: E402
                        PeerClosed, connected_pair)

NARVO = os.environ.get("NARVO_BIN")
EXIT_TIMEOUT = 60
PEER_ADDR = "2:5020/2@fidonet"
PEER_PASSWORD = "secret"


# The user narvo runs as where a test needs a directory it may not write.
UNPRIVILEGED = 65534


class Site:
    """A temporary directory with the answering side's configuration."""

    def __init__(self, extra=()):
        self.root = tempfile.mkdtemp(prefix="narvo-e2e-transfer-")
        self.outbound = os.path.join(self.root, "outbound")
        self.inbound = os.path.join(self.root, "in")
        self.insecure = os.path.join(self.root, "insecure")
        self.tmp = os.path.join(self.root, "tmp")
        for d in (self.outbound, self.inbound, self.insecure, self.tmp):
            os.makedirs(d)
        self.log = os.path.join(self.root, "narvo.log")
        self.cfg = os.path.join(self.root, "narvo.cfg")
        lines = site_lines(self.outbound, self.inbound, self.log, insecure=self.insecure,
                           tmp=self.tmp) + [
            "node 2:5020/2@fidonet - %s" % PEER_PASSWORD,
            "node 2:5020/5@fidonet -",
        ]
        lines.extend(extra)
        with open(self.cfg, "w") as f:
            f.write("\n".join(lines) + "\n")

    def log_text(self):
        return log_text(self.log)

    def all_files(self):
        """Every file under the site root, as paths relative to it."""
        found = set()
        for top, _, files in os.walk(self.root):
            for name in files:
                found.add(os.path.relpath(os.path.join(top, name), self.root))
        return found

    def remove_busy_flags(self):
        """Remove the flags a killed session left behind."""
        for top, _, files in os.walk(self.outbound):
            for name in files:
                if name.endswith(".bsy") or name.endswith(".csy"):
                    os.unlink(os.path.join(top, name))

    def outbound_file(self, name):
        return os.path.join(self.outbound, name)

    def as_another_user_but(self, kept):
        """The prefix that runs narvo as an unprivileged user owning the whole
        site except the directory kept, which stays root's (root would write
        anywhere); None where setpriv cannot change the user here."""
        for top, dirs, files in os.walk(self.root):
            for n in dirs + files:
                os.chown(os.path.join(top, n), UNPRIVILEGED, UNPRIVILEGED)
        os.chown(self.root, UNPRIVILEGED, UNPRIVILEGED)
        os.chown(kept, 0, 0)
        os.chmod(kept, 0o755)
        prefix = ["setpriv", "--reuid=%d" % UNPRIVILEGED, "--regid=%d" % UNPRIVILEGED,
                  "--clear-groups"]
        if subprocess.run(prefix + ["true"], capture_output=True).returncode != 0:
            return None
        return prefix

    def cleanup(self):
        shutil.rmtree(self.root, ignore_errors=True)


class Session:
    """One `narvo -i` child and the scripted peer on the other end."""

    def __init__(self, site, prefix=()):
        self.site = site
        ours, theirs = connected_pair()
        args = list(prefix) + [NARVO, "-i", site.cfg, str(theirs.fileno())]
        self.proc = subprocess.Popen(args, pass_fds=[theirs.fileno()], stdin=subprocess.DEVNULL,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        theirs.close()
        self.sock = ours
        self.peer = BinkpPeer(ours)

    def present(self, addr=PEER_ADDR, password=PEER_PASSWORD, options=None):
        """Banner, address and password; the blocks up to the answer, M_OK,
        M_ERR or M_BSY, whichever it is."""
        banner = self.peer.read_until_cmd(M_ADR)
        self.peer.send_banner(options=options)
        self.peer.send_cmd(M_ADR, addr)
        self.peer.send_cmd(M_PWD, password)
        return banner + self.peer.read_until_cmd(M_OK, M_ERR, M_BSY)

    def login(self, addr=PEER_ADDR, password=PEER_PASSWORD, options=None):
        """Banner, address and password; returns the blocks up to M_OK."""
        got = self.present(addr, password, options)
        if got[-1].cmd != M_OK:
            raise AssertionError("login refused: %r" % got[-1])
        return got

    def finish(self):
        """Read until the daemon closes, wait for it; (blocks, exit status)."""
        rest = self.peer.read_to_end()
        self.sock.close()
        rc = self.proc.wait(timeout=EXIT_TIMEOUT)
        return rest, rc

    def end_batches(self):
        """Answer every batch with M_EOB until the daemon closes; (blocks, status)."""
        blocks = []
        try:
            for _ in range(4):
                self.peer.send_cmd(M_EOB)
                blocks += self.peer.read_until_cmd(M_EOB)
        except (PeerClosed, OSError):
            pass
        rest, rc = self.finish()
        return blocks + rest, rc

    def drop(self):
        """The link fails under the session (see BinkpPeer.drop); narvo's exit status."""
        self.peer.drop()
        return self.proc.wait(timeout=EXIT_TIMEOUT)

    def kill(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait(timeout=EXIT_TIMEOUT)
        self.sock.close()


def commands(blocks, cmd):
    """The argument texts of the command blocks with number cmd."""
    return [b.text for b in blocks if b.is_cmd and b.cmd == cmd]


def wait_until(predicate, limit=EXIT_TIMEOUT):
    """Poll predicate until it holds; False when it never did within limit seconds."""
    deadline = time.monotonic() + limit
    while time.monotonic() < deadline:
        if predicate():
            return True
        time.sleep(0.02)
    return predicate()


def dt_bytes(directory):
    """Total bytes of the ".dt" files in directory."""
    return sum(os.path.getsize(os.path.join(directory, n))
               for n in os.listdir(directory) if n.endswith(".dt"))


def write_file(path, data, mtime=None):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)
    if mtime is not None:
        os.utime(path, (mtime, mtime))


def read_file(path):
    with open(path, "rb") as f:
        return f.read()
