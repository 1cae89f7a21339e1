#!/usr/bin/python3
"""Times quirebind against the peers on the workloads of make_workloads.py.

    compare.py --workdir DIR --quirebind PROG --floor PROG [--out DIR]
               [--runs N] [--slow-runs N] [--slow-seconds S] [--only NAME,...]
    compare.py --report results.json     (the tables of an earlier run again)

For each workload of DIR/workloads.json:
  1. one warm-up run of every tool under /usr/bin/time (its peak RSS and exit
     status are recorded; its time is not), then the output's size, its page
     count (qpdf --show-npages) and qpdf --check's verdict (exit 0 clean,
     3 warnings, 2 errors);
  2. N measured rounds, each one hyperfine call (-N, one run of each tool)
     with the tools in a rotated order, so that tools alternate and none
     always runs first; a tool whose warm-up took longer than S seconds runs
     in the first --slow-runs rounds only;
  3. a table: median wall time, ratio to quirebind, min-max, peak RSS,
     output size, pages, qpdf --check, and the goals as ratios.
Then a linearity table for the workloads scaled 1x, 2x, 4x. Everything is
also written to OUT/results.json.

Sizes are in MB of 10^6 bytes (peak RSS too). Tools: quirebind merge;
qb-z (quirebind merge -z, page contents compressed); qpdf --empty --pages ... --; pdfunite; mutool merge;
and two floors: `cat IN... > OUT`, and qb-floor (floor.cpp: read the inputs,
inflate their content streams with libdeflate, write as many bytes as
quirebind's output has).
"""

import argparse
import json
import os
import shlex
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

PEERS = ["qpdf", "pdfunite", "mutool"]
FLOORS = ["cat", "floor"]


def sh(cmd):
    return shlex.join(cmd)


def commands(wl, inputs, out, q, floor, listfile, qb_bytes):
    o = lambda t: os.path.join(out, f"{t}.pdf")
    cmds = {"quirebind": [q, "merge", "-o", o("quirebind"), "@" + listfile],
            "qb-z": [q, "merge", "-z", "-o", o("qb-z"), "@" + listfile]}
    if wl["peers"]:
        cmds["qpdf"] = ["qpdf", "--empty", "--pages"] + inputs + ["--", o("qpdf")]
        cmds["pdfunite"] = ["pdfunite"] + inputs + [o("pdfunite")]
        cmds["mutool"] = ["mutool", "merge", "-o", o("mutool")] + inputs
    cmds["cat"] = ["sh", "-c", "cat " + " ".join(shlex.quote(p) for p in inputs) + " > " + shlex.quote(o("cat"))]
    cmds["floor"] = [floor, "-n", str(qb_bytes), "-o", o("floor"), "@" + listfile]
    return cmds, {t: o(t) for t in cmds}


