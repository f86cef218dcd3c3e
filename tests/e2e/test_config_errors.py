#!/usr/bin/env python3
"""`narvo -n cfg` on broken configurations: each message with its file and line.

Every failure is the console location line "<file>: line <n>: error in
configuration files" followed by the message, then the fatal "error in
configuration, aborting" (status 1).  A configuration that loads ends with
the ordinary line "Exit on option '-n'" and status 0 instead; a line of
more than 64 words only warns.
"""
import os
import re
import shutil
import subprocess
import tempfile
import unittest

import narvo_e2e as e2e

TIMEOUT = 60

BASE = """\
domain fidonet @DIR@/outbound 2
address 2:5020/1
sysname Test_System
sysop Test_Sysop
location Here
nodeinfo IBN
"""


def console_texts(stderr):
    """The texts of the console lines, without their time and pid prefix."""
    texts = []
    for part in re.split(r"[\r\n]", stderr):
        m = re.search(r"\d\d:\d\d \[\d+\] (.*)$", part)
        if m:
            texts.append(m.group(1))
    return texts


class ConfigTree:
    def __init__(self):
        self.root = tempfile.mkdtemp(prefix="narvo-e2e-config-errors-")
        os.makedirs(os.path.join(self.root, "outbound"))

    def write(self, name, text):
        path = os.path.join(self.root, name)
        with open(path, "w") as f:
            f.write(text.replace("@DIR@", self.root))
        return path

    def run(self, binary, *args):
        env = dict(os.environ)
        env.pop("NARVO_LOG", None)
        return subprocess.run([binary, *args], cwd=self.root, env=env, capture_output=True,
                              text=True, timeout=TIMEOUT)

    def close(self):
        shutil.rmtree(self.root, ignore_errors=True)


# (extra lines after BASE or a whole text, other files, file reported, line, message)
def cases():
    nested = {"inc%d.cfg" % i: "# level %d\ninclude inc%d.cfg\n" % (i, i + 1) for i in range(1, 9)}
    return [
        ("unknown keyword", BASE + "bogus 1\n", {}, "main.cfg", 7, "bogus: unknown keyword"),
        ("flag with argument", BASE + "percents yes\n", {}, "main.cfg", 7,
         "the syntax is incorrect for 'percents'"),
        ("integer below bound", BASE + "oblksize 100\n", {}, "main.cfg", 7, "100: incorrect value"),
        ("integer above bound", BASE + "zlevel 10\n", {}, "main.cfg", 7, "10: incorrect value"),
        ("integer beyond int", BASE + "maxclients 4294967297\n", {}, "main.cfg", 7,
         "4294967297: incorrect value"),
        ("not a number", BASE + "oblksize 5k\n", {}, "main.cfg", 7, "5k: expecting a number"),
        ("interval below bound", BASE + "timeout 0\n", {}, "main.cfg", 7, "0: incorrect value"),
        ("interval beyond int", BASE + "rescan-delay 4000w\n", {}, "main.cfg", 7,
         "4000w: incorrect value"),
        ("interval tzoff bound", BASE + "tzoff 12h1s\n", {}, "main.cfg", 7, "12h1s: incorrect value"),
        ("not an interval", BASE + "timeout 2x\n", {}, "main.cfg", 7, "2x: expecting a time interval"),
        ("argument count", BASE + "sysname a b\n", {}, "main.cfg", 7, "1 argument(s) required"),
        ("file name with separator", BASE + "pid-file /var/run/\n", {}, "main.cfg", 7,
         "unexpected `/' at the end of filename"),
        ("missing include", BASE + "\ninclude none.cfg\n", {}, "main.cfg", 8,
         "cannot open none.cfg: No such file or directory"),
        ("error inside include", BASE + "include sub.cfg\n", {"sub.cfg": "\n\nmaxclients -1\n"},
         "sub.cfg", 3, "-1: incorrect value"),
        ("include depth", BASE + "include inc1.cfg\n", nested, "inc8.cfg", 2,
         "too many nested include commands"),
        ("required text", "domain fidonet @DIR@/outbound 2\naddress 2:5020/1\nsysop a\n", {},
         "main.cfg", 3, "'sysname' must be defined"),
        ("no address", "sysname s\nsysop a\nlocation b\nnodeinfo c\ndomain fidonet @DIR@/outbound 2\n",
         {}, "main.cfg", 5, "your address should be defined"),
        ("address before any domain", "address 2:5020/1\nsysname s\nsysop a\nlocation b\n", {},
         "main.cfg", 1, "at least one domain must be defined first"),
        ("missing passwords file", BASE + "passwords none.pwd\n", {}, "main.cfg", 7,
         "unable to open password file (none.pwd)"),
        ("passwords file is a directory", BASE + "passwords outbound\n", {}, "main.cfg", 7,
         "unable to open password file (outbound)"),
        ("include of a directory", BASE + "include outbound\n", {}, "main.cfg", 7,
         "cannot open outbound: Is a directory"),
        ("own address needed first", "domain fidonet @DIR@/outbound 2\nnode 2:5020/3 host\n" + BASE,
         {}, "main.cfg", 2, None),
        ("bad port", BASE + "iport no-such-service-here\n", {}, "main.cfg", 7,
         "no-such-service-here: bad port number"),
        ("bad flavour hides the word", BASE + "node 2:5020/3 host pw secretword\n", {}, "main.cfg",
         7, "argument 4: incorrect flavour"),
    ]


