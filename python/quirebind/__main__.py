"""The command line of the Python package: `python -m quirebind`, installed
as the command quirebind-py.

    quirebind-py merge [-v] -o OUTPUT [--] INPUT...
    quirebind-py pages [--] FILE...
    quirebind-py help | --help | -h
    quirebind-py --version | -V

It is the program quirebind(1) written on top of this package: the same
commands, options, @LIST files, failure lines, quoting of paths and exit
statuses (0 success, 1 a failure, 2 a usage error), with its own name in
front of each line. What the program reaches beyond the library's exported
functions is not here: -k, -z, -q and --progress (leaving out inputs that
cannot be loaded, compressing and the progress line are options of the
library's internal merge entry) and, in --version, the library's own
version and features.

A signal (SIGINT, SIGTERM, SIGHUP) that arrives during a merge ends it as
it ends the program's: the merge runs in a second thread while the first
waits for it, so the signal's handler runs at once; it removes the file the
library is writing (and the temporary file of `-o -`), whose names are
known before the merge begins, and ends the process by that signal, leaving
an existing output as it was. A signal the program was started ignoring
stays ignored.
"""

import errno
import os
import signal
import sys
import tempfile
import threading
from typing import Callable, List, NoReturn, Optional, Sequence

from . import QuirebindError, merge, page_count
from ._version import __version__

NAME = "quirebind-py"

OK, FAILED, USAGE = 0, 1, 2

USAGE_MERGE = "usage: %s merge [-v] -o OUTPUT [--] INPUT...\n" % NAME
USAGE_PAGES = "usage: %s pages [--] FILE...\n" % NAME
USAGE_ALL = ("usage: %s merge [-v] -o OUTPUT [--] INPUT...\n"
             "       %s pages [--] FILE...\n"
             "       %s help | --help | -h\n"
             "       %s --version | -V\n") % (NAME, NAME, NAME, NAME)
HELP_BODY = """
Joins PDF files.

  merge    write the pages of every INPUT, in order, to the new PDF file
           OUTPUT; OUTPUT may name an input, which is then replaced;
           OUTPUT - writes to standard output (not to a terminal)
  pages    print the page count of FILE, or COUNT<TAB>FILE for each of
           several files

  -o, --output OUTPUT   the file that merge writes
  -v, --verbose         after a merge, print OUTPUT's pages and bytes
                        (on standard error when OUTPUT is -)
  -h, --help            print this help (also: %s help)
  -V, --version         print the version
  @LIST                 the paths in the file LIST, one per line
  --                    end of options; what follows are paths, also
                        those beginning with - or @

An input may be a pipe: /dev/stdin, or <(command) in bash; it is read to
its end. A file whose name begins with - or @ is ./-name or ./@name.

Exit status: 0 success, 1 failure, 2 usage error.
""" % NAME

FATAL_SIGNALS = (signal.SIGINT, signal.SIGTERM, signal.SIGHUP)


# ---- output -----------------------------------------------------------------
# Text goes straight to the file descriptors, with no buffer in between: a
# path's bytes come out as they are (os.fsencode undoes the decoding of
# argv), and a failed write is known when it happens. SIGPIPE has its
# default action, so a closed pipe ends the program as it ends the C one.

class Stdout:
    """Standard output; `error` keeps the first write error's errno, which
    the program reports when it ends."""

    error = 0

    @classmethod
    def write(cls, text: str) -> bool:
        try:
            write_all(1, os.fsencode(text))
            return True
        except OSError as e:
            cls.error = cls.error or e.errno or 0
            return False


def write_all(fd: int, data: bytes) -> None:
    view = memoryview(data)
    while view:
        view = view[os.write(fd, view):]


def say(message: str) -> None:
    """One line on standard error behind the program's name."""
    try:
        write_all(2, os.fsencode("%s: %s\n" % (NAME, message)))
    except OSError:
        pass  # nowhere left to report it


