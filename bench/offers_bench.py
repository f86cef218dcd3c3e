#!/usr/bin/env python3
"""Offers handled against the number of partial pairs in the temp inbound.

    bench/offers_bench.py [--offers N] [--pairs FEW MANY]

One real `narvo -i` session per size: an unprotected caller offers N files
larger than the free space (each answered M_SKIP) while the temp inbound
holds FEW, then MANY pairs of another node (pairs with data, which stay).
The first offer of a session, which reads the temp inbound once, is timed
apart; the figure is the time for the offers after it with MANY pairs as a
ratio of the time with FEW, measured in the same run: near 1 when an offer's cost does
not grow with the temp inbound, near MANY/FEW when every offer reads every
pair.  It reports and never fails.  The binary is $NARVO_BIN, else
build/release/narvo.
"""
import argparse
import os
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))
from daemon_bench import binary  # noqa: E402

binary()
import test_transfer_common as tc  # noqa: E402  (reads NARVO_BIN when imported)
from binkp_peer import M_FILE, M_SKIP  # noqa: E402

T = 1700000000
HUGE = 10 ** 15


def fill_pairs(directory, count):
    for i in range(count):
        base = os.path.join(directory, "%08x" % (0x10000000 + i))
        with open(base + ".hr", "w") as f:
            f.write("other%d.zip 100000 %d 2:5020/9@fidonet\n" % (i, T))
        with open(base + ".dt", "wb") as f:
            f.write(b"x" * 100)


def offers_seconds(pairs, offers):
    """Seconds from the first offer sent to the last answer read."""
    site = tc.Site(("loglevel 1", "timeout 120"))
    try:
        fill_pairs(site.tmp, pairs)
        s = tc.Session(site)
        try:
            s.login(addr="2:5020/5@fidonet", password="-")
            # The first offer of a session reads the temp inbound once; the
            # figure is what every offer after it costs.
            t0 = time.monotonic()
            s.peer.send_cmd(M_FILE, "first.bin %d %d 0" % (HUGE, T))
            s.peer.read_until_cmd(M_SKIP)
            first = time.monotonic() - t0
            t0 = time.monotonic()
            s.peer.hold()
            for i in range(offers):
                s.peer.send_cmd(M_FILE, "big%d.bin %d %d 0" % (i, HUGE, T))
            s.peer.release()
            answered = 0
            while answered < offers:
                b = s.peer.read_block()
                if b.is_cmd and b.cmd == M_SKIP:
                    answered += 1
            seconds = time.monotonic() - t0
            s.end_batches()
        finally:
            s.kill()
        left = len(os.listdir(site.tmp)) - 2 * pairs
        return first, seconds, left
    finally:
        site.cleanup()


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--offers", type=int, default=500)
    p.add_argument("--pairs", type=int, nargs=2, default=[100, 1000])
    args = p.parse_args()
    few, many = args.pairs
    print("%d refused offers against the pairs in the temp inbound (narvo -i)" % args.offers)
    first_few, base, left_few = offers_seconds(few, args.offers)
    print("  %6d pairs: %7.3f s  (first offer %.3f s; %d file(s) left by the offers)"
          % (few, base, first_few, left_few))
    first_many, seconds, left_many = offers_seconds(many, args.offers)
    print("  %6d pairs: %7.3f s  (first offer %.3f s; %d file(s) left by the offers)"
          "  %5.2fx the time with %d pairs"
          % (many, seconds, first_many, left_many, seconds / base if base else float("nan"), few))


if __name__ == "__main__":
    main()
