#!/bin/bash
# qzshell process (the run driver without windows: the settings file read by
# the document, load, clean-up, save to a temporary, copied out) against
# the library's exports called directly with the same settings file
# (LoadControl, TbLoadImage, Enhance, SaveImage): every corpus page gives
# the same pixels, read back by libtiff. Each settings file of
# examples/settings takes its turn over the pages, so every page and every
# file is covered while the test stays a few seconds long. A three-page
# file checks the appended pages; a missing input shows the run's box.
set -u
BUILD_DIR=$1
SOURCE_DIR=$2
QZSHELL="$BUILD_DIR/bin/qzshell"
PEER="$BUILD_DIR/bin/qz_process_exports_peer"
CORPUS="$SOURCE_DIR/../shared/corpus"
[ -d "$CORPUS" ] || CORPUS="$SOURCE_DIR/tests/data/corpus"
[ -d "$CORPUS" ] || CORPUS="$SOURCE_DIR/examples/pages"
for tool in "$QZSHELL" "$PEER"; do [ -x "$tool" ] || { echo "missing $tool"; exit 1; }; done
command -v tifftopnm >/dev/null || { echo "missing tifftopnm (tools/setup installs netpbm)"; exit 1; }
T=$(mktemp -d)
trap 'rm -rf "$T"' EXIT
fail=0
same_pixels() {  # name, ours, peer's
  # Equal bytes hold equal pixels; otherwise libtiff decodes both.
  cmp -s "$2" "$3" && return
  tifftopnm "$2" > "$T/ours.pnm" 2>/dev/null || { echo "FAIL $1: libtiff cannot read ours"; fail=1; return; }
  tifftopnm "$3" > "$T/peer.pnm" 2>/dev/null || { echo "FAIL $1: libtiff cannot read the peer's"; fail=1; return; }
  cmp -s "$T/ours.pnm" "$T/peer.pnm" || { echo "FAIL $1: pixels differ"; fail=1; }
}

mapfile -t pages < <(ls "$CORPUS"/*.tif)
mapfile -t settings < <(ls "$SOURCE_DIR"/examples/settings/*.ini)
[ ${#pages[@]} -gt 0 ] || { echo "no corpus pages in $CORPUS"; exit 1; }
n=${#pages[@]}
[ ${#settings[@]} -gt $n ] && n=${#settings[@]}
# The sanitizer build runs ten times slower: there every third pair looks
# for memory faults; the normal build compares them all.
step=1
grep -q '^QZ_SANITIZE:BOOL=ON' "$BUILD_DIR/CMakeCache.txt" 2>/dev/null && step=3
for ((i = 0; i < n; i += step)); do
  page=${pages[i % ${#pages[@]}]}
  ini=${settings[i % ${#settings[@]}]}
  name="$(basename "$page") with $(basename "$ini")"
  if ! "$QZSHELL" process "$page" "$ini" "$T/ours.tif" > "$T/texts.txt"; then
    echo "FAIL $name: qzshell process failed"; cat "$T/texts.txt"; fail=1; continue
  fi
  "$PEER" "$page" "$ini" "$T/peer.tif" 2>/dev/null || { echo "FAIL $name: the exports failed"; fail=1; continue; }
  same_pixels "$name" "$T/ours.tif" "$T/peer.tif"
  grep -q "^READING $page" "$T/texts.txt" || { echo "FAIL $name: the library's texts are missing"; fail=1; }
done

# Three pages: every page cleaned and appended, in order.
tifftopnm "$CORPUS/specks.tif" 2>/dev/null > "$T/p1.pbm"
tifftopnm "$CORPUS/clean-text.tif" 2>/dev/null > "$T/p2.pbm"
tifftopnm "$CORPUS/ruled-lines.tif" 2>/dev/null > "$T/p3.pbm"
# One strip a page: the library's own reader keeps the file's pages.
for k in 1 2 3; do pnmtotiff -g4 -rowsperstrip 100000 "$T/p$k.pbm" > "$T/p$k.tif" 2>/dev/null; done
tiffcp "$T/p1.tif" "$T/p2.tif" "$T/p3.tif" "$T/three.tif"
"$QZSHELL" process "$T/three.tif" "$SOURCE_DIR/examples/settings/despeckle.ini" "$T/ours3.tif" > /dev/null ||
  { echo "FAIL three pages: qzshell process failed"; fail=1; }
"$PEER" "$T/three.tif" "$SOURCE_DIR/examples/settings/despeckle.ini" "$T/peer3.tif" 2>/dev/null
for k in 0 1 2; do
  tiffcp "$T/ours3.tif,$k" "$T/o$k.tif" 2>/dev/null && tiffcp "$T/peer3.tif,$k" "$T/e$k.tif" 2>/dev/null ||
    { echo "FAIL three pages: page $k missing"; fail=1; continue; }
  same_pixels "three pages, page $k" "$T/o$k.tif" "$T/e$k.tif"
done

# A missing input: the run's box on standard output, failure, OUT untouched.
echo keep > "$T/out.tif"
"$QZSHELL" process "$T/none.tif" "$SOURCE_DIR/examples/settings/deskew.ini" "$T/out.tif" > "$T/texts.txt"
rc=$?
out=$(grep '^\[box\]' "$T/texts.txt")
[ $rc = 2 ] || { echo "FAIL missing input: exit $rc"; fail=1; }
[ "$out" = "[box] Error.: Cannot open $T/none.tif" ] || { echo "FAIL missing input: '$out'"; fail=1; }
[ "$(cat "$T/out.tif")" = keep ] || { echo "FAIL missing input: OUT changed"; fail=1; }

[ $fail = 0 ] && echo "qzshell process equals the exports"
exit $fail
