#!/usr/bin/python3
"""Tests of the program `quirebind`: usage, merge, pages, @LIST files, pipes,
standard output, every input failure a user can cause, signals during a
merge, and the example files.

Environment: QB_PROGRAM (the program), QB_SOURCE_DIR (the source tree),
QB_PROGRAM_NAME (the name it prints, quirebind by default).
Fixtures are written by examples/mkpdf.py into a temporary directory, which
is also the working directory and TMPDIR of every run, so messages name files
as given and a temporary file left behind shows. pdftotext and qpdf, when
present, check the order and validity of outputs.
"""

import errno
import os
import pty
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest
import zlib

PROGRAM = os.environ["QB_PROGRAM"]
# The name in front of its lines: the C program's, or QB_PROGRAM_NAME for the
# command line of the Python package (quirebind-py), which has the same table.
NAME = os.environ.get("QB_PROGRAM_NAME", "quirebind")
# The Python package's command line reaches the library through its exported
# functions only; a case that needs more than those is the C program's alone.
C_PROGRAM = NAME == "quirebind"


def c_only(reason):
    """Marks a test that only the C program runs, and why."""
    return unittest.skipUnless(C_PROGRAM, "the C program only: " + reason)


SOURCE = os.environ["QB_SOURCE_DIR"]
sys.path.insert(0, os.path.join(SOURCE, "examples"))
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import mkpdf  # noqa: E402
import qbtest  # noqa: E402

PDFTOTEXT = shutil.which("pdftotext")
QPDF = shutil.which("qpdf")
STRACE = shutil.which("strace")
BASH = shutil.which("bash")
EM_DASH = "\u2014"


def header_version():
    with open(os.path.join(SOURCE, "include", "quirebind.h")) as f:
        return re.search(r'#define QUIREBIND_VERSION "([^"]+)"', f.read()).group(1)


class ProgramTest(unittest.TestCase):
    """A temporary directory holding the fixtures: one.pdf (1 page), two.pdf
    (2 pages, Flate content), three.pdf (3 pages) and the bad inputs. Other
    users may write it, so that permission cases can run as one."""

    FIXTURES = ["adir", "empty.pdf", "encrypted.pdf", "locked.pdf", "nopages.pdf",
                "notpdf.txt", "one.pdf", "three.pdf", "tree.pdf", "two.pdf"]

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="qb-cli-")
        self.addCleanup(shutil.rmtree, self.dir)
        os.chmod(self.dir, 0o777)
        self.pdf("one.pdf", ["one-1"])
        self.pdf("two.pdf", ["two-1", "two-2"], flate=True)
        self.pdf("three.pdf", ["three-1", "three-2", "three-3"])
        self.pdf("encrypted.pdf", ["secret"], encrypt=True)
        self.pdf("locked.pdf", ["locked"])
        os.chmod(self.path("locked.pdf"), 0)
        qbtest.write_refused_pdfs(self.dir)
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

    def run_program(self, *args, stdout=subprocess.PIPE, stdin=None, pass_fds=(),
                    unprivileged=False, env=None):
        """Runs the program in the fixture directory; `stdin` is bytes to read,
        `unprivileged` runs it as an ordinary user when the test runs as root."""
        r = subprocess.run([PROGRAM, *args], cwd=self.dir, stdout=stdout,
                           stderr=subprocess.PIPE, input=stdin, pass_fds=pass_fds,
                           env={**os.environ, "TMPDIR": self.dir, **(env or {})},
                           preexec_fn=qbtest.as_nobody if unprivileged else None)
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


def unknown(arg):
    return "unknown option " + arg


