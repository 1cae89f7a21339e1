#!/bin/sh
# Builds the fuzz targets (clang, AddressSanitizer and UndefinedBehaviorSanitizer,
# libFuzzer) and runs every target at once for SECONDS (default 60) from its
# seeds and its regression inputs, each in a fresh corpus directory. Fails
# when any target finds a fault; its report (with the input, for a short one)
# is printed and the input kept as BUILD_DIR/artifacts/<target>-crash-...
# Every single allocation above MALLOC_LIMIT_MB (default 32) fails, as
# memory that runs out would (fuzz_common.h): AddressSanitizer returns null
# for it, and libFuzzer's -malloc_limit_mb would report it should that be
# switched off. The summary counts such refused allocations per target.
# Usage: fuzz/run.sh [SECONDS [BUILD_DIR]]     (default build-tests/fuzzers)
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
secs=${1:-60}
dir=${2:-$top/build-tests/fuzzers}
jobs=$(nproc 2>/dev/null || echo 2)
limit=${MALLOC_LIMIT_MB:-32}
# AddressSanitizer refuses sizes above limit MB; libFuzzer's own limit reports
# sizes of limit MB and more: one above, so that an allocation of exactly
# limit MB (a buffer doubled up to it) is allowed by both, as it is by the
# first, and the second reports only what got past the first.
ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}allocator_may_return_null=1:max_allocation_size_mb=$limit"
export ASAN_OPTIONS
# target:seed directory, as in fuzz/CMakeLists.txt
targets="load:pdf merge_valid:pdf merge_pair:pair tokens:pdf scan:scan inflate:inflate filters:filters"

CC=clang CXX=clang++ cmake -S "$top" -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DQUIREBIND_FUZZ=ON -DQUIREBIND_SANITIZE=ON -DQUIREBIND_TESTS=OFF -DQUIREBIND_WERROR=ON
programs=""
for t in $targets; do programs="$programs fuzz_${t%%:*}"; done
# shellcheck disable=SC2086
cmake --build "$dir" -j "$jobs" --target fuzz_seeds $programs

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT INT TERM
mkdir -p "$dir/artifacts"
pids=""
for t in $targets; do
  name=${t%%:*}
  dirs="$dir/fuzz/seeds/${t#*:}"
  [ -d "$top/fuzz/regress/$name" ] && dirs="$dirs $top/fuzz/regress/$name"
  case $name in load | merge_valid | tokens)
    [ -d "$dir/fuzz/seeds/corpus" ] && dirs="$dirs $dir/fuzz/seeds/corpus" ;;
  esac
  mkdir -p "$work/$name"
  # shellcheck disable=SC2086
  QB_FUZZ_TMPDIR=$work "$dir/fuzz/fuzz_$name" "$work/$name" $dirs \
    -max_total_time="$secs" -timeout=10 -rss_limit_mb=2048 -malloc_limit_mb="$((limit + 1))" \
    -max_len=131072 -artifact_prefix="$dir/artifacts/$name-" >"$work/$name.log" 2>&1 &
  pids="$pids $name:$!"
done
failed=""
for p in $pids; do
  wait "${p#*:}" || failed="$failed ${p%%:*}"
done
for t in $targets; do
  name=${t%%:*}
  refused=$(grep -c 'failed to allocate' "$work/$name.log" || true)
  echo "fuzz_$name: $(grep -E '^Done [0-9]+ runs' "$work/$name.log" || echo 'no summary');" \
    "allocations refused above $limit MB: $refused"
done
for name in $failed; do
  echo "==== fuzz_$name found a fault:"
  tail -n 60 "$work/$name.log"
done
[ -z "$failed" ]
