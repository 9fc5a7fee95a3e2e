#!/usr/bin/env bash
# Files that libtiff writes load with exactly the right pixels: every
# compression tiffcp offers for bitonal pages, the other fill order, big
# endian, many strips, and multi-page files read page by page.
# Args: BUILD_DIR SOURCE_DIR. QZ_TIFF_PAGES overrides the pages.
source "$(dirname "$0")/tiff_common.inc"

variants=("-c none" "-c g3" "-c g3:2d" "-c g4" "-c packbits" "-f lsb2msb" "-B" "-r 64"
          "-c g3:2d -f lsb2msb -B -r 64" "-c packbits -r 64" "-c packbits -f lsb2msb -B")
page=${PAGES[0]}
for v in "${variants[@]}"; do
  tag=$(echo "$v" | tr -c 'a-z0-9' '_')
  in="$WORK/in$tag.tif"
  tiffcp $v "$page" "$in"
  # Loaded and saved uncompressed: the pixels libtiff decodes from both agree.
  "$QZENHANCE" "$in" "$WORK/raw$tag.tif" -s "-t1" 2>"$WORK/log" || { fail "load of tiffcp $v: $(cat "$WORK/log")"; continue; }
  # Loaded and saved in its own format.
  "$QZENHANCE" "$in" "$WORK/same$tag.tif" 2>"$WORK/log" || { fail "save of tiffcp $v: $(cat "$WORK/log")"; continue; }
  check_tiffinfo "$WORK/raw$tag.tif"
  check_tiffinfo "$WORK/same$tag.tif"
  # Leptonica against libtiff's file; ImageMagick against the page itself,
  # whose decoding it has already done once.
  check_same_pixels_leptonica "$in" "$WORK/raw$tag.tif" "$WORK/same$tag.tif"
  check_same_pixels_magick "$page" "$WORK/raw$tag.tif" "$WORK/same$tag.tif"
  want=$(tiffinfo "$in" | grep -E 'Compression Scheme|FillOrder|Rows/Strip' | sort)
  got=$(tiffinfo "$WORK/same$tag.tif" | grep -E 'Compression Scheme|FillOrder|Rows/Strip' | sort)
  [ "$want" = "$got" ] || fail "tiffcp $v: saved as '$got', read as '$want'"
  case "$v" in
    *-B*) [ "$(head -c2 "$WORK/same$tag.tif")" = "MM" ] || fail "tiffcp $v: not saved big-endian" ;;
  esac
done

# Read from PackBits, saved as PackBits in both fill orders and byte
# orders, one strip and strips of 32 rows.
tiffcp -c packbits "$page" "$WORK/pb.tif"
outputs=()
for fill in F f; do
  for order in i m; do
    for strips in N S; do
      word="-$fill$order$strips"
      out="$WORK/pb$word.tif"
      save_checked "$WORK/pb.tif" "$out" "$word" "PackBits $word" || continue
      tiffinfo "$out" | grep -q "Compression Scheme: PackBits" || fail "PackBits $word: saved in another compression"
      outputs+=("$out")
    done
  done
done
check_same_pixels_leptonica "$page" "${outputs[@]}"
check_same_pixels_magick "$page" "$WORK/pb-FiN.tif" "$WORK/pb-fmS.tif"

# A multi-page file: every page by number, and all pages appended.
pages=("${PAGES[@]:0:3}")
tiffcp "${pages[@]}" "$WORK/multi.tif"
count=${#pages[@]}
for ((n = 1; n <= count; n++)); do
  "$QZENHANCE" "$WORK/multi.tif" "$WORK/page$n.tif" -p "$n" -s "-t4" 2>"$WORK/log" || fail "page $n: $(cat "$WORK/log")"
  check_same_pixels "${pages[$((n - 1))]}" "$WORK/page$n.tif"
done
if "$QZENHANCE" "$WORK/multi.tif" "$WORK/none.tif" -p $((count + 1)) >"$WORK/log" 2>&1; then
  fail "page $((count + 1)) of $count loaded"
fi
grep -q "PAGE $((count + 1)) NOT FOUND, $count PAGES IN TIFF FILE" "$WORK/log" ||
  fail "no page-not-found message: $(cat "$WORK/log")"
"$QZENHANCE" "$WORK/multi.tif" "$WORK/all.tif" -p all -s "-t4" 2>"$WORK/log" || fail "all pages: $(cat "$WORK/log")"
check_tiffinfo "$WORK/all.tif"
got=$(tiffinfo "$WORK/all.tif" 2>/dev/null | grep -c 'TIFF Directory')
[ "$got" = "$count" ] || fail "all pages: $got directories in the output, $count in the input"
for ((n = 0; n < count; n++)); do
  tiffcp "$WORK/all.tif,$n" "$WORK/split$n.tif"
  check_same_pixels "${pages[$n]}" "$WORK/split$n.tif"
done
# Appended with page numbers: libtiff reads every page without a warning.
"$QZENHANCE" "$WORK/multi.tif" "$WORK/numbered.tif" -p all -o "TIFF_PAGENUMS=1" -s "-t4" 2>"$WORK/log" ||
  fail "numbered pages: $(cat "$WORK/log")"
check_tiffinfo "$WORK/numbered.tif"
got=$(tiffinfo "$WORK/numbered.tif" 2>/dev/null | grep -c 'Page Number')
[ "$got" = "$count" ] || fail "numbered pages: $got page numbers for $count pages"
finish