def usage(problem: str, usage_line: str) -> int:
    say(problem)
    try:
        write_all(2, usage_line.encode())
    except OSError:
        pass
    return USAGE


def is_control(c: str) -> bool:
    return c < " " or c == "\x7f"


def has_control(path: str) -> bool:
    return any(is_control(c) for c in path)


C_ESCAPES = {"\n": "\\n", "\t": "\\t", "\r": "\\r", "\\": "\\\\", "'": "\\'"}


def c_quoted(path: str) -> str:
    """A path that holds a control character, as $'...' with C escapes: a
    newline would break the line, and others are invisible or move the
    cursor."""
    return "$'" + "".join(C_ESCAPES.get(c) or ("\\%03o" % ord(c) if is_control(c) else c)
                          for c in path) + "'"


def shown(path: str) -> str:
    """A path as a failure line shows it: with C escapes when it holds a
    control character; in single quotes, the shell's way, when it is empty
    or begins or ends with white space, which would be invisible."""
    if has_control(path):
        return c_quoted(path)
    spaces = " \t\n\v\f\r"
    if path and path[0] not in spaces and path[-1] not in spaces:
        return path
    return "'" + path.replace("'", "'\\''") + "'"


def listed(path: str) -> str:
    """A path as a line of standard output shows it: as given, but one that
    holds a control character (a newline would make two lines of it) with
    C escapes."""
    return c_quoted(path) if has_control(path) else path


# ---- failure lines ----------------------------------------------------------

def as_in_message(path: str) -> str:
    """`path` as the binding's message text holds it (bytes that are no
    UTF-8 as backslash escapes)."""
    return os.fsencode(path).decode("utf-8", "backslashreplace")


def about(message: str, path: str, err: Optional[int], name: str = "") -> str:
    """The failure line about `path` for the library's message: the path
    first unless the message ends with it, then the system's reason `err` if
    there is one. The path is shown as `name` ("" for the path itself,
    quoted where it needs it)."""
    show = name or shown(path)
    tail = " " + as_in_message(path)
    if len(message) > len(tail) and message.endswith(tail):
        line = message[:len(message) - len(tail) + 1] + show
    else:
        line = show + ": " + message
    if err:
        line += ": " + os.strerror(err)
    return line


def reason(e: QuirebindError) -> Optional[int]:
    """The system's reason that the binding found for a failure, if any."""
    return e.errno if isinstance(e, OSError) else None


def merge_failure(e: QuirebindError, paths: Sequence[str], output: str,
                  name: str = "") -> str:
    """The failure line of a merge of `paths` into `output`: the library's
    "input K: " prefix names an input's place; a message without one is
    about the output, shown as `name` ("" for its path)."""
    head, sep, rest = e.message.partition(": ")
    if sep and head.startswith("input ") and head[6:].isdigit():
        k = int(head[6:])
        if 1 <= k <= len(paths):
            return head + ": " + about(rest, paths[k - 1], reason(e))
    return about(e.message, output, reason(e), name)


def pages_and_bytes(pages: int, size: int) -> str:
    return "%d %s, %d bytes" % (pages, "page" if pages == 1 else "pages", size)


# ---- arguments --------------------------------------------------------------

def file_hint(arg: str) -> str:
    """What a failure about the argument `arg` adds when a file of that very
    name exists, which the argument did not name: how to name it."""
    if not os.path.lexists(arg):
        return ""
    return " (to name the file %s, write %s)" % (shown(arg), shown("./" + arg))


def read_list(name: str, out: List[str]) -> bool:
    """Appends the paths listed in the file `name` to `out`: one path per
    line, taken byte for byte apart from a trailing CR; empty lines are
    skipped. Returns False after printing the reason when the file cannot be
    read, holds a NUL byte or names no path."""
    hint = file_hint("@" + name)
    try:
        with open(name, "rb") as f:
            data = f.read()
    except OSError as e:
        say("cannot read list file %s: %s%s" % (shown(name), e.strerror, hint))
        return False
    if b"\0" in data:
        say("list file holds a NUL byte: " + shown(name) + hint)
        return False
    before = len(out)
    for line in data.split(b"\n"):
        if line.endswith(b"\r"):
            line = line[:-1]
        if line:
            out.append(os.fsdecode(line))
    if len(out) == before:
        say("no paths in list file " + shown(name) + hint)
        return False
    return True


