#!/bin/sh
# Builds the project twice, plainly and with AddressSanitizer and
# UndefinedBehaviorSanitizer, and runs every test in both builds.
# Usage: tests/run.sh    (from anywhere; build trees go to build-tests/, apart
#                         from the README's build/; QB_JOBS=N parallel jobs)
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
jobs=${QB_JOBS:-$(nproc 2>/dev/null || echo 2)}

run() {
  dir=$1; shift
  cmake -S "$top" -B "$top/$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUIREBIND_WERROR=ON "$@"
  cmake --build "$top/$dir" -j "$jobs"
  ctest --test-dir "$top/$dir" --output-on-failure -j "$jobs"
}

run build-tests/plain
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  run build-tests/sanitize -DQUIREBIND_SANITIZE=ON
