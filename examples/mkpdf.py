#!/usr/bin/python3
"""Writes small PDF files: the project's examples and the tests' fixtures.

usage: mkpdf.py [--flate] [--encrypt] [--size WxH] OUTPUT TEXT...
       mkpdf.py --examples DIR

The first form writes OUTPUT with one page per TEXT, each page showing its
text in Helvetica. --flate compresses the content streams with zlib;
--encrypt adds an /Encrypt entry to the trailer (the file is not really
encrypted, which is enough for a reader that must refuse it); --size sets
the page size in points (default 595x842, A4).

The second form writes the three example files of examples/ into DIR; the
files in the repository are its output and can be checked against it.

Standard library only. Output is deterministic: the same arguments give the
same bytes. Each file is a PDF 1.4 file with a classic cross-reference table
whose offsets are correct, so strict readers accept it as it is.
"""

import argparse
import os
import sys
import zlib

A4 = (595, 842)


class Page:
    """One page: lines of text drawn top-down, optional rotation and crop."""

    def __init__(self, lines, size=A4, rotate=0, crop=None, box=False):
        self.lines = [lines] if isinstance(lines, str) else list(lines)
        self.size = size
        self.rotate = rotate
        self.crop = crop  # [llx lly urx ury] or None
        self.box = box    # draw a frame 36 points inside the page edge


def pdf_string(text):
    """A PDF literal string; the text must be Latin-1 (WinAnsi covers it)."""
    raw = text.encode("latin-1")
    return b"(" + raw.replace(b"\\", b"\\\\").replace(b"(", b"\\(").replace(b")", b"\\)") + b")"


def content_of(page):
    w, h = page.size
    ops = []
    if page.box:
        ops.append(b"0.2 0.3 0.6 RG 2 w 36 36 %d %d re S" % (w - 72, h - 72))
    ops.append(b"BT /F1 24 Tf 72 %d Td 30 TL" % (h - 108))
    for i, line in enumerate(page.lines):
        if i == 1:
            ops.append(b"/F1 14 Tf 20 TL")
        ops.append(pdf_string(line) + b" '")
    ops.append(b"ET")
    return b"\n".join(ops) + b"\n"


def pdf_bytes(pages, flate=False, encrypt=False):
    """The whole file for `pages` (a list of Page objects or strings)."""
    pages = [p if isinstance(p, Page) else Page(p) for p in pages]
    if not pages:
        raise ValueError("a PDF needs at least one page")
    n = len(pages)
    # 1 catalog, 2 page tree, 3 font, then page i at 4+2i and its content at 5+2i.
    objs = [
        b"<< /Type /Catalog /Pages 2 0 R >>",
        b"<< /Type /Pages /Kids [%s] /Count %d >>"
        % (b" ".join(b"%d 0 R" % (4 + 2 * i) for i in range(n)), n),
        b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica"
        b" /Encoding /WinAnsiEncoding >>",
    ]
    for i, page in enumerate(pages):
        extra = b""
        if page.rotate:
            extra += b" /Rotate %d" % page.rotate
        if page.crop:
            extra += b" /CropBox [%s]" % b" ".join(b"%d" % v for v in page.crop)
        objs.append(b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 %d %d]%s"
                    b" /Resources << /Font << /F1 3 0 R >> >> /Contents %d 0 R >>"
                    % (page.size[0], page.size[1], extra, 5 + 2 * i))
        data = content_of(page)
        if flate:
            data = zlib.compress(data, 9)
            head = b"<< /Length %d /Filter /FlateDecode >>" % len(data)
        else:
            head = b"<< /Length %d >>" % len(data)
        objs.append(head + b"\nstream\n" + data + b"\nendstream")
    if encrypt:
        objs.append(b"<< /Filter /Standard /V 1 /R 2 /P -44"
                    b" /O <" + b"00" * 32 + b"> /U <" + b"00" * 32 + b"> >>")
        trailer = (b"/Size %d /Root 1 0 R /Encrypt %d 0 R /ID [<%s> <%s>]"
                   % (len(objs) + 1, len(objs), b"ab" * 16, b"ab" * 16))
    else:
        trailer = b"/Size %d /Root 1 0 R" % (len(objs) + 1)

    out = bytearray(b"%PDF-1.4\n%\xe2\xe3\xcf\xd3\n")
    offsets = []
    for num, body in enumerate(objs, 1):
        offsets.append(len(out))
        out += b"%d 0 obj\n%s\nendobj\n" % (num, body)
    xref = len(out)
    out += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objs) + 1)
    for off in offsets:
        out += b"%010d 00000 n \n" % off
    out += b"trailer\n<< %s >>\nstartxref\n%d\n%%%%EOF\n" % (trailer, xref)
    return bytes(out)


def write_pdf(path, pages, flate=False, encrypt=False):
    with open(path, "wb") as f:
        f.write(pdf_bytes(pages, flate=flate, encrypt=encrypt))


# The examples: three short documents whose pages show what a merge keeps
# (page size, rotation, crop box, text drawn with a font resource).
LETTER = (612, 792)
EXAMPLES = {
    "1-cover.pdf": [
        Page(["Cover", "The first of three example files.",
              "One A4 page in portrait."], box=True),
    ],
    "2-chapter.pdf": [
        Page(["Chapter, page 1", "US Letter pages.",
              "A merged page keeps its own size."], size=LETTER),
        Page(["Chapter, page 2", "This page is turned by /Rotate 90;",
              "the merged page is turned too."], size=LETTER, rotate=90),
    ],
    "3-appendix.pdf": [
        Page(["Appendix A", "A5 pages."], size=(420, 595), box=True),
        Page(["Appendix B", "A crop box trims this page and hides its frame."],
             size=(420, 595), crop=[54, 54, 366, 541], box=True),
        Page(["Appendix C", "The last page of the merged file."],
             size=(420, 595), box=True),
    ],
}


def write_examples(directory):
    os.makedirs(directory, exist_ok=True)
    for name, pages in EXAMPLES.items():
        write_pdf(os.path.join(directory, name), pages)


def main(argv):
    ap = argparse.ArgumentParser(prog="mkpdf.py", description=__doc__.split("\n\n")[0])
    ap.add_argument("--examples", metavar="DIR", help="write the example files into DIR")
    ap.add_argument("--flate", action="store_true", help="compress content streams")
    ap.add_argument("--encrypt", action="store_true", help="add /Encrypt to the trailer")
    ap.add_argument("--size", default="%dx%d" % A4, help="page size in points, WxH")
    ap.add_argument("output", nargs="?")
    ap.add_argument("text", nargs="*")
    args = ap.parse_args(argv)
    if args.examples:
        if args.output:
            ap.error("--examples takes no other arguments")
        write_examples(args.examples)
        return 0
    if not args.output or not args.text:
        ap.error("need OUTPUT and at least one TEXT")
    try:
        w, h = (int(v) for v in args.size.split("x"))
    except ValueError:
        ap.error("--size takes WxH, e.g. 612x792")
    write_pdf(args.output, [Page(t, size=(w, h)) for t in args.text],
              flate=args.flate, encrypt=args.encrypt)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