class UsageTest(ProgramTest):
    def test_usage_errors_exit_2_with_a_usage_line(self):
        cases = [
            ([], "no command given"),
            (["frobnicate"], "unknown command frobnicate"),
            (["merge"], "no output given (-o OUTPUT)"),
            (["merge", "-o"], "-o needs a file name"),
            (["merge", "--output"], "--output needs a file name"),
            (["merge", "-o", "out.pdf"], "no input files given"),
            (["merge", "one.pdf"], "no output given (-o OUTPUT)"),
            (["merge", "-x", "-o", "out.pdf", "one.pdf"], unknown("-x")),
            (["merge", "-o", "out.pdf", "-vx", "one.pdf"], unknown("-vx")),
            (["merge", "--quick", "-o", "out.pdf", "one.pdf"], unknown("--quick")),
            (["pages", "-z", "one.pdf"], unknown("-z")),
            (["merge", "-o", "out.pdf", "-o", "out2.pdf", "one.pdf"], "more than one output given"),
            (["pages"], "no files given"),
            (["pages", "-v", "one.pdf"], unknown("-v")),
            (["pages", "-o", "out.pdf", "one.pdf"], unknown("-o")),
            (["pages", "-dash.pdf"], unknown("-dash.pdf")),
        ]
        for args, message in cases:
            with self.subTest(args=args):
                self.assert_usage_error(self.run_program(*args), message)

    def test_pdf_is_not_written_to_a_terminal(self):
        leader, follower = pty.openpty()
        self.addCleanup(os.close, leader)
        try:
            result = self.run_program("merge", "-o", "-", "one.pdf", stdout=follower)
        finally:
            os.close(follower)
        self.assert_usage_error(result,
                                "standard output is a terminal: not writing PDF to it (-o -)")

    def assert_usage_error(self, result, message):
        rc, out, err = result
        self.assertEqual(rc, 2)
        self.assertEqual(out, b"")
        lines = err.decode().splitlines()
        self.assertEqual(lines[0], NAME + ": " + message)
        self.assertTrue(lines[1].startswith("usage: %s " % NAME), err)
        self.assertEqual(sorted(os.listdir(self.dir)), self.FIXTURES)

    def test_a_hint_names_a_file_only_when_it_exists(self):
        self.pdf("-q", ["q-1"])
        self.pdf("@at.pdf", ["at-1"])
        self.write("at.lst", b"")
        self.pdf("@at.lst", ["at-lst-1"])
        enoent = os.strerror(errno.ENOENT)
        cases = [
            (["pages", "-q", "one.pdf"],
             "unknown option -q (to name the file -q, write ./-q)", 2),
            (["merge", "-x", "-o", "out.pdf", "one.pdf"], "unknown option -x", 2),
            (["pages", "@at.pdf"], "cannot read list file at.pdf: %s (to name the file "
             "@at.pdf, write ./@at.pdf)" % enoent, 1),
            (["pages", "@at.lst"],
             "no paths in list file at.lst (to name the file @at.lst, write ./@at.lst)", 1),
            (["pages", "@nothing.lst"], "cannot read list file nothing.lst: " + enoent, 1),
        ]
        for args, message, status in cases:
            with self.subTest(args=args):
                rc, out, err = self.run_program(*args)
                self.assertEqual((rc, out), (status, b""))
                self.assertEqual(err.decode().splitlines()[0], NAME + ": " + message)
        self.assertEqual(self.ok("pages", "./-q", "./@at.pdf"), b"1\t./-q\n1\t./@at.pdf\n")

    def test_help_and_version(self):
        # -k, -z, -q and --progress, and the library's line in --version,
        # are the C program's only: see KeepGoingTest; no exported function
        # gives the library's version or features.
        merge_options = b"[-kvzq] [--progress]" if C_PROGRAM else b"[-v]"
        for args in (["--help"], ["-h"], ["help"], ["merge", "--help"], ["pages", "-h"]):
            with self.subTest(args=args):
                out = self.ok(*args)
                self.assertIn(b"usage: %s merge %s -o OUTPUT" % (NAME.encode(), merge_options),
                              out)
                self.assertIn(b"@LIST", out)
                self.assertIn(b"-V, --version", out)
                if C_PROGRAM:
                    self.assertIn(b"-k, --keep-going", out)
                    self.assertIn(b"3 a merge with -k that left inputs out", out)
        version = header_version()
        for args in (["--version"], ["-V"], ["merge", "-V"], ["pages", "--version"]):
            with self.subTest(args=args):
                lines = self.ok(*args).decode().splitlines()
                self.assertEqual(lines[0], NAME + " " + version)
                if C_PROGRAM:
                    self.assertRegex(lines[1], r"^library %s, features: scan=(avx2|sse2|scalar)"
                                     r" compress=libdeflate-\d+\.\d+$"
                                     % re.escape(version))
                self.assertEqual(len(lines), 2 if C_PROGRAM else 1)

    @unittest.skipIf(C_PROGRAM, "the Python package's command line only")
    def test_options_of_the_merge_entry_are_refused_not_ignored(self):
        for option in ("-k", "-z", "-q", "--progress"):
            with self.subTest(option=option):
                rc, out, err = self.run_program("merge", option, "-o", "out.pdf", "one.pdf",
                                                "missing.pdf")
                self.assertEqual((rc, out), (2, b""))
                self.assertEqual(err.decode().splitlines()[0], NAME + ": unknown option " + option)
                self.assertEqual(sorted(os.listdir(self.dir)), self.FIXTURES)

    def test_double_dash_ends_options_and_lists(self):
        self.pdf("-dash.pdf", ["dash-1"])
        self.pdf("@at.pdf", ["at-1"])
        self.assertEqual(self.ok("pages", "--", "-dash.pdf"), b"1\n")
        self.assertEqual(self.ok("pages", "./-dash.pdf"), b"1\n")  # as the message suggests
        self.assertEqual(self.ok("merge", "-o", "out.pdf", "--", "-dash.pdf", "@at.pdf", "one.pdf"),
                         b"")
        self.check_merged("out.pdf", ["dash-1", "at-1", "one-1"])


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
        for inputs, pages in ((["one.pdf"], b"1 page"), (["one.pdf", "two.pdf"], b"3 pages")):
            with self.subTest(inputs=inputs):
                out = self.ok("merge", "-v", "-o", "out.pdf", *inputs)
                size = os.path.getsize(self.path("out.pdf"))
                self.assertEqual(out, b"out.pdf: %s, %d bytes\n" % (pages, size))

    def test_dash_writes_to_standard_output(self):
        """The same bytes as a merge into a file, through a pipe and into a
        file; -v reports on standard error; no temporary file stays."""
        self.ok("merge", "-o", "file.pdf", "two.pdf", "one.pdf")
        expected = self.read("file.pdf")
        os.remove(self.path("file.pdf"))
        before = sorted(os.listdir(self.dir))
        rc, out, err = self.run_program("merge", "-o", "-", "two.pdf", "one.pdf")
        self.assertEqual((rc, err, out), (0, b"", expected))
        with open(os.path.join(self.dir, "adir", "stdout.pdf"), "wb") as f:
            rc, _, err = self.run_program("merge", "-v", "-o", "-", "two.pdf", "one.pdf",
                                          stdout=f)
        self.assertEqual((rc, err), (0, b"standard output: 3 pages, %d bytes\n" % len(expected)))
        with open(os.path.join(self.dir, "adir", "stdout.pdf"), "rb") as f:
            self.assertEqual(f.read(), expected)
        os.remove(os.path.join(self.dir, "adir", "stdout.pdf"))
        self.assertEqual(sorted(os.listdir(self.dir)), before)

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
        self.assertEqual(err, ("%s: cannot open missing.pdf: %s\n"
                               % (NAME, os.strerror(errno.ENOENT))).encode())

    def test_pipes_are_read_to_their_end(self):
        """Inputs that cannot seek: standard input and another pipe, {pipe}
        (three.pdf), for both commands; an empty pipe is an empty input."""
        two, three = self.read("two.pdf"), self.read("three.pdf")
        cases = [
            # (arguments, standard input, what pages prints or the pages merged)
            (["pages", "/dev/stdin"], two, b"2\n"),
            (["pages", "one.pdf", "{pipe}"], b"", b"1\tone.pdf\n3\t{pipe}\n"),
            (["merge", "-o", "out.pdf", "/dev/stdin", "one.pdf", "{pipe}"], two,
             ["two-1", "two-2", "one-1", "three-1", "three-2", "three-3"]),
        ]
        for args, stdin, expected in cases:
            with self.subTest(args=args), qbtest.pipe_of(three) as fd:
                pipe = "/dev/fd/%d" % fd
                args = [a.replace("{pipe}", pipe) for a in args]
                rc, out, err = self.run_program(*args, stdin=stdin, pass_fds=(fd,))
                self.assertEqual((rc, err), (0, b""))
                if args[0] == "pages":
                    self.assertEqual(out, expected.replace(b"{pipe}", pipe.encode()))
                else:
                    self.check_merged("out.pdf", expected)
        rc, out, err = self.run_program("pages", "/dev/stdin", stdin=b"")
        self.assertEqual((rc, out, err), (1, b"", ("%s: empty input file: /dev/stdin\n" % NAME).encode()))

    def test_a_failed_write_to_standard_output_is_a_failure(self):
        if not os.path.exists("/dev/full"):
            self.skipTest("no /dev/full")
        with open("/dev/full", "wb") as full:
            rc, _, err = self.run_program("pages", "one.pdf", stdout=full)
        self.assertEqual(rc, 1)
        self.assertTrue(err.startswith(b"%s: write error on standard output" % NAME.encode()), err)


