#!/bin/sh
# Installation as users meet it.
#   install_test.sh tree          install into QB_PREFIX and check the tree
#   install_test.sh pkgconfig     build and run consumer.c with pkg-config
#   install_test.sh find_package  build and run it with find_package(quirebind)
#   install_test.sh python        use the Python package installed in the tree
#   install_test.sh venv          pip install a copy of the source tree into a
#                                 fresh virtual environment and use it
#   install_test.sh deb           cpack -G DEB: check the three packages, unpack
#                                 them into a root and build consumer.c there
# The environment (set by CMakeLists.txt) names the build tree, the prefix,
# the install directories, the C compiler and extra flags for it. Exit 77
# when a tool the mode needs is missing. Every program runs with a clean
# environment for the library: no LD_LIBRARY_PATH, PYTHONPATH or
# QUIREBIND_LIBRARY unless the mode sets it.
set -eu
unset LD_LIBRARY_PATH PYTHONPATH QUIREBIND_LIBRARY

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

# run_consumer PROGRAM [VAR=VALUE...]: runs it on the fixtures, with the
# settings given.
run_consumer() {
  prog=$1; shift
  got=$(env "$@" "$prog" "$fx/out.pdf" "$fx/a.pdf" "$fx/b.pdf" "$fx/c.pdf") ||
    fail "$prog failed"
  [ "$got" = 6 ] || fail "$prog printed '$got', not 6"
}

# build_consumer OUTPUT: compiles consumer.c with the flags pkg-config gives
# for the quirebind.pc on PKG_CONFIG_PATH, and a run path to its libdir
# (as the README shows for a prefix off the library path).
build_consumer() {
  # shellcheck disable=SC2046,SC2086  # flags are lists of words
  "$QB_CC" $QB_CFLAGS -Wall -Wextra -Werror -o "$1" "$here/consumer/consumer.c" \
    $(pkg-config --cflags --libs quirebind) -Wl,-rpath,"$(pkg-config --variable=libdir quirebind)" ||
    fail "compiling with pkg-config"
}

