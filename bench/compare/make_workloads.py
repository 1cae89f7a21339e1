#!/usr/bin/python3
"""Generates the workloads of the whole-process comparison (bench/compare).

    make_workloads.py DIR [--jobs N]

writes into DIR:

  onepage/NNNN.pdf   4,000 one-page files: text in two embedded TrueType
                     fonts and one standard font, and a JPEG photo
  dense/NN.pdf       20 files of 500 dense text pages; files 10-19 are
                     rewritten with object streams (qpdf --object-streams)
  images/NN.pdf      30 image-heavy files of 0.5-3 MB (JPEG and PNG pages)
  big/pages-20000.pdf, pages-40000.pdf, pages-80000.pdf
                     one long file and two longer ones (2x, 4x the pages,
                     none repeated)
  workloads.json     the list of workloads: name, description, inputs
                     (paths relative to DIR) and whether the peers run on it

Text is written by ReportLab (page content Flate-compressed), images are
generated with Pillow and numpy and wrapped by img2pdf; the long files are
written in chunks and joined by qpdf, so that all three are laid out by the
same writer. Every file
comes from a fixed seed, so two runs give the same bytes. A workload whose
stamp file (DIR/.stamp-NAME) is present is not generated again; delete the
stamp, or the directory, to regenerate.
"""

import argparse
import io
import json
import os
import random
import shutil
import subprocess
import sys
from multiprocessing import Pool

import numpy as np
from PIL import Image, ImageDraw
from reportlab import rl_config
from reportlab.lib.pagesizes import A4, letter
from reportlab.pdfbase import pdfmetrics
from reportlab.pdfbase.ttfonts import TTFont
from reportlab.pdfgen import canvas

VERSION = "2"

# Streams are written Flate-encoded alone, as most producers write them (not
# behind an ASCII85 layer, ReportLab's default).
rl_config.useA85 = 0  # bump to invalidate every stamp when the generators change

FONT_DIR = "/usr/share/fonts/truetype/dejavu"
ONEPAGE_COUNT = 4000          # the 1x, 2x and 4x workloads take 1000, 2000, 4000
DENSE_FILES, DENSE_PAGES = 20, 500
IMAGE_FILES = 30
BIG_PAGES = 20000
BIG_CHUNK = 2500              # the long file is written in chunks, in parallel

WORDS = (
    "merge page stream object table dictionary reference number offset font image "
    "content resource catalog tree node kid parent count length filter decode "
    "header trailer cross section entry value array name string integer real "
    "the of and to in is for on that with as by at from this be or are an it "
    "document file byte buffer write read scan index order input output copy "
    "quire binding signature leaf folio sheet gathering spine cover board thread"
).split()


def register_fonts():
    pdfmetrics.registerFont(TTFont("DejaVuSans", os.path.join(FONT_DIR, "DejaVuSans.ttf")))
    pdfmetrics.registerFont(TTFont("DejaVuSans-Bold", os.path.join(FONT_DIR, "DejaVuSans-Bold.ttf")))
    pdfmetrics.registerFont(TTFont("DejaVuSerif", os.path.join(FONT_DIR, "DejaVuSerif.ttf")))


def words(rng, n):
    return " ".join(rng.choice(WORDS) for _ in range(n))