class ConfigErrorsTest(unittest.TestCase):
    def setUp(self):
        self.progs = e2e.require_programs(self)

    def test_each_broken_configuration_names_file_line_and_message(self):
        for var, binary in self.progs:
            for name, text, files, where, line, message in cases():
                with self.subTest(program=var, case=name):
                    tree = ConfigTree()
                    try:
                        for fname, ftext in files.items():
                            tree.write(fname, ftext)
                        tree.write("main.cfg", text)
                        res = tree.run(binary, "-n", "main.cfg")
                        self.assertEqual(res.returncode, 1, res.stderr)
                        texts = console_texts(res.stderr)
                        loc = "%s: line %d: error in configuration files" % (where, line)
                        self.assertIn(loc, texts, res.stderr)
                        i = texts.index(loc)
                        if message is not None:
                            self.assertEqual(texts[i + 1], message, res.stderr)
                        self.assertEqual(texts[-1], "error in configuration, aborting", res.stderr)
                        self.assertNotIn("secretword", res.stderr)
                    finally:
                        tree.close()

    def test_a_good_configuration_passes_the_checks(self):
        for var, binary in self.progs:
            with self.subTest(program=var):
                tree = ConfigTree()
                try:
                    tree.write("main.cfg", BASE.replace("\n", "\r\n") + "maxclients 3\r\nconlog 2\r\n")
                    res = tree.run(binary, "-n", "main.cfg")
                    self.assertEqual(res.returncode, 0, res.stderr)
                    texts = console_texts(res.stderr)
                    self.assertEqual(texts[-1], "Exit on option '-n'", res.stderr)
                    self.assertNotIn("error in configuration, aborting", texts)
                finally:
                    tree.close()

    def test_sixty_five_words_only_warn(self):
        for var, binary in self.progs:
            with self.subTest(program=var):
                tree = ConfigTree()
                try:
                    words = " ".join("m%d" % i for i in range(1, 70))
                    tree.write("main.cfg", BASE + "overwrite " + words + "\nconlog 2\n")
                    res = tree.run(binary, "-n", "main.cfg")
                    self.assertEqual(res.returncode, 0, res.stderr)
                    texts = console_texts(res.stderr)
                    loc = "main.cfg: line 7: error in configuration files"
                    self.assertIn(loc, texts, res.stderr)
                    self.assertEqual(texts[texts.index(loc) + 1],
                                     "warning: more then 64 words on line will be ignored")
                    self.assertEqual(texts[-1], "Exit on option '-n'", res.stderr)
                    res = tree.run(binary, "-d", "main.cfg")
                    self.assertEqual(res.returncode, 0, res.stderr)
                    self.assertIn('    "m63"\n', res.stdout)
                    self.assertNotIn('"m64"', res.stdout)
                finally:
                    tree.close()


if __name__ == "__main__":
    unittest.main()
