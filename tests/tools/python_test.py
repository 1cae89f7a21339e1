#!/usr/bin/python3
"""Tests of the Python binding: results, the library's messages as
QuirebindError, the accepted path types, and the three ways the binding
finds the shared library.

Environment: QB_LIBRARY (the built shared library), QB_SOURCE_DIR, and
PYTHONPATH holding the binding's directory.
"""

import ctypes.util
import os
import pathlib
import shutil
import subprocess
import sys
import tempfile
import unittest

SOURCE = os.environ["QB_SOURCE_DIR"]
LIBRARY = os.environ["QB_LIBRARY"]
sys.path.insert(0, os.path.join(SOURCE, "examples"))
import mkpdf  # noqa: E402

os.environ["QUIREBIND_LIBRARY"] = LIBRARY
import quirebind  # noqa: E402

EM_DASH = "\u2014"


class BytesPath:
    """An os.PathLike whose path is bytes."""

    def __init__(self, b):
        self.b = b

    def __fspath__(self):
        return self.b


class BindingTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="qb-py-")
        self.addCleanup(shutil.rmtree, self.dir)
        mkpdf.write_pdf(self.p("one.pdf"), ["one-1"])
        mkpdf.write_pdf(self.p("two.pdf"), ["two-1", "two-2"], flate=True)
        mkpdf.write_pdf(self.p("encrypted.pdf"), ["x"], encrypt=True)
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

    def test_library_failures_raise_quirebind_error(self):
        cases = [
            ("missing.pdf", "cannot open %s"),
            ("notpdf.txt", "no PDF objects found " + EM_DASH + " not a PDF: %s"),
            ("encrypted.pdf", "encrypted PDFs are not supported: %s"),
            ("empty.pdf", "empty input file: %s"),
            ("", "read error on %s"),  # the directory itself
        ]
        one = self.p("one.pdf")
        for name, message in cases:
            path = self.p(name) if name else self.dir
            with self.subTest(name=name):
                with self.assertRaises(quirebind.QuirebindError) as cm:
                    quirebind.page_count(path)
                self.assertEqual(cm.exception.message, message % path)
                self.assertEqual(str(cm.exception), message % path)
                out = self.p("out.pdf")
                with self.assertRaises(quirebind.QuirebindError) as cm:
                    quirebind.merge([one, path], out)
                self.assertEqual(str(cm.exception), "input 2: " + message % path)
                self.assertFalse(os.path.exists(out))
        for paths, output, message in (([], self.p("out.pdf"), "no input paths"),
                                       ([one], self.p("no/out.pdf"),
                                        "cannot write " + self.p("no/out.pdf"))):
            with self.subTest(message=message):
                with self.assertRaises(quirebind.QuirebindError) as cm:
                    quirebind.merge(paths, output)
                self.assertEqual(str(cm.exception), message)
        self.assertEqual(sorted(os.listdir(self.dir)),
                         ["empty.pdf", "encrypted.pdf", "notpdf.txt", "one.pdf", "two.pdf"])

    def test_undecodable_path_in_a_message(self):
        bad = os.fsencode(self.p("caf")) + b"\xe9.pdf"
        with self.assertRaises(quirebind.QuirebindError) as cm:
            quirebind.page_count(bad)
        self.assertEqual(str(cm.exception), "cannot open " + self.p("caf") + "\\xe9.pdf")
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
