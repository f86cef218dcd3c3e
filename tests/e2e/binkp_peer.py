"""A scripted binkp peer for end-to-end tests (standard library only).

The peer talks to a real narvo process over a socket.  It sends exact
frames (or raw bytes), reads blocks one at a time and hands them back as
`Block` values, and can switch the CRYPT traffic cipher on in either
direction, so a test can check every byte the daemon sends and answer it
the way a particular remote would.

Typical use:

    peer = BinkpPeer(sock)
    banner = peer.read_until(lambda b: b.is_cmd and b.cmd == M_ADR)
    peer.send_cmd(M_ADR, "2:5020/2@fidonet")
    peer.send_cmd(M_PWD, peer.cram_reply("secret"))
"""
import hashlib
import hmac
import select
import socket
import struct
import time

M_NUL, M_ADR, M_PWD, M_FILE, M_OK, M_EOB, M_GOT, M_ERR, M_BSY, M_GET, M_SKIP = range(11)
NAMES = ["NUL", "ADR", "PWD", "FILE", "OK", "EOB", "GOT", "ERR", "BSY", "GET", "SKIP"]

DEFAULT_TIMEOUT = 30.0


def _crc_table():
    table = []
    for n in range(256):
        c = n
        for _ in range(8):
            c = (0xEDB88320 ^ (c >> 1)) if c & 1 else (c >> 1)
        table.append(c)
    return table


_CRC = _crc_table()


class TrafficKeys:
    """One direction of the CRYPT stream cipher (the PKWARE ZIP 2.0 cipher)."""

    def __init__(self, password=b""):
        self.k0, self.k1, self.k2 = 0x12345678, 0x23456789, 0x34567890
        for b in password:
            self.update(b)

    def update(self, b):
        self.k0 = _CRC[(self.k0 ^ b) & 0xFF] ^ (self.k0 >> 8)
        self.k1 = (self.k1 + (self.k0 & 0xFF)) & 0xFFFFFFFF
        self.k1 = (self.k1 * 134775813 + 1) & 0xFFFFFFFF
        self.k2 = _CRC[(self.k2 ^ (self.k1 >> 24)) & 0xFF] ^ (self.k2 >> 8)

    def stream_byte(self):
        t = (self.k2 | 2) & 0xFFFF
        return ((t * (t ^ 1)) >> 8) & 0xFF

    def encrypt(self, data):
        out = bytearray()
        for b in data:
            out.append(b ^ self.stream_byte())
            self.update(b)
        return bytes(out)

    def decrypt(self, data):
        out = bytearray()
        for b in data:
            p = b ^ self.stream_byte()
            self.update(p)
            out.append(p)
        return bytes(out)


def session_keys(calling, password):
    """(out_keys, in_keys) of one side: the calling side sends under the
    password and receives under "-" followed by it; the answering side the
    other way round."""
    pw = password.encode("latin-1")
    plain, dashed = TrafficKeys(pw), TrafficKeys(b"-" + pw)
    return (plain, dashed) if calling else (dashed, plain)


def command_frame(cmd, text=b""):
    if isinstance(text, str):
        text = text.encode("latin-1")
    body = bytes([cmd]) + text
    return struct.pack(">H", 0x8000 | len(body)) + body


def data_frame(data):
    return struct.pack(">H", len(data)) + data


class Block:
    """One block read from the daemon."""

    def __init__(self, is_cmd, body):
        self.is_cmd = is_cmd
        self.body = body
        self.cmd = body[0] if is_cmd and body else None
        self.args = body[1:] if is_cmd else b""

    @property
    def text(self):
        return self.args.decode("latin-1")

    def __repr__(self):
        if self.is_cmd:
            name = NAMES[self.cmd] if self.cmd is not None and self.cmd < len(NAMES) else "?"
            return "M_%s %r" % (name, self.text)
        return "DATA(%d)" % len(self.body)


class PeerClosed(Exception):
    pass


