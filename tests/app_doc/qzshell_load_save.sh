#!/bin/bash
# qzshell load and save against libtiff and netpbm, pixel for pixel:
# grey pages of every TIFF orientation come through the display library's
# conversion as netpbm turns the one-bit page; one-bit strips go
# to the library's reader and tiled ones are untiled; a page is chosen with
# QZPAGE=; a save into missing directories makes them; QZ_NOSAVE=ON writes
# nothing; CENTERING pads the page to the size asked.
set -u
source "$(dirname "$0")/qzshell_common.inc"
size() {  # width x height as libtiff reads them
  tiffinfo "$1" 2>/dev/null | sed -n 's/.*Image Width: \([0-9]*\) Image Length: \([0-9]*\).*/\1x\2/p'
}

# A cut of a corpus page (small, so the test stays fast), read by libtiff
# and cut by netpbm, as a one-bit G4 copy and as 8-bit grey strips at 300
# dpi (black 0, white 255).
tifftopnm "$CORPUS/clean-text.tif" 2>/dev/null | pamcut 600 600 600 450 > "$T/bw.pbm"
pnmtotiff -g4 -rowsperstrip 450 -xresolution 300 -yresolution 300 "$T/bw.pbm" > "$T/g4.tif"
pamdepth 255 "$T/bw.pbm" 2>/dev/null | pnmtotiff -none -xresolution 300 -yresolution 300 > "$T/grey.tif"

# Every orientation tag of the grey page comes through the display
# library's conversion as netpbm turns the one-bit page.
turn=("" "" "-lr" "-r180" "-tb" "-transpose" "-cw" "-transverse" "-ccw")
for k in 1 2 3 4 5 6 7 8; do
  tiffcp "$T/grey.tif" "$T/o$k.tif" && tiffset -s 274 $k "$T/o$k.tif"
  out=$("$QZSHELL" load "$T/o$k.tif" "$T/r$k.tif" 2>/dev/null | tail -1)
  case $k in 1|2|3|4) size="600 450" ;; *) size="450 600" ;; esac
  check "orientation $k" "$size via=convert" "${out##* ... }"
  case $k in
    1) cp "$T/bw.pbm" "$T/ref$k.pbm" ;;
    7) pamflip -transpose "$T/bw.pbm" | pamflip -r180 > "$T/ref$k.pbm" ;;
    *) pamflip "${turn[$k]}" "$T/bw.pbm" > "$T/ref$k.pbm" ;;
  esac
  same "orientation $k" "$T/r$k.tif" "$T/ref$k.pbm"
  check "orientation $k saved as G4" "CCITT Group 4" \
    "$(tiffinfo "$T/r$k.tif" 2>/dev/null | sed -n 's/.*Compression Scheme: //p')"
done

# One bit in one strip: the library's reader; in tiles: untiled.
out=$("$QZSHELL" load "$T/g4.tif" "$T/s.tif" 2>/dev/null | tail -1)
check "strips" "600 450 via=library" "${out##* ... }"
same "strips" "$T/s.tif" "$T/bw.pbm"
tiffcp -c none -t -w 256 -l 256 "$T/g4.tif" "$T/tiled.tif"
out=$("$QZSHELL" load "$T/tiled.tif" "$T/t.tif" 2>/dev/null | tail -1)
check "tiles" "600 450 via=untile" "${out##* ... }"
same "tiles" "$T/t.tif" "$T/bw.pbm"

# The third page of a grey multi-page file.
pamflip -cw "$T/bw.pbm" > "$T/page2.pbm"
pamflip -lr "$T/bw.pbm" > "$T/ref-p3.pbm"
for p in bw page2 ref-p3; do pamdepth 255 "$T/$p.pbm" 2>/dev/null | pnmtotiff -none > "$T/$p.tif"; done
tiffcp "$T/bw.tif" "$T/page2.tif" "$T/ref-p3.tif" "$T/pages.tif"
out=$("$QZSHELL" load "$T/pages.tif" "QZPAGE=3" "$T/p3.tif" 2>/dev/null | tail -1)
check "QZPAGE=3" "600 450 via=convert" "${out##* ... }"
same "QZPAGE=3" "$T/p3.tif" "$T/ref-p3.pbm"
# Every conversion method reads the page.
for m in 7000 7001 7002; do
  "$QZSHELL" load "$T/grey.tif" "" $m "$T/m$m.tif" >/dev/null 2>&1
  check "method $m" 0 $?
done

# A save into directories that do not exist makes them.
"$QZSHELL" save "$T/g4.tif" "$T/a/b/c/out.tif" "-t4" >/dev/null 2>&1
check "save into new directories" 0 $?
same "save into new directories" "$T/a/b/c/out.tif" "$T/bw.pbm"
# QZ_NOSAVE=ON succeeds without a file.
"$QZSHELL" save "$T/g4.tif" "$T/none.tif" "-t4 QZ_NOSAVE=ON" >/dev/null 2>&1
check "QZ_NOSAVE=ON status" 0 $?
check "QZ_NOSAVE=ON file" "absent" "$([ -e "$T/none.tif" ] && echo present || echo absent)"
# A file that nothing reads: status 2, nothing written.
printf 'not an image' > "$T/junk.bin"
"$QZSHELL" load "$T/junk.bin" "$T/junk.tif" >/dev/null 2>&1
check "unreadable file" 2 $?
check "unreadable file output" "absent" "$([ -e "$T/junk.tif" ] && echo present || echo absent)"

# CENTERING in inches: the 600 x 450 cut at 100 dpi padded to a letter
# page, the image in the middle (odd pixels to the bottom and right).
tiffcp "$T/g4.tif" "$T/dpi100.tif" && tiffset -s 282 100 "$T/dpi100.tif" && tiffset -s 283 100 "$T/dpi100.tif"
"$QZSHELL" save "$T/dpi100.tif" "$T/c.tif" "-t4 CENTERING=8.5,11 IN" >/dev/null 2>&1
check "CENTERING status" 0 $?
check "CENTERING size" "850x1100" "$(size "$T/c.tif")"
pnmpad -white -left 125 -right 125 -top 325 -bottom 325 "$T/bw.pbm" > "$T/ref-c.pbm"
same "CENTERING" "$T/c.tif" "$T/ref-c.pbm"
# In pixels, with an odd margin.
"$QZSHELL" save "$T/g4.tif" "$T/cp.tif" "-t4 CENTERING=603,451 PIXELS" >/dev/null 2>&1
pnmpad -white -left 1 -right 2 -top 0 -bottom 1 "$T/bw.pbm" > "$T/ref-cp.pbm"
same "CENTERING in pixels" "$T/cp.tif" "$T/ref-cp.pbm"
# A target with one axis 0 keeps the image's own width.
"$QZSHELL" save "$T/g4.tif" "$T/h.tif" "-t4" 0 500 >/dev/null 2>&1
check "height only" "600x500" "$(size "$T/h.tif")"
pnmpad -white -top 25 -bottom 25 "$T/bw.pbm" > "$T/ref-h.pbm"
same "height only" "$T/h.tif" "$T/ref-h.pbm"
# A smaller target shrinks first, then pads.
"$QZSHELL" save "$T/g4.tif" "$T/small.tif" "-t4" 300 300 >/dev/null 2>&1
check "shrink" "300x300" "$(size "$T/small.tif")"
exit $fail