class ControlCharacterTest(ProgramTest):
    def test_paths_with_control_characters_are_shown_with_c_escapes(self):
        """A message or a count line stays one line whatever the path holds."""
        enoent = os.strerror(errno.ENOENT)
        self.pdf("tab\there.pdf", ["tab-1"])
        cases = [
            # (arguments, exit status, standard output, standard error)
            (["pages", "new\nline.pdf"], 1, "",
             NAME + ": cannot open $'new\\nline.pdf': %s\n" % enoent),
            (["pages", "one.pdf", "tab\there.pdf"], 0, "1\tone.pdf\n1\t$'tab\\there.pdf'\n", ""),
            (["pages", "bell\a'\x7f\\.pdf"], 1, "",
             NAME + ": cannot open $'bell\\007\\'\\177\\\\.pdf': %s\n" % enoent),
            (["merge", "-v", "-o", "out\r.pdf", "one.pdf"], 0,
             "$'out\\r.pdf': 1 page, %d bytes\n", ""),
            (["merge", "-o", "no\ndir/out.pdf", "one.pdf"], 1, "",
             NAME + ": cannot write $'no\\ndir/out.pdf': %s\n" % enoent),
            (["merge", "-\x1b[2J", "-o", "out.pdf", "one.pdf"], 2, "",
             NAME + ": unknown option $'-\\033[2J'\n"),
        ]
        for args, status, out, err in cases:
            with self.subTest(args=args):
                rc, stdout, stderr = self.run_program(*args)
                if "%d" in out:
                    out = out % os.path.getsize(self.path(args[3]))
                self.assertEqual((rc, stdout.decode()), (status, out))
                self.assertEqual(stderr.decode().split("usage:")[0], err)


@c_only("-k is an option of the library's internal merge entry, which none of the "
        "exported functions takes")
