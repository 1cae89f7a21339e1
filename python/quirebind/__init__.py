"""Join PDF files: a Python binding of the quirebind C library.

    import quirebind
    quirebind.merge(["cover.pdf", "body.pdf"], "book.pdf")
    quirebind.page_count("book.pdf")        # -> int

Every failure of the library raises QuirebindError with the library's
one-line message, which names the file concerned. When the file cannot be
opened, read or written, the exception is also the OSError subclass a Python
user expects (FileNotFoundError, PermissionError, IsADirectoryError,
NotADirectoryError, or OSError itself for another reason) with errno,
strerror and filename set; its text is then the one open() would give,
"[Errno 2] No such file or directory: 'x.pdf'", and its message attribute
the library's. Paths may be str, bytes or os.PathLike. `python -m quirebind`
(installed as the command quirebind-py) is a command line on top of this
module.

The shared library is found, in this order: the file named by the
environment variable QUIREBIND_LIBRARY (a relative path is taken from the
current directory at import); libquirebind.so.1 in this package's directory;
libquirebind.so.1 on the system's library path (ldconfig, LD_LIBRARY_PATH).
Importing raises ImportError when none of them loads. The library is not
safe for concurrent calls, so this module serialises its calls with a lock;
other Python threads keep running while a call is in progress. Separate
processes share nothing: each has its own copy of the library's state.
"""

import ctypes as _ctypes
import errno as _errno
import os as _os
import stat as _stat
import threading as _threading
from typing import Dict as _Dict
from typing import Iterable as _Iterable
from typing import List as _List
from typing import Optional as _Optional
from typing import Type as _Type
from typing import Union as _Union

from ._version import __version__

# A path as the functions take it.
_PathArg = _Union[str, bytes, _os.PathLike[str], _os.PathLike[bytes]]

__all__ = ["QuirebindError", "page_count", "merge"]

_SONAME = "libquirebind.so.1"  # major version 1: the interface this module uses
_ENV = "QUIREBIND_LIBRARY"


class QuirebindError(Exception):
    """A failure reported by the library; e.message is its text, which is
    also str(e) unless the exception is an OSError as well."""

    message: str

    def __init__(self, message: str) -> None:
        super().__init__(message)
        self.message = message

    def __str__(self) -> str:
        return self.message


def _load() -> _ctypes.CDLL:
    named = _os.environ.get(_ENV)
    if named:
        named = _os.path.abspath(named)
        try:
            return _ctypes.CDLL(named, use_errno=True)
        except OSError as e:
            raise ImportError("quirebind: cannot load %s=%s: %s" % (_ENV, named, e)) from e
    beside = _os.path.join(_os.path.dirname(_os.path.abspath(__file__)), _SONAME)
    if _os.path.exists(beside):
        return _ctypes.CDLL(beside, use_errno=True)
    try:
        return _ctypes.CDLL(_SONAME, use_errno=True)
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


def _path(p: object, what: str) -> bytes:
    """The bytes the C library gets for a path given as str, bytes or PathLike."""
    if isinstance(p, (str, bytes, _os.PathLike)):
        b = _os.fsencode(p)  # str and str-PathLike as the file system encodes them
        if b"\0" in b:
            raise ValueError("%s contains a NUL byte: %r" % (what, p))
        return b
    raise TypeError("%s must be str, bytes or os.PathLike, not %s" % (what, type(p).__name__))


# ---- the system's reasons, asked again after the library failed -------------

def _input_errno(p: bytes) -> _Optional[int]:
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


_os_error_classes: _Dict[type, _Type[QuirebindError]] = {}


def _os_error_class(code: int) -> _Type[QuirebindError]:
    """The class deriving from QuirebindError and from the OSError subclass
    Python raises for `code` (OSError itself when there is none). Its text
    is OSError's, "[Errno N] reason: 'file'", as open() gives it."""
    base = type(OSError(code, ""))
    cls = _os_error_classes.get(base)
    if cls is None:
        cls = type(base.__name__, (QuirebindError, base),
                   {"__module__": __name__, "__str__": base.__str__,
                    "__doc__": "A QuirebindError that is also the %s for its errno."
                               % base.__name__})
        _os_error_classes[base] = cls
    return cls