def timed_once(cmd, cwd):
    """Runs cmd under /usr/bin/time; returns (exit status, peak RSS KiB, seconds)."""
    with tempfile.NamedTemporaryFile("r", suffix=".rss") as f:
        t0 = time.monotonic()
        r = subprocess.run(["/usr/bin/time", "-f", "%M", "-o", f.name] + cmd, cwd=cwd,
                           stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        dt = time.monotonic() - t0
        lines = [l for l in open(f.name).read().split("\n") if l.strip().isdigit()]
        rss = int(lines[-1]) if lines else -1
    return r.returncode, rss, dt, r.stderr.decode(errors="replace")


def check_output(path):
    """(pages or None, verdict) of one output file, by qpdf."""
    if not os.path.exists(path):
        return None, "no output"
    r = subprocess.run(["qpdf", "--show-npages", path], capture_output=True, text=True)
    pages = int(r.stdout.strip()) if r.returncode in (0, 3) and r.stdout.strip().isdigit() else None
    c = subprocess.run(["qpdf", "--check", path], capture_output=True, text=True)
    verdict = {0: "clean", 3: "warnings", 2: "ERRORS"}.get(c.returncode, f"exit {c.returncode}")
    return pages, verdict


def hyperfine_round(cmds, order, outs, cwd, tmp):
    js = os.path.join(tmp, "round.json")
    argv = ["hyperfine", "-N", "-i", "--runs", "1", "--style", "none", "--export-json", js]
    for t in order:
        argv += ["--prepare", sh(["rm", "-f", outs[t]])]
    for t in order:
        argv += ["-n", t, sh(cmds[t])]
    subprocess.run(argv, cwd=cwd, check=True, stdout=subprocess.DEVNULL)
    res = json.load(open(js))["results"]
    return {r["command"]: (r["times"][0], r["exit_codes"][0]) for r in res}


def run_workload(wl, a, tmp):
    inputs = wl["inputs"]
    in_bytes = sum(os.path.getsize(os.path.join(a.workdir, p)) for p in inputs)
    out = os.path.join(a.out, wl["name"])
    os.makedirs(out, exist_ok=True)
    listfile = os.path.join(out, "inputs.txt")
    with open(listfile, "w") as f:
        f.write("".join(os.path.join(a.workdir, p) + "\n" for p in inputs))
    # quirebind first, alone: its output size is what the floor writes.
    qcmd, _ = commands(wl, inputs, out, a.quirebind, a.floor, listfile, 0)
    subprocess.run(qcmd["quirebind"], cwd=a.workdir, check=True)
    qb_bytes = os.path.getsize(os.path.join(out, "quirebind.pdf"))
    cmds, outs = commands(wl, inputs, out, a.quirebind, a.floor, listfile, qb_bytes)
    tools = list(cmds)

    print(f"\n== {wl['name']}: {wl['desc']}", flush=True)
    load0 = os.getloadavg()[0]
    print(f"   {len(inputs)} inputs, {in_bytes / 1e6:.1f} MB; load average {load0:.2f}", flush=True)
    info = {}
    for t in tools:  # warm-up, peak RSS, checks
        status, rss, dt, err = timed_once(cmds[t], a.workdir)
        size = os.path.getsize(outs[t]) if os.path.exists(outs[t]) else 0
        if t == "floor":
            pages, verdict = None, "-"
        else:
            pages, verdict = check_output(outs[t])
        info[t] = {"status": status, "rss_kib": rss, "warmup_s": dt, "out_bytes": size,
                   "pages": pages, "check": verdict, "stderr_head": err[:300]}
        print(f"   warm-up {t:10s} {dt * 1e3:9.1f} ms  exit {status}  {verdict}", flush=True)
    times = {t: [] for t in tools}
    for r in range(a.runs):
        k = r % len(tools)
        order = tools[k:] + tools[:k]
        order = [t for t in order if r < a.slow_runs or info[t]["warmup_s"] <= a.slow_seconds]
        for t, (sec, code) in hyperfine_round(cmds, order, outs, a.workdir, tmp).items():
            times[t].append(sec)
    for p in outs.values():
        if os.path.exists(p):
            os.remove(p)

    med = {t: statistics.median(v) for t, v in times.items()}
    rows = []
    for t in tools:
        i = info[t]
        rows.append({
            "tool": t, "median_ms": med[t] * 1e3, "ratio": med[t] / med["quirebind"],
            "min_ms": min(times[t]) * 1e3, "max_ms": max(times[t]) * 1e3, "runs": len(times[t]),
            "rss_mb": i["rss_kib"] * 1024 / 1e6, "out_mb": i["out_bytes"] / 1e6, "pages": i["pages"],
            "check": i["check"], "status": i["status"], "times_ms": [x * 1e3 for x in times[t]],
        })
    load1 = os.getloadavg()[0]
    print_table(rows, in_bytes)
    print(f"   load average {load0:.2f} before, {load1:.2f} after (the machine is {os.cpu_count()} CPUs;"
          " a load near that means other work ran beside the timings)", flush=True)
    return {"name": wl["name"], "desc": wl["desc"], "inputs": len(inputs), "in_bytes": in_bytes,
            "peers": wl["peers"], "scale_of": wl.get("scale_of"), "rows": rows,
            "load_before": load0, "load_after": load1}


def print_table(rows, in_bytes):
    print()
    print(f"{'tool':10s} {'median ms':>10s} {'x qb':>7s} {'min-max ms':>19s} {'runs':>4s} "
          f"{'peak RSS MB':>11s} {'output MB':>9s} {'pages':>6s}  qpdf --check")
    for r in rows:
        pages = "-" if r["pages"] is None else str(r["pages"])
        rng = f"{r['min_ms']:.1f}-{r['max_ms']:.1f}"
        status = "" if r["status"] == 0 else f" (exit {r['status']})"
        print(f"{r['tool']:10s} {r['median_ms']:10.1f} {r['ratio']:7.2f} {rng:>19s} {r['runs']:4d} "
              f"{r['rss_mb']:11.1f} {r['out_mb']:9.1f} {pages:>6s}  {r['check']}{status}")
    by = {r["tool"]: r for r in rows}
    q, fl, cat = by["quirebind"], by["floor"], by["cat"]
    print()
    peers = [by[t] for t in PEERS if t in by]
    if peers:
        # The speed goal: 3x faster than the fastest peer, or, where the
        # floor itself is within 3x of that peer, within 2x of the floor.
        best = min(peers, key=lambda r: r["median_ms"])
        target = best["median_ms"] / 3
        floor_close = fl["median_ms"] > target
        ok = q["median_ms"] <= target or (floor_close and q["median_ms"] <= 2 * fl["median_ms"])
        print(f"   speed:  fastest peer {best['tool']} {best['median_ms']:.1f} ms = {best['ratio']:.2f} x quirebind"
              f" (goal >= 3, i.e. quirebind <= {target:.1f} ms)")
        print(f"           floor {fl['median_ms']:.1f} ms is {'within' if floor_close else 'not within'} 3x of that peer;"
              f" quirebind / floor = {q['median_ms'] / fl['median_ms']:.2f}"
              f"{' (goal <= 2)' if floor_close else ''}; quirebind / cat = {q['median_ms'] / cat['median_ms']:.2f}")
        print(f"           speed goal: {'met' if ok else 'NOT met'}")
    else:
        print(f"   floor:  quirebind / floor = {q['median_ms'] / fl['median_ms']:.2f},"
              f" quirebind / cat = {q['median_ms'] / cat['median_ms']:.2f}")
    total = in_bytes + q["out_mb"] * 1e6
    ratio = q["rss_mb"] * 1e6 / total
    z = by.get("qb-z")
    if z:
        # -z: output at most 1.05 x the inputs, time at most 1.2 x the
        # uncompressed merge, and still 3 x faster than the fastest peer.
        size_ok = z["out_mb"] * 1e6 <= 1.05 * in_bytes
        time_ok = z["median_ms"] <= 1.2 * q["median_ms"]
        print(f"   -z:     output {z['out_mb']:.1f} MB = {z['out_mb'] * 1e6 / in_bytes:.3f} x the inputs"
              f" (goal <= 1.05: {'met' if size_ok else 'NOT met'}); {z['median_ms']:.1f} ms ="
              f" {z['ratio']:.2f} x quirebind (goal <= 1.2: {'met' if time_ok else 'NOT met'})")
        if peers:
            # As for quirebind: where the floor is within 3x of the fastest
            # peer, within 2x of the floor instead.
            zr = best["median_ms"] / z["median_ms"]
            zok = zr >= 3 or (floor_close and z["median_ms"] <= 2 * fl["median_ms"])
            print(f"           fastest peer {best['tool']} / qb-z = {zr:.2f}"
                  f"{'; qb-z / floor = %.2f (goal <= 2)' % (z['median_ms'] / fl['median_ms']) if floor_close else ' (goal >= 3)'}:"
                  f" {'met' if zok else 'NOT met'}")
    print(f"   memory: quirebind peak RSS {q['rss_mb']:.1f} MB = {ratio:.3f} x (inputs {in_bytes / 1e6:.1f} MB"
          f" + output {q['out_mb']:.1f} MB); goal <= 1.10 (<= {total * 1.1 / 1e6:.1f} MB):"
          f" {'met' if ratio <= 1.10 else 'NOT met'}", flush=True)


def print_linearity(results):
    by = {r["name"]: r for r in results}
    fams = {}
    for r in results:
        base = r["scale_of"] or (r["name"] if any(x["scale_of"] == r["name"] for x in results) else None)
        if base:
            fams.setdefault(base, []).append(r)
    if not fams:
        return
    print("\n== linearity (quirebind median; ratio to the 1x workload)")
    print(f"{'workload':14s} {'inputs':>6s} {'input MB':>9s} {'pages':>7s} {'qb ms':>9s} {'x 1x':>6s}"
          f" {'floor ms':>9s} {'x 1x':>6s} {'cat ms':>8s} {'x 1x':>6s} {'qb RSS MB':>9s}")
    for base, rs in fams.items():
        b = {x["tool"]: x for x in by[base]["rows"]}
        for r in sorted(rs, key=lambda r: r["in_bytes"]):
            t = {x["tool"]: x for x in r["rows"]}
            print(f"{r['name']:14s} {r['inputs']:6d} {r['in_bytes'] / 1e6:9.1f} {str(t['quirebind']['pages']):>7s}"
                  f" {t['quirebind']['median_ms']:9.1f} {t['quirebind']['median_ms'] / b['quirebind']['median_ms']:6.2f}"
                  f" {t['floor']['median_ms']:9.1f} {t['floor']['median_ms'] / b['floor']['median_ms']:6.2f}"
                  f" {t['cat']['median_ms']:8.1f} {t['cat']['median_ms'] / b['cat']['median_ms']:6.2f}"
                  f" {t['quirebind']['rss_mb']:9.1f}")


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--workdir")
    ap.add_argument("--quirebind")
    ap.add_argument("--floor")
    ap.add_argument("--out", default=None, help="outputs and results.json (default: WORKDIR/out)")
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--slow-runs", type=int, default=3)
    ap.add_argument("--slow-seconds", type=float, default=20.0)
    ap.add_argument("--only", default="", help="comma-separated workload names")
    ap.add_argument("--report", metavar="JSON", help="print the tables of an earlier run's results.json")
    a = ap.parse_args()
    if a.report:
        results = json.load(open(a.report))["results"]
        for r in results:
            print(f"\n== {r['name']}: {r['desc']}\n   {r['inputs']} inputs, {r['in_bytes'] / 1e6:.1f} MB")
            print_table(r["rows"], r["in_bytes"])
        print_linearity(results)
        return
    if not (a.workdir and a.quirebind and a.floor):
        ap.error("--workdir, --quirebind and --floor are needed")
    a.workdir = os.path.abspath(a.workdir)
    a.out = os.path.abspath(a.out or os.path.join(a.workdir, "out"))
    a.quirebind = os.path.abspath(a.quirebind)
    a.floor = os.path.abspath(a.floor)
    for t in ["hyperfine", "qpdf", "pdfunite", "mutool", "/usr/bin/time"]:
        if shutil.which(t) is None:
            sys.exit(f"compare.py: {t} is needed")
    wls = json.load(open(os.path.join(a.workdir, "workloads.json")))["workloads"]
    if a.only:
        keep = set(a.only.split(","))
        wls = [w for w in wls if w["name"] in keep]
    os.makedirs(a.out, exist_ok=True)
    results = []
    with tempfile.TemporaryDirectory() as tmp:
        for wl in wls:
            results.append(run_workload(wl, a, tmp))
    print_linearity(results)
    with open(os.path.join(a.out, "results.json"), "w") as f:
        json.dump({"results": results}, f, indent=1)
    print(f"\nresults: {os.path.join(a.out, 'results.json')}")


if __name__ == "__main__":
    main()
