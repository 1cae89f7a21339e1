#!/usr/bin/python3
"""Render fidelity of merged pages, checked with two PDF readers.

usage: fidelity.py MERGE_PROGRAM OUTPUT_DIR MODE INPUT...

MERGE_PROGRAM is called as `MERGE_PROGRAM OUTPUT INPUT...` (merge_files.cpp
here). Each INPUT is a PDF file or a folder whose *.pdf files are taken in
name order. Every input is merged alone, then all accepted inputs are merged
together in that order; for every page of every output:

  - `qpdf --check` on the output: an error or warning fails unless its
    source has one of the same kind (the same text once file names and
    numbers are set aside; the merge of all inputs may have those of every
    input);
  - the page count must equal pdfinfo's count of the inputs;
  - the source page and the merged page are rendered with pdftoppm (poppler,
    which shows the MediaBox) and with MuPDF (which shows the CropBox),
    annotations and form widgets drawn in both (merged pages carry them),
    and compared pixel by pixel (see TOLERANCE, MAX_FRACTION).

One line per page and reader, then "poppler: identical X / compared Y" and
"mupdf: identical X / compared Y". Each differing page gets a side-by-side
image (source | result | difference) in OUTPUT_DIR/diff. Differences listed
in known_differences.tsv beside this script count as expected; any other
difference, any new kind of qpdf error or warning and any page-count
mismatch make the exit status 1.

MODE is `fixtures` or `corpus`. With `fixtures` the inputs are checked too:
each must be accepted by the library, pass `qpdf --check` (warnings allowed:
some fixtures are damaged on purpose) and render every page non-blank in both
readers, since a fixture that renders blank proves nothing. With `corpus` an
input the library refuses is reported as "refused: <message>" and skipped.
Exit status 77 when a tool is missing. Renders are removed at the end; the
merged files are kept when the check fails. transforms.py runs the same
check (check() below) over copies of the inputs that other PDF writers made.
"""

import concurrent.futures
import os
import re
import shutil
import subprocess
import sys

SKIP = 77
try:
    import numpy as np
    from PIL import Image
except ImportError as e:  # Debian's python3-pil and python3-numpy
    print(f"skipped: {e}")
    sys.exit(SKIP)

HERE = os.path.dirname(os.path.abspath(__file__))

# Resolution of every render. Low, so that the corpus renders in minutes, and
# still fine enough that a missing glyph, image or shading shows.
DPI = 20

# Thresholds, chosen from what identical pages give. Rendering the same file
# twice gives no differing pixel at all in either reader (every fixture and
# the first 40 pages of every corpus file), and so does a page against its
# copy merged out of a file that holds only it, whenever the copy carries all
# the page uses: 0 of 255 on every channel. The only small differences seen
# (1 to 5 of 255, on up to a quarter of the pixels) are MuPDF's, on pages
# whose source draws them inside an RGB page group (/Group), which the merge
# does not carry; blending with and without that group rounds differently.
# A pixel differs when a channel differs by more than TOLERANCE, three times
# that rounding and far below a change of content (the real differences
# found reach 54 to 255). A page is identical when at most
# MAX_FRACTION of its pixels differ: 7 pixels of a letter-size page (170 x
# 220), less than one small glyph (about 15 pixels); the smallest real
# difference seen, a few lost glyphs, is 0.001.
TOLERANCE = 16
MAX_FRACTION = 0.0002

READERS = ("poppler", "mupdf")
CHUNK = 40          # pages per render call
TIMEOUT = 600       # seconds for one tool call
SHOWN_WARNINGS = 5  # qpdf warnings printed per file; all go to qpdf-warnings.txt


def run(cmd, timeout=TIMEOUT):
    try:
        return subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                              timeout=timeout, text=True, errors="replace")
    except subprocess.TimeoutExpired:
        return subprocess.CompletedProcess(cmd, -1, "", f"timed out after {timeout} s")