# check_python LIBRARY [VAR=VALUE...] PYTHON: in a new directory outside the
# source tree, the interpreter imports quirebind, loads LIBRARY from the
# package's directory (its copy, or a link to the installed library), and
# merges two files.
check_python() {
  lib=$1; shift
  away=$(mktemp -d)
  cp "$fx/a.pdf" "$fx/b.pdf" "$away"
  out=$(cd "$away" && env ${QB_PYTHON_PRELOAD:+LD_PRELOAD="$QB_PYTHON_PRELOAD" \
    ASAN_OPTIONS=detect_leaks=0:abort_on_error=1} "$@" -c '
import os, quirebind
quirebind.merge(["a.pdf", "b.pdf"], "ab.pdf")
print(quirebind.page_count("ab.pdf"), quirebind.__version__,
      os.path.realpath(quirebind._lib._name), os.path.dirname(quirebind.__file__))
') || { rm -rf "$away"; fail "$*: the installed package does not merge"; }
  rm -rf "$away"
  # shellcheck disable=SC2086  # four words
  set -- $out
  [ "$1 $2" = "3 $QB_VERSION" ] || fail "python printed '$out', not 3 $QB_VERSION ..."
  [ "$3" = "$(readlink -f "$lib")" ] || fail "python loaded $3, not $lib"
  [ "$(dirname "$lib")" = "$4" ] || fail "python imported the package from $4"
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
           "$P/$QB_MANDIR/man1/quirebind.1" \
           "$P/$QB_DATADIR/bash-completion/completions/quirebind" \
           ${QB_PYTHONDIR:+"$P/$QB_PYTHONDIR/quirebind/__init__.py"} \
           ${QB_PYTHONDIR:+"$P/$QB_PYTHONDIR/quirebind/_version.py"}; do
    [ -f "$f" ] || fail "missing $f"
  done
  # The installed program runs on its own: the library's code is linked in.
  prog=$P/$QB_BINDIR/quirebind
  [ "$(env -u LD_LIBRARY_PATH "$prog" --version | head -n 1)" = "quirebind $QB_VERSION" ] ||
    fail "installed program --version"
  ! env -u LD_LIBRARY_PATH ldd "$prog" | grep -q libquirebind ||
    fail "installed program loads $(env -u LD_LIBRARY_PATH ldd "$prog" | grep libquirebind)"
  ;;
pkgconfig)
  need pkg-config
  fixtures
  export PKG_CONFIG_PATH="$P/$QB_LIBDIR/pkgconfig"
  [ "$(pkg-config --variable=pcfiledir quirebind)" = "$PKG_CONFIG_PATH" ] ||
    fail "pkg-config finds another quirebind.pc"
  [ "$(pkg-config --modversion quirebind)" = "$QB_VERSION" ] || fail "pkg-config --modversion"
  build_consumer "$QB_WORK/consumer-pc"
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
  run_consumer "$b/consumer" LD_LIBRARY_PATH="$P/$QB_LIBDIR"
  # The next major version is a different interface: it must not be accepted.
  if "$QB_CMAKE" -S "$here/consumer" -B "$b-next" -DCMAKE_PREFIX_PATH="$P" \
       -DQB_REQUIRE_VERSION="$((major + 1))" >"$b-next.log" 2>&1; then
    fail "find_package(quirebind $((major + 1))) accepted version $QB_VERSION"
  fi
  grep -q "$QB_VERSION" "$b-next.log" || { cat "$b-next.log"; fail "version refusal"; }
  ;;
python)
  [ -n "$QB_PYTHONDIR" ] || skip "QUIREBIND_PYTHON_DIR is empty: no Python package installed"
  fixtures
  pkg=$P/$QB_PYTHONDIR/quirebind
  [ "$(readlink -f "$pkg/libquirebind.so.$major")" = "$(readlink -f "$P/$QB_LIBDIR/libquirebind.so.$major")" ] ||
    fail "$pkg/libquirebind.so.$major does not lead to the installed library"
  check_python "$pkg/libquirebind.so.$major" PYTHONPATH="$P/$QB_PYTHONDIR" "$QB_PYTHON3"
  ;;
venv)
  fixtures
  "$QB_PYTHON3" -c 'import venv, setuptools, ensurepip' 2>/dev/null ||
    skip "python3-venv or python3-setuptools missing"
  # A copy of the tree as a fresh clone has it: no build trees in it, by
  # whatever name (a directory holding CMakeCache.txt is one; this build
  # tree, and the copy made here, may lie inside the source tree).
  src=$QB_WORK/venv-src venv=$QB_WORK/venv
  rm -rf "$src" "$venv" && mkdir -p "$src"
  tar -C "$QB_SOURCE_DIR" --exclude-tag-all=CMakeCache.txt --exclude=./.git -cf - . |
    tar -C "$src" -xf -
  "$QB_PYTHON3" -m venv --system-site-packages "$venv" || fail "python3 -m venv"
  (cd "$src" && "$venv/bin/python" -m pip install --no-build-isolation --no-index . \
     >"$QB_WORK/venv-pip.log" 2>&1) || { cat "$QB_WORK/venv-pip.log"; fail "pip install"; }
  site=$("$venv/bin/python" -c 'import sysconfig; print(sysconfig.get_path("platlib"))')
  [ -f "$site/quirebind/libquirebind.so.$major" ] && [ ! -L "$site/quirebind/libquirebind.so.$major" ] ||
    fail "the package carries no copy of libquirebind.so.$major"
  check_python "$site/quirebind/libquirebind.so.$major" "$venv/bin/python"
  ;;
