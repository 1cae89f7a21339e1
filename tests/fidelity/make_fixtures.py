#!/usr/bin/python3
"""Writes the render-fidelity fixtures: one small PDF per file layout or
resource pattern that a merge can get wrong.

usage: make_fixtures.py OUTPUT_DIR
       make_fixtures.py --lost-widths OUTPUT INPUT...   (a stand-in merge program)

Standard library only. Every file is written byte by byte (objects,
cross-reference table or stream, trailer) so that each shows exactly its
pattern, and every page draws visible text and shapes that depend on the
pattern: a page whose inheritance, resources or content were lost renders
differently. fidelity.py checks that each fixture passes `qpdf --check` and
renders non-blank in both readers before it compares merged pages with them.
"""

import os
import struct
import sys
import zlib

# ---- encoders -------------------------------------------------------------


def lzw_encode(data, early=1):
    """LZW as PDF readers decode it: 9- to 12-bit codes, most significant bit
    first, starting with a clear-table code and ending with end-of-data. With
    early change 1 the code width grows one code earlier than with 0."""
    out, acc, nbits = bytearray(), 0, 0

    def put(code, width):
        nonlocal acc, nbits
        acc = (acc << width) | code
        nbits += width
        while nbits >= 8:
            nbits -= 8
            out.append((acc >> nbits) & 0xFF)

    def width(n):  # the width a decoder uses with n entries in its table
        for w in (9, 10, 11):
            if n + early < (1 << w):
                return w
        return 12

    table = {bytes([i]): i for i in range(256)}
    nxt = 258
    put(256, 9)
    w = b""
    for c in data:
        wc = w + bytes([c])
        if wc in table:
            w = wc
            continue
        put(table[w], width(nxt - 1))
        if nxt >= 4000:
            raise ValueError("lzw_encode: input too long for one table")
        table[wc] = nxt
        nxt += 1
        w = bytes([c])
    if w:
        put(table[w], width(nxt - 1))
    put(257, width(nxt))
    if nbits:
        out.append((acc << (8 - nbits)) & 0xFF)
    return bytes(out)


def ascii85_encode(data):
    out = bytearray()
    for i in range(0, len(data), 4):
        chunk = data[i:i + 4]
        n = len(chunk)
        v = int.from_bytes(chunk.ljust(4, b"\0"), "big")
        if n == 4 and v == 0:
            out += b"z"
            continue
        digits = []
        for _ in range(5):
            digits.append(v % 85)
            v //= 85
        out += bytes(33 + d for d in reversed(digits))[:n + 1]
        if len(out) % 78 > 72:
            out += b"\n"
    return bytes(out) + b"~>"


def asciihex_encode(data):
    h = data.hex().upper().encode()
    return b"\n".join(h[i:i + 64] for i in range(0, len(h), 64)) + b">"


def runlength_encode(data):
    out, i = bytearray(), 0
    while i < len(data):
        j = i
        while j < len(data) and j - i < 128 and data[j] == data[i]:
            j += 1
        if j - i >= 3:
            out += bytes([257 - (j - i), data[i]])
            i = j
            continue
        j = i
        while j < len(data) and j - i < 128 and not (
                j + 2 < len(data) and data[j] == data[j + 1] == data[j + 2]):
            j += 1
        out += bytes([j - i - 1]) + data[i:j]
        i = j
    return bytes(out) + b"\x80"


