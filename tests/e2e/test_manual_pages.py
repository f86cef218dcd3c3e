#!/usr/bin/env python3
"""The manual pages man/narvo.8 and man/narvo.cfg.5.

They render with groff and man-db without a single warning; narvo.cfg(5)
names every keyword of the keyword table as the programs themselves list it
(`-d`), and marks the ones a program lacks; narvo(8) names every switch of
the usage texts (`-h`) of both programs; and the complete example of
narvo.cfg(5), with its passwords file, loads in both programs.
"""
import os
import re
import shutil
import subprocess
import unittest

import narvo_e2e as e2e

MAN_DIR = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                        "..", "..", "man"))
PAGES = ("narvo.8", "narvo.cfg.5")


def page_path(name):
    return os.path.join(MAN_DIR, name)


def page_text(name):
    with open(page_path(name), encoding="utf-8") as f:
        return f.read()


def unroff(text):
    """Plain text of a roff fragment: font escapes gone, \\- and \\e read."""
    text = re.sub(r"\\f(\[[^]]*\]|\(..|.)", "", text)
    text = text.replace("\\-", "-").replace("\\e", "\\").replace("\\&", "").replace("\\ ", " ")
    return text


def macro_words(line):
    """The words of a text or macro line as the reader sees them."""
    if line.startswith("."):
        parts = line.split(None, 1)
        line = parts[1] if len(parts) > 1 else ""
    words = []
    for m in re.finditer(r'"([^"]*)"|(\S+)', line):
        words.extend(unroff(m.group(1) if m.group(1) is not None else m.group(2)).split())
    return words


def tagged_paragraphs(text):
    """(first word of the tag, all tag words, body text) of every .TP paragraph."""
    lines = text.split("\n")
    out = []
    for i, line in enumerate(lines):
        if line.strip() != ".TP" or i + 1 >= len(lines):
            continue
        words = macro_words(lines[i + 1])
        body = []
        for later in lines[i + 2:]:
            if later.startswith((".TP", ".SH", ".SS", ".PP")):
                break
            body.append(later)
        out.append((words[0] if words else "", words, unroff("\n".join(body))))
    return out


def keyword_rows(binary, workdir):
    """The keywords of the program's table, from its dump of a small configuration."""
    cfg = workdir.config()
    r = workdir.run(binary, "-d", cfg)
    if r.status != 0:
        raise AssertionError("%s -d failed: %r" % (binary, r))
    return [line.split()[0] for line in r.stdout.split("\n")
            if line and not line[0].isspace()]


def usage_switches(binary):
    """Every switch the usage text lists, such as -P and -vv."""
    r = e2e.run(binary, "-h")
    found = []
    for line in r.stdout.split("\n"):
        m = re.match(r"^\s+(-\w+)", line)
        if m:
            found.append(m.group(1))
    if not found:
        raise AssertionError("%s -h listed no switch: %r" % (binary, r))
    return found


