#!/usr/bin/env python3
"""Record what narvo puts on the wire in a session, and compare binaries.

    bench/frame_trace.py NARVO [NARVO ...]

Each case is one `narvo -i` session answered for the scripted peer on
loopback, with the same files, names and times every run: narvo sending
(plain at oblksize 4096 and 32767, GZ, BZ2, CRYPT, an NR resume through
M_GET) and narvo receiving a file the peer sends in one burst (plain and
CRYPT).  The recording is every byte narvo sent, exactly as it crossed the
socket; only the banner's "TIME" line and CRAM-MD5 challenge are masked,
since they name the moment and a random number.  With two or more
binaries each case says whether the recordings are byte-identical, and
whether the logs are: the lines of levels 0-6 and the per-block lines,
without the per-system-call lines of levels 7-10 (their number depends on
how many blocks one call moves).  The exit status is 1 when any differs.
"""
import bz2
import hashlib
import os
import random
import re
import subprocess
import sys
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))
import binkp_peer as bp  # noqa: E402
from test_transfer_common import Site, write_file  # noqa: E402

T = 1700000000
NODE_BASE = "139c0002"  # 2:5020/2 in the zone's outbound


class RecordingPeer(bp.BinkpPeer):
    """The scripted peer, keeping every byte it receives before deciphering."""

    def __init__(self, sock):
        super().__init__(sock)
        self.wire = bytearray()

    def _fill(self, n):
        while len(self.buf) < n:
            r, _, _ = bp.select.select([self.sock], [], [], self.timeout)
            if not r:
                raise TimeoutError("no data from narvo within %ss" % self.timeout)
            chunk = self.sock.recv(65536)
            if not chunk:
                raise bp.PeerClosed("closed")
            self.wire += chunk
            if self.in_keys is not None:
                chunk = self.in_keys.decrypt(chunk)
            self.buf += chunk


def masked(wire):
    """The recording with the text of plain "M_NUL TIME ..." frames blanked."""
    out = bytearray(wire)
    pos = 0
    while pos + 2 <= len(out):
        hdr = (out[pos] << 8) | out[pos + 1]
        n = hdr & 0x7FFF
        body = bytes(out[pos + 2:pos + 2 + n])
        if not (hdr & 0x8000) or not body or body[0] > 10:
            break  # data or enciphered bytes: the banner is over
        if body[0] == bp.M_NUL and (body[1:].startswith(b"TIME ") or b"CRAM-MD5-" in body):
            out[pos + 2:pos + 2 + n] = b"\0" * n
        pos += 2 + n
    return bytes(out)


# Lines that each system call writes: how many there are depends on how
# many blocks one call moves.
SYSCALL = re.compile(r"\] (Read -?\d+ bytes|sending \d+ byte|send\(\) done|write\(\) done|"
                     r"data sent|partially sent|data transfer would block|selected |tv\.tv_sec=|"
                     r"Purged )")
SENDER = re.compile(r"^. (next block to send|freading|put next msg to obuf|Compressed|First block|"
                    r"PKT dest|Change dest)")
RECEIVER = re.compile(r"^. (recvd hdr|got block|rcvd msg|ignoring data)")


def log_streams(text):
    """The log without per-call lines, times, pids and random names, as three
    streams: the sender's per-block lines in order, the receiver's per-block
    lines in order, and every other line (sorted: how the two directions
    interleave depends on timing, in any build)."""
    lines = []
    for line in text.splitlines():
        if SYSCALL.search(line):
            continue
        line = re.sub(r"^(.) \d+ \w+ [\d:]+ \[\d+\] ", r"\1 ", line)
        line = re.sub(r"/tmp/narvo-e2e-transfer-\w+", "/T", line)
        line = re.sub(r"[0-9a-f]{8}\.(hr|dt)", "TMP", line)
        line = re.sub(r"CRAM-MD5-[0-9a-f]+|TIME .*|\d+(\.\d+)? CPS|\d{9,}", "X", line)
        lines.append(line)
    return ([l for l in lines if SENDER.search(l)], [l for l in lines if RECEIVER.search(l)],
            sorted(l for l in lines if not SENDER.search(l) and not RECEIVER.search(l)))


def files_for(site, text):
    """A file-attach list with a packet and two files, the same each run."""
    rnd = random.Random(14)
    files = os.path.join(site.root, "files")
    if text:
        big = b"".join(b"line %06d of the bulk transfer trace\n" % i for i in range(60000))
    else:
        big = rnd.randbytes(3 * 1024 * 1024 + 1234)
    write_file(os.path.join(files, "big.bin"), big, T)
    write_file(os.path.join(files, "small.txt"), b"small file\n" * 300, T)
    # A packet from a list keeps its name (one from the outbound gets a random one).
    write_file(os.path.join(files, "0000abcd.pkt"), rnd.randbytes(70000), T)
    with open(site.outbound_file(NODE_BASE + ".flo"), "w") as f:
        f.write("%s/0000abcd.pkt\n%s/big.bin\n%s/small.txt\n" % (files, files, files))


