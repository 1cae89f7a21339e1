#!/usr/bin/env python3
"""Writes the seed inputs of the fuzz targets.

usage: make_seeds.py OUT_DIR [CORPUS_DIR]

OUT_DIR/pdf      small documents: classic and stream cross-reference data,
                 object streams, Flate and other filters, content arrays,
                 inherited page values, incremental updates, damaged files
                 (fuzz_load, fuzz_merge_valid)
OUT_DIR/pair     two of those documents parted by the fuzz_merge_pair separator
OUT_DIR/scan     an 8-byte header of positions, then a document or a dictionary
OUT_DIR/inflate  zlib streams of every block kind and strategy
OUT_DIR/filters  a filter-chain header, then data encoded for that chain
OUT_DIR/corpus   copies of CORPUS_DIR/*.pdf, when CORPUS_DIR is given and exists

Only the standard library is used; the output is the same on every run.
"""
import base64
import os
import random
import shutil
import struct
import sys
import zlib

SEPARATOR = b"\n%%QB-NEXT-INPUT%%\n"  # as in fuzz_merge_pair.cpp


# ---- documents -------------------------------------------------------------

def stream(entries, data):
    return b"<< " + entries + b" /Length " + str(len(data)).encode() + b" >>\nstream\n" + \
        data + b"\nendstream"


def classic(objs, trailer=b"/Root 1 0 R", header=b"%PDF-1.4\n", start=1):
    """objs[i] becomes object start+i; a correct xref table and trailer follow."""
    out = bytearray(header)
    offsets = []
    for i, body in enumerate(objs):
        offsets.append(len(out))
        out += str(start + i).encode() + b" 0 obj\n" + body + b"\nendobj\n"
    x = len(out)
    out += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objs) + 1)
    for off in offsets:
        out += b"%010d 00000 n \n" % off
    out += b"trailer\n<< /Size %d " % (len(objs) + 1) + trailer + b" >>\nstartxref\n%d\n%%%%EOF\n" % x
    return bytes(out)


def with_objstm(direct, packed, root):
    """A PDF 1.5 file: `packed` (number -> body) in one object stream, `direct`
    (number -> body) as plain objects, and a Flate cross-reference stream."""
    nums = sorted(packed)
    head, texts, pos = [], [], 0
    for n in nums:
        head.append(b"%d %d" % (n, pos))
        texts.append(packed[n])
        pos += len(packed[n]) + 1
    first = b" ".join(head) + b"\n"
    body = first + b"\n".join(texts) + b"\n"
    stm_num = max(list(packed) + list(direct)) + 1
    xref_num = stm_num + 1
    objs = dict(direct)
    objs[stm_num] = stream(b"/Type /ObjStm /N %d /First %d /Filter /FlateDecode" %
                           (len(nums), len(first)), zlib.compress(body))
    out = bytearray(b"%PDF-1.5\n%\xe2\xe3\xcf\xd3\n")
    where = {}
    for n in sorted(objs):
        where[n] = len(out)
        out += b"%d 0 obj\n" % n + objs[n] + b"\nendobj\n"
    where[xref_num] = len(out)
    rows = bytearray(b"\x00\x00\x00\xff")
    for n in range(1, xref_num + 1):
        if n in packed:
            rows += struct.pack(">BHB", 2, stm_num, nums.index(n))
        else:
            rows += struct.pack(">BHB", 1, where[n], 0)
    out += b"%d 0 obj\n" % xref_num + stream(
        b"/Type /XRef /Size %d /W [1 2 1] /Root %d 0 R /Filter /FlateDecode" %
        (xref_num + 1, root), zlib.compress(bytes(rows))) + b"\nendobj\n"
    out += b"startxref\n%d\n%%%%EOF\n" % where[xref_num]
    return bytes(out)


CAT = b"<< /Type /Catalog /Pages 2 0 R >>"
TEXT = b"BT /F1 12 Tf 20 40 Td (Hello \\(world\\)) Tj ET\n"
FONT = b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"