deb)
  for t in cpack dpkg-deb dpkg-shlibdeps file readelf pkg-config; do need "$t"; done
  fixtures
  debs=$QB_WORK/deb root=$QB_WORK/deb-root
  rm -rf "$debs" "$root" && mkdir -p "$root"
  (cd "$QB_BUILD_DIR" && cpack -G DEB -B "$debs" >"$QB_WORK/cpack.log" 2>&1) ||
    { cat "$QB_WORK/cpack.log"; fail "cpack -G DEB"; }
  lib_deb=$debs/libquirebind${major}_${QB_VERSION}_amd64.deb
  dev_deb=$debs/libquirebind-dev_${QB_VERSION}_amd64.deb
  prog_deb=$debs/quirebind_${QB_VERSION}_amd64.deb
  # field DEB NAME: the control field NAME of the package DEB
  field() { dpkg-deb -f "$1" "$2"; }
  for d in "$lib_deb" "$dev_deb" "$prog_deb"; do
    [ -f "$d" ] || fail "cpack wrote no $(basename "$d") (it wrote: $(ls "$debs"))"
    [ "$(field "$d" Version)" = "$QB_VERSION" ] || fail "$d: version $(field "$d" Version)"
    dpkg-deb -x "$d" "$root"
  done
  # Dependencies: on the C and C++ runtimes from dpkg-shlibdeps, and among
  # the packages at this very version.
  for dep in "libc6 (>=" "libstdc++6 (>="; do
    field "$lib_deb" Depends | grep -qF "$dep" || fail "libquirebind$major does not depend on $dep"
    field "$prog_deb" Depends | grep -qF "$dep" || fail "quirebind does not depend on $dep"
  done
  ! field "$prog_deb" Depends | grep -q libquirebind ||
    fail "quirebind depends on: $(field "$prog_deb" Depends)"
  field "$prog_deb" Depends | grep -qF "libdeflate0 (>=" ||
    fail "quirebind does not depend on libdeflate0: $(field "$prog_deb" Depends)"
  [ "$(field "$dev_deb" Depends)" = "libquirebind$major (= $QB_VERSION)" ] ||
    fail "libquirebind-dev depends on: $(field "$dev_deb" Depends)"
  dpkg-deb --ctrl-tarfile "$lib_deb" | tar -xOf - ./shlibs | grep -qx \
    "libquirebind $major libquirebind$major (>= $QB_VERSION)" || fail "no shlibs file for the SONAME"
  # What each package holds (paths relative to the root, as dpkg-deb lists them).
  contents() { dpkg-deb -c "$1" | awk '{print $6}' | sed 's|^\./||' | grep -v '/$' | sort | tr '\n' ' '; }
  [ "$(contents "$lib_deb")" = "usr/lib/libquirebind.so.$major usr/lib/libquirebind.so.$QB_VERSION " ] ||
    fail "libquirebind$major holds: $(contents "$lib_deb")"
  for f in usr/include/quirebind.h usr/lib/libquirebind.so usr/lib/pkgconfig/quirebind.pc \
           usr/lib/cmake/quirebind/quirebindConfig.cmake; do
    contents "$dev_deb" | grep -q "$f " || fail "libquirebind-dev lacks $f"
  done
  [ "$(contents "$prog_deb")" = "usr/bin/quirebind usr/share/bash-completion/completions/quirebind usr/share/man/man1/quirebind.1 " ] ||
    fail "quirebind holds: $(contents "$prog_deb")"
  readelf -d "$root/usr/lib/libquirebind.so.$QB_VERSION" |
    grep -q "Library soname: \[libquirebind.so.$major\]" || fail "SONAME"
  # A C program built against the unpacked copy, and the unpacked program.
  export PKG_CONFIG_PATH="$root/usr/lib/pkgconfig"
  build_consumer "$QB_WORK/consumer-deb"
  run_consumer "$QB_WORK/consumer-deb"
  [ "$("$root/usr/bin/quirebind" pages "$fx/c.pdf")" = 3 ] || fail "the unpacked program"
  ;;
*)
  fail "unknown mode $mode"
  ;;
esac
echo "ok: $mode"
