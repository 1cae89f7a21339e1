#!/usr/bin/python3
"""Tests of the program `quirebind`: usage, merge, pages, @LIST files, every
input failure a user can cause, and the example files.

Environment: QB_PROGRAM (the program), QB_SOURCE_DIR (the source tree).
Fixtures are written by examples/mkpdf.py into a temporary directory, which
is also the working directory of every run, so messages name files as given.
pdftotext and qpdf, when present, check the order and validity of outputs.
"""

import errno
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

PROGRAM = os.environ["QB_PROGRAM"]
SOURCE = os.environ["QB_SOURCE_DIR"]
sys.path.insert(0, os.path.join(SOURCE, "examples"))
import mkpdf  # noqa: E402

PDFTOTEXT = shutil.which("pdftotext")
QPDF = shutil.which("qpdf")
EM_DASH = "\u2014"


def header_version():
    with open(os.path.join(SOURCE, "include", "quirebind.h")) as f:
        return re.search(r'#define QUIREBIND_VERSION "([^"]+)"', f.read()).group(1)


class ProgramTest(unittest.TestCase):
    """A temporary directory holding the fixtures: one.pdf (1 page), two.pdf
    (2 pages, Flate content), three.pdf (3 pages) and the bad inputs."""

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="qb-cli-")
        self.addCleanup(shutil.rmtree, self.dir)
        self.pdf("one.pdf", ["one-1"])
        self.pdf("two.pdf", ["two-1", "two-2"], flate=True)
        self.pdf("three.pdf", ["three-1", "three-2", "three-3"])
        self.pdf("encrypted.pdf", ["secret"], encrypt=True)
        self.write("notpdf.txt", b"plain text, no objects in it\n")
        self.write("empty.pdf", b"")
        os.mkdir(self.path("adir"))

    def path(self, name):
        return os.path.join(self.dir, name)

    def pdf(self, name, texts, **kw):
        mkpdf.write_pdf(self.path(name), texts, **kw)

    def write(self, name, data):
        with open(self.path(name), "wb") as f:
            f.write(data)

    def read(self, name):
        with open(self.path(name), "rb") as f:
            return f.read()

    def run_program(self, *args, stdout=subprocess.PIPE):
        r = subprocess.run([PROGRAM, *args], cwd=self.dir, stdout=stdout,
                           stderr=subprocess.PIPE)
        return r.returncode, r.stdout or b"", r.stderr

    def ok(self, *args):
        rc, out, err = self.run_program(*args)
        self.assertEqual((rc, err), (0, b""), args)
        return out

    def page_texts(self, name):
        """The first word on each page of a file, by pdftotext."""
        out = subprocess.run([PDFTOTEXT, self.path(name), "-"], check=True,
                             stdout=subprocess.PIPE).stdout.decode()
        return [p.split()[0] for p in out.split("\f") if p.strip()]

    def check_merged(self, name, texts):
        """`name` holds exactly the pages `texts`, in that order."""
        self.assertEqual(self.ok("pages", name), b"%d\n" % len(texts))
        if PDFTOTEXT:
            self.assertEqual(self.page_texts(name), texts)
        if QPDF:
            r = subprocess.run([QPDF, "--check", self.path(name)],
                               stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
            self.assertEqual(r.returncode, 0, r.stdout.decode())


class UsageTest(ProgramTest):
    def test_usage_errors_exit_2_with_a_usage_line(self):
        cases = [
            [],
            ["frobnicate"],
            ["merge"],
            ["merge", "-o"],
            ["merge", "--output"],
            ["merge", "-o", "out.pdf"],
            ["merge", "one.pdf"],
            ["merge", "-q", "-o", "out.pdf", "one.pdf"],
            ["merge", "--quiet", "-o", "out.pdf", "one.pdf"],
            ["merge", "-o", "out.pdf", "-o", "out2.pdf", "one.pdf"],
            ["pages"],
            ["pages", "-v", "one.pdf"],
            ["pages", "-o", "out.pdf", "one.pdf"],
        ]
        for args in cases:
            with self.subTest(args=args):
                rc, out, err = self.run_program(*args)
                self.assertEqual(rc, 2)
                self.assertEqual(out, b"")
                lines = err.decode().splitlines()
                self.assertTrue(lines[0].startswith("quirebind: "), err)
                self.assertTrue(lines[1].startswith("usage: quirebind "), err)
                self.assertEqual(sorted(os.listdir(self.dir)),
                                 ["adir", "empty.pdf", "encrypted.pdf", "notpdf.txt",
                                  "one.pdf", "three.pdf", "two.pdf"])

    def test_help_and_version(self):
        for args in (["--help"], ["-h"], ["merge", "--help"], ["pages", "-h"]):
            with self.subTest(args=args):
                out = self.ok(*args)
                self.assertIn(b"usage: quirebind merge [-v] -o OUTPUT", out)
                self.assertIn(b"@LIST", out)
        self.assertEqual(self.ok("--version"), b"quirebind %s\n" % header_version().encode())

    def test_double_dash_ends_options(self):
        self.pdf("-dash.pdf", ["dash-1"])
        self.assertEqual(self.ok("pages", "--", "-dash.pdf"), b"1\n")
        self.assertEqual(self.run_program("pages", "-dash.pdf")[0], 2)
        self.assertEqual(self.ok("merge", "-o", "out.pdf", "--", "-dash.pdf", "one.pdf"), b"")
        self.check_merged("out.pdf", ["dash-1", "one-1"])


class MergeTest(ProgramTest):
    def test_merges_in_order_and_prints_nothing(self):
        self.assertEqual(self.ok("merge", "-o", "out.pdf", "three.pdf", "one.pdf", "two.pdf"), b"")
        self.check_merged("out.pdf", ["three-1", "three-2", "three-3", "one-1", "two-1", "two-2"])

    def test_output_option_forms(self):
        for args in (["-oout.pdf"], ["--output", "out.pdf"], ["--output=out.pdf"],
                     ["-vo", "out.pdf"]):
            with self.subTest(args=args):
                self.ok("merge", *args, "two.pdf", "one.pdf")
                self.check_merged("out.pdf", ["two-1", "two-2", "one-1"])
                os.remove(self.path("out.pdf"))

    def test_verbose_reports_pages_and_bytes(self):
        out = self.ok("merge", "-v", "-o", "out.pdf", "one.pdf", "two.pdf")
        size = os.path.getsize(self.path("out.pdf"))
        self.assertEqual(out, b"out.pdf: 3 pages, %d bytes\n" % size)

    def test_output_may_name_an_input(self):
        shutil.copy(self.path("two.pdf"), self.path("work.pdf"))
        self.ok("merge", "-o", "work.pdf", "work.pdf", "one.pdf", "work.pdf")
        self.check_merged("work.pdf", ["two-1", "two-2", "one-1", "two-1", "two-2"])


class PagesTest(ProgramTest):
    def test_one_file_prints_the_count_alone(self):
        self.assertEqual(self.ok("pages", "three.pdf"), b"3\n")

    def test_several_files_print_count_tab_file(self):
        self.assertEqual(self.ok("pages", "two.pdf", "one.pdf", "three.pdf"),
                         b"2\ttwo.pdf\n1\tone.pdf\n3\tthree.pdf\n")

    def test_a_failing_file_does_not_stop_the_others(self):
        rc, out, err = self.run_program("pages", "one.pdf", "missing.pdf", "two.pdf")
        self.assertEqual(rc, 1)
        self.assertEqual(out, b"1\tone.pdf\n2\ttwo.pdf\n")
        self.assertEqual(err, b"quirebind: cannot open missing.pdf\n")

    def test_a_failed_write_to_standard_output_is_a_failure(self):
        if not os.path.exists("/dev/full"):
            self.skipTest("no /dev/full")
        with open("/dev/full", "wb") as full:
            rc, _, err = self.run_program("pages", "one.pdf", stdout=full)
        self.assertEqual(rc, 1)
        self.assertTrue(err.startswith(b"quirebind: write error on standard output"), err)


class ListTest(ProgramTest):
    def test_list_lines_are_paths_in_order(self):
        self.pdf("with space.pdf", ["space-1"])
        # CRLF and LF endings, blank lines, a name with a space, no final newline.
        self.write("inputs.lst", b"three.pdf\r\n\r\n\nwith space.pdf\none.pdf")
        self.ok("merge", "-o", "out.pdf", "two.pdf", "@inputs.lst", "one.pdf")
        self.check_merged("out.pdf", ["two-1", "two-2", "three-1", "three-2", "three-3",
                                      "space-1", "one-1", "one-1"])
        self.assertEqual(self.ok("pages", "@inputs.lst"),
                         b"3\tthree.pdf\n1\twith space.pdf\n1\tone.pdf\n")
        self.write("single.lst", b"two.pdf\n")
        self.assertEqual(self.ok("pages", "@single.lst"), b"2\n")

    def test_a_list_of_thousands_of_files(self):
        n = 2000  # more than the usual limit of open files per process
        self.write("many.lst", b"one.pdf\n" * (n - 1) + b"two.pdf\n")
        out = self.ok("merge", "-v", "-o", "out.pdf", "@many.lst")
        self.assertTrue(out.startswith(b"out.pdf: %d pages, " % (n + 1)), out)


class BadInputTest(ProgramTest):
    """Every failure a user can cause: exit 1, one line on standard error
    naming the file, nothing on standard output, and no output file left
    behind or changed."""

    # (input, the library's message for it)
    BAD_INPUTS = [
        ("missing.pdf", "cannot open missing.pdf"),
        ("adir", "read error on adir"),
        ("notpdf.txt", "no PDF objects found %s not a PDF: notpdf.txt" % EM_DASH),
        ("encrypted.pdf", "encrypted PDFs are not supported: encrypted.pdf"),
        ("empty.pdf", "empty input file: empty.pdf"),
    ]

    def setUp(self):
        super().setUp()
        if os.geteuid() != 0:  # permissions do not stop root
            self.pdf("locked.pdf", ["locked"])
            os.chmod(self.path("locked.pdf"), 0)
            self.BAD_INPUTS = self.BAD_INPUTS + [("locked.pdf", "cannot open locked.pdf")]

    def assert_failure(self, args, message):
        before = {n: self.read(n) for n in os.listdir(self.dir)
                  if os.path.isfile(self.path(n)) and os.access(self.path(n), os.R_OK)}
        rc, out, err = self.run_program(*args)
        self.assertEqual(rc, 1)
        self.assertEqual(out, b"")
        self.assertEqual(err, ("quirebind: %s\n" % message).encode())
        after = {n: self.read(n) for n in os.listdir(self.dir)
                 if os.path.isfile(self.path(n)) and os.access(self.path(n), os.R_OK)}
        self.assertEqual(after, before, "files were created or changed")

    def test_bad_inputs_to_pages(self):
        for name, message in self.BAD_INPUTS:
            with self.subTest(name=name):
                self.assert_failure(["pages", name], message)

    def test_bad_inputs_to_merge(self):
        self.pdf("out.pdf", ["old-1"])
        for name, message in self.BAD_INPUTS:
            for args, k in ((["-o", "new.pdf", name, "one.pdf"], 1),
                            (["-o", "new.pdf", "one.pdf", "two.pdf", name], 3),
                            (["-o", "out.pdf", "out.pdf", name], 2)):
                with self.subTest(name=name, args=args):
                    self.assert_failure(["merge", *args], "input %d: %s" % (k, message))

    def test_unwritable_output(self):
        self.write("list.lst", b"one.pdf\n")
        for output in ("nodir/out.pdf", "adir", "one.pdf/out.pdf", ""):
            with self.subTest(output=output):
                self.assert_failure(["merge", "-o", output, "@list.lst"],
                                    "cannot write %s" % output)

    def test_bad_list_files(self):
        self.write("empty.lst", b"")
        self.write("blank.lst", b"\n\r\n\n")
        self.write("nul.lst", b"one.pdf\0two.pdf\n")
        cases = [
            ("missing.lst", "cannot read list file missing.lst: " + os.strerror(errno.ENOENT)),
            ("adir", "cannot read list file adir: " + os.strerror(errno.EISDIR)),
            ("empty.lst", "no paths in list file empty.lst"),
            ("blank.lst", "no paths in list file blank.lst"),
            ("nul.lst", "list file holds a NUL byte: nul.lst"),
        ]
        for name, message in cases:
            for args in (["pages", "@" + name], ["merge", "-o", "new.pdf", "one.pdf", "@" + name]):
                with self.subTest(args=args):
                    self.assert_failure(args, message)


class ExamplesTest(unittest.TestCase):
    """The example files are mkpdf.py's own output and merge as the README
    says."""

    def test_examples_are_generated_and_merge(self):
        examples = os.path.join(SOURCE, "examples")
        committed = sorted(n for n in os.listdir(examples) if n.endswith(".pdf"))
        with tempfile.TemporaryDirectory(prefix="qb-ex-") as d:
            mkpdf.write_examples(d)
            self.assertEqual(sorted(os.listdir(d)), committed)
            for name in committed:
                with open(os.path.join(d, name), "rb") as a, \
                        open(os.path.join(examples, name), "rb") as b:
                    self.assertEqual(a.read(), b.read(), name + " differs from mkpdf.py's")
            counts = [len(mkpdf.EXAMPLES[n]) for n in committed]
            out = os.path.join(d, "merged.pdf")
            paths = [os.path.join(examples, n) for n in committed]
            subprocess.run([PROGRAM, "merge", "-o", out, *paths], check=True)
            r = subprocess.run([PROGRAM, "pages", out], check=True, stdout=subprocess.PIPE)
            self.assertEqual(r.stdout, b"%d\n" % sum(counts))


if __name__ == "__main__":
    unittest.main(verbosity=2)
