#!/bin/sh
# Runs one render-fidelity test; ctest calls it (see CMakeLists.txt).
# usage: run_check.sh fixtures|control|corpus|transforms BUILD_DIR MERGE_PROGRAM [CORPUS_DIR]
#        run_check.sh fixtures-z|corpus-z BUILD_DIR QUIREBIND_PROGRAM [CORPUS_DIR]
#   fixtures    generate the fixtures into BUILD_DIR/fixtures and check them
#   fixtures-z, corpus-z
#               the same checks of the program's `merge -z` (contents
#               compressed)
#   control     check widths-indirect.pdf against a stand-in merge program that
#               drops its /Widths: every comparison must differ
#   corpus      check every PDF of CORPUS_DIR
#   transforms  the part of transforms.py's matrix that fits a test run (below)
# Exit status 77 (a skip) when Debian's /usr/bin/python3 or the corpus is
# missing; fidelity.py and transforms.py skip the same way when a tool is.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
py=/usr/bin/python3
kind=$1 out=$2 merge=$3
if [ ! -x "$py" ]; then
  echo "skipped: no $py"
  exit 77
fi
# The program's compressed merge, called as a merge program is: a script of
# each check's own, since the checks run at the same time and one must not
# rewrite the script another is running.
if [ "$kind" = fixtures-z ] || [ "$kind" = corpus-z ]; then
  wrapper=$out/merge-$kind
  kind=${kind%-z}
  printf '#!/bin/sh\nout=$1; shift\nexec "%s" merge -z -q -o "$out" -- "$@"\n' "$merge" > "$wrapper"
  chmod +x "$wrapper"
  merge=$wrapper
  suffix=-z
else
  suffix=
fi
case $kind in
  fixtures)
    "$py" "$here/make_fixtures.py" "$out/fixtures$suffix"
    exec "$py" "$here/fidelity.py" "$merge" "$out/fixtures-out$suffix" fixtures "$out/fixtures$suffix" ;;
  control)
    "$py" "$here/make_fixtures.py" "$out/control"
    printf '#!/bin/sh\nexec %s "%s" --lost-widths "$@"\n' "$py" "$here/make_fixtures.py" > "$out/lost-widths"
    chmod +x "$out/lost-widths"
    exec "$py" "$here/fidelity.py" "$out/lost-widths" "$out/control-out" fixtures \
      "$out/control/widths-indirect.pdf" ;;
  corpus)
    corpus=$4
    if [ ! -d "$corpus" ]; then
      echo "skipped: no corpus at $corpus"
      exit 77
    fi
    exec "$py" "$here/fidelity.py" "$merge" "$out/corpus-out$suffix" corpus "$corpus" ;;
  transforms)
    # Every writer of the matrix but on a few files: fixtures of the layouts a
    # rewrite changes most (inheritance, filters, updates, object streams,
    # damage) and small corpus files of different makers, one of them damaged.
    writers=qpdf-qdf-objstm,qpdf-objstm,qpdf-linearize,qpdf-qdf,mutool-clean-d,mutool-clean-gggg
    writers=$writers,mutool-clean-z,mutool-clean-a,mutool-incremental,mutool-convert,gs-pdfwrite
    writers=$writers,pdftocairo,pdfseparate-pdfunite
    files=inherited.pdf,content-filters.pdf,incremental.pdf,objstm-xrefstm.pdf,truncated.pdf
    files=$files,nested-forms.pdf,pdftex-min.pdf,inherit-rotate.pdf,dvipdfmx-vert.pdf,pypdf-rotated.pdf
    files=$files,word2013-hybrid.pdf,gs914-banner.pdf,luatex-pdf20.pdf,gs651-fuzzed.pdf
    exec "$py" "$here/transforms.py" -t "$writers" -f "$files" "$merge" "$out/transforms-out" "$4" ;;
esac
echo "unknown kind $kind" >&2
exit 2
