#!/bin/sh
# Installation as users meet it.
#   install_test.sh tree          install into QB_PREFIX and check the tree
#   install_test.sh pkgconfig     build and run consumer.c with pkg-config
#   install_test.sh find_package  build and run it with find_package(quirebind)
#   install_test.sh python        use the Python package installed in the tree
#   install_test.sh venv [PYTHON] pip install the source tree into a fresh
#                                 virtual environment of PYTHON, offline, and
#                                 use it
#   install_test.sh deb           cpack -G DEB in a tree for /usr: lintian, the
#                                 four packages, unpacked into a root (C, the
#                                 program and Python used from there) and
#                                 installed and removed with dpkg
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

# Three inputs of 1, 2 and 3 pages; the consumer must report 6. Each test
# has a directory of its own (FIXTURES_NAME, by default the mode's name):
# tests of one mode with different Pythons run at the same time.
fixtures() {
  [ -x "$QB_PYTHON3" ] || skip "python3 not found"
  fx=$QB_WORK/fixtures-${FIXTURES_NAME:-$mode}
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
# source tree, the interpreter imports quirebind, loads LIBRARY (the file the
# process maps, whatever name it was loaded by), merges two files and runs
# the command line; the package comes from LIBRARY's directory unless
# QB_PACKAGE_DIR names another.
check_python() {
  lib=$1; shift
  away=$(mktemp -d)
  cp "$fx/a.pdf" "$fx/b.pdf" "$away"
  out=$(cd "$away" && env ${QB_PYTHON_PRELOAD:+LD_PRELOAD="$QB_PYTHON_PRELOAD" \
    ASAN_OPTIONS=detect_leaks=0:abort_on_error=1} "$@" -c '
import os, subprocess, sys, quirebind
quirebind.merge(["a.pdf", "b.pdf"], "ab.pdf")
with open("/proc/self/maps") as f:
    mapped = {l.split()[-1] for l in f if "libquirebind.so" in l}
cli = subprocess.run([sys.executable, "-m", "quirebind", "pages", "ab.pdf"],
                     stdout=subprocess.PIPE, check=True).stdout.decode().strip()
print(quirebind.page_count("ab.pdf"), quirebind.__version__, cli,
      " ".join(sorted(mapped)), os.path.dirname(quirebind.__file__))
') || { rm -rf "$away"; fail "$*: the installed package does not merge"; }
  rm -rf "$away"
  # shellcheck disable=SC2086  # five words
  set -- $out
  [ "$1 $2 $3" = "3 $QB_VERSION 3" ] || fail "python printed '$out', not 3 $QB_VERSION 3 ..."
  [ "$4" = "$(readlink -f "$lib")" ] || fail "python loaded $4, not $lib"
  [ "${QB_PACKAGE_DIR:-$(dirname "$lib")}" = "$5" ] || fail "python imported the package from $5"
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
           "$P/$QB_MANDIR/man1/quirebind.1.gz" \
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
  # venv [PYTHON]: pip installs, offline, into a fresh virtual environment.
  # With Debian's python3 (the default) from a copy of the tree as a clone
  # has it, which the backend builds from scratch. With another CPython (one
  # built from source has pip and setuptools but no wheel module) from the
  # source tree, with this build tree as the backend's build-dir, so that
  # only pip and the backend under that Python are new; that one also makes
  # the source archive and checks what it holds.
  py=${2:-$QB_PYTHON3}
  [ -x "$py" ] || skip "$py not found"
  "$py" -c 'import venv, ensurepip' 2>/dev/null || skip "$py has no venv or ensurepip (python3-venv)"
  tag=$("$py" -c 'import sys; print("%d.%d" % sys.version_info[:2])')
  if [ $# -lt 2 ]; then tag=system-$tag; fi  # a Python of Debian's version may be named too
  FIXTURES_NAME=venv-$tag fixtures
  venv=$QB_WORK/venv-$tag log=$QB_WORK/venv-pip-$tag.log
  rm -rf "$venv"
  "$py" -m venv "$venv" || fail "$py -m venv"
  if [ $# -lt 2 ]; then
    # A copy without build trees, by whatever name (a directory holding
    # CMakeCache.txt is one; this build tree, and the copy made here, may
    # lie inside the source tree).
    src=$QB_WORK/venv-src
    rm -rf "$src" && mkdir -p "$src"
    tar -C "$QB_SOURCE_DIR" --exclude-tag-all=CMakeCache.txt --exclude=./.git -cf - . |
      tar -C "$src" -xf -
    (cd "$src" && "$venv/bin/python" -m pip install --no-index . >"$log" 2>&1) ||
      { cat "$log"; fail "pip install ."; }
  else
    (cd "$QB_WORK" && "$venv/bin/python" -m pip install --no-index \
       --config-settings build-dir="$QB_BUILD_DIR" "$QB_SOURCE_DIR" >"$log" 2>&1) ||
      { cat "$log"; fail "pip install -C build-dir=$QB_BUILD_DIR $QB_SOURCE_DIR"; }
    sd=$QB_WORK/sdist-$tag
    rm -rf "$sd" && mkdir -p "$sd"
    name=$(cd "$QB_SOURCE_DIR" && "$py" -c 'import sys; sys.path.insert(0, "python/backend")
import quirebind_backend; print(quirebind_backend.build_sdist(sys.argv[1]))' "$sd") ||
      fail "build_sdist"
    members=$(tar -tzf "$sd/$name" | sed 's|^[^/]*/||' | sort)
    for m in PKG-INFO pyproject.toml LICENSE CMakeLists.txt include/quirebind.h \
             python/backend/quirebind_backend.py python/quirebind/__init__.py; do
      echo "$members" | grep -qx "$m" || fail "the sdist lacks $m"
    done
    ! echo "$members" | grep -q 'CMakeCache.txt\|^\.git/' || fail "the sdist holds a build tree or .git"
  fi
  site=$("$venv/bin/python" -c 'import sysconfig; print(sysconfig.get_path("platlib"))')
  [ -f "$site/quirebind/libquirebind.so.$major" ] && [ ! -L "$site/quirebind/libquirebind.so.$major" ] ||
    fail "the package carries no copy of libquirebind.so.$major"
  [ -f "$site/quirebind/py.typed" ] || fail "no py.typed"
  platform=$("$py" -c 'import sysconfig; print(sysconfig.get_platform().replace("-", "_").replace(".", "_"))')
  grep -qx "Tag: py3-none-$platform" "$site/quirebind-$QB_VERSION.dist-info/WHEEL" ||
    fail "wheel tag: $(grep Tag: "$site/quirebind-$QB_VERSION.dist-info/WHEEL")"
  grep -qx "License: MIT" "$site/quirebind-$QB_VERSION.dist-info/METADATA" || fail "no licence in METADATA"
  [ -f "$site/quirebind-$QB_VERSION.dist-info/LICENSE" ] || fail "no LICENSE in the dist-info"
  check_python "$site/quirebind/libquirebind.so.$major" "$venv/bin/python"
  [ "$("$venv/bin/quirebind-py" pages "$fx/c.pdf")" = 3 ] || fail "the console script quirebind-py"
  "$venv/bin/python" -c '
import typing, quirebind
for f in (quirebind.merge, quirebind.page_count):
    assert set(typing.get_type_hints(f)) >= {"return"} and len(typing.get_type_hints(f)) >= 2, f
' || fail "no type hints"
  ;;
deb)
  for t in cpack dpkg dpkg-deb dpkg-shlibdeps dpkg-architecture file readelf pkg-config gzip; do
    need "$t"
  done
  need lintian
  fixtures
  # The packages are made as the README says, from a tree of their own
  # configured for the prefix /usr.
  b=$QB_WORK/deb-build debs=$QB_WORK/deb root=$QB_WORK/deb-root
  rm -rf "$debs" "$root" && mkdir -p "$root"
  { "$QB_CMAKE" -S "$QB_SOURCE_DIR" -B "$b" -DCMAKE_INSTALL_PREFIX=/usr \
      -DCMAKE_BUILD_TYPE=Release -DQUIREBIND_TESTS=OFF &&
    "$QB_CMAKE" --build "$b" &&
    (cd "$b" && cpack -G DEB -B "$debs"); } >"$QB_WORK/cpack.log" 2>&1 ||
    { cat "$QB_WORK/cpack.log"; fail "building the packages"; }
  ma=$(dpkg-architecture -qDEB_HOST_MULTIARCH) arch=$(dpkg --print-architecture)
  lib_deb=$debs/libquirebind${major}_${QB_VERSION}_$arch.deb
  dev_deb=$debs/libquirebind-dev_${QB_VERSION}_$arch.deb
  prog_deb=$debs/quirebind_${QB_VERSION}_$arch.deb
  py_deb=$debs/python3-quirebind_${QB_VERSION}_all.deb
  all="$lib_deb $dev_deb $prog_deb $py_deb"
  # Debian's checker: any error fails; its warnings and notes are shown.
  lintian --fail-on error --info --display-info "$debs"/*.deb >"$QB_WORK/lintian.log" 2>&1 ||
    { cat "$QB_WORK/lintian.log"; fail "lintian reports errors"; }
  grep -v '^N:' "$QB_WORK/lintian.log" || true
  # field DEB NAME: the control field NAME of the package DEB
  field() { dpkg-deb -f "$1" "$2"; }
  # What each package holds (paths relative to the root, as dpkg-deb lists them).
  contents() { dpkg-deb -c "$1" | awk '{print $6}' | sed 's|^\./||' | grep -v '/$' | sort | tr '\n' ' '; }
  for d in $all; do
    [ -f "$d" ] || fail "cpack wrote no $(basename "$d") (it wrote: $(ls "$debs"))"
    name=$(field "$d" Package)
    [ "$(field "$d" Version)" = "$QB_VERSION" ] || fail "$d: version $(field "$d" Version)"
    field "$d" Maintainer | grep -Eqx '[^<>]+ <[^@ <>]+@[^@ <>]+\.[a-z]+>' ||
      fail "$name: Maintainer '$(field "$d" Maintainer)' has no address"
    # No maintainer script and no conffile: removing the package removes
    # everything it installed.
    ctrl=$(dpkg-deb --ctrl-tarfile "$d" | tar -tf - | sed 's|^\./||' | grep -v '^$' | sort | tr '\n' ' ')
    case $name in
    libquirebind$major) [ "$ctrl" = "control md5sums shlibs triggers " ] ;;
    *) [ "$ctrl" = "control md5sums " ] ;;
    esac || fail "$name has the control files: $ctrl"
    contents "$d" | grep -qF "usr/share/doc/$name/changelog.gz usr/share/doc/$name/copyright " ||
      fail "$name has no copyright and changelog.gz in usr/share/doc/$name"
    dpkg-deb -x "$d" "$root"
    head -1 "$root/usr/share/doc/$name/copyright" |
      grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' ||
      fail "$name: the copyright file is not machine-readable"
    grep -qx 'License: MIT' "$root/usr/share/doc/$name/copyright" || fail "$name: no MIT licence"
    [ "$(gzip -dc "$root/usr/share/doc/$name/changelog.gz" | head -1 | sed 's/.*(\(.*\)).*/\1/')" = "$QB_VERSION" ] ||
      fail "$name: the changelog's last entry is not version $QB_VERSION"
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
  for d in "$dev_deb" "$py_deb"; do
    field "$d" Depends | grep -qF "libquirebind$major (= $QB_VERSION)" ||
      fail "$(field "$d" Package) depends on: $(field "$d" Depends)"
  done
  field "$py_deb" Depends | grep -qF "python3 (>= 3.9)" || fail "python3-quirebind: $(field "$py_deb" Depends)"
  [ "$(field "$py_deb" Architecture)" = all ] || fail "python3-quirebind is not for every architecture"
  dpkg-deb --ctrl-tarfile "$lib_deb" | tar -xOf - ./shlibs | grep -qx \
    "libquirebind $major libquirebind$major (>= $QB_VERSION)" || fail "no shlibs file for the SONAME"
  dpkg-deb --ctrl-tarfile "$lib_deb" | tar -xOf - ./triggers | grep -qx "activate-noawait ldconfig" ||
    fail "no ldconfig trigger"
  libdir=usr/lib/$ma
  docs() { echo "usr/share/doc/$1/changelog.gz usr/share/doc/$1/copyright "; }
  [ "$(contents "$lib_deb")" = "$libdir/libquirebind.so.$major $libdir/libquirebind.so.$QB_VERSION $(docs "libquirebind$major")" ] ||
    fail "libquirebind$major holds: $(contents "$lib_deb")"
  for f in usr/include/quirebind.h "$libdir/libquirebind.so" "$libdir/pkgconfig/quirebind.pc" \
           "$libdir/cmake/quirebind/quirebindConfig.cmake"; do
    contents "$dev_deb" | grep -q "$f " || fail "libquirebind-dev lacks $f"
  done
  [ "$(contents "$prog_deb")" = "usr/bin/quirebind usr/share/bash-completion/completions/quirebind $(docs quirebind)usr/share/man/man1/quirebind.1.gz " ] ||
    fail "quirebind holds: $(contents "$prog_deb")"
  pydir=usr/lib/python3/dist-packages/quirebind
  [ "$(contents "$py_deb")" = "$pydir/__init__.py $pydir/__main__.py $pydir/_version.py $pydir/py.typed $(docs python3-quirebind)" ] ||
    fail "python3-quirebind holds: $(contents "$py_deb")"
  for f in "$root/$libdir/libquirebind.so.$QB_VERSION" "$root/usr/bin/quirebind"; do
    file "$f" | grep -q ', stripped' || fail "not stripped: $(file "$f")"
  done
  readelf -d "$root/$libdir/libquirebind.so.$QB_VERSION" |
    grep -q "Library soname: \[libquirebind.so.$major\]" || fail "SONAME"
  gzip -t "$root/usr/share/man/man1/quirebind.1.gz" || fail "the man page is not gzip data"
  # The pkg-config and CMake files name the multiarch directories, no "..".
  if grep -n '\.\./\|/\.\.' "$root/$libdir/pkgconfig/quirebind.pc" "$root/$libdir"/cmake/quirebind/*.cmake; then
    fail "a path with .. in the package files"
  fi
  # A C program built against the unpacked copy (pkg-config's sysroot puts
  # the root before the /usr paths), the unpacked program, and the Python
  # package imported from the root, which loads the library from the
  # library path, as it does installed.
  export PKG_CONFIG_PATH="$root/$libdir/pkgconfig"
  [ "$(pkg-config --variable=libdir quirebind)" = "/$libdir" ] ||
    fail "quirebind.pc: libdir $(pkg-config --variable=libdir quirebind), not /$libdir"
  flags=$(pkg-config --cflags --libs quirebind)
  # shellcheck disable=SC2086  # the words, without pkg-config's spacing
  [ "$(echo $flags)" = "-lquirebind" ] || fail "quirebind.pc gives: $flags"  # the system's directories
  export PKG_CONFIG_SYSROOT_DIR="$root"
  "$QB_CC" $QB_CFLAGS -Wall -Wextra -Werror -o "$QB_WORK/consumer-deb" "$here/consumer/consumer.c" \
    $(pkg-config --cflags --libs quirebind) -Wl,-rpath,"$root/$libdir" || fail "compiling with pkg-config"
  run_consumer "$QB_WORK/consumer-deb"
  [ "$(env -u LD_LIBRARY_PATH "$root/usr/bin/quirebind" pages "$fx/c.pdf")" = 3 ] ||
    fail "the unpacked program"
  QB_PACKAGE_DIR=$root/$pydir check_python "$root/$libdir/libquirebind.so.$major" \
    PYTHONPATH="$root/usr/lib/python3/dist-packages" LD_LIBRARY_PATH="$root/$libdir" "$QB_PYTHON3"
  # Installed with dpkg into a scratch root and removed again: no package
  # stays in any state (not even its configuration), no file stays; the
  # same after a purge. The root has no packages besides these, so dpkg
  # is told to leave their dependencies alone.
  adm=$QB_WORK/deb-admin inst=$QB_WORK/deb-inst
  for how in --remove --purge; do
    rm -rf "$adm" "$inst" && mkdir -p "$adm/updates" "$adm/info" "$inst" && : >"$adm/status"
    qdpkg() { dpkg --admindir="$adm" --instdir="$inst" --force-not-root --force-depends "$@"; }
    qdpkg --install $all >"$QB_WORK/dpkg.log" 2>&1 || { cat "$QB_WORK/dpkg.log"; fail "dpkg --install"; }
    [ -f "$inst/$libdir/libquirebind.so.$QB_VERSION" ] || fail "dpkg installed no library"
    qdpkg "$how" libquirebind-dev python3-quirebind quirebind "libquirebind$major" \
      >>"$QB_WORK/dpkg.log" 2>&1 || { cat "$QB_WORK/dpkg.log"; fail "dpkg $how"; }
    left=$(dpkg-query --admindir="$adm" -W -f '${Package} ${db:Status-Abbrev}\n')
    [ -z "$left" ] || fail "after dpkg $how, dpkg still knows: $left"
    [ -z "$(find "$inst" ! -type d)" ] || fail "after dpkg $how: $(find "$inst" ! -type d)"
  done
  ;;
*)
  fail "unknown mode $mode"
  ;;
esac
echo "ok: $mode"