class Args:
    """The arguments after the command word, sorted into options and paths."""

    def __init__(self) -> None:
        self.paths: List[str] = []
        self.output: Optional[str] = None
        self.verbose = False
        self.help = False
        self.version = False


def unknown_option(arg: str, usage_line: str) -> int:
    return usage("unknown option " + shown(arg) + file_hint(arg), usage_line)


def parse(argv: Sequence[str], command: str, a: Args) -> int:
    """Parses the arguments after `command` ("merge" takes -o and -v,
    "pages" no option). Returns OK, FAILED (a list file failed) or USAGE;
    every problem has been printed."""
    is_merge = command == "merge"
    usage_line = USAGE_MERGE if is_merge else USAGE_PAGES
    options = True
    i = 0
    while i < len(argv):
        arg = argv[i]
        if not options:
            a.paths.append(arg)
        elif arg == "--":
            options = False
        elif arg in ("--help", "-h"):
            a.help = True
        elif arg in ("--version", "-V"):
            a.version = True
        elif is_merge and arg == "--verbose":
            a.verbose = True
        elif is_merge and (arg == "--output" or arg.startswith("--output=")):
            if a.output is not None:
                return usage("more than one output given", usage_line)
            if arg == "--output":
                if i + 1 == len(argv):
                    return usage("--output needs a file name", usage_line)
                i += 1
                a.output = argv[i]
            else:
                a.output = arg[len("--output="):]
        elif is_merge and len(arg) > 1 and arg[0] == "-" and arg[1] != "-":
            # A cluster of short options: -v, -o OUTPUT, -oOUTPUT, -vo OUTPUT.
            for k in range(1, len(arg)):
                if arg[k] == "v":
                    a.verbose = True
                elif arg[k] == "o":
                    if a.output is not None:
                        return usage("more than one output given", usage_line)
                    if k + 1 < len(arg):
                        a.output = arg[k + 1:]
                    else:
                        if i + 1 == len(argv):
                            return usage("-o needs a file name", usage_line)
                        i += 1
                        a.output = argv[i]
                    break
                else:
                    return unknown_option(arg, usage_line)
        elif len(arg) > 1 and arg[0] == "-":
            return unknown_option(arg, usage_line)
        elif arg.startswith("@"):
            if not read_list(arg[1:], a.paths):
                return FAILED
        else:
            a.paths.append(arg)
        i += 1
    return OK


# ---- merging, and the files a signal removes ---------------------------------

# The files that a fatal signal removes before it ends the process.
doomed: List[str] = []


def replacement_dir(output: str) -> str:
    """The directory, with its final slash ("" for the current one), in which
    the library makes the new file for `output`: that of the file a symbolic
    link `output` leads to, else that of `output`."""
    target = output
    if os.path.islink(output):
        target = os.path.realpath(output)
    slash = target.rfind("/")
    return target[:slash + 1] if slash >= 0 else ""


def library_temporaries(output: str) -> List[str]:
    """The names under which the library may hold the partial output for
    `output`: <dir>.quirebind-<pid>-<attempt>.tmp, attempts 0 to 99, in
    the directory where it makes the new file. A name taken already is left
    out: the library skips it, and the file is someone else's."""
    stem = "%s.quirebind-%d-" % (replacement_dir(output), os.getpid())
    return [name for name in ("%s%d.tmp" % (stem, k) for k in range(100))
            if not os.path.lexists(name)]


