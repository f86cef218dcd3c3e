#!/usr/bin/env python3
"""`cmake --install` of the build tree under a fresh prefix.

The tree comes from the environment (NARVO_BUILD_DIR, NARVO_CMAKE).  The
prefix must then hold both programs, runnable, both manual pages (and the
page name narvo-single, which man finds), the README and every sample
configuration, the pages and samples identical to the sources.
"""
import filecmp
import glob
import os
import shutil
import subprocess
import tempfile
import unittest

import narvo_e2e as e2e

SOURCE_DIR = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))


class InstallTest(unittest.TestCase):

    def setUp(self):
        self.build = os.environ.get("NARVO_BUILD_DIR")
        if not self.build or not os.path.isdir(self.build):
            self.skipTest("no build tree given (NARVO_BUILD_DIR)")
        self.cmake = os.environ.get("NARVO_CMAKE") or shutil.which("cmake")
        self.prefix = tempfile.mkdtemp(prefix="narvo-install-")

    def tearDown(self):
        shutil.rmtree(self.prefix, ignore_errors=True)

    def install(self):
        p = subprocess.run([self.cmake, "--install", self.build, "--prefix", self.prefix],
                           stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                           timeout=e2e.TIMEOUT)
        self.assertEqual(p.returncode, 0, p.stdout)

    def test_programs_pages_and_examples_land_under_the_prefix(self):
        self.install()
        for program in ("narvo", "narvo-single"):
            with self.subTest(program=program):
                path = os.path.join(self.prefix, "sbin", program)
                self.assertTrue(os.access(path, os.X_OK), path)
                r = e2e.run(path, "-vv")
                self.assertEqual(r.status, 0, r)
                self.assertIn("Compilation flags:", r.stdout)
        wanted = {
            "share/man/man8/narvo.8": "man/narvo.8",
            "share/man/man8/narvo-single.8": "man/narvo-single.8",
            "share/man/man5/narvo.cfg.5": "man/narvo.cfg.5",
            "share/doc/narvo/README.md": "README.md",
        }
        for example in glob.glob(os.path.join(SOURCE_DIR, "examples", "*.cfg")):
            name = os.path.basename(example)
            wanted["share/doc/narvo/examples/" + name] = "examples/" + name
        self.assertIn("share/doc/narvo/examples/narvo.cfg", wanted)
        for installed, source in wanted.items():
            with self.subTest(file=installed):
                path = os.path.join(self.prefix, installed)
                self.assertTrue(os.path.isfile(path), path)
                self.assertTrue(filecmp.cmp(path, os.path.join(SOURCE_DIR, source), shallow=False))

    def test_man_finds_both_names_in_the_installed_tree(self):
        if shutil.which("man") is None:
            self.fail("man is needed (scripts/setup --test)")
        self.install()
        env = dict(os.environ, LC_ALL="C.UTF-8", MANROFFSEQ="", MANWIDTH="80")
        env.pop("MANPATH", None)
        for section, name in (("8", "narvo"), ("8", "narvo-single"), ("5", "narvo.cfg")):
            with self.subTest(page=name):
                p = subprocess.run(["man", "--warnings", "-M", os.path.join(self.prefix, "share/man"),
                                    section, name], env=env, stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE, text=True, timeout=e2e.TIMEOUT)
                self.assertEqual((p.returncode, p.stderr), (0, ""))
                self.assertIn("narvo", p.stdout)


if __name__ == "__main__":
    unittest.main()
