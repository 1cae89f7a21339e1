#!/bin/sh
# Installation as C and C++ users meet it.
#   install_test.sh tree          install into QB_PREFIX and check the tree
#   install_test.sh pkgconfig     build and run consumer.c with pkg-config
#   install_test.sh find_package  build and run it with find_package(quirebind)
# The environment (set by CMakeLists.txt) names the build tree, the prefix,
# the install directories, the C compiler and extra flags for it. Exit 77
# when a tool the mode needs is missing.
set -eu

mode=$1
P=$QB_PREFIX
here=$(cd "$(dirname "$0")" && pwd)
major=${QB_VERSION%%.*}
minor_part=${QB_VERSION#*.}
minor=${minor_part%%.*}

fail() { echo "FAIL: $*" >&2; exit 1; }
skip() { echo "skipped: $*"; exit 77; }
need() { command -v "$1" >/dev/null 2>&1 || skip "$1 not found"; }

# Three inputs of 1, 2 and 3 pages; the consumer must report 6.
fixtures() {
  [ -x "$QB_PYTHON3" ] || skip "python3 not found"
  fx=$QB_WORK/fixtures-$mode
  rm -rf "$fx" && mkdir -p "$fx"
  mk="$QB_PYTHON3 $QB_SOURCE_DIR/examples/mkpdf.py"
  $mk "$fx/a.pdf" a1
  $mk --flate "$fx/b.pdf" b1 b2
  $mk "$fx/c.pdf" c1 c2 c3
}

run_consumer() {
  got=$(LD_LIBRARY_PATH="$P/$QB_LIBDIR" "$1" "$fx/out.pdf" "$fx/a.pdf" "$fx/b.pdf" "$fx/c.pdf") ||
    fail "$1 failed"
  [ "$got" = 6 ] || fail "$1 printed '$got', not 6"
}

case $mode in
tree)
  rm -rf "$P"
  "$QB_CMAKE" --install "$QB_BUILD_DIR" --prefix "$P" || fail "cmake --install"
  lib=$P/$QB_LIBDIR
  cmp "$QB_SOURCE_DIR/include/quirebind.h" "$P/$QB_INCLUDEDIR/quirebind.h" || fail "header"
  [ -f "$lib/libquirebind.so.$QB_VERSION" ] && [ ! -L "$lib/libquirebind.so.$QB_VERSION" ] ||
    fail "no libquirebind.so.$QB_VERSION"
  [ "$(readlink "$lib/libquirebind.so.$major")" = "libquirebind.so.$QB_VERSION" ] ||
    fail "libquirebind.so.$major is not a link to libquirebind.so.$QB_VERSION"
  [ "$(readlink "$lib/libquirebind.so")" = "libquirebind.so.$major" ] ||
    fail "libquirebind.so is not a link to libquirebind.so.$major"
  if command -v readelf >/dev/null 2>&1; then
    readelf -d "$lib/libquirebind.so.$QB_VERSION" |
      grep -q "Library soname: \[libquirebind.so.$major\]" || fail "SONAME"
  fi
  for f in "$lib/pkgconfig/quirebind.pc" \
           "$lib/cmake/quirebind/quirebindConfig.cmake" \
           "$lib/cmake/quirebind/quirebindConfigVersion.cmake" \
           "$lib/cmake/quirebind/quirebindTargets.cmake" \
           "$P/$QB_MANDIR/man1/quirebind.1"; do
    [ -f "$f" ] || fail "missing $f"
  done
  # The installed program runs on its own and uses the installed library.
  prog=$P/$QB_BINDIR/quirebind
  [ "$(env -u LD_LIBRARY_PATH "$prog" --version)" = "quirebind $QB_VERSION" ] ||
    fail "installed program --version"
  loaded=$(env -u LD_LIBRARY_PATH ldd "$prog" | sed -n "s/.*libquirebind.so.$major => \([^ ]*\).*/\1/p")
  [ -n "$loaded" ] && [ "$(readlink -f "$loaded")" = "$(readlink -f "$lib/libquirebind.so.$major")" ] ||
    fail "installed program loads '$loaded', not $lib/libquirebind.so.$major"
  ;;
pkgconfig)
  need pkg-config
  fixtures
  export PKG_CONFIG_PATH="$P/$QB_LIBDIR/pkgconfig"
  [ "$(pkg-config --variable=pcfiledir quirebind)" = "$PKG_CONFIG_PATH" ] ||
    fail "pkg-config finds another quirebind.pc"
  [ "$(pkg-config --modversion quirebind)" = "$QB_VERSION" ] || fail "pkg-config --modversion"
  # shellcheck disable=SC2046,SC2086  # flags are lists of words
  "$QB_CC" $QB_CFLAGS -Wall -Wextra -Werror -o "$QB_WORK/consumer-pc" "$here/consumer/consumer.c" \
    $(pkg-config --cflags --libs quirebind) || fail "compiling with pkg-config"
  run_consumer "$QB_WORK/consumer-pc"
  ;;
find_package)
  fixtures
  b=$QB_WORK/consumer-build
  rm -rf "$b" "$b-next"
  "$QB_CMAKE" -S "$here/consumer" -B "$b" -DCMAKE_PREFIX_PATH="$P" \
    -DCMAKE_C_COMPILER="$QB_CC" -DCMAKE_C_FLAGS="$QB_CFLAGS -Wall -Wextra -Werror" \
    -DQB_REQUIRE_VERSION="$major.$minor" >"$b.log" 2>&1 || { cat "$b.log"; fail "configure"; }
  grep -qx "quirebind_DIR:PATH=$P/$QB_LIBDIR/cmake/quirebind" "$b/CMakeCache.txt" ||
    fail "find_package found another quirebind"
  "$QB_CMAKE" --build "$b" >>"$b.log" 2>&1 || { cat "$b.log"; fail "build"; }
  run_consumer "$b/consumer"
  # The next major version is a different interface: it must not be accepted.
  if "$QB_CMAKE" -S "$here/consumer" -B "$b-next" -DCMAKE_PREFIX_PATH="$P" \
       -DQB_REQUIRE_VERSION="$((major + 1))" >"$b-next.log" 2>&1; then
    fail "find_package(quirebind $((major + 1))) accepted version $QB_VERSION"
  fi
  grep -q "$QB_VERSION" "$b-next.log" || { cat "$b-next.log"; fail "version refusal"; }
  ;;
*)
  fail "unknown mode $mode"
  ;;
esac
echo "ok: $mode"