class RenderingTest(unittest.TestCase):
    """Both pages format without a warning, through groff and through man."""

    def test_groff_gives_no_warning(self):
        self.assertIsNotNone(shutil.which("groff"), "groff is needed (scripts/setup --test)")
        for name in PAGES:
            with self.subTest(page=name):
                p = subprocess.run(["groff", "-man", "-ww", "-z", "-Tutf8", page_path(name)],
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
                self.assertEqual((p.returncode, p.stderr), (0, ""))

    def test_man_gives_no_warning(self):
        self.assertIsNotNone(shutil.which("man"), "man is needed (scripts/setup --test)")
        env = dict(os.environ, LC_ALL="C.UTF-8", MANROFFSEQ="", MANWIDTH="80")
        for name in PAGES:
            with self.subTest(page=name):
                p = subprocess.run(["man", "--warnings", "-E", "UTF-8", "-l", "-Tutf8", "-Z",
                                    page_path(name)], env=env, stdout=subprocess.DEVNULL,
                                   stderr=subprocess.PIPE, text=True)
                self.assertEqual((p.returncode, p.stderr), (0, ""))


class KeywordsTest(unittest.TestCase):
    """narvo.cfg(5) has a paragraph for every row of the keyword table."""

    def setUp(self):
        self.programs = e2e.require_programs(self)
        self.work = e2e.Workdir()
        self.paragraphs = tagged_paragraphs(page_text("narvo.cfg.5"))
        self.tags = {first: body for first, _, body in self.paragraphs}

    def tearDown(self):
        self.work.cleanup()

    def test_every_keyword_has_its_paragraph(self):
        for name, binary in self.programs:
            rows = keyword_rows(binary, self.work)
            with self.subTest(program=name):
                self.assertGreater(len(rows), 70)
                missing = [kw for kw in rows if kw not in self.tags]
                self.assertEqual(missing, [], "keywords without a paragraph in narvo.cfg(5)")

    def test_keywords_a_program_lacks_are_marked(self):
        # The full program's table against narvo-single's (and, in the build
        # with the Perl layer, that holds every row the others lack).
        if not e2e.with_perl() or e2e.single_bin() is None:
            self.skipTest("needs narvo with the Perl layer and narvo-single")
        full = keyword_rows(e2e.narvo_bin(), self.work)
        single = set(keyword_rows(e2e.single_bin(), self.work))
        lacking = [kw for kw in full if kw not in single]
        self.assertIn("aso", lacking)
        self.assertIn("perl-hooks", lacking)
        for kw in lacking:
            with self.subTest(keyword=kw):
                body = self.tags[kw]
                self.assertTrue("(Perl)" in body or "narvo-single" in body,
                                "%s: no mark of the programs that have it" % kw)


class SwitchesTest(unittest.TestCase):
    """narvo(8) describes every switch of both usage texts."""

    def test_every_switch_has_its_paragraph(self):
        programs = e2e.require_programs(self)
        tag_words = set()
        for _, words, _ in tagged_paragraphs(page_text("narvo.8")):
            tag_words.update(w.rstrip(",") for w in words)
        for name, binary in programs:
            with self.subTest(program=name):
                missing = [s for s in usage_switches(binary) if s not in tag_words]
                self.assertEqual(missing, [], "switches of %s -h without a paragraph" % name)


class ExampleTest(unittest.TestCase):
    """The EXAMPLE of narvo.cfg(5) is a configuration that loads."""

    def setUp(self):
        self.programs = e2e.require_programs(self)
        self.work = e2e.Workdir()

    def tearDown(self):
        self.work.cleanup()

    def example_files(self):
        """The example's files by the path their first comment line gives."""
        text = page_text("narvo.cfg.5")
        section = text.split("\n.SH EXAMPLE\n", 1)[1].split("\n.SH ", 1)[0]
        files = {}
        for block in re.findall(r"^\.EX\n(.*?)^\.EE$", section, re.S | re.M):
            lines = [unroff(line) for line in block.rstrip("\n").split("\n")]
            m = re.match(r"# (/\S+)", lines[0])
            self.assertIsNotNone(m, "an example block starts with a comment naming its file")
            files[m.group(1)] = "\n".join(lines) + "\n"
        return files

    def test_example_loads_with_its_passwords(self):
        files = self.example_files()
        self.assertIn("/etc/narvo/narvo.cfg", files)
        self.assertIn("/etc/narvo/passwords", files)
        root = self.work.root

        def moved(text):
            # Every absolute path of the example moves under the test directory.
            return re.sub(r"(?<![\w.])/(var|run|etc)/", lambda m: root + "/" + m.group(1) + "/",
                          text)

        for path, text in files.items():
            self.work.write(moved(path)[len(root) + 1:], moved(text))
        for d in ("var/spool/ftn/outbound", "var/spool/ftn/inbound/unsecure",
                  "var/spool/ftn/temp", "var/log/narvo", "run/narvo"):
            os.makedirs(os.path.join(root, d), exist_ok=True)
        cfg = moved("/etc/narvo/narvo.cfg")
        for name, binary in self.programs:
            with self.subTest(program=name):
                r = self.work.run(binary, "-d", cfg)
                self.assertEqual(r.status, 0, r)
                uplink = [line for line in r.stdout.split("\n") if "2:5020/1@fidonet" in line
                          and line.startswith("    ")]
                self.assertEqual(len(uplink), 1, r.stdout)
                # The uplink's password comes from the passwords file.
                self.assertIn(" *** ", uplink[0])
                self.assertNotIn("UplinkSecret", r.stdout + r.stderr)


if __name__ == "__main__":
    unittest.main()
