#!/usr/bin/env bash
# Every page loads and saves in each compression the flag letters select,
# both fill orders and byte orders, one strip and strips of 32 rows; every
# output reads in libtiff without a warning and decodes in ImageMagick and
# Leptonica to the input's pixels, size and resolution.
# Args: BUILD_DIR SOURCE_DIR. QZ_TIFF_PAGES overrides the pages.
source "$(dirname "$0")/tiff_common.inc"

for page in "${PAGES[@]}"; do
  name=$(basename "$page" .tif)
  outputs=()
  for c in 1 2 3 4; do
    for fill in F f; do
      for order in i m; do
        for strips in N S; do
          word="-t$c$fill$order$strips"
          out="$WORK/$name$word.tif"
          "$QZENHANCE" "$page" "$out" -s "$word" 2>"$WORK/log" || { fail "$name $word: $(cat "$WORK/log")"; continue; }
          check_tiffinfo "$out"
          outputs+=("$out")
        done
      done
    done
  done
  # Saved in the input's own format.
  "$QZENHANCE" "$page" "$WORK/$name-same.tif" 2>"$WORK/log" || fail "$name default: $(cat "$WORK/log")"
  check_tiffinfo "$WORK/$name-same.tif"
  outputs+=("$WORK/$name-same.tif")
  check_same_pixels "$page" "${outputs[@]}"
  rm -f "${outputs[@]}"
done
finish
