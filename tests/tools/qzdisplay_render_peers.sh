#!/usr/bin/env bash
# qzdisplay render into a 1-bit window at 1:1 gives tifftopnm's pixels on
# every corpus and real page; quarter turns give ImageMagick's -rotate,
# mirrors its -flop and -flip; the display engine's seeds of the bitonal
# readers draw as qzdisplay decode reads them.
# Arguments: BUILD_DIR SOURCE_DIR
peers=(tifftopnm convert ppmtoppm pamdepth)
source "$(dirname "$0")/qzdisplay_common.inc"

for file in "$corpus"/*.tif "$real"/*.tif; do
  [ -f "$file" ] || continue
  if ! "$qzd" -P 2106=1 render "$file" "$work/ours.pbm" >"$work/out.txt"; then
    check "render $file: $(cat "$work/out.txt")" no
    continue
  fi
  tifftopnm "$file" 2>/dev/null >"$work/theirs.pbm"
  cmp -s "$work/ours.pbm" "$work/theirs.pbm" && check "$file" ok || check "$file at 1:1" no
done

# Turns and mirrors of one page, into 1-bit and 32-bit windows; one
# ImageMagick run makes every expected picture.
page="$corpus/clean-text.tif"
[ -f "$page" ] || page=$(ls "$corpus"/*.tif | head -1)
convert "$page" -crop 700x500+300+400 +repage -compress Group4 -write "$work/page.tif" \
  \( +clone -rotate 90 -write "$work/t1.pbm" +delete \) \( +clone -rotate 180 -write "$work/t2.pbm" +delete \) \
  \( +clone -rotate 270 -write "$work/t3.pbm" +delete \) \( +clone -flop -write "$work/t4.pbm" +delete \) \
  -flip "$work/t5.pbm"
n=0
for spec in 2204=4101 2204=4102 2204=4103 2203=3801 2207=3808; do
  n=$((n + 1))
  ppmtoppm <"$work/t$n.pbm" 2>/dev/null | pamdepth 255 >"$work/t$n.ppm" 2>/dev/null
  "$qzd" -P 2106=1 -P $spec render "$work/page.tif" "$work/ours.pbm" >/dev/null
  cmp -s "$work/ours.pbm" "$work/t$n.pbm" && check "$spec" ok || check "$spec into a 1-bit window" no
  "$qzd" -P 2106=32 -P $spec render "$work/page.tif" "$work/ours.ppm" >/dev/null
  cmp -s "$work/ours.ppm" "$work/t$n.ppm" && check "$spec" ok || check "$spec into a 32-bit window" no
done

# Every bitonal reader's seeds: drawn as decoded.
seeds="$source_dir/fuzz/seeds/display_rows_fuzz"
for seed in "$seeds"/*; do
  [ -f "$seed" ] || continue
  bits=$("$qzd" info "$seed" 2>/dev/null | sed -n 's/.* bits=\([0-9]*\).*planes=1 .*rotation=4100 mirror=3800 .*/\1/p' || true)
  [ "$bits" = 1 ] || continue
  "$qzd" decode "$seed" "$work/decoded.pbm" >/dev/null 2>&1 || continue
  # A page too wide for any window is refused with a code.
  if "$qzd" -P 2106=1 render "$seed" "$work/drawn.pbm" >"$work/out.txt"; then
    cmp -s "$work/decoded.pbm" "$work/drawn.pbm" && check "$seed" ok || check "$seed drawn unlike decoded" no
  else
    grep -q '^error 11004' "$work/out.txt" && check "$seed" ok || check "render $seed: $(cat "$work/out.txt")" no
  fi
done

# The command line: state, band log, conversions, palettes and codes.
small="$work/page.tif"
out=$("$qzd" -P 2103=350 -P 2102=250 render "$small" "$work/x.pbm" --scale 1024,1024 --scroll 10,20 --print-state)
[ "$out" = "scale=1024,1024 scroll=10,20" ] && check state ok || check "print-state: $out" no
"$qzd" -P 2106=32 render "$small" "$work/x.ppm" --log-bands | head -1 |
  grep -q '^band mode=5005 resample=6900 x=0 y=0 width=700 height=64 stride=88 rows=64$' && check log ok ||
  check "log-bands" no
[ "$("$qzd" point "$small" 3002 150 30)" = "500 100" ] && check point ok || check "point" no
[ "$("$qzd" palette A 259 | tail -1)" = "10 10 255" ] && check palette ok || check "palette A 259" no
[ "$("$qzd" palette grey 2 | tail -1)" = "255 255 255" ] && check grey ok || check "palette grey 2" no
rc=0
out=$("$qzd" render "$small" "$work/x.pbm" --zoomrect 1,1,0,5) || rc=$?
[ "$rc" = 2 ] && [ "$out" = "error 11025: Invalid width" ] && check zoomrect ok || check "zoomrect 0 wide: $rc $out" no
[ ! -e "$work/x.pbm" ] || [ -s "$work/x.pbm" ] && check kept ok || check "empty output left" no

finish "qzdisplay render peers"
