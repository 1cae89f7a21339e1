#!/usr/bin/python3
"""Prints a digest of every output the library gives for a fixed set of inputs.

usage: output_digests.py BUILD_DIR [CORPUS_DIR]

For the fidelity fixtures, the examples, the fuzz seed documents and the fuzz
regression inputs, and for every PDF of CORPUS_DIR when given: each file's
page count (or the library's message) and the SHA-256 of the file merged
alone (or the message); then each group's accepted files merged together.
One line per case, "RESULT  CASE", in a fixed order, so that two builds can
be compared with diff: a change meant to keep behaviour must print the same.

BUILD_DIR is a plain build tree of the project (it holds tools/quirebind and
tests/fidelity/merge_files). The inputs are written into a temporary folder.
"""

import concurrent.futures
import hashlib
import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
TOP = os.path.dirname(os.path.dirname(HERE))


WORK = tempfile.mkdtemp(prefix="qb-digests-")


def run(cmd):
    p = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=900)
    text = [s.decode("utf-8", "replace").replace(WORK, "WORK") for s in (p.stdout, p.stderr)]
    return p.returncode, text[0], text[1]


def digest(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def main():
    if len(sys.argv) not in (2, 3):
        sys.exit(__doc__)
    build = os.path.abspath(sys.argv[1])
    cli = os.path.join(build, "tools", "quirebind")
    merge = os.path.join(build, "tests", "fidelity", "merge_files")
    work = WORK

    groups = []  # (name, [paths])
    fixtures = os.path.join(work, "fixtures")
    subprocess.run([sys.executable, os.path.join(HERE, "make_fixtures.py"), fixtures],
                   check=True, stdout=subprocess.DEVNULL)
    seeds = os.path.join(work, "seeds")
    subprocess.run([sys.executable, os.path.join(TOP, "fuzz", "make_seeds.py"), seeds],
                   check=True, stdout=subprocess.DEVNULL)

    def files(d, suffix=""):
        if not os.path.isdir(d):
            return []
        return [os.path.join(d, n) for n in sorted(os.listdir(d))
                if n.endswith(suffix) and os.path.isfile(os.path.join(d, n))]

    groups.append(("fixtures", files(fixtures, ".pdf")))
    groups.append(("examples", files(os.path.join(TOP, "examples"), ".pdf")))
    groups.append(("seeds", files(os.path.join(seeds, "pdf"))))
    regress = os.path.join(TOP, "fuzz", "regress")
    for target in sorted(os.listdir(regress)):
        groups.append(("regress/" + target, files(os.path.join(regress, target))))
    if len(sys.argv) == 3:
        groups.append(("corpus", files(sys.argv[2], ".pdf")))

    def one(args):
        gi, path = args
        name = groups[gi][0] + "/" + os.path.basename(path)
        rc, out, err = run([cli, "pages", path])
        pages = out.strip() if rc == 0 else "refused: " + err.strip()
        dst = os.path.join(work, "out-%d-%s" % (gi, os.path.basename(path)))
        rc, _, err = run([merge, dst, path])
        merged = digest(dst) if rc == 0 else "failed: " + err.strip()
        if rc == 0:
            os.unlink(dst)
        return name, pages, merged, rc == 0

    jobs = [(gi, p) for gi, (_, ps) in enumerate(groups) for p in ps]
    with concurrent.futures.ThreadPoolExecutor(os.cpu_count() or 2) as pool:
        results = list(pool.map(one, jobs))
    accepted = {}
    for (gi, path), (name, pages, merged, ok) in zip(jobs, results):
        print("pages %s  %s" % (pages, name))
        print("merge %s  %s" % (merged, name))
        if ok:
            accepted.setdefault(gi, []).append(path)
    for gi, (gname, _) in enumerate(groups):
        paths = accepted.get(gi, [])
        if len(paths) < 2:
            continue
        dst = os.path.join(work, "all-%d.pdf" % gi)
        rc, _, err = run([merge, dst] + paths)
        print("merge %s  %s/ALL" % (digest(dst) if rc == 0 else "failed: " + err.strip(), gname))
    subprocess.run(["rm", "-rf", work])


if __name__ == "__main__":
    main()