def _error(code: _Optional[int] = None, filename: _Optional[_Union[str, bytes]] = None) -> QuirebindError:
    """The exception for the library's message; an OSError as well when the
    system's reason `code` is known for the file `filename`."""
    # Paths inside the message are raw bytes; undecodable ones stay visible.
    message = _lib.quirebind_last_error().decode("utf-8", "backslashreplace")
    if code is None:
        return QuirebindError(message)
    e = _os_error_class(code)(message)
    e.errno, e.strerror, e.filename = code, _os.strerror(code), filename  # type: ignore
    e.args = (code, e.strerror)  # type: ignore  # as OSError(code, strerror, filename) has
    return e


def page_count(path: _PathArg) -> int:
    """The number of pages of the PDF file at `path` (at least 1).

    The whole file is read and loaded; a pipe is read to its end.

    Raises:
      TypeError: `path` is no str, bytes or os.PathLike.
      ValueError: `path` holds a NUL byte.
      QuirebindError: the library refused the file: it is empty, not a PDF,
        encrypted, or has no pages that can be found.
      FileNotFoundError, PermissionError, IsADirectoryError,
        NotADirectoryError, or another OSError (each also a QuirebindError):
        the file cannot be opened or read, for that reason.
    """
    p = _path(path, "path")
    with _lock:
        n: int = _lib.quirebind_page_count(p)
        if n < 0:
            raise _error(_input_errno(p), _os.fspath(path))
    return n


def _merge_error(paths: _List[_PathArg], items: _List[bytes], output: _PathArg,
                 out: bytes, err: int) -> QuirebindError:
    """The exception for a failed merge, `err` the errno the library left.
    The library's message begins "input K: " when the K-th input failed; one
    that ends with the output's path is about the output, and `err` is then
    the system's reason (none for a message about something else)."""
    message = _lib.quirebind_last_error()
    head, sep, _ = message.partition(b": ")
    if sep and head.startswith(b"input ") and head[6:].isdigit():
        k = int(head[6:])
        if 1 <= k <= len(items):
            return _error(_input_errno(items[k - 1]), _os.fspath(paths[k - 1]))
    if err and message.endswith(b" " + out):
        return _error(err, _os.fspath(output))
    return _error()


def merge(paths: _Iterable[_PathArg], output: _PathArg) -> None:
    """Writes the pages of every file in `paths`, in order, to the new PDF 1.4
    file `output`.

    `paths` is an iterable of paths (not a single path). Every input is read
    before anything is written and the output is renamed into place, so a
    failed merge leaves no partial file and `output` may name one of the
    inputs.

    Raises:
      TypeError: `paths` is a single path, or a path is no str, bytes or
        os.PathLike.
      ValueError: a path holds a NUL byte.
      QuirebindError: no input was given, an input was refused (empty, not a
        PDF, encrypted, no pages) or the output could not be written; the
        message of an input's failure begins "input K: ", K counted from 1.
      FileNotFoundError, PermissionError, IsADirectoryError,
        NotADirectoryError, or another OSError (each also a QuirebindError):
        an input cannot be opened or read, or the output cannot be written,
        for that reason; `filename` is that path as it was given.
    """
    if isinstance(paths, (str, bytes, _os.PathLike)):
        raise TypeError("paths must be an iterable of paths, not a single path")
    given = list(paths)
    items = [_path(p, "input path") for p in given]
    out = _path(output, "output")
    arr = (_ctypes.c_char_p * max(len(items), 1))(*items)
    with _lock:
        _ctypes.set_errno(0)
        if _lib.quirebind_files(arr, len(items), out) != 0:
            raise _merge_error(given, items, output, out, _ctypes.get_errno())
