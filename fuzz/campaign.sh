#!/bin/sh
# The long fuzzing runs: every target for CPU_HOURS CPU-hours (default 2),
# all targets at once, each with libFuzzer's -fork over its share of JOBS
# processes (default one per processor), seeded with its seeds, its
# regression inputs and, for the document targets, ../shared/corpus and the
# copies other writers made of it (tests/fidelity/transforms.py's
# OUT/*/files, when MATRIX=OUT names such a run; files up to 512 kB).
# A finding does not stop a target (-ignore_crashes): every input that made
# one fail is kept in BUILD_DIR/campaign/<target>/artifacts. At the end one
# line per target: CPU time, executions, findings. Allocations above
# MALLOC_LIMIT_MB (default 32) fail, as in fuzz/run.sh.
# Usage: [MATRIX=DIR] fuzz/campaign.sh [CPU_HOURS [JOBS [BUILD_DIR]]]
#        (BUILD_DIR default build-tests/fuzzers, as fuzz/run.sh; not part of CI)
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
hours=${1:-2}
jobs=${2:-$(nproc 2>/dev/null || echo 2)}
dir=${3:-$top/build-tests/fuzzers}
limit=${MALLOC_LIMIT_MB:-32}
# AddressSanitizer refuses sizes above limit MB; libFuzzer's own limit reports
# sizes of limit MB and more: one above, so that an allocation of exactly
# limit MB (a buffer doubled up to it) is allowed by both, as it is by the
# first, and the second reports only what got past the first.
ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}allocator_may_return_null=1:max_allocation_size_mb=$limit"
export ASAN_OPTIONS
targets="load:pdf merge_valid:pdf merge_pair:pair tokens:pdf scan:scan inflate:inflate filters:filters"
ntargets=$(echo $targets | wc -w)
fork=$((jobs / ntargets))
[ "$fork" -ge 1 ] || fork=1
# CPU time per target: fork processes for this long.
secs=$(awk "BEGIN { printf \"%d\", $hours * 3600 / $fork }")

CC=clang CXX=clang++ cmake -S "$top" -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DQUIREBIND_FUZZ=ON -DQUIREBIND_SANITIZE=ON -DQUIREBIND_TESTS=OFF -DQUIREBIND_WERROR=ON >/dev/null
programs=""
for t in $targets; do programs="$programs fuzz_${t%%:*}"; done
# shellcheck disable=SC2086
cmake --build "$dir" -j "$jobs" --target fuzz_seeds $programs >/dev/null

run="$dir/campaign"
rm -rf "$run"
mkdir -p "$run/matrix"
if [ -n "${MATRIX:-}" ]; then
  for f in "$MATRIX"/*/files/*.pdf; do
    [ -f "$f" ] || continue
    [ "$(stat -c %s "$f")" -le 524288 ] || continue
    t=$(basename "$(dirname "$(dirname "$f")")")
    cp "$f" "$run/matrix/$t-$(basename "$f")"
  done
fi
echo "$ntargets targets, each -fork=$fork for $secs s ($hours CPU-hours each), in $run"
pids=""
for t in $targets; do
  name=${t%%:*}
  mkdir -p "$run/$name/corpus" "$run/$name/artifacts"
  dirs="$dir/fuzz/seeds/${t#*:}"
  [ -d "$top/fuzz/regress/$name" ] && dirs="$dirs $top/fuzz/regress/$name"
  case $name in load | merge_valid | tokens)
    [ -d "$dir/fuzz/seeds/corpus" ] && dirs="$dirs $dir/fuzz/seeds/corpus"
    dirs="$dirs $run/matrix" ;;
  esac
  # shellcheck disable=SC2086
  ( cd "$run/$name" && QB_FUZZ_TMPDIR="$run/$name" /usr/bin/time -f "%U %S" -o "$run/$name/cpu" \
      "$dir/fuzz/fuzz_$name" corpus $dirs -fork="$fork" -ignore_crashes=1 -ignore_timeouts=1 \
      -ignore_ooms=1 -max_total_time="$secs" -timeout=10 -rss_limit_mb=2048 \
      -malloc_limit_mb="$((limit + 1))" -max_len=131072 \
      -artifact_prefix="$run/$name/artifacts/" >"$run/$name/log" 2>&1 ) &
  pids="$pids $!"
done
# shellcheck disable=SC2086
wait $pids || true
for t in $targets; do
  name=${t%%:*}
  cpu=$(awk '{ printf "%.0f", $1 + $2 }' "$run/$name/cpu" 2>/dev/null || echo "?")
  execs=$(grep -oE '^#[0-9]+' "$run/$name/log" | tail -n 1 | tr -d '#')
  found=$(find "$run/$name/artifacts" -type f | wc -l)
  echo "fuzz_$name: cpu ${cpu} s, ${execs:-?} executions, $found findings"
done
