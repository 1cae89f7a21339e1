#!/usr/bin/python3
"""Tests of the Python binding: results, the library's messages as
QuirebindError (and as the matching OSError), the accepted path types, pipes,
the module's names and version, and the ways the binding finds the shared
library.

Environment: QB_LIBRARY (the built shared library), QB_SOURCE_DIR, and
PYTHONPATH holding the build tree's package (which carries a copy of the
library, so nothing else is set).
"""

import contextlib
import ctypes.util
import os
import pathlib
import re
import shutil
import subprocess
import sys
import tempfile
import typing
import unittest

SOURCE = os.environ["QB_SOURCE_DIR"]
LIBRARY = os.environ["QB_LIBRARY"]
sys.path.insert(0, os.path.join(SOURCE, "examples"))
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import mkpdf  # noqa: E402
import qbtest  # noqa: E402

os.environ.pop("QUIREBIND_LIBRARY", None)
import quirebind  # noqa: E402

EM_DASH = "\u2014"


class BytesPath:
    """An os.PathLike whose path is bytes."""

    def __init__(self, b):
        self.b = b

    def __fspath__(self):
        return self.b


class BindingTest(unittest.TestCase):
    FIXTURES = ["empty.pdf", "encrypted.pdf", "locked.pdf", "nopages.pdf", "notpdf.txt",
                "one.pdf", "tree.pdf", "two.pdf"]

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="qb-py-")
        self.addCleanup(shutil.rmtree, self.dir)
        os.chmod(self.dir, 0o755)  # permission cases run as another user
        mkpdf.write_pdf(self.p("one.pdf"), ["one-1"])
        mkpdf.write_pdf(self.p("two.pdf"), ["two-1", "two-2"], flate=True)
        mkpdf.write_pdf(self.p("encrypted.pdf"), ["x"], encrypt=True)
        mkpdf.write_pdf(self.p("locked.pdf"), ["x"])
        os.chmod(self.p("locked.pdf"), 0)
        qbtest.write_refused_pdfs(self.dir)
        with open(self.p("notpdf.txt"), "wb") as f:
            f.write(b"no objects here\n")
        open(self.p("empty.pdf"), "wb").close()

    def p(self, name):
        return os.path.join(self.dir, name)

    def test_path_types(self):
        two = self.p("two.pdf")
        for path in (two, os.fsencode(two), pathlib.Path(two), BytesPath(os.fsencode(two))):
            with self.subTest(type=type(path).__name__):
                self.assertEqual(quirebind.page_count(path), 2)
        out = pathlib.Path(self.p("out.pdf"))
        self.assertIsNone(quirebind.merge(
            [self.p("one.pdf"), os.fsencode(two), pathlib.Path(two)], out))
        self.assertEqual(quirebind.page_count(out), 5)

    def test_merge_takes_any_iterable_and_output_may_name_an_input(self):
        work = self.p("work.pdf")
        shutil.copy(self.p("two.pdf"), work)
        quirebind.merge((p for p in [work, self.p("one.pdf")]), work)
        self.assertEqual(quirebind.page_count(work), 3)

    def test_version_and_public_names(self):
        with open(os.path.join(SOURCE, "include", "quirebind.h")) as f:
            version = re.search(r'#define QUIREBIND_VERSION "([^"]+)"', f.read()).group(1)
        self.assertEqual(quirebind.__version__, version)
        public = sorted(n for n in vars(quirebind) if not n.startswith("_"))
        self.assertEqual(public, ["QuirebindError", "merge", "page_count"])
        self.assertEqual(sorted(quirebind.__all__), public)

    def test_type_hints_and_py_typed(self):
        """Every public function is annotated in full, and the package says
        so to type checkers with py.typed."""
        path = typing.get_type_hints(quirebind.page_count)["path"]
        self.assertEqual(typing.get_type_hints(quirebind.page_count)["return"], int)
        for t in (str, bytes, os.PathLike):
            self.assertTrue(any(a is t or typing.get_origin(a) is t for a in typing.get_args(path)),
                            (t, path))
        hints = typing.get_type_hints(quirebind.merge)
        self.assertEqual(sorted(hints), ["output", "paths", "return"])
        self.assertEqual((hints["paths"], hints["output"], hints["return"]),
                         (typing.Iterable[path], path, type(None)))
        self.assertEqual(typing.get_type_hints(quirebind.QuirebindError)["message"], str)
        self.assertTrue(os.path.isfile(os.path.join(os.path.dirname(quirebind.__file__),
                                                    "py.typed")))

    def assert_documented(self, fn, exc):
        """The "Raises:" part of fn's docstring names `exc`, which it raised."""
        raises = fn.__doc__.partition("Raises:")[2]
        self.assertRegex(raises, r"\b%s\b" % exc.__name__,
                         "%s raises %s, which its docstring does not name"
                         % (fn.__name__, exc.__name__))

    def assert_raised(self, cm, message, os_error, filename):
        """The exception is a QuirebindError with the library's message and,
        when `os_error` is given, also that OSError for `filename`."""
        e = cm.exception
        self.assertEqual(e.message, message)
        if os_error is None:
            self.assertNotIsInstance(e, OSError)
            self.assertEqual(str(e), message)
        else:
            self.assertIsInstance(e, os_error)
            self.assertEqual(e.strerror, os.strerror(e.errno))
            self.assertEqual(e.filename, filename)
            # The text open() gives: "[Errno 2] No such file or directory: 'x.pdf'".
            self.assertEqual((str(e), e.args),
                             ("[Errno %d] %s: %r" % (e.errno, e.strerror, filename),
                              (e.errno, e.strerror)))

    def test_library_failures_raise_quirebind_error(self):
        cases = [
            # (input, the library's message, the OSError it also is, run as another user)
            ("missing.pdf", "cannot open %s", FileNotFoundError, False),
            ("locked.pdf", "cannot open %s", PermissionError, True),
            ("", "read error on %s", IsADirectoryError, False),  # the directory itself
            ("notpdf.txt", "no PDF objects found " + EM_DASH + " not a PDF: %s", None, False),
            ("encrypted.pdf", "encrypted PDFs are not supported: %s", None, False),
            ("empty.pdf", "empty input file: %s", None, False),
            ("nopages.pdf", "document has no pages", None, False),
        ]
        one = self.p("one.pdf")
        out = self.p("out.pdf")
        for name, message, os_error, unprivileged in cases:
            path = self.p(name) if name else self.dir
            message = message.replace("%s", path)
            as_user = qbtest.effective_nobody if unprivileged else contextlib.nullcontext
            with self.subTest(name=name), as_user():
                with self.assertRaises(quirebind.QuirebindError) as cm:
                    quirebind.page_count(path)
                self.assert_raised(cm, message, os_error, path)
                self.assert_documented(quirebind.page_count, os_error or quirebind.QuirebindError)
                with self.assertRaises(quirebind.QuirebindError) as cm:
                    quirebind.merge([one, pathlib.Path(path)], out)
                self.assert_raised(cm, "input 2: " + message, os_error, path)
                self.assert_documented(quirebind.merge, os_error or quirebind.QuirebindError)
                self.assertFalse(os.path.exists(out))
        # A read-only file in a directory anyone may write: refused, with the
        # library's reason, though a rename could replace it.
        os.mkdir(self.p("open"), 0o777)
        os.chmod(self.p("open"), 0o777)
        ro = self.p("open/ro.pdf")
        mkpdf.write_pdf(ro, ["ro-1"])
        os.chmod(ro, 0o444)
        cases = [
            # (inputs, output, the library's message, the OSError it also is,
            # run as another user)
            ([], out, "no input paths", None, False),
            ([one], self.p("no/out.pdf"), "cannot write %s", FileNotFoundError, False),
            ([one], self.p("one.pdf/out.pdf"), "cannot write %s", NotADirectoryError, False),
            ([one], self.dir, "cannot write %s", IsADirectoryError, False),
            ([one], ro, "cannot write %s", PermissionError, True),
        ]
        for paths, output, message, os_error, unprivileged in cases:
            as_user = qbtest.effective_nobody if unprivileged else contextlib.nullcontext
            with self.subTest(output=output), as_user():
                with self.assertRaises(quirebind.QuirebindError) as cm:
                    quirebind.merge(paths, output)
                self.assert_raised(cm, message.replace("%s", output), os_error, output)
                self.assert_documented(quirebind.merge, os_error or quirebind.QuirebindError)
        self.assertEqual(os.listdir(self.p("open")), ["ro.pdf"])
        shutil.rmtree(self.p("open"))
        self.assertEqual(sorted(os.listdir(self.dir)), self.FIXTURES)

    def test_pipes_are_read_to_their_end(self):
        with open(self.p("two.pdf"), "rb") as f:
            two = f.read()
        with qbtest.pipe_of(two) as fd:
            self.assertEqual(quirebind.page_count("/dev/fd/%d" % fd), 2)
        out = self.p("out.pdf")
        with qbtest.pipe_of(two) as fd:
            quirebind.merge([self.p("one.pdf"), "/dev/fd/%d" % fd], out)
        self.assertEqual(quirebind.page_count(out), 3)
        with qbtest.pipe_of(b"") as fd:
            with self.assertRaises(quirebind.QuirebindError) as cm:
                quirebind.page_count("/dev/fd/%d" % fd)
        self.assert_raised(cm, "empty input file: /dev/fd/%d" % fd, None, None)

    def test_undecodable_path_in_a_message(self):
        bad = os.fsencode(self.p("caf")) + b"\xe9.pdf"
        with self.assertRaises(quirebind.QuirebindError) as cm:
            quirebind.page_count(bad)
        self.assertEqual(cm.exception.message, "cannot open " + self.p("caf") + "\\xe9.pdf")
        shutil.copy(self.p("one.pdf"), bad)
        self.assertEqual(quirebind.page_count(bad), 1)

    def test_bad_arguments(self):
        one = self.p("one.pdf")
        cases = [
            (TypeError, quirebind.page_count, (None,)),
            (TypeError, quirebind.page_count, (3,)),
            (ValueError, quirebind.page_count, (one + "\0x",)),
            (TypeError, quirebind.merge, (one, self.p("out.pdf"))),  # one path, not a list
            (TypeError, quirebind.merge, (pathlib.Path(one), self.p("out.pdf"))),
            (TypeError, quirebind.merge, ([one, 7], self.p("out.pdf"))),
            (TypeError, quirebind.merge, ([one], None)),
            (ValueError, quirebind.merge, ([one, b"a\0b"], self.p("out.pdf"))),
        ]
        for exc, fn, args in cases:
            with self.subTest(fn=fn.__name__, args=args):
                self.assertRaises(exc, fn, *args)
                self.assert_documented(fn, exc)
        self.assertFalse(os.path.exists(self.p("out.pdf")))