class KeepGoingTest(ProgramTest):
    """-k: an input that cannot be loaded is left out with one line naming it
    and its reason; the rest is merged in order; exit 3, or 1 when nothing
    could be merged."""

    def left(self, k, line):
        return "%s: left out input %d: %s" % (NAME, k, line)

    def test_inputs_that_cannot_be_loaded_are_left_out(self):
        enoent = os.strerror(errno.ENOENT)
        self.write("list.lst", b"missing.pdf\ntwo.pdf\n")
        cases = [
            # (arguments, the inputs' first words merged, the lines printed)
            (["-k", "-o", "out.pdf", "one.pdf", "encrypted.pdf", "two.pdf", "missing.pdf"],
             ["one-1", "two-1", "two-2"],
             [self.left(2, "encrypted PDFs are not supported: encrypted.pdf"),
              self.left(4, "cannot open missing.pdf: " + enoent)]),
            (["--keep-going", "-o", "out.pdf", "tree.pdf", "three.pdf", "adir", "one.pdf"],
             ["three-1", "three-2", "three-3", "one-1"],
             [self.left(1, "tree.pdf: could not resolve the page tree (obj 2 is not a /Pages "
                           "or /Page object, or tree is broken)"),
              self.left(3, "read error on adir: " + os.strerror(errno.EISDIR))]),
            (["-kvo", "out.pdf", "one.pdf", "@list.lst"], ["one-1", "two-1", "two-2"],
             [self.left(2, "cannot open missing.pdf: " + enoent)]),
            (["-k", "-o", "out.pdf", "one.pdf", "two.pdf"], ["one-1", "two-1", "two-2"], []),
        ]
        for args, merged, lines in cases:
            with self.subTest(args=args):
                rc, out, err = self.run_program("merge", *args)
                self.assertEqual(rc, 3 if lines else 0)
                self.assertEqual(err.decode().splitlines(), lines)
                if "-kvo" in args:
                    self.assertTrue(out.startswith(b"out.pdf: 3 pages, "), out)
                self.check_merged("out.pdf", merged)
                os.remove(self.path("out.pdf"))

    def test_nothing_merged_is_a_failure_and_writes_nothing(self):
        self.pdf("out.pdf", ["old-1"])
        old = self.read("out.pdf")
        for output in ("out.pdf", "new.pdf", "-"):
            with self.subTest(output=output):
                rc, out, err = self.run_program("merge", "-k", "-o", output, "empty.pdf",
                                                "notpdf.txt")
                self.assertEqual((rc, out), (1, b""))
                self.assertEqual(err.decode().splitlines(), [
                    self.left(1, "empty input file: empty.pdf"),
                    self.left(2, "no PDF objects found %s not a PDF: notpdf.txt" % EM_DASH),
                    NAME + ": %s: no input could be loaded"
                    % (output if output != "-" else "a temporary file in " + self.dir)])
                self.assertEqual(self.read("out.pdf"), old)
                self.assertEqual(sorted(os.listdir(self.dir)), sorted(self.FIXTURES + ["out.pdf"]))

    def test_pipes_and_standard_output(self):
        """Every input is read once: a pipe after a left-out input is merged."""
        two = self.read("two.pdf")
        with qbtest.pipe_of(self.read("three.pdf")) as fd:
            rc, out, err = self.run_program("merge", "-k", "-o", "-", "/dev/stdin", "missing.pdf",
                                            "/dev/fd/%d" % fd, stdin=two, pass_fds=(fd,))
        self.assertEqual(rc, 3, err)
        self.assertEqual(err.decode().splitlines(),
                         [self.left(2, "cannot open missing.pdf: " + os.strerror(errno.ENOENT))])
        self.write("out.pdf", out)
        self.check_merged("out.pdf", ["two-1", "two-2", "three-1", "three-2", "three-3"])

    def test_an_output_failure_still_fails(self):
        rc, out, err = self.run_program("merge", "-k", "-o", "nodir/out.pdf", "one.pdf",
                                        "missing.pdf")
        self.assertEqual((rc, out), (1, b""))
        self.assertEqual(err.decode().splitlines()[1],
                         NAME + ": cannot write nodir/out.pdf: " + os.strerror(errno.ENOENT))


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
    naming the file and, where the system has one, the reason, nothing on
    standard output, and no output file left behind or changed."""

    # (input, the line the program prints for it, run as an ordinary user)
    BAD_INPUTS = [
        ("missing.pdf", "cannot open missing.pdf: " + os.strerror(errno.ENOENT), False),
        (" missing.pdf", "cannot open ' missing.pdf': " + os.strerror(errno.ENOENT), False),
        ("locked.pdf", "cannot open locked.pdf: " + os.strerror(errno.EACCES), True),
        ("adir", "read error on adir: " + os.strerror(errno.EISDIR), False),
        ("notpdf.txt", "no PDF objects found %s not a PDF: notpdf.txt" % EM_DASH, False),
        ("encrypted.pdf", "encrypted PDFs are not supported: encrypted.pdf", False),
        ("empty.pdf", "empty input file: empty.pdf", False),
        ("tree.pdf", "tree.pdf: could not resolve the page tree (obj 2 is not a /Pages or "
                     "/Page object, or tree is broken)", False),
        ("nopages.pdf", "nopages.pdf: document has no pages", False),
    ]

    def assert_failure(self, args, message, **run):
        def files():
            return {n: self.read(n) for n in os.listdir(self.dir)
                    if os.path.isfile(self.path(n)) and os.access(self.path(n), os.R_OK)}
        before = files()
        rc, out, err = self.run_program(*args, **run)
        self.assertEqual(rc, 1)
        self.assertEqual(out, b"")
        self.assertEqual(err, ("%s: %s\n" % (NAME, message)).encode())
        self.assertEqual(files(), before, "files were created or changed")

    def test_bad_inputs_to_pages(self):
        for name, message, unprivileged in self.BAD_INPUTS:
            with self.subTest(name=name):
                self.assert_failure(["pages", name], message, unprivileged=unprivileged)

    def test_bad_inputs_to_merge(self):
        self.pdf("out.pdf", ["old-1"])
        for name, message, unprivileged in self.BAD_INPUTS:
            for args, k in ((["-o", "new.pdf", name, "one.pdf"], 1),
                            (["-o", "new.pdf", "one.pdf", "two.pdf", name], 3),
                            (["-o", "out.pdf", "out.pdf", name], 2),
                            (["-o", "-", "one.pdf", name], 2)):
                with self.subTest(name=name, args=args):
                    self.assert_failure(["merge", *args], "input %d: %s" % (k, message),
                                        unprivileged=unprivileged)

    def test_unwritable_output(self):
        self.write("list.lst", b"one.pdf\n")
        os.mkdir(self.path("rodir"), 0o555)
        # A file its owner made read-only, in a directory anyone may write:
        # refused as opening it for writing would be, though a rename could
        # replace it.
        self.pdf("ro.pdf", ["ro-1"])
        os.chmod(self.path("ro.pdf"), 0o444)
        cases = [
            ("ro.pdf", "cannot write ro.pdf: " + os.strerror(errno.EACCES),
             {"unprivileged": True}),
            ("/proc/o.pdf", "cannot write /proc/o.pdf: " + os.strerror(errno.ENOENT), {}),
            # (output, the line printed, how the program runs)
            ("nodir/out.pdf", "cannot write nodir/out.pdf: " + os.strerror(errno.ENOENT), {}),
            ("adir", "cannot write adir: " + os.strerror(errno.EISDIR), {}),
            ("one.pdf/out.pdf", "cannot write one.pdf/out.pdf: " + os.strerror(errno.ENOTDIR), {}),
            ("", "cannot write '': " + os.strerror(errno.ENOENT), {}),
            ("rodir/out.pdf", "cannot write rodir/out.pdf: " + os.strerror(errno.EACCES),
             {"unprivileged": True}),
            ("-", "cannot make a temporary file in %s: %s"
             % (self.path("nodir"), os.strerror(errno.ENOENT)),
             {"env": {"TMPDIR": self.path("nodir")}}),
        ]
        for output, message, run in cases:
            with self.subTest(output=output):
                self.assert_failure(["merge", "-o", output, "@list.lst"], message, **run)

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


class WriteTest(ProgramTest):
    """How the output reaches its name: the system's reason for a failed
    write, and the order of the syncs, the link and the rename."""

    def mount_small_tmpfs(self, name, size):
        """A tmpfs of `size` bytes at `name`, unmounted at the end; skips the
        test where this machine does not allow the mount."""
        path = self.path(name)
        os.mkdir(path)
        r = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=%d,mode=0777" % size, "tmpfs",
                            path], stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        if r.returncode != 0:
            self.skipTest("cannot mount a small tmpfs here: " + r.stdout.decode().strip())
        self.addCleanup(subprocess.run, ["umount", path], check=True)
        return path

    def test_a_full_file_system_gives_its_reason(self):
        """The output (1 MB of decoded content) does not fit in 256 KB: the
        failure says why, an existing target keeps its bytes and no file is
        left beside it."""
        full = self.mount_small_tmpfs("full", 256 * 1024)
        self.pdf("big.pdf", [mkpdf.Page(["x" * 200] * 5000)], flate=True)
        self.pdf("full/old.pdf", ["old-1"])
        old = self.read("full/old.pdf")
        enospc = os.strerror(errno.ENOSPC)
        cases = [
            (["-o", "full/new.pdf"], {}, "short write to full/new.pdf: " + enospc),
            (["-o", "full/old.pdf"], {}, "short write to full/old.pdf: " + enospc),
            (["-o", "-"], {"TMPDIR": full},
             "short write to a temporary file in %s: %s" % (full, enospc)),
        ]
        for args, env, message in cases:
            with self.subTest(args=args):
                rc, out, err = self.run_program("merge", *args, "big.pdf", env=env)
                self.assertEqual((rc, out, err.decode()), (1, b"", "%s: %s\n" % (NAME, message)))
                self.assertEqual(os.listdir(full), ["old.pdf"])
                self.assertEqual(self.read("full/old.pdf"), old)

    def traced(self, *args):
        """The syncs, links, renames and the opens of directories that are
        then synced during the program's run, as (call, arguments, result) in
        order. (Other directories are opened by an interpreter that imports
        modules; it writes no byte-code files here.)"""
        if not STRACE:
            self.skipTest("no strace")
        log = self.path("strace.log")
        # LeakSanitizer cannot run under ptrace; the other tests check leaks.
        asan = ":".join(filter(None, [os.environ.get("ASAN_OPTIONS"), "detect_leaks=0"]))
        r = subprocess.run([STRACE, "-f", "-qq", "-o", log, "-e",
                            "trace=fsync,fdatasync,rename,renameat,renameat2,linkat,openat",
                            PROGRAM, *args], cwd=self.dir, stdout=subprocess.PIPE,
                           stderr=subprocess.PIPE,
                           env={**os.environ, "ASAN_OPTIONS": asan, "PYTHONDONTWRITEBYTECODE": "1"})
        self.assertEqual(r.returncode, 0, r.stderr.decode())
        calls = []
        with open(log) as f:
            for line in f:
                m = re.match(r"^\d+\s+(\w+)\((.*)\)\s+= (\d+)$", line.strip())
                if m:
                    calls.append(m.groups())
        os.remove(log)

        def synced_directory(i):
            # A directory whose descriptor is synced before another open
            # returns the same number (closes are not traced).
            if not re.search(r"O_DIRECTORY(?!.*O_TMPFILE)", calls[i][1]):
                return False
            for call, arguments, result in calls[i + 1:]:
                if call == "fsync" and arguments == calls[i][2]:
                    return True
                if call == "openat" and result == calls[i][2]:
                    return False
            return False
        return [c for i, c in enumerate(calls) if c[0] != "openat" or synced_directory(i)]

    def test_a_replaced_file_is_synced_before_its_rename_and_the_directory_after(self):
        self.pdf("out.pdf", ["old-1"])
        calls = self.traced("merge", "-o", "out.pdf", "one.pdf", "two.pdf")
        self.assertEqual([c[0] for c in calls], ["fsync", "linkat", "rename", "openat", "fsync"],
                         calls)
        data_fd = calls[0][1]
        self.assertIn('"/proc/self/fd/%s"' % data_fd, calls[1][1])  # the synced file is linked
        tmp = re.search(r'"([^"]*\.quirebind-\d+-0\.tmp)"', calls[1][1]).group(1)
        self.assertEqual(calls[2][1], '"%s", "out.pdf"' % tmp)
        self.assertRegex(calls[3][1], r'^AT_FDCWD, "\.", O_RDONLY')  # the target's directory
        self.assertEqual(calls[4][1], calls[3][2])  # is synced
        self.check_merged("out.pdf", ["one-1", "two-1", "two-2"])

    def test_a_new_file_is_linked_straight_to_its_name(self):
        calls = self.traced("merge", "-o", "new.pdf", "one.pdf")
        self.assertEqual([c[0] for c in calls], ["linkat"], calls)
        self.assertRegex(calls[0][1], r'^AT_FDCWD, "/proc/self/fd/\d+", AT_FDCWD, "new.pdf", '
                                      r'AT_SYMLINK_FOLLOW$')
        self.check_merged("new.pdf", ["one-1"])

    def test_standard_output_goes_through_an_unnamed_file(self):
        calls = self.traced("merge", "-o", "-", "one.pdf")
        self.assertEqual(calls, [])


class InterruptTest(unittest.TestCase):
    """SIGINT or SIGTERM while a merge writes its output: the program ends by
    that signal, the target keeps its old bytes and nothing else is left in
    the directory it writes in (the target's, or TMPDIR for -o -)."""

    @classmethod
    def setUpClass(cls):
        # 40 pages of 1 MB content that compresses to 4 KB each; listed eight
        # times (loaded once), the output is 320 MB: long enough to write
        # that the signal comes while it is written.
        cls.inputs = tempfile.mkdtemp(prefix="qb-int-in-")
        cls.big = os.path.join(cls.inputs, "big.pdf")
        mkpdf.write_pdf(cls.big, [mkpdf.Page(["x" * 200] * 5000) for _ in range(40)], flate=True)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.inputs)

    def test_signal_during_merge_leaves_nothing_behind(self):
        cases = [
            (signal.SIGINT, "target.pdf"),
            (signal.SIGTERM, "target.pdf"),
            (signal.SIGINT, "-"),
            # No handler runs: what is written has no name until it is complete.
            (signal.SIGKILL, "target.pdf"),
            (signal.SIGKILL, "-"),
        ]
        for sig, output in cases:
            with self.subTest(signal=sig.name, output=output):
                self.interrupt(sig, output)

    def interrupt(self, sig, output):
        d = tempfile.mkdtemp(prefix="qb-int-")
        self.addCleanup(shutil.rmtree, d)
        watched = os.path.join(d, "work")  # where the output is written
        os.mkdir(watched)
        target = os.path.join(watched, "target.pdf")
        mkpdf.write_pdf(target, ["old-1"])
        with open(target, "rb") as f:
            old = f.read()
        stdout_path = os.path.join(d, "stdout")
        with open(stdout_path, "wb") as stdout:
            p = subprocess.Popen(
                [PROGRAM, "merge", "-o", target if output != "-" else "-"] + [self.big] * 8,
                stdout=stdout, stderr=subprocess.PIPE, env={**os.environ, "TMPDIR": watched})
        try:
            self.assertTrue(self.wait_for_output(p, watched),
                            "the merge ended before it could be interrupted")
            p.send_signal(sig)
            _, err = p.communicate(timeout=60)
        finally:
            if p.poll() is None:
                p.kill()
                p.wait()
        self.assertEqual(p.returncode, -sig, err)
        self.assertEqual(os.listdir(watched), ["target.pdf"])
        with open(target, "rb") as f:
            self.assertEqual(f.read(), old)
        self.assertEqual(os.path.getsize(stdout_path), 0)

    @staticmethod
    def wait_for_output(p, directory):
        """Polls until `p` has a file open in `directory` that holds bytes,
        named or not; False when `p` ends first."""
        fds = "/proc/%d/fd" % p.pid
        deadline = time.monotonic() + 60
        while p.poll() is None and time.monotonic() < deadline:
            try:
                links = [os.path.join(fds, fd) for fd in os.listdir(fds)]
            except OSError:
                continue
            for link in links:
                try:
                    if (os.readlink(link).startswith(directory + "/")
                            and os.stat(link).st_size > 0):
                        return True
                except OSError:
                    pass
        return False