def page_count(path):
    """pdfinfo's page count, or None when poppler cannot read the file."""
    r = run(["pdfinfo", path])
    m = re.search(r"^Pages:\s+(\d+)", r.stdout, re.M)
    return int(m.group(1)) if r.returncode == 0 and m else None


QPDF_NOT_ERRORS = ("WARNING", "checking ", "PDF Version", "File is not encrypted",
                   "File is not linearized", "qpdf: errors detected")


def qpdf_check(path):
    """(errors, warnings) of `qpdf --check`, as lists of lines."""
    r = run(["qpdf", "--check", path])
    lines = [l.strip() for l in (r.stdout + "\n" + r.stderr).splitlines()]
    warnings = [l for l in lines if l.startswith("WARNING")]
    errors = []
    if r.returncode not in (0, 3):
        errors = [l for l in lines if l and not l.startswith(QPDF_NOT_ERRORS)] or \
                 [f"qpdf exit status {r.returncode}"]
    return errors, warnings


def render(reader, pdf, first, last, outdir):
    """Renders pages first..last into outdir; returns {page: png} and errors."""
    os.makedirs(outdir, exist_ok=True)
    prefix = os.path.join(outdir, "p")
    if reader == "poppler":
        r = run(["pdftoppm", "-r", str(DPI), "-png",
                 "-f", str(first), "-l", str(last), pdf, prefix])
        errors = [] if r.returncode == 0 else [r.stderr.strip() or f"exit {r.returncode}"]
    else:
        r = run(["mutool", "run", os.path.join(HERE, "render_mupdf.js"), pdf, str(DPI),
                 str(first), str(last), prefix])
        errors = [l for l in r.stdout.splitlines() if l.startswith("page ")]
        if r.returncode != 0:
            errors.append(r.stderr.strip() or f"exit {r.returncode}")
    pages = {}
    for name in os.listdir(outdir):
        m = re.fullmatch(r"p-0*(\d+)\.png", name)
        if m and first <= int(m.group(1)) <= last:
            pages[int(m.group(1))] = os.path.join(outdir, name)
    return pages, errors


def load(png):
    return np.asarray(Image.open(png).convert("RGB"), dtype=np.int16)


def differing_fraction(a, b):
    """Fraction of pixels differing by more than TOLERANCE; 1.0 on a size mismatch."""
    if a.shape != b.shape:
        return 1.0, None
    mask = (np.abs(a - b) > TOLERANCE).any(axis=2)
    return float(mask.mean()), mask