def photo(rng, w, h):
    """A photo-like RGB image: smooth colour fields, shapes and grain."""
    y, x = np.mgrid[0:h, 0:w].astype(np.float32)
    img = np.empty((h, w, 3), np.float32)
    for c in range(3):
        fx, fy, ph = rng.uniform(0.5, 4), rng.uniform(0.5, 4), rng.uniform(0, 6.3)
        img[..., c] = 128 + 90 * np.sin(x / w * fx * 6.28 + ph) * np.cos(y / h * fy * 6.28)
    grain = np.random.default_rng(rng.getrandbits(32)).normal(0, 18, (h, w, 1))
    img = np.clip(img + grain, 0, 255).astype(np.uint8)
    im = Image.fromarray(img, "RGB")
    d = ImageDraw.Draw(im)
    for _ in range(12):
        x0, y0 = rng.randrange(w), rng.randrange(h)
        x1, y1 = x0 + rng.randrange(w // 3 + 1), y0 + rng.randrange(h // 3 + 1)
        d.ellipse([x0, y0, x1, y1], fill=tuple(rng.randrange(256) for _ in range(3)))
    return im


# ---- one-page files -------------------------------------------------------

def make_onepage(args):
    i, path = args
    register_fonts()
    rng = random.Random(1000 + i)
    jpg = io.BytesIO()
    photo(rng, 320, 240).save(jpg, "JPEG", quality=85)
    jpg.seek(0)
    size = letter if i % 2 else A4
    c = canvas.Canvas(path, pagesize=size, pageCompression=1)
    c.setTitle(f"one page {i}")
    w, h = size
    c.setFont("DejaVuSans-Bold", 18)
    c.drawString(60, h - 72, f"Sheet {i}: {words(rng, 4)}")
    from reportlab.lib.utils import ImageReader
    c.drawImage(ImageReader(jpg), 60, h - 72 - 260, width=320, height=240)
    t = c.beginText(60, h - 72 - 290)
    t.setFont("DejaVuSerif", 10)
    for _ in range(18):
        t.textLine(words(rng, 14))
    t.setFont("Helvetica", 9)
    for _ in range(14):
        t.textLine(words(rng, 16))
    c.drawText(t)
    c.setFont("Helvetica-Oblique", 8)
    c.drawString(60, 40, f"page 1 of 1 - file {i}")
    c.showPage()
    c.save()


# ---- dense text files -----------------------------------------------------

def dense_pages(c, rng, first, count, lines=72, per_line=15, size=A4):
    w, h = size
    for p in range(first, first + count):
        c.setFont("DejaVuSans-Bold", 12)
        c.drawString(40, h - 40, f"Section {p}: {words(rng, 5)}")
        t = c.beginText(40, h - 60)
        t.setFont("Times-Roman", 9)
        for k in range(lines):
            if k == lines // 2:
                t.setFont("DejaVuSans", 8)
            t.textLine(words(rng, per_line))
        c.drawText(t)
        c.setFont("Helvetica", 8)
        c.drawString(w / 2 - 10, 24, str(p + 1))
        c.showPage()


def make_dense(args):
    i, path, objstm = args
    register_fonts()
    rng = random.Random(2000 + i)
    target = path + ".plain.pdf" if objstm else path
    c = canvas.Canvas(target, pagesize=A4, pageCompression=1)
    dense_pages(c, rng, 0, DENSE_PAGES)
    c.save()
    if objstm:
        subprocess.run(["qpdf", "--object-streams=generate", target, path], check=True)
        os.remove(target)


# ---- image-heavy files ----------------------------------------------------

def make_images(args):
    i, path = args
    rng = random.Random(3000 + i)
    target = rng.uniform(0.5e6, 3.0e6)      # bytes for the whole file
    pages = rng.randint(1, 5)
    tmp = path + ".d"
    os.makedirs(tmp, exist_ok=True)
    files = []
    for p in range(pages):
        png = (i + p) % 3 == 0
        want = target / pages
        w, h = 800, 600
        for _ in range(4):                   # scale the image towards its size
            im = photo(rng, w, h)
            b = io.BytesIO()
            if png:
                im.save(b, "PNG", optimize=False)
            else:
                im.save(b, "JPEG", quality=88)
            got = b.tell()
            if abs(got - want) < 0.1 * want:
                break
            f = (want / got) ** 0.5
            w, h = max(64, int(w * f)), max(48, int(h * f))
        name = os.path.join(tmp, f"{p}.{'png' if png else 'jpg'}")
        with open(name, "wb") as out:
            out.write(b.getvalue())
        files.append(name)
    subprocess.run(["img2pdf", "--pagesize", "A4", "-o", path] + files, check=True)
    shutil.rmtree(tmp)


# ---- the long file --------------------------------------------------------

def make_big_chunk(args):
    k, path = args
    register_fonts()
    rng = random.Random(4000 + k)
    c = canvas.Canvas(path, pagesize=A4, pageCompression=1)
    dense_pages(c, rng, k * BIG_CHUNK, BIG_CHUNK, lines=10, per_line=12)
    c.save()


def qpdf_join_args(args):
    inputs, out = args
    subprocess.run(["qpdf", "--empty", "--pages"] + inputs + ["--", out], check=True)


# ---- driver ---------------------------------------------------------------

def stamped(root, name):
    p = os.path.join(root, f".stamp-{name}")
    return os.path.exists(p) and open(p).read().strip() == VERSION


def stamp(root, name):
    with open(os.path.join(root, f".stamp-{name}"), "w") as f:
        f.write(VERSION + "\n")


def generate(root, name, pool, fn, jobs):
    if stamped(root, name):
        print(f"  {name}: cached", flush=True)
        return
    d = os.path.join(root, name)
    shutil.rmtree(d, ignore_errors=True)
    os.makedirs(d)
    print(f"  {name}: generating {len(jobs)} files ...", flush=True)
    for _ in pool.imap_unordered(fn, jobs, chunksize=max(1, len(jobs) // 200)):
        pass
    stamp(root, name)


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("dir")
    ap.add_argument("--jobs", type=int, default=os.cpu_count())
    a = ap.parse_args()
    root = os.path.abspath(a.dir)
    os.makedirs(root, exist_ok=True)
    for tool in ("qpdf", "img2pdf"):
        if shutil.which(tool) is None:
            sys.exit(f"make_workloads: {tool} is needed")

    with Pool(a.jobs) as pool:
        generate(root, "onepage", pool, make_onepage,
                 [(i, os.path.join(root, "onepage", f"{i:04d}.pdf")) for i in range(ONEPAGE_COUNT)])
        generate(root, "dense", pool, make_dense,
                 [(i, os.path.join(root, "dense", f"{i:02d}.pdf"), i >= DENSE_FILES // 2)
                  for i in range(DENSE_FILES)])
        generate(root, "images", pool, make_images,
                 [(i, os.path.join(root, "images", f"{i:02d}.pdf")) for i in range(IMAGE_FILES)])
        if not stamped(root, "big"):
            # Distinct pages throughout: the 2x and 4x files repeat no page of
            # the 1x one, so their bytes grow with their pages.
            bd = os.path.join(root, "big")
            n = 4 * BIG_PAGES // BIG_CHUNK
            chunks = [os.path.join(bd, f"chunk-{k}.pdf") for k in range(n)]
            generate(root, "big", pool, make_big_chunk, list(enumerate(chunks)))
            os.remove(os.path.join(root, ".stamp-big"))
            print("  big: joining with qpdf ...", flush=True)
            joins = [(chunks[: n * m // 4], os.path.join(bd, f"pages-{m * BIG_PAGES}.pdf"))
                     for m in (1, 2, 4)]
            for _ in pool.imap_unordered(qpdf_join_args, joins):
                pass
            for c in chunks:
                os.remove(c)
            stamp(root, "big")
        else:
            print("  big: cached", flush=True)

    one = [f"onepage/{i:04d}.pdf" for i in range(ONEPAGE_COUNT)]
    big = lambda n: f"big/pages-{n}.pdf"
    workloads = [
        {"name": "onepage-1000", "peers": True, "inputs": one[:1000],
         "desc": "1,000 one-page files with fonts and an image"},
        {"name": "dense-20x500", "peers": True,
         "inputs": [f"dense/{i:02d}.pdf" for i in range(DENSE_FILES)],
         "desc": "20 files of 500 dense text pages, 10 of them with object streams"},
        {"name": "images-30", "peers": True,
         "inputs": [f"images/{i:02d}.pdf" for i in range(IMAGE_FILES)],
         "desc": "30 image-heavy files of 0.5-3 MB"},
        {"name": "self-20000", "peers": True, "inputs": [big(BIG_PAGES)] * 2,
         "desc": "one 20,000-page file merged with itself"},
        # Linearity: the same kinds of input at 2x and 4x (quirebind and floors only).
        {"name": "onepage-2000", "peers": False, "inputs": one[:2000], "scale_of": "onepage-1000",
         "desc": "2x: 2,000 one-page files"},
        {"name": "onepage-4000", "peers": False, "inputs": one[:4000], "scale_of": "onepage-1000",
         "desc": "4x: 4,000 one-page files"},
        {"name": "self-40000", "peers": False, "inputs": [big(2 * BIG_PAGES)] * 2,
         "scale_of": "self-20000", "desc": "2x: a 40,000-page file merged with itself"},
        {"name": "self-80000", "peers": False, "inputs": [big(4 * BIG_PAGES)] * 2,
         "scale_of": "self-20000", "desc": "4x: an 80,000-page file merged with itself"},
    ]
    with open(os.path.join(root, "workloads.json"), "w") as f:
        json.dump({"version": VERSION, "workloads": workloads}, f, indent=1)
    print(f"  workloads.json: {len(workloads)} workloads", flush=True)


if __name__ == "__main__":
    main()
