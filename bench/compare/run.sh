#!/bin/bash
# The whole-process comparison: quirebind merge against qpdf, pdfunite,
# mutool merge and two floors, on generated workloads.
#
#   bench/compare/run.sh [WORKDIR]
#
# WORKDIR (default ${TMPDIR:-/tmp}/quirebind-bench) keeps the generated
# workloads between runs (generation takes about a minute on 15 cores), a
# Release build of the program, the floor tool, and report-*.txt with the
# printed tables. Environment:
#   QUIREBIND=PROG  time this program instead of building one from this tree
#   QB_CPUS=LIST    CPUs the timed runs are pinned to (taskset -c), default
#                   "2,3" on a machine with more than 2 CPUs; "none" to not pin
#   QB_RUNS=N       measured rounds per workload (default 5)
#   QB_ONLY=A,B     only these workloads (names from WORKDIR/workloads.json)
#   QB_OUT=DIR      where outputs are written (default: a directory in
#                   /dev/shm, so that disk writeback does not enter the times)
# Missing Debian packages are installed with apt-get when running as root.
# Outside the test run: nothing in CMake or ctest refers to this script.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)
work=$(mkdir -p "${1:-${TMPDIR:-/tmp}/quirebind-bench}" && cd "${1:-${TMPDIR:-/tmp}/quirebind-bench}" && pwd)

# ---- tools ------------------------------------------------------------------
need=()
have_cmd() { command -v "$1" >/dev/null 2>&1; }
have_py() { /usr/bin/python3 -c "import $1" >/dev/null 2>&1; }
have_cmd hyperfine || need+=(hyperfine)
have_cmd qpdf || need+=(qpdf)
have_cmd pdfunite || need+=(poppler-utils)
have_cmd mutool || need+=(mupdf-tools)
have_cmd img2pdf || need+=(img2pdf)
[ -x /usr/bin/time ] || need+=(time)
have_cmd g++ || need+=(g++)
have_cmd cmake || need+=(cmake make)
[ -f /usr/include/libdeflate.h ] || need+=(libdeflate-dev)
have_py reportlab || need+=(python3-reportlab)
have_py PIL || need+=(python3-pil)
have_py numpy || need+=(python3-numpy)
pkgs=("${need[@]}")
if [ ${#pkgs[@]} -gt 0 ]; then
  if [ "$(id -u)" = 0 ]; then
    apt-get update -q && DEBIAN_FRONTEND=noninteractive apt-get install -y -q "${pkgs[@]}"
  else
    echo "run.sh: missing packages: ${pkgs[*]} (install them with apt-get)" >&2
    exit 1
  fi
fi

# ---- programs -----------------------------------------------------------------
qb_from="given"
if [ -z "${QUIREBIND:-}" ]; then
  qb_from="built from $repo at $(git -C "$repo" describe --always --dirty 2>/dev/null || echo '?')"
  echo "building quirebind (Release) in $work/build-release"
  cmake -S "$repo" -B "$work/build-release" -DCMAKE_BUILD_TYPE=Release -DQUIREBIND_TESTS=OFF >/dev/null
  cmake --build "$work/build-release" -j "$(nproc)" >/dev/null
  QUIREBIND=$work/build-release/tools/quirebind
fi
mkdir -p "$work/bin"
floor=$work/bin/qb-floor
if [ ! -x "$floor" ] || [ "$here/floor.cpp" -nt "$floor" ]; then
  g++ -std=c++20 -O2 -Wall -Wextra -o "$floor" "$here/floor.cpp" -ldeflate
fi

# ---- workloads ----------------------------------------------------------------
echo "workloads in $work"
/usr/bin/python3 "$here/make_workloads.py" "$work"

# ---- the comparison -------------------------------------------------------------
out=${QB_OUT:-}
if [ -z "$out" ]; then
  if [ -d /dev/shm ] && [ -w /dev/shm ]; then out=$(mktemp -d /dev/shm/quirebind-bench.XXXXXX); else out=$work/out; fi
  cleanup_out=$out
  trap '[ -n "${cleanup_out:-}" ] && rm -rf "$cleanup_out"' EXIT
fi
mkdir -p "$out"
pin=()
cpus=${QB_CPUS:-}
if [ -z "$cpus" ] && [ "$(nproc)" -gt 2 ]; then cpus=2,3; fi
if [ -n "$cpus" ] && [ "$cpus" != none ]; then pin=(taskset -c "$cpus"); fi

report=$work/report-$(date +%Y%m%d-%H%M%S).txt
{
  echo "quirebind comparison, $(date -u '+%Y-%m-%d %H:%M UTC')"
  echo "machine: $(nproc) CPUs, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//'),"\
       "$(free -g | awk '/^Mem:/{print $2}') GB; timed runs ${pin[*]:-not pinned}"
  echo "quirebind: $QUIREBIND ($qb_from)"
  echo "peers: $(qpdf --version | head -1); pdfunite $(pdfunite -v 2>&1 | head -1 | awk '{print $3}');"\
       "mutool $(mutool -v 2>&1 | head -1 | awk '{print $3}'); $(hyperfine --version)"
  echo "outputs in $out"
  "${pin[@]}" /usr/bin/python3 "$here/compare.py" --workdir "$work" --quirebind "$QUIREBIND" \
    --floor "$floor" --out "$out" --runs "${QB_RUNS:-5}" ${QB_ONLY:+--only "$QB_ONLY"}
} 2>&1 | tee "$report"
[ -f "$out/results.json" ] && cp "$out/results.json" "${report%.txt}.json"
echo "report: $report"
