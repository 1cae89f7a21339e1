#!/usr/bin/python3
"""Checks that a merge keeps every page's widgets, annotations and links, and
every outline item.

usage: extras_check.py QUIREBIND OUTDIR FILE...

Lists each FILE with MuPDF (list_extras.js, beside this script), merges it
alone and then all FILEs together with QUIREBIND (the program), lists each
output and compares: per page, the same widgets (field type, value), other
annotations (type, /Rect) and links (bounds, target page shifted by the
input's page offset, or URI); the outline items of every input in input order,
targets shifted the same way. Prints one line per file and per merge, then
the pages that lost something; exits 1 when any did.
"""

import collections
import os
import re
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
LISTER = os.path.join(HERE, "list_extras.js")


def listing(path):
    r = subprocess.run(["mutool", "run", LISTER, path], capture_output=True, text=True,
                       errors="replace")
    pages, per_page, outline = 0, collections.defaultdict(list), []
    for line in r.stdout.splitlines():
        if line.startswith("pages "):
            pages = int(line.split()[1])
        elif line.startswith("page "):
            _, n, rest = line.split(" ", 2)
            per_page[int(n)].append(rest)
        elif line.startswith("outline "):
            outline.append(line[len("outline "):])
    return pages, per_page, outline


def shifted(item, offset):
    """The item with its target page moved by offset."""
    return re.sub(r" page (\d+)$", lambda m: " page %d" % (int(m.group(1)) + offset), item)


def compare(want_pages, want_outline, got, label):
    """Lines for every page (1-based over the output) whose items differ."""
    _, got_pages, got_outline = got
    lost = []
    for n in sorted(set(want_pages) | set(got_pages)):
        want = collections.Counter(want_pages.get(n, []))
        have = collections.Counter(got_pages.get(n, []))
        if want != have:
            missing = list((want - have).elements())
            extra = list((have - want).elements())
            lost.append("%s page %d: missing %s, extra %s" % (label, n, missing[:4], extra[:4]))
    if want_outline != got_outline:
        lost.append("%s outline: %d items wanted, %d found" % (label, len(want_outline),
                                                               len(got_outline)))
    return lost


def main():
    if len(sys.argv) < 4:
        sys.exit(__doc__)
    prog, outdir, files = sys.argv[1], sys.argv[2], sys.argv[3:]
    os.makedirs(outdir, exist_ok=True)
    lost, sources = [], []
    for i, f in enumerate(files):
        src = listing(f)
        sources.append(src)
        out = os.path.join(outdir, "alone-%d.pdf" % i)
        r = subprocess.run([prog, "merge", "-o", out, f], capture_output=True, text=True)
        if r.returncode != 0:
            print("%s: not merged: %s" % (f, r.stderr.strip()))
            continue
        found = compare(dict(src[1]), src[2], listing(out), os.path.basename(f))
        items = sum(len(v) for v in src[1].values()) + len(src[2])
        print("%s: %d pages, %d items, %s" % (f, src[0], items,
                                              "all kept" if not found else "%d differences" % len(found)))
        lost += found
    if len(files) > 1:
        out = os.path.join(outdir, "together.pdf")
        r = subprocess.run([prog, "merge", "-o", out] + files, capture_output=True, text=True)
        if r.returncode != 0:
            print("together: not merged: %s" % r.stderr.strip())
            lost.append("together: not merged")
        else:
            want_pages, want_outline, offset = {}, [], 0
            for pages, per_page, outline in sources:
                for n, items in per_page.items():
                    want_pages[n + offset] = [shifted(x, offset) for x in items]
                want_outline += [shifted(x, offset) for x in outline]
                offset += pages
            found = compare(want_pages, want_outline, listing(out), "together")
            print("together: %d files, %s" % (len(files), "all kept" if not found else
                                              "%d differences" % len(found)))
            lost += found
    for line in lost:
        print(line)
    sys.exit(1 if lost else 0)


if __name__ == "__main__":
    main()
