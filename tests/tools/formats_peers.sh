#!/usr/bin/env bash
# The sample pages saved as BMP ("-b"), PCX ("-x") and DCX pages, read by
# other tools: ImageMagick decodes our BMP, netpbm's pcxtoppm our PCX, to
# the page's pixels; ImageMagick lists our DCX pages with their sizes.
# The other way, ImageMagick's one-bit BMP and ppmtopcx's PCX of each page
# load in the library as the page, size and resolution (through a G4 TIFF
# that ImageMagick compares with the page).
# Args: BUILD_DIR SOURCE_DIR
set -uo pipefail
QZ="$1/bin/qzenhance"
WORK=$(mktemp -d "${TMPDIR:-/tmp}/qz_formats_test.XXXXXX")
trap 'rm -rf "$WORK"' EXIT
export MAGICK_THREAD_LIMIT=1
for tool in "$QZ" convert identify tifftopnm pcxtoppm ppmtopcx ppmtopgm pgmtopbm; do
  command -v "$tool" >/dev/null || { echo "missing $tool (tools/setup installs it)"; exit 1; }
done
FAILURES=0
fail() { echo "FAIL: $*"; FAILURES=$((FAILURES + 1)); }
# ImageMagick's pixel signature, size and resolution of each file, a line
# each: every file is decoded once, and a page's own line is reused for all
# that is checked against it (a page takes ImageMagick about a second).
facts() { identify -format '%# %w %h %x %y\n' "$@" 2>&1; }
# check_facts WANT FIELDS LABEL FILE...: each FILE's first FIELDS facts
# (3: pixels and size; 5: with the resolution) are WANT's.
check_facts() {
  local want=$1 fields=$2 label=$3
  shift 3
  local got i=1
  want=$(cut -d' ' -f1-"$fields" <<<"$want")
  while IFS= read -r got; do
    got=$(cut -d' ' -f1-"$fields" <<<"$got")
    [ "$got" = "$want" ] || fail "${!i:-?} ($label): '$got', expected '$want'"
    i=$((i + 1))
  done < <(facts "$@")
  [ "$i" = $(($# + 1)) ] || fail "ImageMagick described $((i - 1)) of $# files ($label)"
}

dcx_sizes=""
page_facts=()
for page in "$2"/examples/pages/*.tif; do
  name=$(basename "$page" .tif)
  want=$(facts "$page")
  page_facts+=("$want")
  tifftopnm -quiet "$page" >"$WORK/$name.pbm" || { fail "tifftopnm $page"; continue; }
  # Ours read by the peers.
  "$QZ" "$page" "$WORK/$name.bmp" -s -b 2>"$WORK/log" || fail "$name -b: $(cat "$WORK/log")"
  "$QZ" "$page" "$WORK/$name.pcx" -s -x 2>"$WORK/log" || fail "$name -x: $(cat "$WORK/log")"
  pcxtoppm "$WORK/$name.pcx" 2>/dev/null | ppmtopgm | pgmtopbm -threshold >"$WORK/$name-netpbm.pbm"
  # The peers' files read by us, saved as G4 TIFF.
  convert "$WORK/$name.pbm" -type bilevel "$WORK/$name-magick.bmp"
  "$QZ" "$WORK/$name-magick.bmp" "$WORK/$name-from-bmp.tif" -s -t4 2>"$WORK/log" ||
    fail "reading ImageMagick's BMP of $name: $(cat "$WORK/log")"
  ppmtopcx "$WORK/$name.pbm" >"$WORK/$name-netpbm.pcx" 2>/dev/null
  "$QZ" "$WORK/$name-netpbm.pcx" "$WORK/$name-from-pcx.tif" -s -t4 2>"$WORK/log" ||
    fail "reading ppmtopcx's PCX of $name: $(cat "$WORK/log")"
  # Our BMP and PCX read back by us: size and resolution kept.
  for ours in bmp pcx; do
    "$QZ" "$WORK/$name.$ours" "$WORK/$name-back-$ours.tif" -s -t4 2>/dev/null || fail "reading $name.$ours"
  done
  # ImageMagick reading our BMP, pcxtoppm our PCX, and our readings of the
  # peers' files: the page's pixels.
  check_facts "$want" 3 "the page's pixels" "$WORK/$name.bmp" "$WORK/$name-netpbm.pbm" \
    "$WORK/$name-from-bmp.tif" "$WORK/$name-from-pcx.tif"
  check_facts "$want" 5 "the page's pixels, size and resolution" "$WORK/$name-back-bmp.tif" "$WORK/$name-back-pcx.tif"
  dcx_sizes="$dcx_sizes$(cut -d' ' -f2-3 <<<"$want") "
done

# A DCX file of every page, appended one by one. qzenhance writes DCX for a
# page read from DCX: each page goes into a one-page DCX file around our
# PCX of it (magic, table entry 1 = 4100, 4092 zero bytes), is read from
# there and appended.
one_page_dcx() {
  { printf '\xb1\x68\xde\x3a\x04\x10\x00\x00'; head -c 4092 /dev/zero; cat "$1"; } >"$2"
}
pages=("$2"/examples/pages/*.tif)
for page in "${pages[@]}"; do
  name=$(basename "$page" .tif)
  one_page_dcx "$WORK/$name.pcx" "$WORK/one.dcx"
  "$QZ" "$WORK/one.dcx" "$WORK/all.dcx" -o "APPEND=1" 2>"$WORK/log" || fail "appending $name: $(cat "$WORK/log")"
done
listed=$(identify -format '%w %h ' "$WORK/all.dcx" 2>&1)
[ "$listed" = "$dcx_sizes" ] || fail "ImageMagick lists the DCX pages as '$listed', expected '$dcx_sizes'"
n=1
for page in "${pages[@]}"; do
  "$QZ" "$WORK/all.dcx" "$WORK/dcx-page$n.tif" -o "QZPAGE=$n" -s -t4 2>"$WORK/log" || fail "DCX page $n: $(cat "$WORK/log")"
  check_facts "${page_facts[$((n - 1))]}" 3 "page $n of the DCX file" "$WORK/dcx-page$n.tif"
  n=$((n + 1))
done

if [ "$FAILURES" -ne 0 ]; then
  echo "$FAILURES failure(s)"
  exit 1
fi
echo "all checks passed"
