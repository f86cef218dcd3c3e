#!/usr/bin/env python3
"""The rooms of the session engine, and the services beside it, lean only
on what lies below them.

    check_layers.py SRC NM FOLDER=ARCHIVE ...

Checked in two ways.  The includes of every file below SRC: a file of a
folder in the table below includes nothing of a folder it must not reach
(the two seams are the exception: the platform's services, which each
program links its own way, and the entry points of the Perl layer); and
no circle of includes through those folders spans two folders (a file
and its header count as one).  And the calls: the archive of each folder
named on the command line leaves no symbol to be found in the archive of
a folder it must not reach.  Prints every breach; exit status 1 when there
is one.
"""
import collections
import os
import re
import subprocess
import sys

# What each folder must not reach.  A name stands for the folder and the
# folders below it, except where a deeper folder has a row of its own.
MUST_NOT_REACH = {
    'binkp': ['binkp/session', 'daemon', 'main', 'dos'],  # the session record
    'binkp/wire': ['binkp/handshake', 'binkp/transfer', 'binkp/session', 'daemon', 'main', 'dos'],
    'binkp/handshake': ['binkp/transfer', 'binkp/session', 'daemon', 'main', 'dos'],
    'binkp/transfer': ['binkp/handshake', 'binkp/session', 'daemon', 'main', 'dos'],
    'binkp/session': ['daemon', 'main', 'dos'],
    'events': ['binkp', 'daemon', 'main', 'dos'],
    'outbound': ['binkp', 'events', 'daemon', 'main', 'dos'],
}
SEAMS = {'daemon/platform.h', 'perlhooks/perl_hooks.h'}

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')


def folder_of(path):
    return os.path.dirname(path)


def row_of(folder):
    """The table row that governs a folder: its own, or its nearest parent's."""
    while folder:
        if folder in MUST_NOT_REACH:
            return folder
        folder = os.path.dirname(folder)
    return None


def within(folder, area):
    return folder == area or folder.startswith(area + '/')


def forbidden(from_folder, to_folder):
    row = row_of(from_folder)
    if row is None or within(to_folder, row) and row_of(to_folder) == row:
        return False
    return any(within(to_folder, area) and not within(row, area) for area in MUST_NOT_REACH[row])


def read_includes(src):
    edges = collections.defaultdict(set)
    breaches = []
    for d, _, names in os.walk(src):
        for name in sorted(names):
            if not name.endswith(('.h', '.cpp')):
                continue
            path = os.path.relpath(os.path.join(d, name), src)
            room = path.rsplit('.', 1)[0]
            with open(os.path.join(d, name), errors='replace') as f:
                for n, line in enumerate(f, 1):
                    m = INCLUDE.match(line)
                    if not m or not os.path.exists(os.path.join(src, m.group(1))):
                        continue
                    target = m.group(1)
                    edges[room].add(target.rsplit('.', 1)[0])
                    if target not in SEAMS and forbidden(folder_of(path), folder_of(target)):
                        breaches.append('%s:%d includes %s' % (path, n, target))
    return edges, breaches


def wide_circles(edges):
    """Strongly connected rooms that span two folders and touch a checked one."""
    index, low, stack, on, out = {}, {}, [], set(), []
    counter = [0]
    sys.setrecursionlimit(10000)

    def visit(v):
        index[v] = low[v] = counter[0]
        counter[0] += 1
        stack.append(v)
        on.add(v)
        for w in edges.get(v, ()):
            if w not in index:
                visit(w)
                low[v] = min(low[v], low[w])
            elif w in on:
                low[v] = min(low[v], index[w])
        if low[v] == index[v]:
            comp = []
            while True:
                w = stack.pop()
                on.discard(w)
                comp.append(w)
                if w == v:
                    break
            folders = {folder_of(r) for r in comp}
            if len(folders) > 1 and any(row_of(f) for f in folders):
                out.append(sorted(comp))

    for v in sorted(set(edges) | {w for ws in edges.values() for w in ws}):
        if v not in index:
            visit(v)
    return out


def archive_symbols(nm, path):
    """Strong definitions and unresolved references of an archive."""
    text = subprocess.run([nm, '-P', path], capture_output=True, text=True, check=True).stdout
    defined, wanted = set(), set()
    for line in text.splitlines():
        parts = line.split()
        if len(parts) < 2 or line.endswith(':'):
            continue
        if parts[1] == 'U':
            wanted.add(parts[0])
        elif parts[1] in 'TDBRGS':
            defined.add(parts[0])
    return defined, wanted - defined


def call_breaches(nm, archives):
    symbols = {folder: archive_symbols(nm, path) for folder, path in archives.items()}
    out = []
    for low, (_, wanted) in symbols.items():
        for high, (defined, _) in symbols.items():
            if low != high and forbidden(low, high):
                for name in sorted(wanted & defined):
                    out.append('%s calls %s of %s' % (low, name, high))
    return out


def main(argv):
    if len(argv) < 3:
        print(__doc__)
        return 2
    src, nm = argv[1], argv[2]
    archives = dict(a.split('=', 1) for a in argv[3:])
    edges, breaches = read_includes(src)
    for comp in wide_circles(edges):
        breaches.append('includes go round in a circle: ' + ' -> '.join(comp))
    breaches += call_breaches(nm, archives)
    for b in breaches:
        print(b)
    print('%d breach(es) of the layers' % len(breaches))
    return 1 if breaches else 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
