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
for tool in "$QZ" convert identify compare pcxtoppm ppmtopcx ppmtopgm pgmtopbm; do
  command -v "$tool" >/dev/null || { echo "missing $tool (tools/setup installs it)"; exit 1; }
done
FAILURES=0
fail() { echo "FAIL: $*"; FAILURES=$((FAILURES + 1)); }
# same_pixels A B LABEL: ImageMagick finds no pixel that differs.
same_pixels() {
  local diff
  diff=$(compare -metric AE "$1" "$2" null: 2>&1) || true
  [ "$diff" = "0" ] || fail "$3: $diff pixels differ"
}
facts() { identify -format '%w %h %x %y\n' "$1" 2>/dev/null | head -1; }

dcx_sizes=""
for page in "$2"/examples/pages/*.tif; do
  name=$(basename "$page" .tif)
  convert "$page" "$WORK/$name.pbm" || { fail "convert $page"; continue; }
  # Ours read by the peers.
  "$QZ" "$page" "$WORK/$name.bmp" -s -b 2>"$WORK/log" || fail "$name -b: $(cat "$WORK/log")"
  same_pixels "$WORK/$name.pbm" "$WORK/$name.bmp" "ImageMagick reading our BMP of $name"
  "$QZ" "$page" "$WORK/$name.pcx" -s -x 2>"$WORK/log" || fail "$name -x: $(cat "$WORK/log")"
  pcxtoppm "$WORK/$name.pcx" 2>/dev/null | ppmtopgm | pgmtopbm -threshold >"$WORK/$name-netpbm.pbm"
  same_pixels "$WORK/$name.pbm" "$WORK/$name-netpbm.pbm" "pcxtoppm reading our PCX of $name"
  # The peers' files read by us, saved as G4 TIFF and compared.
  convert "$WORK/$name.pbm" -type bilevel "$WORK/$name-magick.bmp"
  "$QZ" "$WORK/$name-magick.bmp" "$WORK/$name-from-bmp.tif" -s -t4 2>"$WORK/log" ||
    fail "reading ImageMagick's BMP of $name: $(cat "$WORK/log")"
  same_pixels "$page" "$WORK/$name-from-bmp.tif" "our reading of ImageMagick's BMP of $name"
  ppmtopcx "$WORK/$name.pbm" >"$WORK/$name-netpbm.pcx" 2>/dev/null
  "$QZ" "$WORK/$name-netpbm.pcx" "$WORK/$name-from-pcx.tif" -s -t4 2>"$WORK/log" ||
    fail "reading ppmtopcx's PCX of $name: $(cat "$WORK/log")"
  same_pixels "$page" "$WORK/$name-from-pcx.tif" "our reading of ppmtopcx's PCX of $name"
  # Size and resolution kept through our BMP and PCX.
  for ours in "$WORK/$name.bmp" "$WORK/$name.pcx"; do
    "$QZ" "$ours" "$WORK/back.tif" -s -t4 2>/dev/null || fail "reading $ours"
    [ "$(facts "$WORK/back.tif")" = "$(facts "$page")" ] ||
      fail "$ours: $(facts "$WORK/back.tif") against $(facts "$page")"
    same_pixels "$page" "$WORK/back.tif" "$ours read back"
  done
  dcx_sizes="$dcx_sizes$(identify -format '%w %h' "$page") "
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
  "$QZ" "$WORK/all.dcx" "$WORK/dcx-page.tif" -o "QZPAGE=$n" -s -t4 2>"$WORK/log" || fail "DCX page $n: $(cat "$WORK/log")"
  same_pixels "$page" "$WORK/dcx-page.tif" "DCX page $n"
  n=$((n + 1))
done

if [ "$FAILURES" -ne 0 ]; then
  echo "$FAILURES failure(s)"
  exit 1
fi
echo "all checks passed"
