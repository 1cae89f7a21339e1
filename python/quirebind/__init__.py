"""Join PDF files: a Python binding of the quirebind C library.

    import quirebind
    quirebind.merge(["cover.pdf", "body.pdf"], "book.pdf")
    quirebind.page_count("book.pdf")        # -> int

Every failure raises QuirebindError with the library's one-line message,
which names the file concerned. Paths may be str, bytes or os.PathLike.

The shared library is found, in this order: the file named by the
environment variable QUIREBIND_LIBRARY; libquirebind.so.1 in this package's
directory; libquirebind.so.1 on the system's library path (ldconfig,
LD_LIBRARY_PATH). The library is not safe for concurrent calls, so this
module serialises its calls with a lock; other Python threads keep running
while a call is in progress.
"""

import ctypes
import os
import threading

__all__ = ["QuirebindError", "page_count", "merge"]

_SONAME = "libquirebind.so.1"  # major version 1: the interface this module uses
_ENV = "QUIREBIND_LIBRARY"


class QuirebindError(Exception):
    """A failure reported by the library; str(e) and e.message are its text."""

    def __init__(self, message):
        super().__init__(message)
        self.message = message


def _load():
    named = os.environ.get(_ENV)
    if named:
        try:
            return ctypes.CDLL(named)
        except OSError as e:
            raise ImportError("quirebind: cannot load %s=%s: %s" % (_ENV, named, e)) from e
    beside = os.path.join(os.path.dirname(os.path.abspath(__file__)), _SONAME)
    if os.path.exists(beside):
        return ctypes.CDLL(beside)
    try:
        return ctypes.CDLL(_SONAME)
    except OSError as e:
        raise ImportError(
            "quirebind: cannot find %s (set %s to its path, put it beside %s, "
            "or install it on the library path): %s" % (_SONAME, _ENV, __file__, e)) from e


_lib = _load()
_lib.quirebind_init.restype = ctypes.c_int
_lib.quirebind_init.argtypes = []
_lib.quirebind_last_error.restype = ctypes.c_char_p
_lib.quirebind_last_error.argtypes = []
_lib.quirebind_page_count.restype = ctypes.c_int
_lib.quirebind_page_count.argtypes = [ctypes.c_char_p]
_lib.quirebind_files.restype = ctypes.c_int
_lib.quirebind_files.argtypes = [ctypes.POINTER(ctypes.c_char_p), ctypes.c_int,
                                 ctypes.c_char_p]
_lib.quirebind_init()

# Serialises every call with the reading of the message it leaves.
_lock = threading.Lock()


def _path(p, what):
    """The bytes the C library gets for a path given as str, bytes or PathLike."""
    if isinstance(p, (str, bytes, os.PathLike)):
        b = os.fsencode(p)  # str and str-PathLike as the file system encodes them
        if b"\0" in b:
            raise ValueError("%s contains a NUL byte: %r" % (what, p))
        return b
    raise TypeError("%s must be str, bytes or os.PathLike, not %s" % (what, type(p).__name__))


def _error():
    # Paths inside the message are raw bytes; undecodable ones stay visible.
    return QuirebindError(_lib.quirebind_last_error().decode("utf-8", "backslashreplace"))


def page_count(path):
    """The number of pages of the PDF file at `path` (at least 1).

    The whole file is read and loaded. Raises QuirebindError when the file
    cannot be read, is not a PDF, is encrypted or has no pages."""
    p = _path(path, "path")
    with _lock:
        n = _lib.quirebind_page_count(p)
        if n < 0:
            raise _error()
    return n


def merge(paths, output):
    """Writes the pages of every file in `paths`, in order, to the new PDF 1.4
    file `output`.

    `paths` is an iterable of paths (not a single path). Every input is read
    before anything is written and the output is renamed into place, so a
    failed merge leaves no partial file and `output` may name one of the
    inputs. Raises QuirebindError when an input fails to load (the message
    numbers it from 1) or the output cannot be written."""
    if isinstance(paths, (str, bytes, os.PathLike)):
        raise TypeError("paths must be an iterable of paths, not a single path")
    items = [_path(p, "input path") for p in paths]
    out = _path(output, "output")
    arr = (ctypes.c_char_p * max(len(items), 1))(*items)
    with _lock:
        if _lib.quirebind_files(arr, len(items), out) != 0:
            raise _error()