class BinkpPeer:
    def __init__(self, sock, timeout=DEFAULT_TIMEOUT):
        self.sock = sock
        self.timeout = timeout
        self.buf = b""
        self.out_keys = None
        self.in_keys = None
        self.received = []
        self.held = None

    # --- sending -----------------------------------------------------------
    def send_raw(self, data):
        if self.out_keys is not None:
            data = self.out_keys.encrypt(data)
        if self.held is not None:
            self.held += data
            return
        self.sock.sendall(data)

    def hold(self):
        """Collect what is sent from now on until release()."""
        self.held = b""

    def release(self):
        """Send everything collected since hold() in one write, so that it
        reaches the other side at once (a daemon that ends the session on
        the first of these frames then finds the rest already there)."""
        data, self.held = self.held, None
        if data:
            self.sock.sendall(data)

    def drop(self):
        """The link fails: the connection closes at once, without M_EOB,
        M_ERR or M_BSY.  A sender in ND mode that drops right after the
        receiver's M_GOT has already taken that M_GOT as delivery and
        removed its copy: it never offers the file again."""
        try:
            self.sock.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        self.sock.close()

    def send_cmd(self, cmd, text=b""):
        self.send_raw(command_frame(cmd, text))

    def send_data(self, data):
        self.send_raw(data_frame(data))

    def send_file(self, name, data, mtime, offset=0, extra="", size=None, chunk=4096,
                  empty_block=True):
        """M_FILE for name and its data from offset on, in blocks of chunk.

        What other mailers do can be played with the arguments: size
        declares another size than len(data) (a negative one, or one the
        data runs past); offset above 0 resumes without an M_GET having
        asked for it; empty_block=False sends no data block when there is
        nothing to send, as FTS-1026 senders do for an empty file."""
        declared = len(data) if size is None else size
        self.send_cmd(M_FILE, "%s %d %d %d%s" % (name, declared, mtime, offset, extra))
        rest = data[offset:]
        for i in range(0, len(rest), chunk):
            self.send_data(rest[i:i + chunk])
        if not rest and empty_block:
            self.send_data(b"")

    def offer_file(self, name, data, mtime, offset="0", chunk=4096):
        """Offer name and play the sender to the end of that file the way one
        that reads FTS-1026's M_GET table literally does: an M_GET below
        the size is answered with M_FILE at that offset and the data from
        there; an M_GET at the size means the remote has the file, so it
        is finalized silently: nothing more is sent for it and it counts
        as delivered, nothing else awaited.  offset is the first offer's
        ("0", or "-1" in NR mode).  Returns (outcome, blocks read):
        outcome "got" (M_GOT), "skip" (M_SKIP), "finalized" (M_GET at the
        size) or "error" (M_ERR)."""
        size = len(data)
        self.send_cmd(M_FILE, "%s %d %d %s" % (name, size, mtime, offset))
        blocks = []
        while True:
            blocks += self.read_until_cmd(M_GOT, M_GET, M_SKIP, M_ERR)
            answer = blocks[-1]
            if answer.cmd == M_GOT:
                return "got", blocks
            if answer.cmd == M_SKIP:
                return "skip", blocks
            if answer.cmd == M_ERR:
                return "error", blocks
            at = int(answer.text.split()[3])
            if at >= size:
                return "finalized", blocks
            self.send_cmd(M_FILE, "%s %d %d %d" % (name, size, mtime, at))
            for i in range(at, size, chunk):
                self.send_data(data[i:i + chunk])

    def send_banner(self, sysname="Peer", version="VER peer/1.0 binkp/1.1", options=None):
        self.send_cmd(M_NUL, "SYS " + sysname)
        self.send_cmd(M_NUL, "ZYZ Peer Sysop")
        self.send_cmd(M_NUL, "LOC Nowhere")
        if version:
            self.send_cmd(M_NUL, version)
        if options:
            self.send_cmd(M_NUL, "OPT " + options)

    def trickle(self, data, gap, stop=None, keep=False):
        """Send data one byte at a time, gap seconds apart, reading and
        dropping whatever arrives meanwhile: a slow caller that keeps a
        connection busy without ever going idle.  data may also be a list
        of pieces (whole frames, say), each sent at once.  keep=True keeps
        what arrives instead, for read_block and read_to_end afterwards.
        True when the other side closed the connection first; False when
        data ran out or stop (a threading.Event) was set."""
        pieces = [data[i:i + 1] for i in range(len(data))] if isinstance(data, bytes) else data
        for piece in pieces:
            if stop is not None and stop.is_set():
                return False
            try:
                self.sock.sendall(piece)
            except OSError:
                return True
            until = time.monotonic() + gap
            while True:
                left = until - time.monotonic()
                if left <= 0:
                    break
                r, _, _ = select.select([self.sock], [], [], left)
                if not r:
                    continue
                try:
                    chunk = self.sock.recv(65536)
                except OSError:
                    return True
                if not chunk:
                    return True
                if keep:
                    self.buf += self.in_keys.decrypt(chunk) if self.in_keys else chunk
        return False

    # --- receiving ---------------------------------------------------------
    def _fill(self, n):
        while len(self.buf) < n:
            r, _, _ = select.select([self.sock], [], [], self.timeout)
            if not r:
                raise TimeoutError("no data from narvo within %ss" % self.timeout)
            chunk = self.sock.recv(65536)
            if not chunk:
                raise PeerClosed("connection closed with %d byte(s) pending" % len(self.buf))
            if self.in_keys is not None:
                chunk = self.in_keys.decrypt(chunk)
            self.buf += chunk

    def read_block(self):
        self._fill(2)
        (hdr,) = struct.unpack(">H", self.buf[:2])
        n = hdr & 0x7FFF
        self._fill(2 + n)
        body = self.buf[2:2 + n]
        self.buf = self.buf[2 + n:]
        block = Block(bool(hdr & 0x8000), body)
        self.received.append(block)
        return block

    def read_raw(self, n):
        """n undeciphered bytes exactly as they arrive (no cipher applied)."""
        keys, self.in_keys = self.in_keys, None
        try:
            self._fill(n)
        finally:
            self.in_keys = keys
        out, self.buf = self.buf[:n], self.buf[n:]
        return out

    def read_until(self, predicate):
        """Blocks up to and including the first that satisfies predicate."""
        got = []
        while True:
            b = self.read_block()
            got.append(b)
            if predicate(b):
                return got

    def read_until_cmd(self, *cmds):
        return self.read_until(lambda b: b.is_cmd and b.cmd in cmds)

    def read_to_end(self):
        """Every block until the daemon closes the connection."""
        got = []
        try:
            while True:
                got.append(self.read_block())
        except PeerClosed:
            pass
        return got

    # --- the answering side of a call ---------------------------------------
    def answer_call(self, addresses, challenge=None, ok="secure", options=None,
                    unknown_caller=False):
        """Answer a daemon's call up to M_OK: banner (a CRAM-MD5 challenge
        line first when challenge is given, none otherwise), M_ADR with
        every address given (the answerer may present any it likes), and
        ok as the M_OK text once the caller's M_PWD came.  Returns the
        blocks read; the last is the M_PWD, or what ended the session.

        unknown_caller: the answerer has no password for the caller, as
        some mailers do it: it offers its challenge all the same, takes
        "-" as "no password", and fails a CRAM digest with M_ERR
        "Authorization failed" (it has no key to check one with)."""
        if challenge is not None:
            self.send_cmd(M_NUL, "OPT CRAM-MD5-" + challenge.hex())
        self.send_banner(options=options)
        self.send_cmd(M_ADR, " ".join(addresses))
        got = self.read_until_cmd(M_PWD, M_ERR, M_BSY)
        if got[-1].cmd == M_PWD:
            if unknown_caller and got[-1].text.upper().startswith("CRAM-"):
                self.send_cmd(M_ERR, "Authorization failed")
            else:
                self.send_cmd(M_OK, ok)
        return got

    def take_batches(self, partials=None, hold_gets=0, got_empty_at_once=False,
                     get_after_got=False, await_gets=False, gets_at_end=0, reget_during=None,
                     before_reading_on=None):
        """Receive every file of every batch, confirming each with M_GOT,
        and answer each M_EOB with one of ours until the daemon hangs up.
        Returns {name on the wire: data}.  Data is taken uncompressed.

        The habits of resuming receivers can be played with the arguments:
        partials ({name: bytes held}) makes the peer answer an offer that
        is not at the length it holds (one at 0, or at -1 in NR mode) with
        M_GET at that length, each file at its own, and drop data until
        the daemon's M_FILE at that offset; a new M_FILE while a file is
        arriving leaves what came as the partial, for the next offer of
        it.  hold_gets=N keeps every answer back until N offers were read,
        and then sends them in one write, so that each M_GET finds its
        file already sent and awaiting M_GOT.  got_empty_at_once confirms
        a zero-length file the moment its M_FILE is read, as a receiver
        that completes empty files on the offer does.  get_after_got asks
        for each file again with M_GET right after confirming it.
        await_gets ends no batch while an M_GET of ours has not been
        answered by an M_FILE of its name, as a receiver does that counts
        the files it asked for.

        gets_at_end=N answers each offer with an M_GET at the file's size,
        N times for each file before it takes it (the daemon sends the
        file again from its end, which is nothing): a remote that keeps a
        session busy without taking anything.  reget_during names a file
        whose offer makes the peer ask again, from 0 and in one write, for
        every file it received before and has not confirmed yet (it
        confirms nothing until then), so that all of them wait while that
        file is being sent; before_reading_on, when given, is called right
        after, before the peer reads on, and may wait for the daemon."""
        # Data gathers in place: a file of many blocks costs no copy per block.
        held = {name: bytearray(data) for name, data in (partials or {}).items()}
        files, current, offers = {}, None, 0
        asked = set()
        at_end = {}
        unconfirmed = []
        if hold_gets:
            self.hold()

        def confirm(offer):
            if reget_during is not None and unconfirmed is not None:
                unconfirmed.append(offer)
                return
            files[offer[0]] = bytes(held.pop(offer[0], b""))
            self.send_cmd(M_GOT, "%s %d %s" % offer)
            if get_after_got:
                self.send_cmd(M_GET, "%s %d %s 0" % offer)

        ready = (lambda: not asked) if await_gets else None
        for b in self.read_to_end_answering(ready):
            if b.is_cmd and b.cmd == M_FILE:
                words = b.text.split()
                offer, offset = (words[0], int(words[1]), words[2]), int(words[3])
                current = None
                if offset >= 0:
                    asked.discard(offer[0])
                have = held.setdefault(offer[0], bytearray())
                offers += 1
                if offer[0] == reget_during and unconfirmed is not None:
                    again, unconfirmed = unconfirmed, None
                    self.hold()
                    for o in again:
                        held[o[0]] = bytearray()
                        self.send_cmd(M_GET, "%s %d %s 0" % o)
                    self.release()
                    if before_reading_on is not None:
                        before_reading_on()
                if got_empty_at_once and offer[1] == 0:
                    confirm(offer)
                elif at_end.get(offer[0], 0) < gets_at_end:
                    at_end[offer[0]] = at_end.get(offer[0], 0) + 1
                    self.send_cmd(M_GET, "%s %d %s %d" % (offer + (offer[1],)))
                elif offset != len(have):
                    self.send_cmd(M_GET, "%s %d %s %d" % (offer + (len(have),)))
                    asked.add(offer[0])
                else:
                    current = offer
                if offers == hold_gets:
                    self.release()
            elif not b.is_cmd and current is not None:
                held[current[0]] += b.body
            if current is not None and len(held[current[0]]) >= current[1]:
                confirm(current)
                current = None
        return files

    def read_to_end_answering(self, ready=None):
        """Every block until the daemon closes, each M_EOB answered in kind;
        with ready given, only once ready() holds (checked after each block
        has been handled)."""
        owed = 0
        try:
            while True:
                b = self.read_block()
                yield b
                if b.is_cmd and b.cmd == M_EOB:
                    owed += 1
                while owed and (ready is None or ready()):
                    self.send_cmd(M_EOB)
                    owed -= 1
        except (PeerClosed, OSError):
            return

    def confirm_early(self, after=0):
        """Confirm the next file offered before its data all came, as a
        receiver does that takes it for one it has already: M_GOT at the
        offer (after=0), or once after bytes of its data arrived.  An
        offer at -1 is first asked for from 0.  Returns (name, size, time)
        of the offer."""
        words = self.read_until_cmd(M_FILE)[-1].text.split()
        offer = (words[0], int(words[1]), words[2])
        if words[3] == "-1":
            self.send_cmd(M_GET, "%s %d %s 0" % offer)
            self.read_until_cmd(M_FILE)
        got = 0
        while got < after:
            b = self.read_block()
            if not b.is_cmd:
                got += len(b.body)
        self.send_cmd(M_GOT, "%s %d %s" % offer)
        return offer

    # --- authentication ----------------------------------------------------
    @staticmethod
    def challenge_of(blocks):
        """The challenge bytes of an "OPT CRAM-MD5-<hex>" line, or None."""
        for b in blocks:
            if b.is_cmd and b.cmd == M_NUL and b.text.startswith("OPT "):
                for word in b.text[4:].split():
                    if word.startswith("CRAM-MD5-"):
                        return bytes.fromhex(word[len("CRAM-MD5-"):])
        return None

    @staticmethod
    def cram_reply(password, challenge):
        digest = hmac.new(password.encode("latin-1"), challenge, hashlib.md5).hexdigest()
        return "CRAM-MD5-" + digest

    def start_crypt(self, calling, password):
        """Encipher from now on; bytes already buffered but not yet read as
        blocks came after the switch and are deciphered too."""
        self.out_keys, self.in_keys = session_keys(calling, password)
        self.buf = self.in_keys.decrypt(self.buf)


def connected_pair():
    """Two ends of a real TCP connection over loopback: (ours, theirs)."""
    lst = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    lst.bind(("127.0.0.1", 0))
    lst.listen(1)
    ours = socket.create_connection(lst.getsockname())
    theirs, _ = lst.accept()
    lst.close()
    return ours, theirs


def connected_pair_v4_mapped():
    """Like connected_pair, but the daemon's end is an IPv6 socket of a
    dual-stack listener reached over IPv4 loopback, so its peer address
    reads ::ffff:127.0.0.1 (as on a socket handed over by a dual-stack
    inetd).  Raises OSError where the host has no IPv6."""
    lst = socket.socket(socket.AF_INET6, socket.SOCK_STREAM)
    try:
        lst.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_V6ONLY, 0)
        lst.bind(("::ffff:127.0.0.1", 0))
        lst.listen(1)
        ours = socket.create_connection(("127.0.0.1", lst.getsockname()[1]))
        theirs, _ = lst.accept()
    finally:
        lst.close()
    return ours, theirs
