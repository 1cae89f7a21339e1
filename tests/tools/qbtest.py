"""Fixtures shared by the program's tests (cli_test.py) and the binding's
(python_test.py): inputs that fail for what they hold, pipes fed with a
file's bytes, and an unprivileged user for permission failures, which do not
stop root."""

import contextlib
import os
import threading

import mkpdf

NOBODY = 65534  # the unprivileged uid and gid that root runs permission cases as


def write_refused_pdfs(directory):
    """Writes PDFs that load but are refused for their page tree, whose
    messages do not name the file: tree.pdf (the catalog's /Pages is no page
    tree node: neither /Type /Pages nor /Kids) and nopages.pdf (an empty page
    tree)."""
    one = mkpdf.pdf_bytes(["x"])
    for name, old, new in (("tree.pdf", b"/Type /Pages /Kids", b"/Type /Pagez /Kidz"),
                           ("nopages.pdf", b"/Kids [4 0 R] /Count 1", b"/Kids [     ] /Count 0")):
        assert old in one
        with open(os.path.join(directory, name), "wb") as f:
            f.write(one.replace(old, new))


@contextlib.contextmanager
def pipe_of(data):
    """The read end of a pipe (a file descriptor) that a thread fills with
    `data` and then closes; a reader that stops early only ends the thread."""
    r, w = os.pipe()

    def feed():
        try:
            with open(w, "wb") as f:
                f.write(data)
        except BrokenPipeError:
            pass

    writer = threading.Thread(target=feed)
    writer.start()
    try:
        yield r
    finally:
        os.close(r)
        writer.join()


def as_nobody():
    """For subprocess's preexec_fn: the child runs as NOBODY when the test runs
    as root, and unchanged otherwise."""
    if os.geteuid() == 0:
        os.setgroups([])
        os.setgid(NOBODY)
        os.setuid(NOBODY)


@contextlib.contextmanager
def effective_nobody():
    """This process's effective uid is NOBODY for the block when it is root
    (and unchanged otherwise): files are opened with that user's rights."""
    if os.geteuid() != 0:
        yield
        return
    os.seteuid(NOBODY)
    try:
        yield
    finally:
        os.seteuid(0)