def lzw_encode(data, early=1):
    """PDF LZW: 9..12-bit codes, most significant bit first, a clear code
    first and an end code last; widths as the decoder computes them."""
    def width(j):
        v = 258 + max(0, j - 1) + early
        return 9 if v < 512 else 10 if v < 1024 else 11 if v < 2048 else 12
    codes = [256]
    table = {bytes([i]): i for i in range(256)}
    nxt, w = 258, b""
    for c in data:
        wc = w + bytes([c])
        if wc in table:
            w = wc
            continue
        codes.append(table[w])
        if nxt < 4096:
            table[wc] = nxt
            nxt += 1
        w = bytes([c])
    if w:
        codes.append(table[w])
    codes.append(257)
    bits, nbits, out = 0, 0, bytearray()
    for j, code in enumerate(codes):
        n = 9 if j == 0 else width(j - 1)  # the clear code is read at width 9
        bits = bits << n | code
        nbits += n
        while nbits >= 8:
            out.append(bits >> (nbits - 8) & 0xFF)
            nbits -= 8
    if nbits:
        out.append(bits << (8 - nbits) & 0xFF)
    return bytes(out)


def runlength_encode(data):
    out, i = bytearray(), 0
    while i < len(data):
        run = 1
        while i + run < len(data) and run < 128 and data[i + run] == data[i]:
            run += 1
        if run > 1:
            out += bytes([257 - run, data[i]])
            i += run
        else:
            j = i
            while j < len(data) and j - i < 128 and (j + 1 >= len(data) or data[j + 1] != data[j]):
                j += 1
            j = max(j, i + 1)
            out += bytes([j - i - 1]) + data[i:j]
            i = j
    return bytes(out + b"\x80")