def merge_into(paths: Sequence[str], output: str) -> None:
    """merge(paths, output) in a second thread, so that this one, waiting
    for it, runs a signal's handler while the library works; the library's
    possible temporary files are registered for removal first."""
    doomed.extend(library_temporaries(output))
    failure: List[BaseException] = []

    def work() -> None:
        try:
            merge(paths, output)
        except BaseException as e:  # handed to the waiting thread
            failure.append(e)

    worker = threading.Thread(target=work, name="quirebind-merge", daemon=True)
    worker.start()
    worker.join()  # a signal's handler interrupts the wait
    if failure:
        raise failure[0]


# ---- commands ---------------------------------------------------------------

def print_help() -> int:
    Stdout.write(USAGE_ALL + HELP_BODY)
    return OK


def print_version() -> int:
    Stdout.write("%s %s\n" % (NAME, __version__))
    return OK


def copy_to_stdout(fd: int, name: str) -> int:
    """Writes everything from `fd`, from its start, to standard output."""
    at = 0
    while True:
        try:
            data = os.pread(fd, 1 << 20, at)
        except OSError as e:
            say("read error on %s: %s" % (name, e.strerror))
            return FAILED
        if not data:
            return OK
        at += len(data)
        try:
            write_all(1, data)
        except OSError as e:
            say("write error on standard output: " + e.strerror)
            return FAILED


class StdoutTemp:
    """The temporary file of `-o -`: open for reading and writing at `fd`,
    and the path the library writes it by. Unnamed (O_TMPFILE) where the
    file system allows it, reached through /proc/self/fd, so that nothing is
    left however the program ends; else named, and removed on every path, a
    signal included."""

    def __init__(self, directory: str) -> None:
        """Raises OSError when no file can be made in `directory`."""
        self.named = False
        try:
            self.fd = os.open(directory, os.O_TMPFILE | os.O_RDWR | os.O_CLOEXEC, 0o600)
        except OSError as e:
            # EISDIR: a kernel without unnamed files took the flag for O_DIRECTORY.
            if e.errno not in (errno.EOPNOTSUPP, errno.EISDIR, errno.EINVAL):
                raise
        else:
            self.path = "/proc/self/fd/%d" % self.fd
            if os.path.exists(self.path):
                return
            os.close(self.fd)  # no /proc: the library could not reach the file
        self.fd, self.path = tempfile.mkstemp(prefix="quirebind-", dir=directory)
        self.named = True
        doomed.append(self.path)

    def reopen(self) -> None:
        """A named file was replaced by the library: its bytes are under the
        name. Raises OSError."""
        if self.named:
            os.close(self.fd)
            self.fd = -1
            self.fd = os.open(self.path, os.O_RDONLY | os.O_CLOEXEC)

    def close(self) -> None:
        if self.named:
            try:
                os.unlink(self.path)
            except OSError:
                pass
        if self.fd >= 0:
            os.close(self.fd)


def merge_to_stdout(a: Args) -> int:
    """`-o -`: the merge goes to a temporary file in $TMPDIR (or /tmp), which
    is then copied to standard output."""
    tmpdir = os.environ.get("TMPDIR") or "/tmp"
    name = "a temporary file in " + shown(tmpdir)
    try:
        t = StdoutTemp(tmpdir)
    except OSError as e:
        say("cannot make a temporary file in %s: %s" % (shown(tmpdir), e.strerror))
        return FAILED
    try:
        try:
            merge_into(a.paths, t.path)
        except QuirebindError as e:
            say(merge_failure(e, a.paths, t.path, name))
            return FAILED
        try:
            t.reopen()
        except OSError as e:
            say("cannot read %s: %s" % (name, e.strerror))
            return FAILED
        if a.verbose:
            try:
                pages = page_count(t.path)
            except QuirebindError as e:
                say(about(e.message, t.path, None, name))
                return FAILED
            try:
                size = os.fstat(t.fd).st_size
            except OSError as e:
                say(about("cannot stat", t.path, e.errno, name))
                return FAILED
            say_plain("standard output: " + pages_and_bytes(pages, size))
        return copy_to_stdout(t.fd, name)
    finally:
        t.close()


