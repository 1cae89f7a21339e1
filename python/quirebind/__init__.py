"""Join PDF files: a Python binding of the quirebind C library.

    import quirebind
    quirebind.merge(["cover.pdf", "body.pdf"], "book.pdf")
    quirebind.page_count("book.pdf")        # -> int

Every failure raises QuirebindError with the library's one-line message,
which names the file concerned. When the file cannot be opened, read or
written, the exception is also the OSError subclass a Python user expects
(FileNotFoundError, PermissionError, IsADirectoryError, NotADirectoryError)
with errno, strerror and filename set; its text stays the library's message.
Paths may be str, bytes or os.PathLike.

The shared library is found, in this order: the file named by the
environment variable QUIREBIND_LIBRARY (a relative path is taken from the
current directory at import); libquirebind.so.1 in this package's directory;
libquirebind.so.1 on the system's library path (ldconfig, LD_LIBRARY_PATH).
The library is not safe for concurrent calls, so this module serialises its
calls with a lock; other Python threads keep running while a call is in
progress.
"""

import ctypes as _ctypes
import errno as _errno
import os as _os
import stat as _stat
import threading as _threading

from ._version import __version__

__all__ = ["QuirebindError", "page_count", "merge"]

_SONAME = "libquirebind.so.1"  # major version 1: the interface this module uses
_ENV = "QUIREBIND_LIBRARY"


class QuirebindError(Exception):
    """A failure reported by the library; str(e) and e.message are its text."""

    def __init__(self, message):
        super().__init__(message)
        self.message = message

    def __str__(self):
        return self.message


def _load():
    named = _os.environ.get(_ENV)
    if named:
        named = _os.path.abspath(named)
        try:
            return _ctypes.CDLL(named)
        except OSError as e:
            raise ImportError("quirebind: cannot load %s=%s: %s" % (_ENV, named, e)) from e
    beside = _os.path.join(_os.path.dirname(_os.path.abspath(__file__)), _SONAME)
    if _os.path.exists(beside):
        return _ctypes.CDLL(beside)
    try:
        return _ctypes.CDLL(_SONAME)
    except OSError as e:
        raise ImportError(
            "quirebind: cannot find %s (set %s to its path, put it beside %s, "
            "or install it on the library path): %s" % (_SONAME, _ENV, __file__, e)) from e


_lib = _load()
_lib.quirebind_init.restype = _ctypes.c_int
_lib.quirebind_init.argtypes = []
_lib.quirebind_last_error.restype = _ctypes.c_char_p
_lib.quirebind_last_error.argtypes = []
_lib.quirebind_page_count.restype = _ctypes.c_int
_lib.quirebind_page_count.argtypes = [_ctypes.c_char_p]
_lib.quirebind_files.restype = _ctypes.c_int
_lib.quirebind_files.argtypes = [_ctypes.POINTER(_ctypes.c_char_p), _ctypes.c_int,
                                 _ctypes.c_char_p]
_lib.quirebind_init()

# Serialises every call with the reading of the message it leaves.
_lock = _threading.Lock()


def _path(p, what):
    """The bytes the C library gets for a path given as str, bytes or PathLike."""
    if isinstance(p, (str, bytes, _os.PathLike)):
        b = _os.fsencode(p)  # str and str-PathLike as the file system encodes them
        if b"\0" in b:
            raise ValueError("%s contains a NUL byte: %r" % (what, p))
        return b
    raise TypeError("%s must be str, bytes or os.PathLike, not %s" % (what, type(p).__name__))


# ---- the system's reasons, asked again after the library failed -------------

def _input_errno(p):
    """Why the file `p` cannot be read, or None when stat and access see
    nothing wrong (the file was then refused for what it holds)."""
    try:
        st = _os.stat(p)
    except OSError as e:
        return e.errno
    if _stat.S_ISDIR(st.st_mode):
        return _errno.EISDIR
    if not _os.access(p, _os.R_OK, effective_ids=True):
        return _errno.EACCES
    return None


def _output_errno(p):
    """Why `p` cannot be written, or None when stat and access see nothing
    wrong. A regular file is replaced through a new file in its directory
    (its link target's, for a symbolic link), so it is the directory that
    must be writable; anything else that exists is written in place."""
    if not p:
        return _errno.ENOENT
    try:
        st = _os.stat(p)
    except FileNotFoundError:
        st = None
    except OSError as e:
        return e.errno
    if st is not None:
        if _stat.S_ISDIR(st.st_mode):
            return _errno.EISDIR
        if not _stat.S_ISREG(st.st_mode):
            return None if _os.access(p, _os.W_OK, effective_ids=True) else _errno.EACCES
    d = _os.path.dirname(_os.path.realpath(p) if st is not None else p) or b"."
    try:
        st = _os.stat(d)
    except OSError as e:
        return e.errno
    if not _stat.S_ISDIR(st.st_mode):
        return _errno.ENOTDIR
    if not _os.access(d, _os.W_OK | _os.X_OK, effective_ids=True):
        return _errno.EACCES
    return None


_os_error_classes = {}


def _os_error_class(code):
    """The class deriving from QuirebindError and from the OSError subclass
    Python raises for `code` (OSError itself when there is none)."""
    base = type(OSError(code, ""))
    cls = _os_error_classes.get(base)
    if cls is None:
        cls = type(base.__name__, (QuirebindError, base), {"__module__": __name__})
        _os_error_classes[base] = cls
    return cls


def _error(code=None, filename=None):
    """The exception for the library's message; an OSError as well when the
    system's reason `code` is known for the file `filename`."""
    # Paths inside the message are raw bytes; undecodable ones stay visible.
    message = _lib.quirebind_last_error().decode("utf-8", "backslashreplace")
    if code is None:
        return QuirebindError(message)
    e = _os_error_class(code)(message)
    e.errno, e.strerror, e.filename = code, _os.strerror(code), filename
    return e


def page_count(path):
    """The number of pages of the PDF file at `path` (at least 1).

    The whole file is read and loaded. Raises QuirebindError when the file
    cannot be read, is not a PDF, is encrypted or has no pages."""
    p = _path(path, "path")
    with _lock:
        n = _lib.quirebind_page_count(p)
        if n < 0:
            raise _error(_input_errno(p), _os.fspath(path))
    return n


def _merge_error(paths, items, output, out):
    """The exception for a failed merge. The library's message begins
    "input K: " when the K-th input failed; otherwise it is about the output."""
    message = _lib.quirebind_last_error()
    head, sep, _ = message.partition(b": ")
    if sep and head.startswith(b"input ") and head[6:].isdigit():
        k = int(head[6:])
        if 1 <= k <= len(items):
            return _error(_input_errno(items[k - 1]), _os.fspath(paths[k - 1]))
    return _error(_output_errno(out), _os.fspath(output))


def merge(paths, output):
    """Writes the pages of every file in `paths`, in order, to the new PDF 1.4
    file `output`.

    `paths` is an iterable of paths (not a single path). Every input is read
    before anything is written and the output is renamed into place, so a
    failed merge leaves no partial file and `output` may name one of the
    inputs. Raises QuirebindError when an input fails to load (the message
    numbers it from 1) or the output cannot be written."""
    if isinstance(paths, (str, bytes, _os.PathLike)):
        raise TypeError("paths must be an iterable of paths, not a single path")
    paths = list(paths)
    items = [_path(p, "input path") for p in paths]
    out = _path(output, "output")
    arr = (_ctypes.c_char_p * max(len(items), 1))(*items)
    with _lock:
        if _lib.quirebind_files(arr, len(items), out) != 0:
            raise _merge_error(paths, items, output, out)
