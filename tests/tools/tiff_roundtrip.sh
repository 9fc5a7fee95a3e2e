#!/usr/bin/env bash
# Every page loads and saves in each compression the flag letters select,
# both fill orders and byte orders, one strip and strips of 32 rows; every
# output reads in libtiff without a warning and decodes in ImageMagick and
# Leptonica to the input's pixels, size and resolution.
# Args: BUILD_DIR SOURCE_DIR. QZ_TIFF_PAGES overrides the pages.
# ImageMagick decodes a page in about a second, so it checks every output of
# the first page and one output per compression of the others; with
# QZ_TIFF_FULL=1 it checks every output. Leptonica and libtiff check all.
source "$(dirname "$0")/tiff_common.inc"

first=1
for page in "${PAGES[@]}"; do
  name=$(basename "$page" .tif)
  outputs=()
  sampled=()
  for c in 1 2 3 4; do
    for fill in F f; do
      for order in i m; do
        for strips in N S; do
          word="-t$c$fill$order$strips"
          out="$WORK/$name$word.tif"
          save_checked "$page" "$out" "$word" "$name $word" || continue
          outputs+=("$out")
          if [ "$first" = 1 ] || [ -n "${QZ_TIFF_FULL:-}" ] || [ "$fill$order$strips" = "FiN" ] ||
             [ "$fill$order$strips" = "fmS" -a "$c" = 4 ]; then
            sampled+=("$out")
          fi
        done
      done
    done
  done
  # Saved in the input's own format.
  "$QZENHANCE" "$page" "$WORK/$name-same.tif" 2>"$WORK/log" || fail "$name default: $(cat "$WORK/log")"
  check_tiffinfo "$WORK/$name-same.tif"
  outputs+=("$WORK/$name-same.tif")
  sampled+=("$WORK/$name-same.tif")
  check_same_pixels_leptonica "$page" "${outputs[@]}"
  check_same_pixels_magick "$page" "${sampled[@]}"
  rm -f "${outputs[@]}"
  first=0
done
finish