def side_by_side(a, b, mask, path):
    """source | result | difference (differing pixels red, the rest faded)."""
    h = max(a.shape[0], b.shape[0])
    w = max(a.shape[1], b.shape[1])

    def pad(x):
        out = np.full((h, w, 3), 128, dtype=np.uint8)
        out[:x.shape[0], :x.shape[1]] = x.astype(np.uint8)
        return out

    pa, pb = pad(a), pad(b)
    if mask is not None:
        d = (255 - (255 - pa.astype(np.int16)) // 4).astype(np.uint8)
        d[mask] = (255, 0, 0)
    else:  # sizes differ: show both overlaid
        d = ((pa.astype(np.int16) + pb) // 2).astype(np.uint8)
    gap = np.full((h, 4, 3), 0, dtype=np.uint8)
    Image.fromarray(np.hstack([pa, gap, pb, gap, d])).save(path)


def compare_pages(job):
    """Compares a list of (label, source png, result png, diff path) items."""
    out = []
    for label, src, res, diff_path in job:
        if src is None or res is None:
            out.append((label, None, "source not rendered" if src is None else "result not rendered"))
            continue
        a, b = load(src), load(res)
        frac, mask = differing_fraction(a, b)
        note = "" if a.shape == b.shape else f"size {a.shape[1]}x{a.shape[0]} vs {b.shape[1]}x{b.shape[0]}"
        if frac > MAX_FRACTION:
            side_by_side(a, b, mask, diff_path)
        if (a == a[0, 0]).all():
            note = (note + ", " if note else "") + "source renders blank"
        out.append((label, frac, note))
    return out


def parse_pages(text):
    if text == "*":
        return None
    pages = set()
    for part in text.split(","):
        a, _, b = part.partition("-")
        pages.update(range(int(a), int(b or a) + 1))
    return pages


def known_differences():
    """[(file, pages or None for all, readers, reason)] from known_differences.tsv.

    The file is a name (the file and every transformed copy of it, since a
    defect of the source carries into its copies) or TRANSFORM/NAME (only
    the copy that transforms.py's TRANSFORM wrote)."""
    table = []
    path = os.path.join(HERE, "known_differences.tsv")
    with open(path, encoding="utf-8") as f:
        for line in f:
            if not line.strip() or line.startswith("#"):
                continue
            file, pages, readers, reason = line.rstrip("\n").split("\t")
            readers = READERS if readers == "both" else tuple(readers.split(","))
            table.append((file, parse_pages(pages), readers, reason))
    return table


def listed(table, file, page, reader, transform=None):
    keys = (file, f"{transform}/{file}") if transform else (file,)
    for f, pages, readers, reason in table:
        if f in keys and reader in readers and (pages is None or page in pages):
            return reason
    return None


def qpdf_kinds(lines, path):
    """qpdf's errors or warnings without the file's name and with every number
    as N: what is left says what is wrong, not where, so that those of a
    merged file can be matched with its source's. A set, not a count: a
    merged page's content is written decoded, so where qpdf stops at a
    damaged stream of the source it reads on in the merge and may find the
    same fault more often."""
    return {re.sub(r"\d+", "N", w.replace(path, "FILE")) for w in lines}


def expand(inputs):
    files = []
    for p in inputs:
        if os.path.isdir(p):
            files += sorted(os.path.join(p, n) for n in os.listdir(p) if n.lower().endswith(".pdf"))
        else:
            files.append(p)
    return files


def missing_tools():
    return [t for t in ("qpdf", "pdfinfo", "pdftoppm", "mutool") if shutil.which(t) is None]


def check(merge, outdir, inputs, sound_sources=False, refusal_fails=False, transform=None,
          emit=print, jobs=None):
    """Merges, checks and compares as the module text says.

    sound_sources: every input must pass `qpdf --check` and render non-blank.
    refusal_fails: an input the library refuses is a failure, not a skip.
    transform: the transforms.py name the inputs were written by, for
    known_differences.tsv. emit receives every report line.
    Returns {"stats": {reader: [identical, compared]}, "expected": [...],
    "unexpected": [(name, page, kind, reader)], "failures": [text]}."""
    merge = os.path.abspath(merge)
    for sub in ("merged", "render", "diff"):
        shutil.rmtree(os.path.join(outdir, sub), ignore_errors=True)
        os.makedirs(os.path.join(outdir, sub))
    jobs = jobs or int(os.environ.get("FIDELITY_JOBS", "0")) or os.cpu_count() or 2
    failures = []
    table = known_differences()
    result = {"stats": {r: [0, 0] for r in READERS}, "expected": [], "unexpected": [],
              "failures": failures}

    # Merges: each input alone, then every accepted input together.
    names = [os.path.basename(p) for p in inputs]
    if len(set(names)) != len(names):
        failures.append("input file names must be distinct")
        return result
    pool = concurrent.futures.ThreadPoolExecutor(jobs)  # for the tool calls
    source_checks = dict(zip(names, pool.map(qpdf_check, inputs)))
    if sound_sources:
        for name, (errors, _) in source_checks.items():
            for e in errors:
                emit(f"{name}: source: qpdf error: {e}")
            if errors:
                failures.append(f"{name}: source fails qpdf --check")
    accepted = []
    merged = [os.path.join(outdir, "merged", name) for name in names]
    results = pool.map(lambda io: run([merge, io[0], io[1]]), zip(merged, inputs))
    for path, name, out, r in zip(inputs, names, merged, results):
        if r.returncode != 0:
            msg = r.stderr.strip().splitlines()[-1] if r.stderr.strip() else f"exit {r.returncode}"
            emit(f"{name}: refused: {msg}")
            if refusal_fails:
                failures.append(f"{name}: refused")
            continue
        accepted.append((path, name, out))
    if not accepted:
        failures.append("no input was accepted")
        pool.shutdown()
        return result
    together = os.path.join(outdir, "merged", "all-inputs.pdf")
    r = run([merge, together] + [p for p, _, _ in accepted])
    if r.returncode != 0:
        emit(f"merge of all inputs failed: {r.stderr.strip()}")
        failures.append("merge of all inputs")
        together = None

    # Structure: qpdf --check and page counts. A merged file may have an
    # error or warning only where its source has one of the same kind.
    counts = dict(zip([name for _, name, _ in accepted],
                      pool.map(page_count, [path for path, _, _ in accepted])))
    for path, name, out in accepted:
        if counts[name] is None:
            emit(f"{name}: pdfinfo cannot read the source")
            failures.append(f"{name}: source unreadable by pdfinfo")
    source_kinds = {name: [qpdf_kinds(lines, path) for lines in source_checks[name]]
                    for path, name, _ in accepted}
    outputs = [(name, out, source_kinds[name]) for _, name, out in accepted]
    if together:
        outputs.append(("all inputs", together,
                        [set().union(*(k[i] for k in source_kinds.values())) for i in (0, 1)]))
    warnings_file = open(os.path.join(outdir, "qpdf-warnings.txt"), "w", encoding="utf-8")
    checks = pool.map(qpdf_check, [out for _, out, _ in outputs])
    for (label, out, allowed), (errors, warnings) in zip(outputs, checks):
        for w in warnings[:SHOWN_WARNINGS]:
            emit(f"{label}: qpdf warning: {w}")
        if len(warnings) > SHOWN_WARNINGS:
            emit(f"{label}: {len(warnings) - SHOWN_WARNINGS} more qpdf warnings in qpdf-warnings.txt")
        for w in warnings:
            print(f"{label}: {w}", file=warnings_file)
        new = sorted(qpdf_kinds(warnings, out) - allowed[1])
        for w in new:
            emit(f"{label}: qpdf warning of a kind the source does not have: {w}")
        if new:
            failures.append(f"{label}: {len(new)} kinds of qpdf warning the source does not have")
        new = qpdf_kinds(errors, out) - allowed[0]
        for e in errors:
            old = "" if qpdf_kinds([e], out) & new else " (the source has it too)"
            emit(f"{label}: qpdf error{old}: {e}")
        if new:
            failures.append(f"{label}: qpdf --check errors")
    out_counts = dict(zip([label for label, _, _ in outputs],
                          pool.map(page_count, [out for _, out, _ in outputs])))
    for path, name, out in accepted:
        if counts[name] is not None and out_counts[name] != counts[name]:
            emit(f"{name}: merged alone has {out_counts[name]} pages, pdfinfo counts {counts[name]}")
            failures.append(f"{name}: page count")
    if together:
        want = sum(c or 0 for c in counts.values())
        if out_counts["all inputs"] != want:
            emit(f"all inputs: merged has {out_counts['all inputs']} pages, pdfinfo counts {want}")
            failures.append("all inputs: page count")

    # Renders, in parallel: every source, every lone merge, the joint merge.
    tasks = []  # (key, reader, pdf, first, last, dir)

    def add(key, pdf, n):
        for reader in READERS:
            for first in range(1, n + 1, CHUNK):
                last = min(n, first + CHUNK - 1)
                d = os.path.join(outdir, "render", reader, key)
                tasks.append((key, reader, pdf, first, last, d))

    for i, (path, name, out) in enumerate(accepted):
        n = counts[name] or 0
        add(f"{i:03d}-source", path, n)
        add(f"{i:03d}-alone", out, min(n, out_counts[name] or 0))
    if together:
        add("all", together, out_counts["all inputs"] or 0)
    renders = {}   # (key, reader) -> {page: png}
    for t, (pages, errors) in zip(tasks, pool.map(lambda t: render(*t[1:]), tasks)):
        key, reader, pdf, first, last, _ = t
        renders.setdefault((key, reader), {}).update(pages)
        for e in errors:
            which = "merge of all inputs" if key == "all" else key[4:]
            emit(f"{os.path.basename(pdf)} ({which}) pages {first}-{last}: {reader}: {e}")
    pool.shutdown()

    # Comparisons, in parallel by input file.
    work = []
    offset = 0
    for i, (path, name, out) in enumerate(accepted):
        n = counts[name] or 0
        items = []
        for p in range(1, n + 1):
            for reader in READERS:
                src = renders.get((f"{i:03d}-source", reader), {}).get(p)
                for kind, key, q in (("alone", f"{i:03d}-alone", p), ("joint", "all", offset + p)):
                    if kind == "joint" and not together:
                        continue
                    res = renders.get((key, reader), {}).get(q)
                    diff = os.path.join(outdir, "diff", f"{name}-p{p}-{kind}-{reader}.png")
                    items.append(((name, p, kind, reader), src, res, diff))
        offset += n
        work.append(items)
    stats, expected, unexpected = result["stats"], result["expected"], result["unexpected"]
    stale, said = set(), set()
    with concurrent.futures.ProcessPoolExecutor(jobs) as pool:
        for compared in pool.map(compare_pages, work):
            for (name, p, kind, reader), frac, note in compared:
                stats[reader][1] += 1
                reason = listed(table, name, p, reader, transform)
                if sound_sources and "source renders blank" in note and kind == "alone":
                    emit(f"{name} page {p} {reader}: source renders blank")
                    failures.append(f"{name} page {p}: blank in {reader}")
                if frac is not None and frac <= MAX_FRACTION:
                    stats[reader][0] += 1
                    emit(f"{name} page {p} {kind} {reader}: identical")
                    if reason:
                        stale.add((name, p, reader))
                    continue
                what = note if frac is None else f"different {frac:.4f}" + (f" ({note})" if note else "")
                if reason:
                    shown = "as listed above" if reason in said else reason
                    said.add(reason)
                    emit(f"{name} page {p} {kind} {reader}: {what}: expected: {shown}")
                    expected.append((name, p, kind, reader))
                else:
                    emit(f"{name} page {p} {kind} {reader}: {what}: UNEXPECTED")
                    unexpected.append((name, p, kind, reader))
    for name, p, reader in sorted(stale):
        emit(f"note: {name} page {p} {reader} is listed as different but renders identically")
    if unexpected:
        failures.append(f"{len(unexpected)} unexpected page differences")
    warnings_file.close()
    shutil.rmtree(os.path.join(outdir, "render"), ignore_errors=True)
    if not failures:
        shutil.rmtree(os.path.join(outdir, "merged"), ignore_errors=True)
    return result


def summary(result):
    """The closing lines of a check."""
    lines = [f"{r}: identical {ok} / compared {n}" for r, (ok, n) in result["stats"].items()]
    lines.append(f"listed differences seen: {len(result['expected'])}; "
                 f"unexpected differences: {len(result['unexpected'])}")
    return lines + [f"FAILED: {f}" for f in result["failures"]]


def main(argv):
    if len(argv) < 5 or argv[3] not in ("fixtures", "corpus"):
        print(__doc__)
        return 2
    merge, outdir, mode, inputs = argv[1], argv[2], argv[3], expand(argv[4:])
    missing = missing_tools()
    if missing:
        print("skipped: missing " + ", ".join(missing))
        return SKIP
    if not inputs:
        print("skipped: no input PDFs")
        return SKIP
    strict = mode == "fixtures"
    result = check(merge, outdir, inputs, sound_sources=strict, refusal_fails=strict)
    for line in summary(result):
        print(line)
    return 1 if result["failures"] else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