class CompletionTest(ProgramTest):
    """tools/quirebind.bash, as bash runs it for a word being completed."""

    def complete(self, line):
        """The completions bash offers for the last word of `line` (after a
        final space: for a new word), sorted."""
        script = ('source "$1"; read -ra COMP_WORDS <<< "$2"; '
                  '[[ $2 == *" " ]] && COMP_WORDS+=(""); '
                  'COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); _quirebind; '
                  'printf "%s\\n" "${COMPREPLY[@]}"; complete -p quirebind')
        r = subprocess.run([BASH, "--norc", "--noprofile", "-c", script, "bash",
                            os.path.join(SOURCE, "tools", "quirebind.bash"), line],
                           cwd=self.dir, stdout=subprocess.PIPE, stderr=subprocess.PIPE, check=True)
        lines = r.stdout.decode().splitlines()
        self.assertEqual(lines[-1], "complete -F _quirebind quirebind")
        return sorted(w for w in lines[:-1] if w)

    def test_commands_options_and_paths(self):
        if not BASH:
            self.skipTest("no bash")
        self.write("inputs.lst", b"one.pdf\n")
        pdfs = ["empty.pdf", "encrypted.pdf", "locked.pdf", "nopages.pdf", "one.pdf",
                "three.pdf", "tree.pdf", "two.pdf"]
        cases = [
            ("quirebind ", ["--help", "--version", "-V", "-h", "help", "merge", "pages"]),
            ("quirebind m", ["merge"]),
            ("quirebind merge --", ["--", "--compress", "--help", "--keep-going", "--output",
                                    "--progress", "--quiet", "--verbose", "--version"]),
            ("quirebind merge -o out.pdf -", ["--", "--compress", "--help", "--keep-going",
                                              "--output", "--progress", "--quiet", "--verbose",
                                              "--version", "-V", "-h", "-k", "-o", "-q", "-v",
                                              "-z"]),
            ("quirebind pages -", ["--", "--help", "--version", "-V", "-h"]),
            ("quirebind merge -o ", sorted(self.FIXTURES + ["inputs.lst"])),
            ("quirebind merge -o out.pdf t", ["three.pdf", "tree.pdf", "two.pdf"]),
            ("quirebind pages ", sorted(pdfs + ["adir"])),
            ("quirebind pages @", ["@" + n for n in sorted(self.FIXTURES + ["inputs.lst"])]),
            ("quirebind pages -- -", []),
            ("quirebind frobnicate ", []),
        ]
        for line, expected in cases:
            with self.subTest(line=line):
                self.assertEqual(self.complete(line), expected)