def png_encode(data, row_bytes, bpp, kinds):
    """PNG row filtering; the rows' filter types cycle through `kinds`."""
    out, prev = bytearray(), bytes(row_bytes)
    for r in range(0, len(data), row_bytes):
        row = data[r:r + row_bytes]
        kind = kinds[(r // row_bytes) % len(kinds)]
        enc = bytearray()
        for i, x in enumerate(row):
            a = row[i - bpp] if i >= bpp else 0
            b = prev[i] if i < len(prev) else 0
            c = prev[i - bpp] if i >= bpp and i - bpp < len(prev) else 0
            if kind == 1:
                p = a
            elif kind == 2:
                p = b
            elif kind == 3:
                p = (a + b) >> 1
            elif kind == 4:
                q = a + b - c
                pa, pb, pc = abs(q - a), abs(q - b), abs(q - c)
                p = a if pa <= pb and pa <= pc else b if pb <= pc else c
            else:
                p = 0
            enc.append((x - p) & 0xFF)
        out += bytes([kind]) + enc
        prev = row
    return bytes(out)


def tiff_encode8(data, row_bytes, colors):
    out = bytearray(data)
    for r in range(0, len(data), row_bytes):
        for i in range(min(r + row_bytes, len(data)) - 1, r + colors - 1, -1):
            out[i] = (data[i] - data[i - colors]) & 0xFF
    return bytes(out)


def documents():
    docs = {}
    docs["minimal"] = classic([
        CAT, b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 200] /Contents 4 0 R"
        b" /Resources << /Font << /F1 5 0 R >> >> >>",
        stream(b"", TEXT), FONT])
    docs["inherited"] = classic([
        CAT,
        b"<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R] /Count 3 /MediaBox [0 0 612 792]"
        b" /Rotate 90 /Resources << /Font << /F1 8 0 R >> /XObject << /Im 9 0 R >> >> >>",
        b"<< /Type /Page /Parent 2 0 R /Contents 6 0 R >>",
        b"<< /Type /Page /Parent 2 0 R /CropBox [10 10 500.5 700.25] /Rotate -90"
        b" /Contents [6 0 R 7 0 R] >>",
        b"<< /Type /Page /Parent 2 0 R /MediaBox 10 0 R /Contents [7 0 R] >>",
        stream(b"", TEXT), stream(b"", b"q 1 0 0 1 0 0 cm /Im Do Q"),
        b"<< /Type /Font /Subtype /TrueType /BaseFont /Arial /FontDescriptor 11 0 R"
        b" /Widths 12 0 R >>",
        stream(b"/Type /XObject /Subtype /Image /Width 2 /Height 1 /ColorSpace /DeviceGray"
               b" /BitsPerComponent 8", b"\x00\xff"),
        b"[0 0 400 400]",
        b"<< /Type /FontDescriptor /FontName /Arial /Flags 32 /ItalicAngle 0 >>",
        b"[250 333 (a string with a ] and 5 0 R inside) 500]"])
    data = zlib.compress(TEXT * 3)
    docs["flate"] = classic([
        CAT, b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] /Contents 4 0 R"
        b" /Resources << /Font << /F1 6 0 R >> >> >>",
        b"<< /Filter /FlateDecode /Length 5 0 R >>\nstream\n" + data + b"\nendstream",
        str(len(data)).encode(), FONT])
    docs["objstm"] = with_objstm(
        {4: stream(b"/Filter /FlateDecode", zlib.compress(TEXT))},
        {1: CAT, 2: b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
         3: b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 4 0 R"
            b" /Resources << /Font << /F1 5 0 R >> >> >>",
         5: FONT}, 1)
    base = docs["minimal"]
    sx = base.rindex(b"startxref")
    prev = int(base[sx + 9:].split()[0])
    upd = bytearray(base)
    at = len(upd)
    upd += b"4 0 obj\n" + stream(b"", b"0 0 m 100 100 l S") + b"\nendobj\n"
    x = len(upd)
    upd += b"xref\n0 1\n0000000000 65535 f \n4 1\n%010d 00000 n \n" % at
    upd += b"trailer\n<< /Size 6 /Root 1 0 R /Prev %d >>\nstartxref\n%d\n%%%%EOF\n" % (prev, x)
    docs["incremental"] = bytes(upd)
    docs["nested"] = classic([
        CAT, b"<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 3 /MediaBox [0 0 50 50] >>",
        b"<< /Type /Pages /Parent 2 0 R /Kids [5 0 R\n6 0 R] /Count 2 /Rotate 180 >>",
        b"<< /Type /Page /Parent 2 0 R /Contents 7 0 R >>",
        b"<</Type/Page/Parent 3 0 R/Contents 7 0 R>>",
        b"<< /Type /Page /Parent 3 0 R /Rotate 450 /Contents 7 0 R"
        b" /Resources <</ProcSet [/PDF /Text]>> >>",
        stream(b"", b"0 0 m 10 10 l S")])
    text = TEXT * 2
    ahx = zlib.compress(text).hex().encode() + b">"
    png = zlib.compress(png_encode(text, 4, 1, [0, 1, 2, 3, 4]))
    docs["filters"] = classic([
        CAT, b"<< /Type /Pages /Kids [3 0 R] /Count 1 /MediaBox [0 0 100 100] >>",
        b"<< /Type /Page /Parent 2 0 R /Contents [4 0 R 5 0 R 6 0 R 7 0 R 8 0 R 9 0 R] >>",
        stream(b"/Filter [/ASCIIHexDecode /FlateDecode]", ahx),
        stream(b"/Filter /ASCII85Decode", base64.a85encode(text) + b"~>"),
        stream(b"/Filter /RunLengthDecode", runlength_encode(text)),
        stream(b"/Filter /LZWDecode", lzw_encode(text)),
        stream(b"/Filter /FlateDecode /DecodeParms << /Predictor 12 /Columns 4 >>", png),
        stream(b"/Filter /Unknown", b"kept as stored")])
    docs["damaged"] = classic([
        CAT, b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        b"<< /Type /Page /Parent 2 0 R /Contents 4 0 R >>",
        b"<< /Length 9999 >>\nstream\n" + TEXT + b"\nendstream",
        b"<< /Length 2 >>\nstream\n" + TEXT + b"\nendstream"]).replace(
            b"0000000009", b"0000000100").replace(b"startxref\n", b"startxref\n7")
    docs["no-xref"] = (b"garbage before\n1 0 obj <</Type/Catalog/Pages 2 0 R>> endobj\n"
                       b"2 0 obj <</Type/Pages/Kids[3 0 R]>> endobj\n"
                       b"3 0 obj <</Type/Page/Parent 2 0 R/Contents 4 0 R>> endobj\n"
                       b"4 0 obj <</Length 5>>stream\r\n0 0 m\r\nendstream endobj\n")
    docs["encrypted"] = classic([CAT, b"<< /Type /Pages /Kids [3 0 R] >>",
                                 b"<< /Type /Page /Parent 2 0 R >>",
                                 b"<< /Filter /Standard /V 1 /R 2 >>"],
                                trailer=b"/Root 1 0 R /Encrypt 4 0 R")
    docs["syntax"] = classic([
        b"<< /Type /Catalog % a comment >> here\n /Pages 2 0 R /Names (>> \\) <<) >>",
        b"<< /Type /Pages /Kids [ 3 0 R ] /Count 1 /X <4142> /Y [<< /Z 1 >> (a(b)c)] >>",
        b"<< /Type /Page /Parent 2 0 R /Contents << /Length 9 >> stream\n0 0 m S Q\nendstream"
        b" /Resources << /Font << /F#201 5 0 R >> >> /MediaBox [ 0 0 .5e3 +72. ] >>",
        b"null", FONT])
    # Content that decodes to 48 MiB of spaces, past the fuzz runs' allocation
    # limit (fuzz/run.sh): its merge takes the out-of-memory path there.
    bomb = zlib.compress(b" " * (48 << 20), 9)
    docs["flate-bomb"] = classic([
        CAT, b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] /Contents 4 0 R >>",
        stream(b"/Filter /FlateDecode", bomb)])
    # Annotations, a form, an outline and attached files: links by name
    # (catalog /Dests and the /Names tree), by page index and through
    # actions, a popup, a form field with its default resources, an outline
    # whose /Next runs back to its start, an embedded file.
    docs["extras"] = classic([
        b"<< /Type /Catalog /Pages 2 0 R /Dests << /a [3 0 R /Fit] >> /Outlines 8 0 R"
        b" /Names << /Dests << /Names [(b) << /D [4 0 R /XYZ 0 0 0] >>] >>"
        b" /EmbeddedFiles << /Names [(f.txt) 11 0 R] >> >>"
        b" /AcroForm << /Fields [7 0 R] /DR << /Font << /Helv 5 0 R >> >> /DA (/Helv 0 Tf 0 g)"
        b" /NeedAppearances true /SigFlags 1 /XFA [(x) 13 0 R] >> >>",
        b"<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 /MediaBox [0 0 200 200] >>",
        b"<< /Type /Page /Parent 2 0 R /Contents 6 0 R /Resources << /Font << /F1 5 0 R >> >>"
        b" /Annots [14 0 R 15 0 R 7 0 R 16 0 R] >>",
        b"<< /Type /Page /Parent 2 0 R /Contents 6 0 R /Annots 17 0 R >>",
        FONT, stream(b"", TEXT),
        b"<< /FT /Tx /T (name) /V (typed) /DA (/Helv 9 Tf 0 g) /Type /Annot /Subtype /Widget"
        b" /Rect [10 10 90 30] /P 3 0 R /AA << /K << /S /JavaScript /JS (1) >> >> >>",
        b"<< /Type /Outlines /First 9 0 R /Last 10 0 R /Count 2 >>",
        b"<< /Title (one) /Parent 8 0 R /Next 10 0 R /Dest /a >>",
        b"<< /Title (two) /Parent 8 0 R /Prev 9 0 R /Next 9 0 R /A << /S /GoTo /D (b) >> >>",
        b"<< /Type /Filespec /F (f.txt) /EF << /F 12 0 R >> >>",
        stream(b"/Type /EmbeddedFile", b"attached"),
        stream(b"", b"<xdp/>"),
        b"<< /Type /Annot /Subtype /Link /Rect [0 0 20 20] /Dest (b) >>",
        b"<< /Type /Annot /Subtype /Text /Rect [30 30 40 40] /Popup 18 0 R /Contents (note) >>",
        b"<< /Type /Annot /Subtype /Link /Rect [0 0 5 5] /A << /S /Launch /F (x) >> >>",
        b"[<< /Type /Annot /Subtype /Link /Rect [1 1 9 9] /Dest [0 /Fit] >> 18 0 R 17 0 R]",
        b"<< /Type /Annot /Subtype /Popup /Parent 15 0 R /Rect [40 40 90 90] >>"])
    return docs