def login(peer, options, crypt):
    banner = peer.read_until_cmd(bp.M_ADR)
    peer.send_banner(options=options)
    peer.send_cmd(bp.M_ADR, "2:5020/2@fidonet")
    challenge = peer.challenge_of(banner)
    peer.send_cmd(bp.M_PWD, peer.cram_reply("secret", challenge) if crypt else "secret")
    got = peer.read_until_cmd(bp.M_OK, bp.M_ERR, bp.M_BSY)
    if got[-1].cmd != bp.M_OK:
        raise AssertionError("login refused: %r" % got[-1])
    if crypt:
        peer.start_crypt(True, "secret")


def take_everything(peer, resume_at=None):
    """Confirm every file narvo sends, answer each M_EOB; with resume_at,
    answer an offer at offset -1 (NR) by M_GET at that offset."""
    offer, have, want, decode = None, 0, 0, None
    for b in peer.read_to_end_answering():
        if b.is_cmd and b.cmd == bp.M_FILE:
            words = b.text.split()
            offer = words[:3]
            if words[3] == "-1":
                at = min(resume_at or 0, int(words[1]))
                peer.send_cmd(bp.M_GET, "%s %d" % (" ".join(offer), at))
                offer = None
                continue
            have, want = 0, int(words[1]) - int(words[3])
            method = words[4] if len(words) > 4 else ""
            decode = (zlib.decompressobj().decompress if method == "GZ" else
                      bz2.BZ2Decompressor().decompress if method == "BZ2" else bytes)
        elif not b.is_cmd and offer is not None:
            have += len(decode(b.body))
        else:
            continue
        if offer is not None and have >= want:
            peer.send_cmd(bp.M_GOT, " ".join(offer))
            offer = None


def send_case(options="EXTCMD", extra=(), crypt=False, text=False, resume_at=None):
    def run(narvo):
        site = Site(extra)
        try:
            files_for(site, text)
            return session(site, narvo, lambda p: (login(p, options, crypt),
                                                   take_everything(p, resume_at)))
        finally:
            site.cleanup()
    return run


def receive_case(options="EXTCMD", crypt=False):
    def play(peer):
        login(peer, options, crypt)
        data = random.Random(15).randbytes(2 * 1024 * 1024 + 77)
        peer.hold()
        peer.send_file("burst.bin", data, T, chunk=32767)
        peer.send_file("empty.bin", b"", T)
        peer.send_cmd(bp.M_EOB)
        peer.release()
        for b in peer.read_to_end_answering():
            pass

    def run(narvo):
        site = Site()
        try:
            return session(site, narvo, play)
        finally:
            site.cleanup()
    return run


def session(site, narvo, play):
    ours, theirs = bp.connected_pair()
    proc = subprocess.Popen([narvo, "-i", site.cfg, str(theirs.fileno())],
                            pass_fds=[theirs.fileno()], stdin=subprocess.DEVNULL,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    theirs.close()
    peer = RecordingPeer(ours)
    try:
        play(peer)
    finally:
        ours.close()
        proc.wait(timeout=120)
    log = site.log_text()
    if "OK, S/R" not in log:
        raise AssertionError("session failed:\n" + log)
    return masked(peer.wire), log_streams(log)


CASES = [
    ("send plain, oblksize 4096", send_case()),
    ("send plain, oblksize 32767", send_case(extra=("oblksize 32767",))),
    ("send GZ (peer offers GZ only)", send_case(options="GZ EXTCMD", extra=("zallow *",),
                                                text=True)),
    ("send BZ2", send_case(options="GZ BZ2 EXTCMD", extra=("zallow *",), text=True)),
    ("send CRYPT", send_case(options="NDA EXTCMD CRYPT", crypt=True)),
    ("send NR resume through M_GET", send_case(options="NR EXTCMD", resume_at=100001)),
    ("receive plain burst", receive_case()),
    ("receive CRYPT burst", receive_case(options="NDA EXTCMD CRYPT", crypt=True)),
]


def main():
    binaries = sys.argv[1:]
    if not binaries:
        print(__doc__)
        return 2
    differ = False
    for name, run in CASES:
        runs = [run(b) for b in binaries]
        traces = [r[0] for r in runs]
        digests = [hashlib.sha256(t).hexdigest()[:16] for t in traces]
        wire_same = all(t == traces[0] for t in traces)
        log_same = all(r[1] == runs[0][1] for r in runs)
        differ |= not (wire_same and log_same)
        verdict = ""
        if len(binaries) > 1:
            verdict = "wire %s, log %s" % ("identical" if wire_same else "DIFFERENT",
                                           "identical" if log_same else "DIFFERENT")
        print("%-32s %9d bytes  %s  %s" % (name, len(traces[0]), " ".join(digests), verdict))
    return 1 if differ else 0


if __name__ == "__main__":
    sys.exit(main())