def raw_pdf(pages):
    """A PDF whose pages have the given /Contents values; `pages` holds, per
    page, (contents value or None, [stream objects]) where a stream object is
    (dictionary entries, data) and the value names them as %d: the object
    numbers they get."""
    objs = [None, None]  # 1 catalog, 2 page tree
    kids = []
    for value, streams in pages:
        nums = []
        for entries, data in streams:
            objs.append(b"<< /Length %d%s >>\nstream\n%s\nendstream" % (len(data), entries, data))
            nums.append(len(objs))
        objs.append(b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200]%s >>"
                    % (b"" if value is None else b" /Contents " + value % tuple(nums)))
        kids.append(len(objs))
    objs[0] = b"<< /Type /Catalog /Pages 2 0 R >>"
    objs[1] = b"<< /Type /Pages /Kids [%s] /Count %d >>" % (
        b" ".join(b"%d 0 R" % k for k in kids), len(kids))
    out = bytearray(b"%PDF-1.4\n")
    at = []
    for n, body in enumerate(objs, 1):
        at.append(len(out))
        out += b"%d 0 obj\n%s\nendobj\n" % (n, body)
    xref = len(out)
    out += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objs) + 1)
    out += b"".join(b"%010d 00000 n \n" % a for a in at)
    out += b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (len(objs) + 1, xref)
    return bytes(out)


