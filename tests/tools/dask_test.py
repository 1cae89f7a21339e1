#!/usr/bin/python3
"""Test of examples/batch_dask.py: a LocalCluster of 2 worker processes
merges 50 jobs made from the files of the corpus, and one job that fails.
Every output has the pages of its inputs and passes qpdf --check; both
workers took part; the failing job is reported and makes the exit status 1.

Environment: QB_SOURCE_DIR, QB_CORPUS (the corpus directory), PYTHONPATH
holding the package. Exits 77 (skipped), saying why, when python3-distributed,
qpdf or the corpus is missing.
"""

import concurrent.futures
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

SOURCE = os.environ["QB_SOURCE_DIR"]
CORPUS = os.environ.get("QB_CORPUS", "")
QPDF = shutil.which("qpdf")
JOBS = 50


def skip(reason):
    print("skipped: " + reason)
    sys.exit(77)


try:
    import distributed  # noqa: F401
except ImportError:
    skip("dask.distributed is not installed (Debian: apt-get install python3-distributed)")
if not QPDF:
    skip("qpdf not found")
if not os.path.isdir(CORPUS):
    skip("no corpus at %r" % CORPUS)

import quirebind  # noqa: E402


def qpdf_clean(paths):
    """Whether qpdf --check finds each of `paths` without fault; four at a
    time."""
    def check(path):
        return subprocess.run([QPDF, "--check", path], stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL).returncode == 0
    with concurrent.futures.ThreadPoolExecutor(4) as pool:
        return list(pool.map(check, paths))


class BatchTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="qb-dask-")
        self.addCleanup(shutil.rmtree, self.dir)

    def corpus_inputs(self):
        """The corpus files that load and that qpdf finds without fault
        (their merge must then be without fault too), with their pages."""
        loaded = []
        for name in sorted(os.listdir(CORPUS)):
            path = os.path.join(CORPUS, name)
            if not name.endswith(".pdf"):
                continue
            try:
                loaded.append((path, quirebind.page_count(path)))
            except quirebind.QuirebindError:
                continue  # refused (encrypted, say): not for this batch
        clean = qpdf_clean([path for path, _ in loaded])
        return [entry for entry, ok in zip(loaded, clean) if ok]

    def test_jobs_are_spread_over_two_workers(self):
        inputs = self.corpus_inputs()
        if len(inputs) < 3:
            self.skipTest("the corpus has fewer than 3 files qpdf finds clean")
        n = len(inputs)
        # Job k joins one, two or three files, taken across the corpus; each
        # file is an input of several jobs, read by them at the same time.
        jobs = []
        for k in range(JOBS):
            picked = [inputs[(k * 7 + j * 11) % n] for j in range(1 + k % 3)]
            jobs.append((os.path.join(self.dir, "out-%02d.pdf" % k), picked))
        bad_out = os.path.join(self.dir, "bad.pdf")
        missing = os.path.join(self.dir, "missing.pdf")
        job_file = os.path.join(self.dir, "jobs.tsv")
        with open(job_file, "w") as f:
            for out, picked in jobs:
                f.write("\t".join([out] + [p for p, _ in picked]) + "\n")
            f.write("%s\t%s\t%s\n" % (bad_out, inputs[0][0], missing))
        r = subprocess.run([sys.executable, os.path.join(SOURCE, "examples", "batch_dask.py"),
                            "--workers", "2", job_file], cwd=self.dir, timeout=600,
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                           universal_newlines=True)
        self.assertEqual(r.returncode, 1, r.stderr)
        lines = r.stdout.splitlines()
        self.assertEqual(len(lines), JOBS + 1, r.stdout)
        self.assertEqual(lines[-1], "%s\terror: input 2: cannot open %s: %s"
                         % (bad_out, missing, os.strerror(2)))
        self.assertFalse(os.path.exists(bad_out))
        workers = set()
        clean = qpdf_clean([out for out, _ in jobs])
        for line, (out, picked), ok in zip(lines, jobs, clean):
            with self.subTest(output=os.path.basename(out)):
                expected = sum(pages for _, pages in picked)
                name, pages, worker = line.split("\t")
                self.assertEqual((name, int(pages)), (out, expected))
                workers.add(worker)
                self.assertEqual(quirebind.page_count(out), expected)
                self.assertTrue(ok, "qpdf --check fails on %s, made of %s"
                                % (out, [p for p, _ in picked]))
        self.assertEqual(len(workers), 2, workers)


if __name__ == "__main__":
    unittest.main(verbosity=2)
