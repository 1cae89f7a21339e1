#!/usr/bin/python3
"""Merges a batch of jobs on a dask.distributed cluster.

    batch_dask.py [--scheduler ADDRESS] [--workers N] JOBS

JOBS is a text file with one job per line: the output path, then its input
paths, separated by tabs. Each job is one quirebind.merge() on a worker; the
program prints one line per job, in the order of the file,
"OUTPUT<TAB>PAGES<TAB>WORKER" for a job that succeeded and
"OUTPUT<TAB>error: MESSAGE" for one that failed (the other jobs go on).
Exit status: 0 when every job succeeded, 1 when one failed, 2 for a usage
error or a job file that cannot be read.

Without --scheduler it starts a LocalCluster of N worker processes (default
2) on this machine; with it, it sends the jobs to the cluster whose
scheduler listens at ADDRESS (tcp://host:8786), started elsewhere with
`dask scheduler` and `dask worker ADDRESS --nthreads 1`.

Every worker runs one thread: the library keeps one error message per
process and the binding lets one call at a time into it, so threads in a
worker would only wait for each other. Processes share nothing, and as many
of them as wanted merge at once. Each worker needs the Python package
quirebind with its library, and every input and output path must name the
same file on every worker (shared storage); a job's memory is about the sum
of its inputs' sizes plus the largest decoded content of one page.

As a module: merge_job() is the task, run_batch() maps it over jobs on a
dask.distributed Client.
"""

import argparse
import sys
from typing import List, NamedTuple, Optional, Sequence, Tuple


class Result(NamedTuple):
    """The outcome of one job: its pages and the worker that merged it, or
    the error's text."""
    output: str
    pages: Optional[int]
    worker: Optional[str]
    error: Optional[str]


def merge_job(inputs: Sequence[str], output: str) -> Tuple:
    """The task a worker runs: merges `inputs` into `output` and counts the
    pages written; returns the fields of a Result (a plain tuple, which the
    worker sends back as it is). A failure is returned, not raised, so that
    one bad input does not fail the batch; the output is written whole or
    not at all, so a job that the scheduler runs again on another worker
    (after one died) does no harm."""
    import quirebind  # on the worker
    from distributed import get_worker

    try:
        worker = get_worker().address
    except ValueError:  # run outside a worker, as a plain function
        worker = None
    try:
        quirebind.merge(inputs, output)
        return (output, quirebind.page_count(output), worker, None)
    except quirebind.QuirebindError as e:
        # The library's message ("input 2: cannot open x.pdf"), and the
        # system's reason when there is one.
        reason = ": " + e.strerror if isinstance(e, OSError) and e.strerror else ""
        return (output, None, worker, e.message + reason)


def run_batch(client, jobs: Sequence[Tuple[Sequence[str], str]]) -> List[Result]:
    """Runs every job, (inputs, output), on the cluster of `client`; returns
    their results in the order of `jobs`. The tasks are not pure: two equal
    jobs are both run."""
    futures = client.map(merge_job, [list(i) for i, _ in jobs], [o for _, o in jobs], pure=False)
    return [Result(*fields) for fields in client.gather(futures)]


def read_jobs(path: str) -> List[Tuple[List[str], str]]:
    """The jobs of a job file: per non-empty line, the output and then at
    least one input, tab-separated. Raises ValueError naming the line that
    has no input, OSError when the file cannot be read."""
    jobs = []
    with open(path, encoding="utf-8", newline="\n") as f:
        for number, line in enumerate(f, 1):
            fields = line.rstrip("\r\n").split("\t")
            if fields == [""]:
                continue
            if len(fields) < 2 or "" in fields:
                raise ValueError("%s:%d: expected OUTPUT<TAB>INPUT..." % (path, number))
            jobs.append((fields[1:], fields[0]))
    return jobs


def main(argv: Optional[Sequence[str]] = None) -> int:
    parser = argparse.ArgumentParser(description="Merge a batch of jobs on a Dask cluster.")
    parser.add_argument("jobs", help="job file: OUTPUT<TAB>INPUT... per line")
    parser.add_argument("--scheduler", metavar="ADDRESS",
                        help="the scheduler of a running cluster (default: a LocalCluster)")
    parser.add_argument("--workers", type=int, default=2, metavar="N",
                        help="worker processes of the LocalCluster (default 2)")
    args = parser.parse_args(argv)
    if args.workers < 1:
        parser.error("--workers must be at least 1")
    try:
        jobs = read_jobs(args.jobs)
    except (OSError, ValueError) as e:
        print("batch_dask.py: %s" % e, file=sys.stderr)
        return 2

    from distributed import Client, LocalCluster

    if args.scheduler:
        client = Client(args.scheduler)
        cluster = None
    else:
        cluster = LocalCluster(n_workers=args.workers, threads_per_worker=1, processes=True,
                               dashboard_address=None)
        client = Client(cluster)
    try:
        results = run_batch(client, jobs)
    finally:
        client.close()
        if cluster is not None:
            cluster.close()
    for r in results:
        if r.error is None:
            print("%s\t%s\t%s" % (r.output, r.pages, r.worker))
        else:
            print("%s\terror: %s" % (r.output, r.error))
    return 0 if all(r.error is None for r in results) else 1


if __name__ == "__main__":
    sys.exit(main())