def output_objects(data):
    """{number: text from "N 0 obj" to its "endobj\\n"} of a merge's output,
    found through its cross-reference table."""
    x = int(re.search(rb"startxref (\d+)", data).group(1))
    rows = data[x:].split(b"\n")
    count = int(rows[1].split()[1])
    at = {n: int(rows[2 + n][:10]) for n in range(1, count) if rows[2 + n].endswith(b" n ")}
    ends = sorted(at.values()) + [x]
    return {n: data[a:ends[ends.index(a) + 1]] for n, a in at.items()}


def stream_of(text):
    """(dictionary, data) of one output stream object's text."""
    head, _, rest = text.partition(b">>\nstream\n")
    n = int(re.search(rb"/Length (\d+)", head).group(1))
    return head.split(b"obj\n", 1)[1] + b">>", rest[:n]


@c_only("-z is an option of the library's internal merge entry, with a compressor "
        "linked into the program only")
class CompressTest(ProgramTest):
    """merge -z: page contents Flate-compressed, one Flate stream keeping its
    own bytes, everything else as without -z."""

    TEXT = b"BT /F1 12 Tf 20 100 Td (%s) Tj ET\n"

    def test_contents_compressed_or_kept(self):
        def t(word):  # a content long enough to gain from compression
            return (self.TEXT % word) * 4
        flate = zlib.compress(t(b"flate"), 9)
        # A stored block, then a block of the reserved type 3: a data error
        # after the first block's bytes. A single stream that does not decode
        # to its end is written as it is, with its filter, with -z or without.
        body = t(b"damaged")
        damaged = (b"\x78\x01\x00" + len(body).to_bytes(2, "little")
                   + (0xFFFF - len(body)).to_bytes(2, "little") + body + b"\x07")
        # PNG prediction "Up" over rows of 4 bytes: each row after the first
        # holds the differences to the row above.
        rows = [t(b"predictor")[i:i + 4].ljust(4, b" ") for i in range(0, len(t(b"predictor")), 4)]
        predicted = b"".join(b"\x02" + bytes((r[i] - (rows[k - 1][i] if k else 0)) % 256 for i in range(4))
                             for k, r in enumerate(rows))
        cases = [  # name, contents value, streams, what -z writes
            ("flate", b"%d 0 R", [(b" /Filter /FlateDecode", flate)], "kept"),
            ("flate-parms", b"%d 0 R",
             [(b" /Filter [/FlateDecode] /DecodeParms << /Predictor 1 /Columns 9 >>", flate)], "kept"),
            ("array", b"[%d 0 R %d 0 R]",
             [(b" /Filter /FlateDecode", zlib.compress(t(b"first"))), (b"", t(b"second"))],
             "compressed"),
            ("predictor", b"%d 0 R",
             [(b" /Filter /FlateDecode /DecodeParms << /Predictor 12 /Columns 4 >>",
               zlib.compress(predicted))], "compressed"),
            ("damaged", b"%d 0 R", [(b" /Filter /FlateDecode", damaged)], "same"),
            ("plain", b"%d 0 R", [(b"", t(b"plain"))], "compressed"),
            ("asciihex", b"%d 0 R", [(b" /Filter /AHx", t(b"hex").hex().encode() + b">")],
             "compressed"),
            ("unknown-filter", b"%d 0 R", [(b" /Filter /FooDecode", b"opaque")], "same"),
            ("short", b"%d 0 R", [(b"", b"0 0 m 9 9 l S")], "decoded"),
            ("no-contents", None, [], "same"),
        ]
        self.write("in.pdf", raw_pdf([(value, streams) for _, value, streams, _ in cases]))
        self.ok("merge", "-o", "plain.pdf", "in.pdf")
        self.ok("merge", "-z", "-o", "z.pdf", "in.pdf")
        plain, z = output_objects(self.read("plain.pdf")), output_objects(self.read("z.pdf"))
        P = len(cases)
        self.assertEqual(sorted(plain), sorted(z))
        for n in plain:
            if not P + 3 <= n <= 2 * P + 2:
                self.assertEqual(z[n], plain[n], "object %d differs" % n)
        for k, (name, _, streams, expect) in enumerate(cases):
            with self.subTest(name):
                pdict, pdata = stream_of(plain[k + P + 3])
                zdict, zdata = stream_of(z[k + P + 3])
                if expect in ("same", "decoded"):  # "decoded": compressing it would not pay
                    self.assertEqual(z[k + P + 3], plain[k + P + 3])
                    continue
                self.assertEqual(pdict, b"<< /Length %d >>" % len(pdata))  # decoded without -z
                self.assertEqual(zdict, b"<< /Length %d /Filter /FlateDecode >>" % len(zdata))
                self.assertEqual(zlib.decompress(zdata), pdata)
                if expect == "kept":
                    self.assertEqual(zdata, streams[0][1])
                else:
                    self.assertNotEqual(zdata, streams[0][1])

    def test_options_and_outputs(self):
        """-z in every spelling and to standard output; the pages read as
        without it."""
        for args in (["-z"], ["--compress"], ["-vzo"], ["-zq"]):
            with self.subTest(args=args):
                out = self.ok("merge", *args, *(["out.pdf"] if args == ["-vzo"] else ["-o", "out.pdf"]),
                              "two.pdf", "one.pdf", "three.pdf")
                self.check_merged("out.pdf", ["two-1", "two-2", "one-1", "three-1", "three-2", "three-3"])
                self.assertIn(b"/FlateDecode", self.read("out.pdf"))
                expected = self.read("out.pdf")
                os.remove(self.path("out.pdf"))
        rc, out, err = self.run_program("merge", "-z", "-o", "-", "two.pdf", "one.pdf", "three.pdf")
        self.assertEqual((rc, err, out), (0, b"", expected))


