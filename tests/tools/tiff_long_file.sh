#!/usr/bin/env bash
# A long file: 2,000 small pages appended one by one by qzenhance -p all
# (SaveImage with APPEND), with and without page numbers. libtiff counts
# every page and reads the file without a word; pages from the start, the
# middle and the end decode to the pixels of the input's pages, through
# libtiff (tiffcp) and through the library. The time of each run is shown.
# Args: BUILD_DIR SOURCE_DIR.
source "$(dirname "$0")/tiff_common.inc"

PAGES_IN_FILE=2000
# Four small distinct bitonal pages.
patterns=(checkerboard gray50 hs_horizontal hs_diagcross)
sources=()
for i in "${!patterns[@]}"; do
  src="$WORK/src$i.tif"
  "$MAGICK_CONVERT" -size $((40 + 8 * i))x$((1 + i)) "pattern:${patterns[$i]}" -type bilevel \
    -density 200 -units PixelsPerInch -compress Group4 "$src"
  sources+=("$src")
done
inputs=()
for ((n = 0; n < PAGES_IN_FILE; n++)); do inputs+=("${sources[$((n % 4))]}"); done
tiffcp "${inputs[@]}" "$WORK/long.tif"
got=$(tiffinfo "$WORK/long.tif" 2>/dev/null | grep -c 'TIFF Directory')
[ "$got" = "$PAGES_IN_FILE" ] || fail "tiffcp made $got pages, not $PAGES_IN_FILE"

for words in "" "TIFF_PAGENUMS=1"; do
  out="$WORK/out${words:+_numbered}.tif"
  start=$(date +%s%N)
  "$QZENHANCE" "$WORK/long.tif" "$out" -p all -o "$words" -s "-t4" 2>"$WORK/log" ||
    { fail "qzenhance -p all ${words}: $(tail -c 300 "$WORK/log")"; continue; }
  end=$(date +%s%N)
  echo "qzenhance -p all ${words:-(no page numbers)}: $PAGES_IN_FILE pages in $(((end - start) / 1000000)) ms"
  check_tiffinfo "$out"
  got=$(tiffinfo "$out" 2>/dev/null | grep -c 'TIFF Directory')
  [ "$got" = "$PAGES_IN_FILE" ] || fail "$out: $got directories, $PAGES_IN_FILE expected"
  if [ -n "$words" ]; then
    numbers=$(tiffinfo "$out" 2>/dev/null | grep 'Page Number')
    [ "$(head -1 <<<"$numbers")" = "  Page Number: 0-$PAGES_IN_FILE" ] ||
      fail "$out: the first page does not hold the total of $PAGES_IN_FILE pages: $(head -1 <<<"$numbers")"
    [ "$(tail -1 <<<"$numbers")" = "  Page Number: $((PAGES_IN_FILE - 1))-0" ] ||
      fail "$out: the last page is not page $PAGES_IN_FILE: $(tail -1 <<<"$numbers")"
  fi
  for n in 1 2 3 4 5 999 1000 1001 1998 1999 2000; do
    want=${sources[$(((n - 1) % 4))]}
    tiffcp "$out,$((n - 1))" "$WORK/split.tif"
    check_same_pixels_leptonica "$want" "$WORK/split.tif"
    "$QZENHANCE" "$out" "$WORK/page.tif" -p "$n" -s "-t4" 2>"$WORK/log" || fail "page $n of $out: $(cat "$WORK/log")"
    check_same_pixels_leptonica "$want" "$WORK/page.tif"
  done
  check_same_pixels_magick "${sources[3]}" "$WORK/split.tif"
done
finish