def png_predict(data, columns):
    """Rows of `columns` bytes (1 colour, 8 bits), each with a PNG filter
    type byte, cycling through None, Sub, Up, Average and Paeth."""
    data = data + b" " * (-len(data) % columns)
    prev = bytes(columns)
    out = bytearray()
    for r in range(len(data) // columns):
        row = data[r * columns:(r + 1) * columns]
        kind = r % 5
        enc = bytearray()
        for i, x in enumerate(row):
            a = row[i - 1] if i else 0
            b = prev[i]
            c = prev[i - 1] if i else 0
            if kind == 0:
                p = 0
            elif kind == 1:
                p = a
            elif kind == 2:
                p = b
            elif kind == 3:
                p = (a + b) // 2
            else:
                pa, pb, pc = abs(b - c), abs(a - c), abs(a + b - 2 * c)
                p = a if pa <= pb and pa <= pc else (b if pb <= pc else c)
            enc.append((x - p) & 0xFF)
        out += bytes([kind]) + enc
        prev = row
    return bytes(out)


def tiff_predict(data, columns):
    data = data + b" " * (-len(data) % columns)
    out = bytearray()
    for r in range(0, len(data), columns):
        row = data[r:r + columns]
        out += bytes([row[0]]) + bytes((row[i] - row[i - 1]) & 0xFF for i in range(1, len(row)))
    return bytes(out)


def srgb_icc():
    """A minimal RGB display profile: sRGB primaries adapted to D50, gamma 2.2."""
    def s15(v):
        return struct.pack(">i", round(v * 65536))

    def xyz(x, y, z):
        return b"XYZ " + bytes(4) + s15(x) + s15(y) + s15(z)

    curve = b"curv" + bytes(4) + struct.pack(">I", 1) + struct.pack(">H", 0x0233) + bytes(2)
    text = b"fixture RGB\0"
    desc = (b"desc" + bytes(4) + struct.pack(">I", len(text)) + text +
            bytes(4) + bytes(4) + bytes(2) + bytes(1) + bytes(67))
    tags = [(b"desc", desc), (b"wtpt", xyz(0.9642, 1.0, 0.8249)),
            (b"rXYZ", xyz(0.4361, 0.2225, 0.0139)), (b"gXYZ", xyz(0.3851, 0.7169, 0.0971)),
            (b"bXYZ", xyz(0.1431, 0.0606, 0.7141)), (b"rTRC", curve), (b"gTRC", curve),
            (b"bTRC", curve), (b"cprt", b"text" + bytes(4) + b"none\0")]
    table_len = 4 + 12 * len(tags)
    pos = 128 + table_len
    entries, blob = b"", b""
    for sig, body in tags:
        body += bytes(-len(body) % 4)
        entries += sig + struct.pack(">II", pos + len(blob), len(body))
        blob += body
    size = 128 + table_len + len(blob)
    header = (struct.pack(">I", size) + bytes(4) + struct.pack(">I", 0x02100000) +
              b"mntrRGB XYZ " + struct.pack(">6H", 2024, 1, 1, 0, 0, 0) + b"acsp" +
              bytes(4) + bytes(4) + bytes(4) + bytes(4) + bytes(8) + bytes(4) +
              s15(0.9642) + s15(1.0) + s15(0.8249) + bytes(4) + bytes(16) + bytes(28))
    assert len(header) == 128
    return header + struct.pack(">I", len(tags)) + entries + blob


# ---- writing files ----------------------------------------------------------


def stream(entries, data):
    """The text of a stream object: `entries` (dictionary keys, no brackets)
    plus its /Length, then the data."""
    if isinstance(data, str):
        data = data.encode("latin-1")
    return (b"<< " + entries.encode() + b" /Length %d >>\nstream\n" % len(data) +
            data + b"\nendstream")


class Pdf:
    """Objects by number, written in the order they were added."""

    def __init__(self, version="1.4"):
        self.version = version
        self.objs = {}

    def add(self, body, num=None):
        if num is None:
            num = max(self.objs, default=0) + 1
        self.objs[num] = body.encode("latin-1") if isinstance(body, str) else body
        return num

    def reserve(self):
        return self.add(b"null")

    def bytes_of(self, nums=None):
        """Header and objects; returns (bytes, {num: offset})."""
        out = bytearray(b"%%PDF-%s\n%%\xe2\xe3\xcf\xd3\n" % self.version.encode())
        offsets = {}
        for n in (nums if nums is not None else self.objs):
            offsets[n] = len(out)
            out += b"%d 0 obj\n" % n + self.objs[n] + b"\nendobj\n"
        return out, offsets

    def classic(self, root, offsets=None, extra=""):
        out, real = self.bytes_of()
        offsets = offsets or real
        size = max(self.objs) + 1
        x = len(out)
        out += b"xref\n0 %d\n0000000000 65535 f \n" % size
        for n in range(1, size):
            out += (b"%010d 00000 n \n" % offsets[n]) if n in offsets else b"0000000000 65535 f \n"
        out += b"trailer\n<< /Size %d /Root %d 0 R%s >>\nstartxref\n%d\n%%%%EOF\n" % (
            size, root, extra.encode(), x)
        return bytes(out)


def label(text, x, y, size=36, font="F1", rgb=(0, 0, 0)):
    return "BT /%s %g Tf %g %g %g rg %g %g Td (%s) Tj ET\n" % (
        font, size, rgb[0], rgb[1], rgb[2], x, y, text)


def box(x, y, w, h, rgb):
    return "%g %g %g rg %g %g %g %g re f\n" % (rgb[0], rgb[1], rgb[2], x, y, w, h)


HELV = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"
LETTER = "[0 0 612 792]"


def simple_catalog(pdf, page_nums, pages_num=None, extra_pages="", extra_catalog=""):
    pages_num = pages_num or pdf.reserve()
    kids = " ".join("%d 0 R" % n for n in page_nums)
    pdf.add("<< /Type /Pages /Kids [%s] /Count %d%s >>" % (kids, len(page_nums), extra_pages),
            pages_num)
    return pdf.add("<< /Type /Catalog /Pages %d 0 R%s >>" % (pages_num, extra_catalog))


# ---- the fixtures -------------------------------------------------------------


def inherited():
    """MediaBox, CropBox, Rotate and Resources held by page-tree nodes, one
    level or two above the page; a page's own value beats the inherited one
    (Rotate 0 and a MediaBox of its own, Rotate -90); boxes and rotation
    given as references to objects."""
    p = Pdf()
    root, mid = p.reserve(), p.reserve()
    f_helv, f_cour = p.add(HELV), p.add("<< /Type /Font /Subtype /Type1 /BaseFont /Courier-Bold >>")
    res_root = p.add("<< /Font << /F1 %d 0 R >> >>" % f_helv)
    kids_root, kids_mid = [], []
    art = lambda t: box(40, 40, 200, 120, (0.1, 0.5, 0.9)) + box(300, 500, 120, 200, (0.9, 0.3, 0.1)) + \
        label(t, 60, 400, 40) + label("F", 480, 300, 120, rgb=(0, 0.6, 0))

    def page(parent, content, own=""):
        c = p.add(stream("", content))
        return p.add("<< /Type /Page /Parent %d 0 R%s /Contents %d 0 R >>" % (parent, own, c))

    # p1: everything from the root; p2: from the middle node, which overrides
    # the root's MediaBox, Rotate and Resources and adds a CropBox; p3: under
    # the middle node with its own Rotate 0 and MediaBox; p4: under the root,
    # MediaBox, CropBox and Rotate as references; p5: its own Rotate -90.
    kids_root.append(page(root, art("inherit root")))
    kids_mid.append(page(mid, art("inherit mid")))
    kids_mid.append(page(mid, art("own rotate 0"), " /Rotate 0 /MediaBox [0 0 500 700]"))
    mb, cb, rot = p.add("[0 0 600 600]"), p.add("[20 20 580 560]"), p.add("270")
    kids_root.append(page(root, art("by reference"),
                          " /MediaBox %d 0 R /CropBox %d 0 R /Rotate %d 0 R" % (mb, cb, rot)))
    kids_root.append(page(root, art("rotate -90"), " /Rotate -90"))
    res_mid = "<< /Font << /F1 %d 0 R >> >>" % f_cour
    p.add("<< /Type /Pages /Parent %d 0 R /Kids [%s] /Count 2 /MediaBox [0 0 420 595] "
          "/CropBox [10 10 400 560] /Rotate 180 /Resources %s >>"
          % (root, " ".join("%d 0 R" % k for k in kids_mid), res_mid), mid)
    kids = [kids_root[0], mid, kids_root[1], kids_root[2]]
    p.add("<< /Type /Pages /Kids [%s] /Count 5 /MediaBox %s /Rotate 90 /Resources %d 0 R >>"
          % (" ".join("%d 0 R" % k for k in kids), LETTER, res_root), root)
    cat = p.add("<< /Type /Catalog /Pages %d 0 R >>" % root)
    return p.classic(cat)


def annot_contents():
    """Inline annotation dictionaries with their own /Contents (a string, one
    holding "/Contents 9 0 R" and escaped parentheses) ahead of the page's
    /Contents; one annotation has an appearance that both readers hide."""
    p = Pdf()
    f = p.add(HELV)
    ap = p.add(stream("/Type /XObject /Subtype /Form /BBox [0 0 100 100]",
                      "0 1 0 rg 0 0 100 100 re f"))
    kids = []
    pages = p.reserve()
    for i, note in enumerate(["(a note)", r"(text with /Contents 9 0 R and \) inside)"]):
        c = p.add(stream("", label("annotated %d" % (i + 1), 60, 600, 40) +
                         box(60, 100, 300, 300, (0.8, 0.1, 0.6))))
        annots = ("[<< /Type /Annot /Subtype /Square /Rect [100 150 200 250] /Contents %s "
                  "/AP << /N %d 0 R >> /C [0 1 0] >> "
                  "<< /Type /Annot /Subtype /Text /Rect [400 400 420 420] /Contents (second) >>]"
                  % (note, ap))
        kids.append(p.add("<< /Type /Page /Parent %d 0 R /Annots %s /MediaBox %s "
                          "/Resources << /Font << /F1 %d 0 R >> >> /Contents %d 0 R >>"
                          % (pages, annots, LETTER, f, c)))
    return p.classic(simple_catalog(p, kids, pages))


def widths_indirect(keep_widths=True):
    """A font whose /Widths is an indirect array (and /FirstChar a reference):
    wide, uneven advances that a reader takes from /Widths only. Without
    keep_widths, the same page as a merge that lost the array would give."""
    p = Pdf()
    widths = p.add("[" + " ".join(str(400 + 150 * (i % 5)) for i in range(65, 91)) + "]")
    first = p.add("65")
    f = p.add("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /FirstChar %d 0 R "
              "/LastChar 90%s >>" % (first, " /Widths %d 0 R" % widths if keep_widths else ""))
    pages = p.reserve()
    c = p.add(stream("", label("ABCDEFGHIJKLM", 20, 600, 40) + label("NOPQRSTUVWXYZ", 20, 500, 40) +
                     box(20, 100, 400, 50, (0, 0, 0))))
    pg = p.add("<< /Type /Page /Parent %d 0 R /MediaBox %s /Resources << /Font << /F1 %d 0 R >> >> "
               "/Contents %d 0 R >>" % (pages, LETTER, f, c))
    return p.classic(simple_catalog(p, [pg], pages))


def iccbased_indirect():
    """An ICCBased colour space held as an indirect array, used by the page's
    fill colours and by an image; the profile stream's /Length is a
    reference."""
    p = Pdf()
    profile = zlib.compress(srgb_icc())
    icc_len = p.add(str(len(profile)))
    icc = p.add(b"<< /N 3 /Alternate /DeviceRGB /Length %d 0 R /Filter /FlateDecode >>\nstream\n" % icc_len +
                profile + b"\nendstream")
    cs = p.add("[/ICCBased %d 0 R]" % icc)
    pixels = bytes(v for i in range(16) for v in ((i * 16) % 256, 255 - i * 16, 128))
    img = p.add(stream("/Type /XObject /Subtype /Image /Width 4 /Height 4 /BitsPerComponent 8 "
                       "/ColorSpace %d 0 R" % cs, pixels))
    f = p.add(HELV)
    pages = p.reserve()
    c = p.add(stream("", "/CS0 cs 0.9 0.2 0.1 sc 50 400 200 200 re f\n"
                     "/CS0 cs 0.1 0.3 0.9 sc 300 400 200 200 re f\n"
                     "q 400 0 0 300 100 50 cm /Im1 Do Q\n" + label("ICC", 200, 650, 60)))
    pg = p.add("<< /Type /Page /Parent %d 0 R /MediaBox %s /Resources << /ColorSpace << /CS0 %d 0 R >> "
               "/XObject << /Im1 %d 0 R >> /Font << /F1 %d 0 R >> >> /Contents %d 0 R >>"
               % (pages, LETTER, cs, img, f, c))
    return p.classic(simple_catalog(p, [pg], pages))


def many_resources():
    """One page naming a hundred fonts and a hundred images (its resources an
    indirect dictionary), each drawn once."""
    p = Pdf()
    std = ["Helvetica", "Helvetica-Bold", "Helvetica-Oblique", "Helvetica-BoldOblique",
           "Times-Roman", "Times-Bold", "Times-Italic", "Times-BoldItalic", "Courier",
           "Courier-Bold", "Courier-Oblique", "Courier-BoldOblique"]
    fonts = [p.add("<< /Type /Font /Subtype /Type1 /BaseFont /%s >>" % std[i % len(std)])
             for i in range(100)]
    images = []
    for i in range(100):
        px = bytes([(i * 37) % 256, (i * 91) % 256, (255 - i * 53) % 256]) * 4
        images.append(p.add(stream("/Type /XObject /Subtype /Image /Width 2 /Height 2 "
                                   "/BitsPerComponent 8 /ColorSpace /DeviceRGB", px)))
    res = p.add("<< /Font << %s >> /XObject << %s >> >>" % (
        " ".join("/F%d %d 0 R" % (i + 1, n) for i, n in enumerate(fonts)),
        " ".join("/Im%d %d 0 R" % (i + 1, n) for i, n in enumerate(images))))
    body = ""
    for i in range(100):
        x, y = 40 + (i % 10) * 54, 40 + (i // 10) * 36
        body += "q 40 0 0 26 %d %d cm /Im%d Do Q\n" % (x, y, i + 1)
        body += "BT /F%d 22 Tf 0 0 0 rg %d %d Td (%s) Tj ET\n" % (
            i + 1, x + (i % 3) * 12, 420 + (i // 10) * 34, chr(65 + i % 26))
    pages = p.reserve()
    c = p.add(stream("/Filter /FlateDecode", zlib.compress(body.encode())))
    pg = p.add("<< /Type /Page /Parent %d 0 R /MediaBox %s /Resources %d 0 R /Contents %d 0 R >>"
               % (pages, LETTER, res, c))
    return p.classic(simple_catalog(p, [pg], pages))


def nested_forms():
    """Form XObjects three deep, each with resources of its own that reuse
    the names /F1 and /X1 for different objects; the outer form drawn twice
    and its resources an indirect dictionary."""
    p = Pdf()
    times = p.add("<< /Type /Font /Subtype /Type1 /BaseFont /Times-Bold >>")
    cour = p.add("<< /Type /Font /Subtype /Type1 /BaseFont /Courier-Bold >>")
    helv = p.add(HELV)
    img = p.add(stream("/Type /XObject /Subtype /Image /Width 2 /Height 2 /BitsPerComponent 8 "
                       "/ColorSpace /DeviceRGB", bytes([255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 0])))
    inner = p.add(stream("/Type /XObject /Subtype /Form /BBox [0 0 200 200] "
                         "/Resources << /Font << /F1 %d 0 R >> /XObject << /X1 %d 0 R >> >>" % (times, img),
                         "q 80 0 0 80 10 10 cm /X1 Do Q " + label("in", 100, 20, 40)))
    mid = p.add(stream("/Type /XObject /Subtype /Form /BBox [0 0 300 300] /Matrix [1 0 0 1 20 20] "
                       "/Resources << /Font << /F1 %d 0 R >> /XObject << /X1 %d 0 R >> >>" % (cour, inner),
                       box(0, 0, 300, 300, (0.85, 0.85, 0.2)) + "/X1 Do " + label("mid", 10, 250, 36)))
    outer_res = p.add("<< /XObject << /X1 %d 0 R >> /Font << /F1 %d 0 R >> >>" % (mid, helv))
    outer = p.add(stream("/Type /XObject /Subtype /Form /BBox [0 0 400 400] /Resources %d 0 R" % outer_res,
                         box(0, 0, 400, 400, (0.2, 0.7, 0.8)) + "/X1 Do " + label("outer", 10, 360, 30)))
    pages = p.reserve()
    c = p.add(stream("", "q 0.6 0 0 0.6 40 420 cm /X1 Do Q q 0.6 0 0 0.6 300 80 cm /X1 Do Q " +
                     label("forms", 40, 300, 50)))
    pg = p.add("<< /Type /Page /Parent %d 0 R /MediaBox %s /Resources << /XObject << /X1 %d 0 R >> "
               "/Font << /F1 %d 0 R >> >> /Contents %d 0 R >>" % (pages, LETTER, outer, helv, c))
    return p.classic(simple_catalog(p, [pg], pages))


def patterns_shadings():
    """Shading patterns (axial with an exponential function, radial with a
    stitching function), a sampled-function shading painted with sh, a
    coloured tiling pattern with its own font, and an uncoloured tiling
    pattern through a /Pattern colour space."""
    p = Pdf()
    f = p.add(HELV)
    exp = p.add("<< /FunctionType 2 /Domain [0 1] /C0 [1 0 0] /C1 [0 0 1] /N 1 >>")
    exp2 = p.add("<< /FunctionType 2 /Domain [0 1] /C0 [0 0 1] /C1 [1 1 0] /N 1 >>")
    stitch = p.add("<< /FunctionType 3 /Domain [0 1] /Functions [%d 0 R %d 0 R] /Bounds [0.5] "
                   "/Encode [0 1 0 1] >>" % (exp, exp2))
    sampled = p.add(stream("/FunctionType 0 /Domain [0 1] /Range [0 1 0 1 0 1] /Size [4] "
                           "/BitsPerSample 8", bytes([0, 255, 0, 255, 0, 255, 255, 255, 0, 0, 0, 0])))
    axial = p.add("<< /ShadingType 2 /ColorSpace /DeviceRGB /Coords [0 0 250 0] /Function %d 0 R "
                  "/Extend [true true] >>" % exp)
    radial = p.add("<< /ShadingType 3 /ColorSpace /DeviceRGB /Coords [100 100 0 100 100 100] "
                   "/Function %d 0 R /Extend [false true] >>" % stitch)
    sh = p.add("<< /ShadingType 2 /ColorSpace /DeviceRGB /Coords [300 0 550 0] /Function %d 0 R >>" % sampled)
    pat_axial = p.add("<< /Type /Pattern /PatternType 2 /Shading %d 0 R /Matrix [1 0 0 1 40 500] >>" % axial)
    pat_radial = p.add("<< /Type /Pattern /PatternType 2 /Shading %d 0 R /Matrix [1 0 0 1 300 480] >>" % radial)
    tile = p.add(stream("/Type /Pattern /PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 40 40] "
                        "/XStep 40 /YStep 40 /Resources << /Font << /F9 %d 0 R >> >>" %
                        p.add("<< /Type /Font /Subtype /Type1 /BaseFont /Times-Bold >>"),
                        "0 0.6 0 rg 0 0 20 20 re f BT /F9 18 Tf 0.8 0 0 rg 20 22 Td (T) Tj ET"))
    uncol = p.add(stream("/Type /Pattern /PatternType 1 /PaintType 2 /TilingType 1 /BBox [0 0 30 30] "
                         "/XStep 30 /YStep 30 /Resources << >>", "0 0 15 15 re f 15 15 15 15 re f"))
    pages = p.reserve()
    c = p.add(stream("/Filter /FlateDecode", zlib.compress((
        "/Pattern cs /P1 scn 40 500 250 200 re f\n"
        "/Pattern cs /P2 scn 300 480 250 250 re f\n"
        "q 40 260 520 180 re W n /Sh1 sh Q\n"
        "/Pattern cs /P3 scn 40 40 250 200 re f\n"
        "/PCS cs 0.9 0.1 0.5 /P4 scn 320 40 240 200 re f\n" +
        label("shade", 60, 740, 36)).encode())))
    pg = p.add("<< /Type /Page /Parent %d 0 R /MediaBox %s /Resources << /Font << /F1 %d 0 R >> "
               "/Pattern << /P1 %d 0 R /P2 %d 0 R /P3 %d 0 R /P4 %d 0 R >> /Shading << /Sh1 %d 0 R >> "
               "/ColorSpace << /PCS [/Pattern /DeviceRGB] >> >> /Contents %d 0 R >>"
               % (pages, LETTER, f, pat_axial, pat_radial, tile, uncol, sh, c))
    return p.classic(simple_catalog(p, [pg], pages))


def type3_font():
    """A Type 3 font: glyphs that take the text colour (d1) and one that sets
    its own colours and draws an image from the font's own resources (d0);
    an /Encoding with /Differences and a /FontMatrix that scales."""
    p = Pdf()
    img = p.add(stream("/Type /XObject /Subtype /Image /Width 2 /Height 2 /BitsPerComponent 8 "
                       "/ColorSpace /DeviceRGB", bytes([0, 200, 0, 200, 0, 0, 0, 0, 200, 200, 200, 0])))
    sq = p.add(stream("", "1000 0 0 0 900 900 d1 0 0 900 900 re f"))
    tri = p.add(stream("", "1000 0 0 0 900 900 d1 0 0 m 900 0 l 450 900 l f"))
    pic = p.add(stream("", "1000 0 d0 1 0.5 0 rg 0 0 900 900 re f q 700 0 0 700 100 100 cm /I1 Do Q"))
    font = p.add("<< /Type /Font /Subtype /Type3 /FontBBox [0 0 900 900] /FontMatrix [0.001 0 0 0.001 0 0] "
                 "/CharProcs << /sq %d 0 R /tri %d 0 R /pic %d 0 R >> "
                 "/Encoding << /Type /Encoding /Differences [65 /sq /tri /pic] >> "
                 "/FirstChar 65 /LastChar 67 /Widths [1000 1000 1000] "
                 "/Resources << /XObject << /I1 %d 0 R >> >> >>" % (sq, tri, pic, img))
    pages = p.reserve()
    c = p.add(stream("", "BT /T3 80 Tf 0.1 0.2 0.9 rg 40 600 Td (ABCACB) Tj ET\n"
                     "BT /T3 140 Tf 0.9 0.1 0.1 rg 40 300 Td (CBA) Tj ET\n"
                     "BT /T3 50 Tf 0 0 0 rg 40 100 Td (AAABBBCCC) Tj ET"))
    pg = p.add("<< /Type /Page /Parent %d 0 R /MediaBox %s /Resources << /Font << /T3 %d 0 R >> >> "
               "/Contents %d 0 R >>" % (pages, LETTER, font, c))
    return p.classic(simple_catalog(p, [pg], pages))


def content_filters():
    """Page content split into arrays of streams with different filters.
    p1: Flate, LZW, ASCII85, none (the split falls between an operator's
    operands and the operator, and a piece ends without whitespace). p2:
    ASCIIHex, RunLength, Flate with PNG predictors, LZW with EarlyChange 0 and
    the TIFF predictor, ASCII85 then Flate. p3: /Contents a reference to an
    array object. p4: one stream with filter and parameters in arrays and an
    indirect /Length."""
    p = Pdf()
    f = p.add(HELV)
    pages = p.reserve()
    # Enough varied text that the LZW codes grow from 9 to 11 bits.
    text = "".join(label("LZW line %d: %d %x %o" % (i, i * 7919, i * 104729, i * 1299709), 40, 420 - 6 * i, 6)
                   for i in range(40))
    pieces1 = [
        stream("/Filter /FlateDecode", zlib.compress((box(40, 600, 250, 120, (0.9, 0.2, 0.2)) +
                                                      label("Flate", 320, 640, 40)).encode())),
        stream("/Filter /LZWDecode", lzw_encode((box(40, 440, 250, 120, (0.2, 0.7, 0.2)) +
                                                 label("LZW", 320, 480, 40) + text).rstrip().encode())),
        stream("/Filter /ASCII85Decode", ascii85_encode((box(40, 40, 250, 60, (0.2, 0.2, 0.9)) +
                                                         "BT /F1 40 Tf 320 60 Td (none)").encode())),
        stream("", "Tj ET " + box(400, 120, 60, 60, (0, 0, 0)).rstrip()),
    ]
    pieces2 = [
        stream("/Filter /ASCIIHexDecode", asciihex_encode((box(40, 640, 200, 100, (0.9, 0.5, 0)) +
                                                           label("AHx", 300, 660, 40)).encode())),
        stream("/Filter /RunLengthDecode", runlength_encode((box(40, 500, 200, 100, (0.5, 0, 0.9)) +
                                                             "        " + label("RL", 300, 520, 40)).encode())),
        stream("/Filter /FlateDecode /DecodeParms << /Predictor 15 /Columns 16 >>",
               zlib.compress(png_predict((box(40, 360, 200, 100, (0, 0.5, 0.5)) +
                                          label("PNG", 300, 380, 40)).encode(), 16))),
        stream("/Filter /LZWDecode /DecodeParms << /EarlyChange 0 /Predictor 2 /Columns 10 >>",
               lzw_encode(tiff_predict((box(40, 220, 200, 100, (0.6, 0.6, 0)) +
                                        label("TIFF", 300, 240, 40)).encode(), 10), early=0)),
        stream("/Filter [/ASCII85Decode /FlateDecode]",
               ascii85_encode(zlib.compress((box(40, 80, 200, 100, (0.9, 0, 0.4)) +
                                             label("A85+Fl", 300, 100, 40)).encode()))),
    ]
    kids = []
    for pieces in (pieces1, pieces2):
        nums = [p.add(s) for s in pieces]
        kids.append(p.add("<< /Type /Page /Parent %d 0 R /MediaBox %s /Resources << /Font << /F1 %d 0 R >> >> "
                          "/Contents [%s] >>" % (pages, LETTER, f, " ".join("%d 0 R" % n for n in nums))))
    a = p.add(stream("", box(100, 100, 400, 300, (0.3, 0.3, 0.3))))
    b = p.add(stream("/Filter /FlateDecode", zlib.compress(label("array object", 100, 500, 48).encode())))
    arr = p.add("[%d 0 R %d 0 R]" % (a, b))
    kids.append(p.add("<< /Type /Page /Parent %d 0 R /MediaBox %s /Resources << /Font << /F1 %d 0 R >> >> "
                      "/Contents %d 0 R >>" % (pages, LETTER, f, arr)))
    data = zlib.compress((box(50, 50, 500, 200, (0.1, 0.6, 0.9)) + label("indirect length", 60, 400, 40)).encode())
    length = p.add(str(len(data)))
    c4 = p.add(b"<< /Filter [/FlateDecode] /DecodeParms [null] /Length %d 0 R >>\nstream\n" % length +
               data + b"\nendstream")
    kids.append(p.add("<< /Type /Page /Parent %d 0 R /MediaBox %s /Resources << /Font << /F1 %d 0 R >> >> "
                      "/Contents %d 0 R >>" % (pages, LETTER, f, c4)))
    return p.classic(simple_catalog(p, kids, pages))


def incremental():
    """An original revision and an appended update (its own cross-reference
    section with /Prev) that replaces page 1's content, MediaBox and font and
    adds a second page: the merge must show the newer revision."""
    p = Pdf()
    cat, pages, pg, c, f = 1, 2, 3, 4, 5
    p.add("<< /Type /Catalog /Pages 2 0 R >>", cat)
    p.add("<< /Type /Pages /Kids [3 0 R] /Count 1 >>", pages)
    p.add("<< /Type /Page /Parent 2 0 R /MediaBox %s /Resources << /Font << /F1 5 0 R >> >> "
          "/Contents 4 0 R >>" % LETTER, pg)
    p.add(stream("", box(50, 50, 500, 300, (0.9, 0, 0)) + label("revision one", 50, 600, 48)), c)
    p.add(HELV, f)
    first = p.classic(cat)
    x1 = first.rindex(b"\nxref\n") + 1
    # The update: objects 2, 3, 4 replaced, 6 (font), 7 and 8 (a new page) added.
    upd = {
        2: b"<< /Type /Pages /Kids [3 0 R 7 0 R] /Count 2 >>",
        3: b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 500 500] /Resources << /Font << /F1 6 0 R >> >> "
           b"/Contents 4 0 R >>",
        4: stream("", box(250, 50, 200, 400, (0, 0, 0.9)) + label("revision two", 30, 200, 40)),
        6: b"<< /Type /Font /Subtype /Type1 /BaseFont /Courier-Bold >>",
        7: b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 400] /Resources << /Font << /F1 6 0 R >> >> "
           b"/Contents 8 0 R >>",
        8: stream("", box(20, 20, 260, 100, (0, 0.6, 0)) + label("added", 30, 300, 40)),
    }
    out = bytearray(first)
    offs = {}
    for n, body in upd.items():
        offs[n] = len(out)
        out += b"%d 0 obj\n" % n + body + b"\nendobj\n"
    x2 = len(out)
    out += b"xref\n0 1\n0000000000 65535 f \n2 3\n"
    for n in (2, 3, 4):
        out += b"%010d 00000 n \n" % offs[n]
    out += b"6 3\n"
    for n in (6, 7, 8):
        out += b"%010d 00000 n \n" % offs[n]
    out += b"trailer\n<< /Size 9 /Root 1 0 R /Prev %d >>\nstartxref\n%d\n%%%%EOF\n" % (x1, x2)
    return bytes(out)


def objstm_xrefstm():
    """PDF 1.5 layout: catalog, page tree, pages, fonts, an indirect /Widths
    and a resources dictionary inside a Flate object stream; a cross-reference
    stream with the PNG Up predictor and a /Prev to an older xref stream."""
    # Objects held in the object stream (numbers 1-8), streams outside.
    inside = {
        1: "<< /Type /Catalog /Pages 2 0 R >>",
        2: "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 /MediaBox [0 0 595 842] >>",
        3: "<< /Type /Page /Parent 2 0 R /Resources 8 0 R /Contents 10 0 R >>",
        4: "<< /Type /Page /Parent 2 0 R /Resources << /Font << /F1 6 0 R >> >> /Contents 11 0 R /Rotate 90 >>",
        5: HELV,
        6: "<< /Type /Font /Subtype /Type1 /BaseFont /Times-Bold /FirstChar 65 /LastChar 70 /Widths 7 0 R >>",
        7: "[900 300 900 300 900 300]",
        8: "<< /Font << /F1 5 0 R /F2 6 0 R >> >>",
    }
    head, body = [], b""
    for n, text in inside.items():
        head.append("%d %d" % (n, len(body)))
        body += text.encode() + b"\n"
    head = (" ".join(head) + "\n").encode()
    objstm = stream("/Type /ObjStm /N %d /First %d /Filter /FlateDecode" % (len(inside), len(head)),
                    zlib.compress(head + body))
    streams = {
        9: objstm,
        10: stream("/Filter /FlateDecode", zlib.compress((box(40, 40, 300, 300, (0.7, 0.2, 0.9)) +
                                                          label("object stream", 40, 600, 40) +
                                                          label("ABCDEF", 40, 500, 40, "F2")).encode())),
        11: stream("", box(100, 100, 200, 500, (0.2, 0.8, 0.3)) + label("ABCDEF", 40, 700, 60)),
    }
    out = bytearray(b"%PDF-1.5\n%\xe2\xe3\xcf\xd3\n")
    offs = {}
    for n, s in streams.items():
        offs[n] = len(out)
        out += b"%d 0 obj\n" % n + s + b"\nendobj\n"

    def xref_stream(num, rows, extra):
        cols = 7
        raw = b"".join(struct.pack(">BIH", *r) for r in rows)
        prev, data = bytes(cols), bytearray()
        for i in range(0, len(raw), cols):
            row = raw[i:i + cols]
            data += b"\x02" + bytes((row[j] - prev[j]) & 0xFF for j in range(cols))
            prev = row
        return stream("/Type /XRef /W [1 4 2] %s /Filter /FlateDecode "
                      "/DecodeParms << /Predictor 12 /Columns %d >>" % (extra, cols), zlib.compress(bytes(data)))

    # An older section, referring to the same objects (left as history).
    old = 12
    rows_old = [(0, 0, 65535)] + [(2, 9, i) for i in range(8)] + [(1, offs[9], 0), (1, offs[10], 0),
                                                                  (1, offs[11], 0)]
    offs[old] = len(out)
    out += b"%d 0 obj\n" % old + xref_stream(old, rows_old + [(1, len(out), 0)], "/Size 13 /Root 1 0 R") + \
        b"\nendobj\n"
    new = 13
    rows = rows_old + [(1, offs[old], 0)]
    x = len(out)
    rows.append((1, x, 0))
    out += b"%d 0 obj\n" % new + xref_stream(new, rows, "/Size 14 /Root 1 0 R /Prev %d" % offs[old]) + \
        b"\nendobj\nstartxref\n%d\n%%%%EOF\n" % x
    return bytes(out)


def two_page_doc(title):
    p = Pdf()
    f = p.add(HELV)
    pages = p.reserve()
    kids = []
    for i in range(2):
        c = p.add(stream("", box(60 + 200 * i, 100, 180, 300, (0.2 + 0.6 * i, 0.4, 0.8 - 0.6 * i)) +
                         label("%s %d" % (title, i + 1), 50, 650, 40)))
        kids.append(p.add("<< /Type /Page /Parent %d 0 R /MediaBox %s /Resources << /Font << /F1 %d 0 R >> >> "
                          "/Contents %d 0 R >>" % (pages, LETTER, f, c)))
    return p, simple_catalog(p, kids, pages)


def bad_offsets():
    """A classic cross-reference table whose every offset is wrong (each
    points 17 bytes past its object)."""
    p, cat = two_page_doc("bad offsets")
    _, real = p.bytes_of()
    return p.classic(cat, {n: o + 17 for n, o in real.items()})


def truncated():
    """A file cut right after its last page's content stream. Its
    cross-reference table and trailer stand at the start (as in the first
    section of a file laid out for fast first-page display); the cut loses
    the objects after that content (an information dictionary) and the
    startxref at the end, so readers rebuild the table by scanning."""
    p, cat = two_page_doc("truncated")
    last = max(n for n, b in p.objs.items() if b"stream" in b)  # page 2's content
    info = p.add("<< /Producer (fixture) >>")
    order = [n for n in p.objs if n not in (last, info)] + [last, info]
    size = max(p.objs) + 1
    head = b"%PDF-1.4\n%\xe2\xe3\xcf\xd3\n"
    table_len = len(b"xref\n0 %d\n" % size) + 20 * size
    trailer = b"trailer\n<< /Size %d /Root %d 0 R /Info %d 0 R >>\n" % (size, cat, info)
    body, offsets = bytearray(), {}
    for n in order:
        offsets[n] = len(head) + table_len + len(trailer) + len(body)
        body += b"%d 0 obj\n" % n + p.objs[n] + b"\nendobj\n"
        if n == last:
            cut = len(body)
    table = b"xref\n0 %d\n0000000000 65535 f \n" % size + b"".join(
        b"%010d 00000 n \n" % offsets[n] for n in range(1, size))
    assert len(table) == table_len
    whole = head + table + trailer + bytes(body) + b"startxref\n%d\n%%%%EOF\n" % len(head)
    return whole[:len(head) + table_len + len(trailer) + cut]


def page_group():
    """A page whose transparency group blends in CMYK: semi-transparent,
    overlapping fills with a separable blend mode render differently when
    blended in RGB."""
    p = Pdf()
    f = p.add(HELV)
    gs = p.add("<< /Type /ExtGState /ca 0.6 /CA 0.6 /BM /Difference >>")
    pages = p.reserve()
    c = p.add(stream("", box(40, 300, 400, 400, (0.9, 0.6, 0.1)) +
                     "q /G1 gs " + box(200, 100, 360, 400, (0.1, 0.5, 0.9)) + "0.2 0.9 0.3 0 k 100 50 300 200 re f Q\n" +
                     label("group", 60, 730, 40)))
    pg = p.add("<< /Type /Page /Parent %d 0 R /MediaBox %s /Group << /S /Transparency /CS /DeviceCMYK /I true >> "
               "/Resources << /Font << /F1 %d 0 R >> /ExtGState << /G1 %d 0 R >> >> /Contents %d 0 R >>"
               % (pages, LETTER, f, gs, c))
    return p.classic(simple_catalog(p, [pg], pages))


def optional_content():
    """Content in an optional-content group that the document's default
    configuration turns off (so hidden in the source)."""
    p = Pdf()
    f = p.add(HELV)
    ocg = p.add("<< /Type /OCG /Name (hidden layer) >>")
    pages = p.reserve()
    c = p.add(stream("", label("layers", 60, 700, 40) + box(60, 60, 200, 200, (0, 0.5, 0)) +
                     "/OC /L1 BDC " + box(300, 300, 250, 250, (0.9, 0, 0)) + "EMC\n"))
    pg = p.add("<< /Type /Page /Parent %d 0 R /MediaBox %s /Resources << /Font << /F1 %d 0 R >> "
               "/Properties << /L1 %d 0 R >> >> /Contents %d 0 R >>" % (pages, LETTER, f, ocg, c))
    return p.classic(simple_catalog(p, [pg], pages, extra_catalog=" /OCProperties << /OCGs [%d 0 R] "
                                    "/D << /OFF [%d 0 R] /Order [%d 0 R] >> >>" % (ocg, ocg, ocg)))


def user_unit():
    """A large-format page: its unit is 2/72 inch (/UserUnit 2), so the page
    is twice the size its /MediaBox reads in points."""
    p = Pdf("1.6")
    f = p.add(HELV)
    pages = p.reserve()
    c = p.add(stream("", label("unit 2", 20, 150, 30) + box(20, 20, 120, 100, (0.2, 0.4, 0.9))))
    pg = p.add("<< /Type /Page /Parent %d 0 R /MediaBox [0 0 300 200] /UserUnit 2 "
               "/Resources << /Font << /F1 %d 0 R >> >> /Contents %d 0 R >>" % (pages, f, c))
    return p.classic(simple_catalog(p, [pg], pages))


def title_names_an_object():
    """A document title, in an object after the page's content stream, whose
    text reads like the header of that stream's object."""
    p = Pdf()
    f = p.add(HELV)
    pages = p.reserve()
    c = p.add(stream("", label("the content", 60, 600) + box(60, 60, 300, 300, (0.9, 0.5, 0))))
    pg = p.add("<< /Type /Page /Parent %d 0 R /MediaBox %s /Resources << /Font << /F1 %d 0 R >> >> "
               "/Contents %d 0 R >>" % (pages, LETTER, f, c))
    cat = simple_catalog(p, [pg], pages)
    info = p.add("<< /Title (Notes: see %d 0 obj for the page content) >>" % c)
    return p.classic(cat, extra=" /Info %d 0 R" % info)


def indexed_lookup_indirect():
    """Two images in /Indexed colour spaces whose lookup tables are indirect
    hexadecimal strings: one written just before the other image's stream
    object, one as the file's last object."""
    p = Pdf()
    pages = p.reserve()
    first = p.add("<E00000 00A000 0030E0 F0C000>")
    last = 20  # written after every other object
    im1 = p.add(b"<< /Type /XObject /Subtype /Image /Width 4 /Height 2 /BitsPerComponent 8 "
                b"/ColorSpace [/Indexed /DeviceRGB 3 %d 0 R] /Length 8 >>\nstream\n" % first +
                bytes([0, 1, 2, 3, 3, 2, 1, 0]) + b"\nendstream")
    im2 = p.add(b"<< /Type /XObject /Subtype /Image /Width 2 /Height 2 /BitsPerComponent 8 "
                b"/ColorSpace [/Indexed /DeviceRGB 1 %d 0 R] /Length 4 >>\nstream\n" % last +
                bytes([0, 1, 1, 0]) + b"\nendstream")
    c = p.add(stream("", "q 400 0 0 200 100 500 cm /Im1 Do Q q 300 0 0 300 150 100 cm /Im2 Do Q\n"))
    pg = p.add("<< /Type /Page /Parent %d 0 R /MediaBox %s /Resources << /XObject << /Im1 %d 0 R "
               "/Im2 %d 0 R >> >> /Contents %d 0 R >>" % (pages, LETTER, im1, im2, c))
    cat = simple_catalog(p, [pg], pages)
    p.add("<8000E0 E08000>", last)
    return p.classic(cat)


def damaged_flate():
    """Flate content damaged part-way, as readers still draw it. p1: the
    page's one content stream, its zlib data cut in the middle. p2: a content
    array whose middle piece is cut the same way, between two whole pieces.
    (A data error part-way is no fixture: qpdf --check reports it as an
    error, and MuPDF draws nothing of such a stream.)"""
    p = Pdf()
    f = p.add(HELV)
    pages = p.reserve()

    def rows(word, top):
        return "".join(label("%s %d" % (word, i), 40 + 60 * (i % 3), top - 30 * i, 24,
                             rgb=(0.1 * (i % 10), 0.3, 0.6)) for i in range(20))

    def cut(text):
        z = zlib.compress(text.encode())
        return z[:len(z) // 2]

    kids = []
    c1 = p.add(stream("/Filter /FlateDecode", cut(box(300, 500, 200, 200, (0.9, 0.4, 0.1)) + rows("cut", 740))))
    pieces = [p.add(stream("/Filter /FlateDecode", zlib.compress(box(40, 600, 250, 150, (0.2, 0.6, 0.3)).encode()))),
              p.add(stream("/Filter /FlateDecode", cut(rows("piece", 560)))),
              p.add(stream("", "\n" + box(350, 40, 200, 100, (0.3, 0.2, 0.8))))]
    for contents in ("%d 0 R" % c1, "[%s]" % " ".join("%d 0 R" % n for n in pieces)):
        kids.append(p.add("<< /Type /Page /Parent %d 0 R /MediaBox %s /Resources << /Font << /F1 %d 0 R >> >> "
                          "/Contents %s >>" % (pages, LETTER, f, contents)))
    return p.classic(simple_catalog(p, kids, pages))


def page_boxes():
    """Page boxes as readers take them: corners in another order (MediaBox
    and CropBox), a negative height, numbers given as references (in the
    page's array, and in an array object), no MediaBox anywhere, and boxes
    no reader uses ([0 0 0 0], three numbers, a name among the numbers):
    such pages are drawn at Letter size."""
    p = Pdf()
    f = p.add(HELV)
    pages = p.reserve()
    w, h = p.add("300"), p.add("400.5")
    arr = p.add("[0 0 %d 0 R 500]" % w)
    boxes = ["/MediaBox [0 792 612 0] /CropBox [560 700 40 100]", "/MediaBox [0 0 400 -300]",
             "/MediaBox [0 0 %d 0 R %d 0 R]" % (w, h), "/MediaBox %d 0 R" % arr, "",
             "/MediaBox [0 0 0 0]", "/MediaBox [0 0 300]", "/MediaBox [0 0 /W 300 400]"]
    kids = []
    for i, b in enumerate(boxes):
        c = p.add(stream("", box(-300, -300, 1200, 1200, (0.95, 0.9, 0.6)) + box(20, 20, 60, 60, (0.2, 0.3, 0.9)) +
                         box(250, -290, 100, 100, (0.9, 0.2, 0.2)) + label("box %d" % (i + 1), 30, 150, 30) +
                         label("top", 30, 760, 30)))
        kids.append(p.add("<< /Type /Page /Parent %d 0 R %s /Resources << /Font << /F1 %d 0 R >> >> "
                          "/Contents %d 0 R >>" % (pages, b, f, c)))
    return p.classic(simple_catalog(p, kids, pages))


def output_intents():
    """A document with an output intent whose profile is an ICC stream, as
    PDF/A files have; the colours are drawn in DeviceRGB and DeviceCMYK,
    which an output intent may give a meaning."""
    p = Pdf()
    f = p.add(HELV)
    pages = p.reserve()
    icc = p.add(stream("/N 3", srgb_icc()))
    intent = p.add("<< /Type /OutputIntent /S /GTS_PDFA1 /OutputConditionIdentifier (fixture RGB) "
                   "/DestOutputProfile %d 0 R >>" % icc)
    c = p.add(stream("", "".join(box(40 + 60 * i, 400, 50, 300, (0.1 * i, 0.5, 1 - 0.1 * i)) for i in range(9)) +
                     "0.2 0.6 0.3 0.1 k 40 40 500 300 re f\n" + label("intents", 40, 720, 40)))
    pg = p.add("<< /Type /Page /Parent %d 0 R /MediaBox %s /Resources << /Font << /F1 %d 0 R >> >> "
               "/Contents %d 0 R >>" % (pages, LETTER, f, c))
    return p.classic(simple_catalog(p, [pg], pages, extra_catalog=" /OutputIntents [%d 0 R]" % intent))
def handmade(parts, root):
    """A file written as given: `parts` are (number, text) pairs in file
    order, each text from its object's header on (None for bytes of no
    object), followed by a cross-reference table of those headers' offsets
    and a trailer. For the damaged layouts readers recover."""
    out, offsets = bytearray(b"%PDF-1.4\n%\xe2\xe3\xcf\xd3\n"), {}
    for num, text in parts:
        if num is not None:
            offsets[num] = len(out)
        out += text.encode("latin-1") if isinstance(text, str) else text
    size = max(offsets) + 1
    x = len(out)
    out += b"xref\n0 %d\n0000000000 65535 f \n" % size
    for n in range(1, size):
        out += (b"%010d 00000 n \n" % offsets[n]) if n in offsets else b"0000000000 65535 f \n"
    out += b"trailer\n<< /Size %d /Root %d 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (size, root, x)
    return bytes(out)


def comment_after_obj():
    """Hand-written objects with a comment on their header line, the
    dictionary on the next line: the catalog, the font and the content."""
    content = label("hello, world", 60, 600, 48) + box(60, 100, 300, 200, (0.2, 0.5, 0.8))
    return handmade([
        (1, "1 0 obj  % entry point\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n"),
        (2, "2 0 obj\n<< /Type /Pages /Kids [3 0 R] /Count 1 >>\nendobj\n"),
        (3, "3 0 obj %% the page\n<< /Type /Page /Parent 2 0 R /MediaBox %s "
            "/Resources << /Font << /F1 4 0 R >> >> /Contents 5 0 R >>\nendobj\n" % LETTER),
        (4, "4 0 obj %% font\n%s\nendobj\n" % HELV),
        (5, "5 0 obj\t%% content\r\n%s\nendobj\n" % stream("", content).decode("latin-1")),
    ], 1)


def endobj_left_out():
    """Objects without endobj, each followed directly by the next object's
    header: the catalog, and the font of the page."""
    content = label("no endobj", 60, 600, 48) + box(60, 100, 300, 200, (0.8, 0.3, 0.2))
    return handmade([
        (1, "1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\n"),
        (2, "2 0 obj\n<< /Type /Pages /Kids [3 0 R] /Count 1 >>\nendobj\n"),
        (4, "4 0 obj\n%s\n" % HELV),
        (3, "3 0 obj\n<< /Type /Page /Parent 2 0 R /MediaBox %s "
            "/Resources << /Font << /F1 4 0 R >> >> /Contents 5 0 R >>\nendobj\n" % LETTER),
        (5, "5 0 obj\n%s\nendobj\n" % stream("", content).decode("latin-1")),
    ], 1)


def loose_page_tree():
    """A page tree whose nodes and pages say a missing or wrong /Type: a root
    and a node without one, pages without /Type, with /Type /Template and
    /Type /Font; the root's last kids are a missing object and a number.
    (MuPDF takes a node of another /Type for a page, and a missing kid
    before the last page for a blank page: poppler passes over the one and
    walks the other, as the merge does.)"""
    p = Pdf()
    f = p.add(HELV)
    root, mid = p.reserve(), p.reserve()
    pages = []
    for i, (parent, own) in enumerate([(root, ""), (mid, " /Type /Template"), (mid, " /Type /Page"),
                                       (root, " /Type /Font")]):
        c = p.add(stream("", label("loose tree %d" % (i + 1), 60, 600, 40) +
                         box(60 + 100 * i, 100, 90, 300, (0.2, 0.3 + 0.15 * i, 0.8))))
        pages.append(p.add("<< /Parent %d 0 R%s /Resources << /Font << /F1 %d 0 R >> >> /Contents %d 0 R >>"
                           % (parent, own, f, c)))
    number = p.add("42")
    p.add("<< /Parent %d 0 R /Kids [%d 0 R %d 0 R] /Count 2 >>" % (root, pages[1], pages[2]), mid)
    p.add("<< /Kids [%d 0 R %d 0 R %d 0 R 90 0 R %d 0 R] /Count 4 /MediaBox %s >>"
          % (pages[0], mid, pages[3], number, LETTER), root)
    return p.classic(p.add("<< /Type /Catalog /Pages %d 0 R >>" % root))


def endobj_then_header():
    """Objects whose headers follow their predecessor's endobj directly,
    without a delimiter ("endobj3 0 obj"): the page, its font and content."""
    content = label("endobj3 0 obj", 60, 600, 48) + box(60, 100, 300, 200, (0.3, 0.7, 0.2))
    return handmade([
        (1, "1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n"),
        (2, "2 0 obj\n<< /Type /Pages /Kids [3 0 R] /Count 1 >>\nendobj"),
        (3, "3 0 obj\n<< /Type /Page /Parent 2 0 R /MediaBox %s "
            "/Resources << /Font << /F1 4 0 R >> >> /Contents 5 0 R >>\nendobj" % LETTER),
        (4, "4 0 obj\n%s\nendobj" % HELV),
        (5, "5 0 obj\n%s\nendobj\n" % stream("", content).decode("latin-1")),
    ], 1)


def streams_without_endstream():
    """Streams whose endstream is missing: page 1's content with a /Length
    that runs over every later object and the cross-reference table, page
    2's with its right /Length; page 3 draws an image whose data runs into
    its keyword ("...endendstream") under a wrong /Length. The objects after
    each of them hold the pages, the image and the font. (The readers take
    page 1's content up to the end of the file, as its /Length says, and
    would draw any content written after it; the merge ends it where its
    object ends. No content stream follows it here.)"""
    text = lambda t, y: label(t, 60, y, 36)
    c1 = (text("stream cut, long /Length", 600) + box(60, 100, 300, 200, (0.2, 0.4, 0.8))).encode()
    c2 = (text("stream cut", 600) + box(200, 100, 300, 200, (0.8, 0.4, 0.2))).encode()
    c3 = (text("endendstream", 600) + "q 300 0 0 300 100 150 cm /Im1 Do Q\n").encode()
    res = b"/Resources << /Font << /F1 9 0 R >> /XObject << /Im1 8 0 R >> >>"
    page = lambda n, c: (n, b"%d 0 obj\n<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] %s "
                            b"/Contents %d 0 R >>\nendobj\n" % (n, res, c))
    return handmade([
        (1, b"1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n"),
        (6, b"6 0 obj\n<< /Length %d >>\nstream\n" % len(c2) + c2 + b"\nendobj\n"),
        (7, b"7 0 obj\n%s\nendobj\n" % stream("", c3)),
        (5, b"5 0 obj\n<< /Length 99999 >>\nstream\n" + c1 + b"\nendobj\n"),
        (2, b"2 0 obj\n<< /Type /Pages /Kids [3 0 R 4 0 R 10 0 R] /Count 3 >>\nendobj\n"),
        page(3, 5), page(4, 6), page(10, 7),
        (8, b"8 0 obj\n<< /Type /XObject /Subtype /Image /Width 1 /Height 1 /ColorSpace /DeviceRGB "
            b"/BitsPerComponent 8 /Length 40 >>\nstream\nendendstream\nendobj\n"),
        (9, b"9 0 obj\n%s\nendobj\n" % HELV.encode()),
    ], 1)


def page_in_kids():
    """The second page written in place in the /Kids array. (A catalog
    written in place as the trailer's /Root is read by MuPDF and qpdf, and
    not by poppler: the load's tests hold that case.)"""
    p = Pdf()
    f = p.add(HELV)
    pages = p.reserve()
    res = "/Resources << /Font << /F1 %d 0 R >> >>" % f
    c1 = p.add(stream("", label("indirect page", 60, 600, 40) + box(60, 100, 300, 200, (0.1, 0.6, 0.5))))
    c2 = p.add(stream("", label("page in /Kids", 60, 600, 40) + box(200, 100, 300, 200, (0.6, 0.1, 0.5))))
    pg = p.add("<< /Type /Page /Parent %d 0 R /MediaBox %s %s /Contents %d 0 R >>" % (pages, LETTER, res, c1))
    p.add("<< /Type /Pages /Kids [%d 0 R << /Type /Page /Parent %d 0 R /MediaBox %s %s /Contents %d 0 R >>] "
          "/Count 2 >>" % (pg, pages, LETTER, res, c2), pages)
    return p.classic(p.add("<< /Type /Catalog /Pages %d 0 R >>" % pages))


def duplicates_named_by_xref():
    """Two definitions each of the page's content and of its MediaBox array;
    the cross-reference table names the earlier ones, which are the ones
    readers use."""
    p = Pdf()
    f = p.add(HELV)
    pages = p.reserve()
    c = p.add(stream("", label("the named copy", 60, 400, 40) + box(60, 100, 300, 200, (0.2, 0.6, 0.3))))
    mb = p.add("[0 0 500 500]")
    pg = p.add("<< /Type /Page /Parent %d 0 R /MediaBox %d 0 R /Resources << /Font << /F1 %d 0 R >> >> "
               "/Contents %d 0 R >>" % (pages, mb, f, c))
    cat = simple_catalog(p, [pg], pages)
    out, offsets = p.bytes_of()
    out += b"%d 0 obj\n%s\nendobj\n" % (c, stream("", label("a copy no table names", 60, 400, 40)))
    out += b"%d 0 obj\n[0 0 612 792]\nendobj\n" % mb
    size = max(p.objs) + 1
    x = len(out)
    out += b"xref\n0 %d\n0000000000 65535 f \n" % size
    for n in range(1, size):
        out += b"%010d 00000 n \n" % offsets[n]
    out += b"trailer\n<< /Size %d /Root %d 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (size, cat, x)
    return bytes(out)


def last_object_without_endobj():
    """The file's last object, the page's graphics state, written without
    endobj, the cross-reference table right after it."""
    content = "q /G1 gs " + box(60, 100, 300, 300, (0.9, 0.2, 0.1)) + "Q\n" + label("last object", 60, 600, 40)
    return handmade([
        (1, "1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n"),
        (2, "2 0 obj\n<< /Type /Pages /Kids [3 0 R] /Count 1 >>\nendobj\n"),
        (3, "3 0 obj\n<< /Type /Page /Parent 2 0 R /MediaBox %s /Resources << /Font << /F1 4 0 R >> "
            "/ExtGState << /G1 6 0 R >> >> /Contents 5 0 R >>\nendobj\n" % LETTER),
        (4, "4 0 obj\n%s\nendobj\n" % HELV),
        (5, "5 0 obj\n%s\nendobj\n" % stream("", content).decode("latin-1")),
        (6, "6 0 obj\n<< /Type /ExtGState /ca 0.4 /CA 0.4 >>\n"),
    ], 1)


def comment_in_image_dict():
    """An image whose dictionary holds comments with an unbalanced "(" and
    a "<<" in them."""
    p = Pdf()
    pages = p.reserve()
    samples = bytes([230, 40, 30, 30, 160, 60, 40, 70, 220, 240, 200, 30])
    im = p.add(b"<< /Type /XObject /Subtype /Image % scanned (page 1\n/Width 2 /Height 2 % << RGB\n"
               b"/BitsPerComponent 8 /ColorSpace /DeviceRGB /Length 12 >>\nstream\n" + samples + b"\nendstream")
    c = p.add(stream("", "q 400 0 0 400 100 200 cm /Im1 Do Q\n"))
    pg = p.add("<< /Type /Page /Parent %d 0 R /MediaBox %s /Resources << /XObject << /Im1 %d 0 R >> >> "
               "/Contents %d 0 R >>" % (pages, LETTER, im, c))
    return p.classic(simple_catalog(p, [pg], pages))


def font_dict_left_open():
    """The page's font dictionary without its closing ">>". (Poppler reads
    it up to its endobj, as the merge does; MuPDF reads the object as null
    and draws the text in a font of its own.)"""
    content = label("open font dictionary", 40, 600, 36) + box(60, 100, 300, 200, (0.5, 0.5, 0.1))
    return handmade([
        (1, "1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n"),
        (2, "2 0 obj\n<< /Type /Pages /Kids [3 0 R] /Count 1 >>\nendobj\n"),
        (4, "4 0 obj\n<< /Type /Font /Subtype /Type1 /BaseFont /Courier-Bold\nendobj\n"),
        (3, "3 0 obj\n<< /Type /Page /Parent 2 0 R /MediaBox %s "
            "/Resources << /Font << /F1 4 0 R >> >> /Contents 5 0 R >>\nendobj\n" % LETTER),
        (5, "5 0 obj\n%s\nendobj\n" % stream("", content).decode("latin-1")),
    ], 1)


FIXTURES = {
    "inherited.pdf": inherited,
    "annot-contents.pdf": annot_contents,
    "widths-indirect.pdf": widths_indirect,
    "iccbased-indirect.pdf": iccbased_indirect,
    "many-resources.pdf": many_resources,
    "nested-forms.pdf": nested_forms,
    "patterns-shadings.pdf": patterns_shadings,
    "type3-font.pdf": type3_font,
    "content-filters.pdf": content_filters,
    "incremental.pdf": incremental,
    "objstm-xrefstm.pdf": objstm_xrefstm,
    "bad-offsets.pdf": bad_offsets,
    "truncated.pdf": truncated,
    "page-group.pdf": page_group,
    "optional-content.pdf": optional_content,
    "user-unit.pdf": user_unit,
    "title-names-an-object.pdf": title_names_an_object,
    "indexed-lookup-indirect.pdf": indexed_lookup_indirect,
    "damaged-flate.pdf": damaged_flate,
    "page-boxes.pdf": page_boxes,
    "output-intents.pdf": output_intents,
    "comment-after-obj.pdf": comment_after_obj,
    "endobj-left-out.pdf": endobj_left_out,
    "loose-page-tree.pdf": loose_page_tree,
    "endobj-then-header.pdf": endobj_then_header,
    "streams-without-endstream.pdf": streams_without_endstream,
    "page-in-kids.pdf": page_in_kids,
    "duplicates-named-by-xref.pdf": duplicates_named_by_xref,
    "last-object-without-endobj.pdf": last_object_without_endobj,
    "comment-in-image-dict.pdf": comment_in_image_dict,
    "font-dict-left-open.pdf": font_dict_left_open,
}


def main(argv):
    if len(argv) >= 3 and argv[1] == "--lost-widths":
        # A stand-in merge program (OUTPUT INPUT...) whose output always
        # differs from widths-indirect.pdf: proves that the check sees a
        # difference of the kind a merge fault makes.
        with open(argv[2], "wb") as f:
            f.write(widths_indirect(keep_widths=False))
        return 0
    if len(argv) != 2:
        print(__doc__)
        return 2
    os.makedirs(argv[1], exist_ok=True)
    for name, make in FIXTURES.items():
        with open(os.path.join(argv[1], name), "wb") as f:
            f.write(make())
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
