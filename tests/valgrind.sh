#!/bin/sh
# Runs the test suite of a plain build under valgrind's memcheck: every test
# program, the fuzz replays over their regression inputs and seeds, and the
# hostile-input table (whose child processes valgrind follows). A test fails
# on any memcheck error and on any leaked block (definitely or indirectly
# lost); still-reachable memory at exit is not a leak. Left out: the tests
# that run python or shell scripts (tools_*) and the render-fidelity tests
# (fidelity_*), which spend their time in other programs. The allocation-
# failure test defines malloc and operator new itself, forwarding to the
# allocator behind them: memcheck is told to leave those definitions in
# place (nouserintercepts) and so still sees every block.
# Usage: tests/valgrind.sh [BUILD_DIR]     (default build-tests/valgrind)
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
dir=${1:-$top/build-tests/valgrind}
jobs=$(nproc 2>/dev/null || echo 2)
valgrind=$(command -v valgrind) || { echo "valgrind not found"; exit 1; }

cmake -S "$top" -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUIREBIND_WERROR=ON \
      -DQUIREBIND_SANITIZE=OFF
cmake --build "$dir" -j "$jobs"
ctest --test-dir "$dir" -T memcheck -j "$jobs" --output-on-failure \
  -E '^(tools_|fidelity_)' \
  --overwrite "MemoryCheckCommand=$valgrind" \
  --overwrite "MemoryCheckCommandOptions=--error-exitcode=99 --leak-check=full \
--soname-synonyms=somalloc=nouserintercepts \
--show-leak-kinds=definite,indirect --errors-for-leak-kinds=definite,indirect \
--child-silent-after-fork=no --num-callers=30"
