#!/usr/bin/python3
"""Render fidelity of merged pages over copies of the inputs that other PDF
writers made: the same file drawn in another structure (object streams,
cross-reference streams, linearization, decoded or re-encoded streams,
renumbered objects, rewritten content) must merge as well as the original.

usage: transforms.py [-t NAME,...] [-f FILE,...] [-j JOBS] MERGE_PROGRAM OUTPUT_DIR CORPUS_DIR

The inputs are every *.pdf of CORPUS_DIR that the library loads and every
fidelity fixture (make_fixtures.py writes them into OUTPUT_DIR/fixtures).
Each transform in TRANSFORMS rewrites each input into OUTPUT_DIR/NAME/files;
then fidelity.check() merges every rewritten file alone and all of them
together and compares every page with the rewritten file in poppler and
MuPDF, and checks the merged files' `qpdf --check` warnings against the
rewritten file's. A rewritten file is compared with its own merge, never
with the original: a tool that redraws pages (ghostscript, cairo, MuPDF's
converter) may change them.

-t keeps the named transforms (`original` is the inputs as they are), -f the
named inputs (corpus files or fixtures); JOBS is the number of parallel tool
calls and renders (8 by default). One line per transform and reader,
"NAME: poppler: identical X / compared Y", closes the run; everything a
check says is in OUTPUT_DIR/NAME/report.txt, and everything but identical
and listed pages is printed as it comes. A tool that fails on a file (exit
status, or a file poppler cannot read) is reported and that copy skipped. A
copy the library refuses, although its original loaded, is a failure, and
so is every difference not listed in known_differences.tsv (see
fidelity.known_differences for rows that name one transform). Exit status 1
on any failure, 77 when a tool or the corpus is missing.
"""

import argparse
import concurrent.futures
import os
import shutil
import subprocess
import sys
import tempfile
import time

import fidelity
import make_fixtures

IN, OUT = "{in}", "{out}"
GS = ["gs", "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-sDEVICE=pdfwrite"]


# pdfseparate takes time quadratic in the pages (octave-1158p.pdf: 30 pages a
# minute), so split_unite keeps the first pages only.
SPLIT_PAGES = 40


def split_unite(src, dst):
    """poppler's writer: each of the first SPLIT_PAGES pages to its own file,
    then the files joined."""
    with tempfile.TemporaryDirectory(prefix="qb-split-") as d:
        last = min(SPLIT_PAGES, fidelity.page_count(src) or 1)
        r = fidelity.run(["pdfseparate", "-l", str(last), src, os.path.join(d, "p-%d.pdf")])
        if r.returncode != 0:
            return r
        pages = sorted(os.listdir(d), key=lambda n: int(n[2:-4]))
        return fidelity.run(["pdfunite"] + [os.path.join(d, p) for p in pages] + [dst])


def incremental(src, dst):
    """MuPDF's incremental update, appended to a copy of the file."""
    shutil.copyfile(src, dst)
    return fidelity.run(["mutool", "run", os.path.join(fidelity.HERE, "incremental_mupdf.js"), src, dst])


# (name, command with IN and OUT, or a function of (IN, OUT)). Each writes a
# structure the others do not; the comment says which.
TRANSFORMS = [
    ("original", None),
    # qpdf's inspection form (comments before objects, /Length as an object
    # after its stream, streams decoded), its objects packed in object streams.
    ("qpdf-qdf-objstm", ["qpdf", "--qdf", "--object-streams=generate", IN, OUT]),
    # Object streams and a cross-reference stream, everything compressed.
    ("qpdf-objstm", ["qpdf", "--object-streams=generate", IN, OUT]),
    # Linearized: a first-page section with its own table and hint stream.
    ("qpdf-linearize", ["qpdf", "--linearize", IN, OUT]),
    # The inspection form with a classic table and no object streams.
    ("qpdf-qdf", ["qpdf", "--qdf", "--object-streams=disable", IN, OUT]),
    # MuPDF's writer: every stream decoded.
    ("mutool-clean-d", ["mutool", "clean", "-d", IN, OUT]),
    # Unused objects dropped, duplicates merged, objects renumbered compactly.
    ("mutool-clean-gggg", ["mutool", "clean", "-gggg", IN, OUT]),
    # Every stream Flate-compressed, whatever its filter was.
    ("mutool-clean-z", ["mutool", "clean", "-z", IN, OUT]),
    # Binary streams ASCII-hex encoded on top of their filters: filter arrays.
    ("mutool-clean-a", ["mutool", "clean", "-a", IN, OUT]),
    # Every page object written again in an appended update section (a
    # cross-reference stream after one, a table after a table).
    ("mutool-incremental", incremental),
    # Pages redrawn by MuPDF's PDF output device: new content and resources.
    ("mutool-convert", ["mutool", "convert", "-F", "pdf", "-o", OUT, IN]),
    # Ghostscript redistills: fonts subset and re-embedded, content rewritten.
    ("gs-pdfwrite", GS + ["-sOutputFile=" + OUT, IN]),
    # Pages redrawn through cairo's PDF surface.
    ("pdftocairo", ["pdftocairo", "-pdf", IN, OUT]),
    # poppler's own writer (pdfseparate, pdfunite): every page's objects
    # copied once per page, the stream keyword on the dictionary's line.
    ("pdfseparate-pdfunite", split_unite),
]
TOOLS = {"pdfseparate-pdfunite": ["pdfseparate", "pdfunite"], "mutool-incremental": ["mutool"]}


def tools_of(name, command):
    if command is None:
        return []
    return TOOLS.get(name) or [command[0]]