class LocationTest(unittest.TestCase):
    """A fresh interpreter imports a copy of the package with only one way to
    the library open at a time."""

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="qb-pyloc-")
        self.addCleanup(shutil.rmtree, self.dir)
        self.pdf = os.path.join(self.dir, "two.pdf")
        mkpdf.write_pdf(self.pdf, ["a", "b"])
        src = os.path.dirname(quirebind.__file__)
        self.plain = os.path.join(self.dir, "plain")      # the package alone
        self.beside = os.path.join(self.dir, "beside")    # the library beside it
        self.libdir = os.path.join(self.dir, "lib")       # the library elsewhere
        for top in (self.plain, self.beside):
            shutil.copytree(src, os.path.join(top, "quirebind"),
                            ignore=shutil.ignore_patterns("__pycache__", "*.so*"))
        os.mkdir(self.libdir)
        shutil.copy(LIBRARY, os.path.join(self.beside, "quirebind", "libquirebind.so.1"))
        shutil.copy(LIBRARY, os.path.join(self.libdir, "libquirebind.so.1"))

    def run_import(self, top, **env):
        clean = {k: v for k, v in os.environ.items()
                 if k not in ("QUIREBIND_LIBRARY", "LD_LIBRARY_PATH", "PYTHONPATH")}
        clean.update(env, PYTHONPATH=top)
        code = ("import quirebind; print(quirebind.page_count(%r)); print(quirebind._lib._name)"
                % self.pdf)
        return subprocess.run([sys.executable, "-c", code], env=clean, cwd=self.dir,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                              universal_newlines=True)

    def test_library_is_found(self):
        env_lib = os.path.join(self.libdir, "libquirebind.so.1")
        cases = [
            ("environment variable", self.plain, {"QUIREBIND_LIBRARY": env_lib}, env_lib),
            ("environment variable wins", self.beside, {"QUIREBIND_LIBRARY": env_lib}, env_lib),
            ("relative environment variable, from the current directory", self.plain,
             {"QUIREBIND_LIBRARY": os.path.relpath(env_lib, self.dir)}, env_lib),
            ("beside the package", self.beside, {},
             os.path.join(self.beside, "quirebind", "libquirebind.so.1")),
            ("system path", self.plain, {"LD_LIBRARY_PATH": self.libdir}, "libquirebind.so.1"),
        ]
        for what, top, env, loaded in cases:
            with self.subTest(what):
                r = self.run_import(top, **env)
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertEqual(r.stdout.split("\n")[:2], ["2", loaded])

    def test_missing_library_is_an_import_error(self):
        missing = os.path.join(self.dir, "nowhere", "libquirebind.so.1")
        r = self.run_import(self.plain, QUIREBIND_LIBRARY=missing)
        self.assertNotEqual(r.returncode, 0)
        self.assertIn("ImportError: quirebind: cannot load QUIREBIND_LIBRARY=" + missing, r.stderr)
        if ctypes.util.find_library("quirebind") is None:  # none installed system-wide
            r = self.run_import(self.plain)
            self.assertIn("ImportError: quirebind: cannot find libquirebind.so.1", r.stderr)


if __name__ == "__main__":
    unittest.main(verbosity=2)