# ---- other targets ---------------------------------------------------------

def inflate_seeds():
    rnd = random.Random(5)
    texts = [b"", b"a", TEXT * 40, bytes(range(256)) * 8, b"\x00" * 70000,
             bytes(rnd.randrange(256) for _ in range(3000)),
             b"abcabcabcabd" * 500]
    seeds = []
    for i, t in enumerate(texts):
        for level in (0, 1, 6, 9):
            seeds.append(("level%d-%d" % (level, i), zlib.compress(t, level)))
        for name, strat in (("filtered", zlib.Z_FILTERED), ("huffman", zlib.Z_HUFFMAN_ONLY),
                            ("rle", zlib.Z_RLE), ("fixed", zlib.Z_FIXED)):
            c = zlib.compressobj(6, zlib.DEFLATED, 15, 8, strat)
            seeds.append(("%s-%d" % (name, i), c.compress(t) + c.flush()))
        c = zlib.compressobj(9, zlib.DEFLATED, 9)
        seeds.append(("window9-%d" % i, c.compress(t) + c.flush()))
    c = zlib.compressobj(6, zlib.DEFLATED, 15, 8, zlib.Z_DEFAULT_STRATEGY, zdict=b"Hello world")
    seeds.append(("preset-dictionary", c.compress(TEXT) + c.flush()))
    c = zlib.compressobj(6)
    seeds.append(("flushed-blocks", c.compress(TEXT) + c.flush(zlib.Z_FULL_FLUSH) +
                  c.compress(TEXT) + c.flush(zlib.Z_SYNC_FLUSH) + c.compress(b"x") + c.flush()))
    whole = zlib.compress(TEXT * 20)
    seeds.append(("truncated", whole[:len(whole) // 2]))
    seeds.append(("no-trailer", whole[:-4]))
    return seeds


def filter_header(steps, limit=0):
    """steps: (kind, predictor index, colors, bpc index, columns, early change)."""
    h = bytes([len(steps) - 1])
    for s in steps:
        h += bytes(s)
    return h + bytes([limit])


FL, LZW, A85, AHX, RL = range(5)


def filter_seeds():
    rnd = random.Random(7)
    text = TEXT * 10
    img = bytes(rnd.randrange(256) for _ in range(64)) * 4
    plain = (0, 0, 1, 0, 1, 1)
    return [
        ("flate", filter_header([(FL,) + plain[1:]]) + zlib.compress(text)),
        ("flate-png", filter_header([(FL, 5, 3, 0, 8, 1)]) +
         zlib.compress(png_encode(img, 24, 3, [0, 1, 2, 3, 4]))),
        ("flate-png-16", filter_header([(FL, 3, 1, 4, 4, 1)]) +
         zlib.compress(png_encode(img, 8, 2, [4, 3, 2, 1]))),
        ("flate-tiff", filter_header([(FL, 2, 2, 0, 16, 1)]) +
         zlib.compress(tiff_encode8(img, 32, 2))),
        ("lzw", filter_header([(LZW,) + plain[1:]]) + lzw_encode(text)),
        ("lzw-early0", filter_header([(LZW, 0, 1, 0, 1, 0)]) + lzw_encode(text * 8, early=0)),
        ("ascii85", filter_header([(A85,) + plain[1:]]) + base64.a85encode(img) + b"~>"),
        ("asciihex", filter_header([(AHX,) + plain[1:]]) + img.hex().encode() + b">"),
        ("runlength", filter_header([(RL,) + plain[1:]]) + runlength_encode(img + b"\0" * 300)),
        ("chain-ahx-flate", filter_header([(AHX,) + plain[1:], (FL,) + plain[1:]]) +
         zlib.compress(text).hex().encode()),
        ("chain-a85-lzw-rl", filter_header([(A85,) + plain[1:], (LZW,) + plain[1:],
                                            (RL,) + plain[1:]]) +
         base64.a85encode(lzw_encode(runlength_encode(text))) + b"~>"),
        ("tiny-limit", filter_header([(FL,) + plain[1:]], limit=210) + zlib.compress(text)),
    ]


def scan_seeds(docs):
    rnd = random.Random(11)
    seeds = []
    for name, doc in sorted(docs.items()):
        for k in range(3):
            n = len(doc)
            pos = [rnd.randrange(n + 1) for _ in range(3)]
            i = doc.find(b"<<", pos[2])
            if k == 0 and i >= 0:
                pos[2] = i
            head = struct.pack("<HHHBB", *pos, rnd.randrange(256), rnd.randrange(16))
            seeds.append(("%s-%d" % (name, k), head + doc))
    for i, d in enumerate([b"<< /Type /Page /Kids [1 0 R 2 0 R] /Rotate -270 >>",
                           b"[0 0 612.5 -792] (a\\)b(c)d) <</Length 12 0 R>> 5 R 6 0R",
                           b"<< /Length [1 2 3] /Filter/FlateDecode >>stream\n"]):
        seeds.append(("dict-%d" % i, struct.pack("<HHHBB", 0, len(d), 0, i, 3) + d))
    return seeds


def write(dirname, name, data):
    os.makedirs(dirname, exist_ok=True)
    with open(os.path.join(dirname, name), "wb") as f:
        f.write(data)


def main():
    if len(sys.argv) not in (2, 3):
        sys.exit(__doc__)
    out = sys.argv[1]
    for sub in ("pdf", "pair", "scan", "inflate", "filters", "corpus"):
        shutil.rmtree(os.path.join(out, sub), ignore_errors=True)
    docs = documents()
    for name, doc in docs.items():
        write(os.path.join(out, "pdf"), name + ".pdf", doc)
    for a, b in (("minimal", "inherited"), ("flate", "objstm"), ("incremental", "nested"),
                 ("filters", "syntax"), ("damaged", "no-xref"), ("objstm", "encrypted")):
        write(os.path.join(out, "pair"), a + "+" + b, docs[a] + SEPARATOR + docs[b])
    for name, data in scan_seeds(docs):
        write(os.path.join(out, "scan"), name, data)
    for name, data in inflate_seeds():
        write(os.path.join(out, "inflate"), name, data)
    for name, data in filter_seeds():
        write(os.path.join(out, "filters"), name, data)
    if len(sys.argv) == 3 and os.path.isdir(sys.argv[2]):
        for f in sorted(os.listdir(sys.argv[2])):
            if f.endswith(".pdf"):
                os.makedirs(os.path.join(out, "corpus"), exist_ok=True)
                shutil.copyfile(os.path.join(sys.argv[2], f), os.path.join(out, "corpus", f))


if __name__ == "__main__":
    main()