def rewrite(job):
    """Runs one transform on one file; returns None or why the copy is skipped."""
    command, src, dst = job
    if callable(command):
        r = command(src, dst)
    else:
        r = fidelity.run([a.replace(IN, src).replace(OUT, dst) for a in command])
    # qpdf exits with 3 after warnings, its copy written.
    if r.returncode not in (0, 3) or not os.path.exists(dst):
        text = (r.stderr.strip() or r.stdout.strip()).splitlines() or ["no message"]
        said = [l for l in text if l.lower().startswith("error")] or text[-1:]
        return f"tool failed (exit {r.returncode}): {said[0]}"
    if not fidelity.page_count(dst):
        return "tool wrote a file poppler cannot read"
    return None


def main(argv):
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("-t", "--transforms", help="comma-separated names; all by default")
    ap.add_argument("-f", "--files", help="comma-separated input names; all by default")
    ap.add_argument("-j", "--jobs", type=int, default=8)
    ap.add_argument("merge")
    ap.add_argument("outdir")
    ap.add_argument("corpus")
    args = ap.parse_args(argv[1:])
    merge, outdir = os.path.abspath(args.merge), os.path.abspath(args.outdir)

    transforms = TRANSFORMS
    if args.transforms:
        wanted = args.transforms.split(",")
        unknown = set(wanted) - {n for n, _ in TRANSFORMS}
        if unknown:
            print("unknown transforms: " + ", ".join(sorted(unknown)))
            return 2
        transforms = [t for t in TRANSFORMS if t[0] in wanted]
    missing = sorted(set(fidelity.missing_tools()) |
                     {t for n, c in transforms for t in tools_of(n, c) if shutil.which(t) is None})
    if missing:
        print("skipped: missing " + ", ".join(missing))
        return fidelity.SKIP
    if not os.path.isdir(args.corpus):
        print(f"skipped: no corpus at {args.corpus}")
        return fidelity.SKIP

    start = time.monotonic()
    fixtures = os.path.join(outdir, "fixtures")
    os.makedirs(fixtures, exist_ok=True)
    make_fixtures.main(["make_fixtures.py", fixtures])
    inputs = fidelity.expand([os.path.abspath(args.corpus), fixtures])
    if args.files:
        wanted = set(args.files.split(","))
        unknown = wanted - {os.path.basename(p) for p in inputs}
        if unknown:
            print("unknown files: " + ", ".join(sorted(unknown)))
            return 2
        inputs = [p for p in inputs if os.path.basename(p) in wanted]

    # Only files the library loads are rewritten: a copy it then refuses is
    # the copy's fault, not the original's.
    scratch = os.path.join(outdir, "load")
    os.makedirs(scratch, exist_ok=True)
    pool = concurrent.futures.ThreadPoolExecutor(args.jobs)
    loads = pool.map(lambda p: fidelity.run([merge, os.path.join(scratch, os.path.basename(p)), p]), inputs)
    loaded = [p for p, r in zip(inputs, loads) if r.returncode == 0]
    shutil.rmtree(scratch)
    print(f"{len(loaded)} of {len(inputs)} inputs load; not rewritten: " +
          (", ".join(os.path.basename(p) for p in inputs if p not in loaded) or "none"))

    jobs = []  # (transform, command, src, dst), largest files first
    for name, command in transforms:
        if command is None:
            continue
        d = os.path.join(outdir, name, "files")
        shutil.rmtree(d, ignore_errors=True)
        os.makedirs(d)
        jobs += [(name, command, p, os.path.join(d, os.path.basename(p))) for p in loaded]
    jobs.sort(key=lambda j: -os.path.getsize(j[2]))
    skipped = {}
    for (name, _, src, _), why in zip(jobs, pool.map(lambda j: rewrite(j[1:]), jobs)):
        if why:
            print(f"{name}: {os.path.basename(src)}: skipped: {why}")
            skipped.setdefault(name, []).append(os.path.basename(src))
    pool.shutdown()
    print(f"rewriting took {time.monotonic() - start:.0f} s")

    results = []
    for name, command in transforms:
        if command is None:
            files = loaded
        else:
            d = os.path.join(outdir, name, "files")
            files = [os.path.join(d, os.path.basename(p)) for p in loaded
                     if os.path.basename(p) not in skipped.get(name, [])]
        os.makedirs(os.path.join(outdir, name), exist_ok=True)
        report = open(os.path.join(outdir, name, "report.txt"), "w", encoding="utf-8")

        def emit(line, name=name, report=report):
            print(line, file=report)
            quiet = (line.endswith(": identical") or ": expected: " in line or line.startswith("note: ")
                     or ": qpdf warning: " in line or "more qpdf warnings in" in line)
            if not quiet:
                print(f"{name}: {line}", flush=True)

        began = time.monotonic()
        if not files:
            print(f"{name}: no file to check", flush=True)
            continue
        result = fidelity.check(merge, os.path.join(outdir, name), files, refusal_fails=command is not None,
                                transform=name if command else None, emit=emit, jobs=args.jobs)
        lines = fidelity.summary(result)
        lines.insert(0, f"{len(files)} files, {len(skipped.get(name, []))} skipped by the tool, "
                        f"checked in {time.monotonic() - began:.0f} s")
        for line in lines:
            print(line, file=report)
        report.close()
        results.append((name, lines))
        print(f"{name}: " + "; ".join(lines), flush=True)

    print(f"matrix: {len(loaded)} inputs, {len(transforms)} transforms, {time.monotonic() - start:.0f} s")
    failed = 0
    for name, lines in results:
        for line in lines:
            print(f"{name}: {line}")
        failed += any(line.startswith("FAILED") for line in lines)
    print(f"transforms with failures: {failed} of {len(results)}")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
