#!/usr/bin/python3
"""Annotations, form widgets, links and the outline through the merge.

usage: extras.py MERGE_PROGRAM OUTPUT_DIR INPUT...

MERGE_PROGRAM is called as `MERGE_PROGRAM OUTPUT INPUT...` (merge_files.cpp).
Every input is listed by MuPDF (extras_mupdf.js: per page its widgets with
field type and value, its other annotations with type and rectangle, its
links with rectangle and target; then the outline), merged alone and listed
again, and then all inputs are merged together, in the order given, and the
output listed: there each input's pages, and the pages its links and
outline items lead to, move by the pages of the inputs before it. The
listing of the output must be the listings of the inputs, item by item, in
order. Prints one line per input, then "pages with every item: X / Y" and
"outline items: X / Y"; exit status 1 when anything differs, 77 when mutool
is missing.
"""

import os
import re
import shutil
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
SKIP = 77
TIMEOUT = 600


def listing(path):
    r = subprocess.run(["mutool", "run", os.path.join(HERE, "extras_mupdf.js"), path],
                       capture_output=True, text=True, timeout=TIMEOUT)
    return [line for line in r.stdout.splitlines() if line]


def page_count(path):
    r = subprocess.run(["mutool", "show", path, "trailer/Root/Pages/Count"],
                       capture_output=True, text=True, timeout=TIMEOUT)
    return int(r.stdout.split()[0])


def shifted(lines, offset):
    """The listing with every page number (the item's and its target's) moved."""
    out = []
    for line in lines:
        line = re.sub(r" page (\d+) ", lambda m: f" page {int(m.group(1)) + offset} ", line)
        m = re.match(r"(\d+) (.*)", line)
        out.append(f"{int(m.group(1)) + offset} {m.group(2)}" if m else line)
    return out


def by_page(lines):
    pages, outline = {}, []
    for line in lines:
        m = re.match(r"(\d+) ", line)
        if m:
            pages.setdefault(int(m.group(1)), []).append(line)
        else:
            outline.append(line)
    return pages, outline


def compare(name, want, got, pages):
    """Counts the pages (1..pages) and outline items of `want` found in `got`."""
    wp, wo = by_page(want)
    gp, go = by_page(got)
    same = sum(1 for p in range(1, pages + 1) if wp.get(p, []) == gp.get(p, []))
    kept = sum(1 for a, b in zip(wo, go) if a == b) if len(wo) == len(go) else 0
    ok = same == pages and kept == len(wo) and len(wo) == len(go)
    print(f"{name}: pages {same} / {pages}, outline {kept} / {len(wo)}"
          + ("" if ok else "  DIFFERS"))
    if not ok:
        for p in range(1, pages + 1):
            if wp.get(p, []) != gp.get(p, []):
                print(f"  page {p}: want {wp.get(p, [])[:3]} got {gp.get(p, [])[:3]}")
                break
        if wo != go:
            print(f"  outline: want {wo[:3]} got {go[:3]}")
    return same, pages, kept, len(wo), ok


def main():
    if len(sys.argv) < 4:
        print(__doc__)
        return 2
    if shutil.which("mutool") is None:
        print("skipped: no mutool")
        return SKIP
    merge, out_dir, inputs = sys.argv[1], sys.argv[2], sys.argv[3:]
    os.makedirs(out_dir, exist_ok=True)
    totals = [0, 0, 0, 0]
    all_ok = True
    joint_want, offset = [], 0
    for k, path in enumerate(inputs):
        name = os.path.basename(path)
        out = os.path.join(out_dir, f"alone-{k}.pdf")
        if subprocess.run([merge, out, path], capture_output=True, timeout=TIMEOUT).returncode:
            print(f"{name}: refused")
            continue
        want = listing(path)
        n = page_count(out)
        res = compare(name, want, listing(out), n)
        totals = [a + b for a, b in zip(totals, res[:4])]
        all_ok &= res[4]
        joint_want += shifted(want, offset)
        offset += n
    if len(inputs) > 1:
        out = os.path.join(out_dir, "joint.pdf")
        if subprocess.run([merge, out] + inputs, capture_output=True, timeout=TIMEOUT).returncode:
            print("joint merge refused")
            all_ok = False
        else:
            # Items of one page keep their order; the joint outline is the
            # inputs' outlines one after the other.
            want = [l for l in joint_want if re.match(r"\d+ ", l)] + \
                   [l for l in joint_want if not re.match(r"\d+ ", l)]
            res = compare("all together", want, listing(out), offset)
            all_ok &= res[4]
    print(f"pages with every item: {totals[0]} / {totals[1]}")
    print(f"outline items: {totals[2]} / {totals[3]}")
    return 0 if all_ok else 1


if __name__ == "__main__":
    sys.exit(main())