def say_plain(line: str) -> None:
    """A line on standard error without the program's name."""
    try:
        write_all(2, os.fsencode(line + "\n"))
    except OSError:
        pass


def run_merge(a: Args) -> int:
    if a.output is None:
        return usage("no output given (-o OUTPUT)", USAGE_MERGE)
    if not a.paths:
        return usage("no input files given", USAGE_MERGE)
    if a.output == "-":
        if os.isatty(1):
            return usage("standard output is a terminal: not writing PDF to it (-o -)",
                         USAGE_MERGE)
        return merge_to_stdout(a)
    try:
        merge_into(a.paths, a.output)
    except QuirebindError as e:
        say(merge_failure(e, a.paths, a.output))
        return FAILED
    if a.verbose:
        try:
            pages = page_count(a.output)
        except QuirebindError as e:
            say(about(e.message, a.output, reason(e)))
            return FAILED
        try:
            size = os.stat(a.output).st_size
        except OSError as e:
            say("cannot stat %s: %s" % (shown(a.output), e.strerror))
            return FAILED
        Stdout.write("%s: %s\n" % (listed(a.output), pages_and_bytes(pages, size)))
    return OK


def run_pages(a: Args) -> int:
    if not a.paths:
        return usage("no files given", USAGE_PAGES)
    status = OK
    for p in a.paths:
        try:
            n = page_count(p)
        except QuirebindError as e:
            say(about(e.message, p, reason(e)))
            status = FAILED
            continue
        Stdout.write("%d\n" % n if len(a.paths) == 1 else "%d\t%s\n" % (n, listed(p)))
    return status


def run(argv: Sequence[str]) -> int:
    if not argv:
        return usage("no command given", USAGE_ALL)
    command = argv[0]
    if command in ("--help", "-h", "help"):
        return print_help()
    if command in ("--version", "-V"):
        return print_version()
    if command not in ("merge", "pages"):
        return usage("unknown command " + shown(command), USAGE_ALL)
    a = Args()
    st = parse(argv[1:], command, a)
    if st != OK:
        return st
    if a.help:
        return print_help()
    if a.version:
        return print_version()
    return run_merge(a) if command == "merge" else run_pages(a)


# ---- signals ----------------------------------------------------------------

class Killed(BaseException):
    """A fatal signal arrived; raised where the program stands so that every
    cleanup on the way out runs."""

    def __init__(self, sig: int) -> None:
        super().__init__(sig)
        self.sig = sig


def _raise_killed(sig: int, frame: object) -> NoReturn:
    raise Killed(sig)


def die_by(sig: int) -> NoReturn:
    """Removes the registered files and ends the process by the signal
    `sig`, as the C program does. A merge may still be running in the other
    thread: the process ends with it. (That thread could make its file
    between the removal and the end, a window of one system call that the
    C program, whose handler stops the library itself, does not have.)"""
    for name in doomed:
        try:
            os.unlink(name)
        except OSError:
            pass  # not made, or gone already
    signal.signal(sig, signal.SIG_DFL)
    os.kill(os.getpid(), sig)
    os._exit(128 + sig)  # not reached unless the signal is blocked


def main(argv: Optional[Sequence[str]] = None) -> int:
    """Runs the command line `argv` (sys.argv[1:] by default) and returns the
    exit status. As the console script it ends the process: by its status,
    or by the fatal signal that ended the command."""
    args = list(sys.argv[1:] if argv is None else argv)
    signal.signal(signal.SIGPIPE, signal.SIG_DFL)
    handler: Callable[[int, object], NoReturn] = _raise_killed
    for sig in FATAL_SIGNALS:
        if signal.getsignal(sig) != signal.SIG_IGN:
            signal.signal(sig, handler)
    Stdout.error = 0
    del doomed[:]
    try:
        status = run(args)
    except Killed as k:
        die_by(k.sig)
    if Stdout.error:
        say("write error on standard output: " + os.strerror(Stdout.error))
        status = FAILED
    return status


if __name__ == "__main__":
    sys.exit(main())