@c_only("the progress line is reported through the options of the library's "
        "internal merge entry")
class ProgressTest(ProgramTest):
    """The progress line: forced into a pipe by --progress, silenced by -q
    (the last of the two counts), never shown to a pipe otherwise, and not
    within the first second on a terminal."""

    def test_forced_into_a_pipe(self):
        rc, _, err = self.run_program("merge", "--progress", "-o", "out.pdf", "two.pdf", "three.pdf")
        self.assertEqual(rc, 0, err)
        self.check_merged("out.pdf", ["two-1", "two-2", "three-1", "three-2", "three-3"])
        shown = err.split(b"\r")
        self.assertEqual(shown[0], b"")  # each state of the line begins with a carriage return
        self.assertRegex(shown[1], rb"^quirebind: reading: 1/2 inputs, 0\.0 MB")
        self.assertTrue(any(re.match(rb"^quirebind: 2 inputs, \d+\.\d MB; writing: \d/5 pages, ", s)
                            for s in shown), err)
        # The end blanks the longest line shown and returns to its start.
        width = max(len(s) for s in shown)
        self.assertEqual(err[-width - 2:], b"\r" + b" " * width + b"\r")
        self.assertNotIn(b"\n", err)

    def test_a_left_out_input_gets_a_line_of_its_own(self):
        rc, _, err = self.run_program("merge", "-k", "--progress", "-o", "out.pdf", "two.pdf",
                                      "notpdf.txt", "one.pdf")
        self.assertEqual(rc, 3, err)
        lines = err.split(b"\n")
        self.assertEqual(len(lines), 2, err)  # the one message, and the line after it
        # What shows of the message's line: the progress line was blanked
        # and the cursor taken back to its start before the message.
        before, _, message = lines[0].rpartition(b"\r")
        self.assertRegex(before, rb"\r +$")
        self.assertTrue(message.startswith(b"quirebind: left out input 2: "), err)
        self.assertRegex(lines[1], rb"^\rquirebind: reading: 2/3 inputs")  # back at once

    def test_silenced_or_not_shown(self):
        for args, shown in ((["-q", "--progress"], True), (["--progress", "-q"], False),
                            (["--quiet"], False), ([], False)):
            with self.subTest(args=args):
                rc, _, err = self.run_program("merge", *args, "-o", "out.pdf", "two.pdf", "one.pdf")
                self.assertEqual(rc, 0)
                self.assertEqual(err.startswith(b"\rquirebind: reading: "), shown, err)
                self.assertEqual(err == b"", not shown, err)

    def test_not_within_the_first_second_on_a_terminal(self):
        leader, follower = pty.openpty()
        self.addCleanup(os.close, leader)
        try:
            r = subprocess.run([PROGRAM, "merge", "-o", "out.pdf", "two.pdf", "one.pdf"],
                               cwd=self.dir, stderr=follower)
        finally:
            os.close(follower)
        self.assertEqual(r.returncode, 0)
        os.set_blocking(leader, False)
        try:
            seen = os.read(leader, 4096)
        except (BlockingIOError, OSError):
            seen = b""
        self.assertEqual(seen, b"")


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
