#!/usr/bin/env bash
# qzenhance -c scales the lengths of the settings (meant for 300 dpi) to the
# page's resolution before Enhance and reports it on standard error with -v: a
# 75-dpi page gets a quarter of each length (at least 1, sign kept), a
# 300-dpi page the settings as they are, with no report. The sizes of what a
# step removes round toward zero (a 3-line speck at 150 dpi is 1 line, not 2,
# or the dots of i go), every other length to the nearest. The control
# file's border-crop lengths among its option words scale too, and so does
# the crop's gap of 10 that the library takes under cropblack; -o words stay
# as given. A resolution per centimetre counts in dots per inch, one of no
# unit as none.
# Args: BUILD_DIR SOURCE_DIR
set -uo pipefail
QZ="$1/bin/qzenhance"
SETTINGS="$2/examples/settings/full-cleanup.ini"
PAGE="$2/examples/pages/clean-text.tif"
WORK=$(mktemp -d "${TMPDIR:-/tmp}/qz_resolution_test.XXXXXX")
trap 'rm -rf "$WORK"' EXIT
[ -x "$QZ" ] || { echo "missing $QZ"; exit 1; }
command -v tiffcp >/dev/null && command -v tiffset >/dev/null ||
  { echo "libtiff tools missing: skipped"; exit 0; }
FAILURES=0
fail() { echo "FAIL: $*"; FAILURES=$((FAILURES + 1)); }

# page_at DPI: the page with its resolution tags set to DPI.
page_at() {
  tiffcp -c g4 "$PAGE" "$WORK/p$1.tif" && tiffset -s 282 "$1" "$WORK/p$1.tif" &&
    tiffset -s 283 "$1" "$WORK/p$1.tif" || fail "could not make the $1-dpi page"
}
# check_scaling DPI SETTINGS REPORT: qzenhance -v at DPI reports REPORT.
check_scaling() {
  page_at "$1"
  "$QZ" -v "$WORK/p$1.tif" "$WORK/o$1.tif" -c "$2" >"$WORK/out$1" 2>"$WORK/err$1" ||
    fail "qzenhance failed on the $1-dpi page: $(cat "$WORK/err$1")"
  grep -qF -- "$3" "$WORK/err$1" || fail "$1 dpi: report is not '$3': $(cat "$WORK/err$1")"
  [ -s "$WORK/out$1" ] && fail "standard output is not empty: $(cat "$WORK/out$1")"
}

check_scaling 75 "$SETTINGS" "SCALING SETTINGS FROM 300 DPI TO 75 x 75 DPI: mindetectlength 400 -> 100 \
invheight 50 -> 13 invwidth 300 -> 75 invedge 10 -> 3 deshadeheight 50 -> 13 deshadewidth 300 -> 75 \
maxspecksize 5 -> 1 despeckisolated -3 -> -1 despeckisolatedwidth 4 -> 1 border gap 10 -> 3"
check_scaling 150 "$SETTINGS" "SCALING SETTINGS FROM 300 DPI TO 150 x 150 DPI: mindetectlength 400 -> 200 \
invheight 50 -> 25 invwidth 300 -> 150 invedge 10 -> 5 deshadeheight 50 -> 25 deshadewidth 300 -> 150 \
maxspecksize 5 -> 2 despeckisolated -3 -> -1 despeckisolatedwidth 4 -> 2 border gap 10 -> 5"
check_scaling 75 "$2/examples/settings/black-border.ini" "SCALING SETTINGS FROM 300 DPI TO 75 x 75 DPI: \
QZBLACK 10 -> 3 QZ_BORDER 500,500,10,4,4 -> 500,500,3,4,4"

# Every length key at 3 (the change of the top edge at -3), at 150 dpi: the
# removal sizes become 1, the others 2 (-2).
{
  echo "[Clarvex]"
  for key in mindetectlength resultantleftmargin horzlineregister horzlineregwidth horzlinereggap \
    horzregskip resulantuppermargin vertlineregister vertlineregwidth vertlinereggap vertregskip \
    horzminlinelength subimagetopedge subimagebottomedge subimageleftedge subimagerightedge subimagepad \
    horzmaxlinewidth horzmaxlinegap horzcleanwidth horzreconstructwidth vertminlinelength \
    vertmaxlinewidth vertmaxlinegap vertcleanwidth vertreconstructwidth invheight invwidth invedge \
    deshadeheight deshadewidth maxspecksize despeckhorizontal despeckvertical despeckisolated \
    despeckisolatedwidth dialation erosion changebottom changeleft changeright; do
    echo "$key=3"
  done
  echo "changetop=-3"
} >"$WORK/lengths.ini"
check_scaling 150 "$WORK/lengths.ini" "SCALING SETTINGS FROM 300 DPI TO 150 x 150 DPI: mindetectlength 3 -> 2 \
resultantleftmargin 3 -> 2 horzlineregister 3 -> 2 horzlineregwidth 3 -> 2 horzlinereggap 3 -> 2 \
horzregskip 3 -> 2 resulantuppermargin 3 -> 2 vertlineregister 3 -> 2 vertlineregwidth 3 -> 2 \
vertlinereggap 3 -> 2 vertregskip 3 -> 2 horzminlinelength 3 -> 2 horzmaxlinewidth 3 -> 1 \
horzmaxlinegap 3 -> 2 horzcleanwidth 3 -> 1 horzreconstructwidth 3 -> 2 vertminlinelength 3 -> 2 \
vertmaxlinewidth 3 -> 1 vertmaxlinegap 3 -> 2 vertcleanwidth 3 -> 1 vertreconstructwidth 3 -> 2 \
invheight 3 -> 2 invwidth 3 -> 2 invedge 3 -> 2 deshadeheight 3 -> 2 deshadewidth 3 -> 2 \
maxspecksize 3 -> 1 subimagetopedge 3 -> 2 subimagebottomedge 3 -> 2 subimageleftedge 3 -> 2 \
subimagerightedge 3 -> 2 subimagepad 3 -> 2 despeckhorizontal 3 -> 1 despeckvertical 3 -> 1 despeckisolated 3 -> 1 \
despeckisolatedwidth 3 -> 1 dialation 3 -> 2 erosion 3 -> 1 changetop -3 -> -2 changebottom 3 -> 2 \
changeleft 3 -> 2 changeright 3 -> 2"

"$QZ" -v "$PAGE" "$WORK/o300.tif" -c "$SETTINGS" >"$WORK/out300" 2>"$WORK/err300" ||
  fail "qzenhance failed on the 300-dpi page"
grep -qF "SCALING" "$WORK/err300" && fail "a 300-dpi page was scaled: $(cat "$WORK/err300")"

# A 75-dpi page of 64 x 96 with two lines of "letters" (lines 6-13 and
# 18-25, columns 16-47, two pixels black in four), under a border of the
# given number of black lines, written as a 1-bit BMP (bottom line first).
# With a third argument the x resolution is 150 dpi.
text_page() { # FILE BORDER_LINES [WIDE]
  local y x_res='\x89\x0b'
  [ -n "${3:-}" ] && x_res='\x12\x17'
  {
    # File size 830, pixels at 62; 64 x 96, 1 bit, 768 bytes of pixels,
    # 2953 pixels a metre (75 dpi; 5906 for 150), two colours: white, then black.
    printf 'BM\x3e\x03\0\0\0\0\0\0\x3e\0\0\0'
    printf '\x28\0\0\0\x40\0\0\0\x60\0\0\0\x01\0\x01\0\0\0\0\0\0\x03\0\0'
    printf "${x_res}"'\0\0\x89\x0b\0\0\x02\0\0\0\0\0\0\0'
    printf '\xff\xff\xff\x00\x00\x00\x00\x00'
    for ((y = 95; y >= 0; y--)); do
      if ((y < $2)); then printf '\xff\xff\xff\xff\xff\xff\xff\xff'
      elif (((y >= 6 && y <= 13) || (y >= 18 && y <= 25))); then printf '\x00\x00\xcc\xcc\xcc\xcc\x00\x00'
      else printf '\x00\x00\x00\x00\x00\x00\x00\x00'; fi
    done
  } >"$1"
}
# keeps_text SETTINGS BORDER_LINES [-o WORDS]: whether the clean-up of the
# page under that border is the page without it, pixel for pixel. Unscaled,
# a gap of 10 lines reaches over the 6 white lines above the first line of
# text, and a histogram bin of 10 lines ends the border below it: that line
# goes with the border.
QZD="$1/bin/qzdisplay"
text_page "$WORK/text.bmp" 0
"$QZ" "$WORK/text.bmp" "$WORK/text.tif" 2>/dev/null && "$QZD" decode "$WORK/text.tif" "$WORK/want.pbm" >/dev/null ||
  fail "the 75-dpi text page could not be made"
keeps_text() {
  text_page "$WORK/in.bmp" "$2"
  "$QZ" "$WORK/in.bmp" "$WORK/out.tif" -c "$1" "${@:3}" 2>"$WORK/err" &&
    "$QZD" decode "$WORK/out.tif" "$WORK/out.pbm" >/dev/null || fail "$1 on the 75-dpi page: $(cat "$WORK/err")"
  cmp -s "$WORK/out.pbm" "$WORK/want.pbm"
}
keeps_text "$SETTINGS" 0 || fail "full-cleanup.ini at 75 dpi: the first line of text is lost"
keeps_text "$2/examples/settings/black-border.ini" 4 || fail "black-border.ini at 75 dpi: the first line of text is lost"
# The caller's -o words are pixels of the page: a gap of 10 given there
# stays 10.
keeps_text "$SETTINGS" 0 -o QZBLACK=10 && fail "-o QZBLACK=10 was scaled"
# At 150 x 75 dpi the gap of the top and bottom is lines (3 at 75 dpi),
# that of the left and right columns (5 at 150): the crop of all sides is
# split into the crops by sides, each gap scaled by its own resolution.
text_page "$WORK/wide.bmp" 0 1
"$QZ" -v "$WORK/wide.bmp" "$WORK/wide.tif" -c "$SETTINGS" 2>"$WORK/err_wide" >/dev/null ||
  fail "qzenhance failed on the 150 x 75 dpi page"
grep -qF "cropblack 1 -> QZHCROP=10 QZVCROP=10 QZHCROP 10 -> 5 QZVCROP 10 -> 3" "$WORK/err_wide" ||
  fail "150 x 75 dpi: the crop is not split by sides: $(cat "$WORK/err_wide")"
# The histogram crop has one bin and one edge skip for lines and columns: at
# 150 x 75 dpi both are scaled by the smaller resolution, 75 (a bin of 5
# lines, scaled by the x resolution, would reach twice as far down).
sed 's/^options=.*/options=QZ_BORDER=500,500,10,4,4,20/' "$2/examples/settings/black-border.ini" >"$WORK/border.ini"
"$QZ" -v "$WORK/wide.bmp" "$WORK/wide_border.tif" -c "$WORK/border.ini" 2>"$WORK/err_wide_border" >/dev/null ||
  fail "qzenhance failed on the 150 x 75 dpi page with QZ_BORDER"
grep -qF "QZ_BORDER 500,500,10,4,4,20 -> 500,500,3,4,4,5" "$WORK/err_wide_border" ||
  fail "150 x 75 dpi: the border bin is not scaled by the smaller resolution: $(cat "$WORK/err_wide_border")"

# A TIFF's resolution per centimetre is dots per inch times 2.54, and one of
# no unit is no resolution (300 dpi): a 300-dpi page written as 118.11 a
# centimetre, or as 1 x 1 of no unit, is cleaned as the 300-dpi page is,
# pixel for pixel (the dot screen removed), and keeps its numbers and unit.
SHADED="$2/tests/data/corpus/dot-shading.tif"
if [ ! -f "$SHADED" ]; then
  fail "no page $SHADED"
else
  "$QZ" "$SHADED" "$WORK/shaded300.tif" -c "$SETTINGS" 2>/dev/null || fail "qzenhance failed on dot-shading"
  "$QZD" decode "$WORK/shaded300.tif" "$WORK/shaded300.pbm" >/dev/null || fail "dot-shading's result unread"
  for unit in "118.11 3 PER CENTIMETRE: 300 x 300 DPI" "1 1 OF NO UNIT: 300 x 300 DPI"; do
    read -r value code report <<<"$unit"
    tiffcp -c g4 "$SHADED" "$WORK/unit.tif" && tiffset -s 282 "$value" "$WORK/unit.tif" &&
      tiffset -s 283 "$value" "$WORK/unit.tif" && tiffset -s 296 "$code" "$WORK/unit.tif" ||
      fail "could not make the page of unit $code"
    "$QZ" -v "$WORK/unit.tif" "$WORK/unit_out.tif" -c "$SETTINGS" 2>"$WORK/err_unit" >/dev/null ||
      fail "qzenhance failed on the page of unit $code: $(cat "$WORK/err_unit")"
    grep -qF "$report" "$WORK/err_unit" || fail "unit $code: no report '$report': $(cat "$WORK/err_unit")"
    grep -qF "SCALING" "$WORK/err_unit" && fail "unit $code: the settings were scaled: $(cat "$WORK/err_unit")"
    "$QZD" decode "$WORK/unit_out.tif" "$WORK/unit_out.pbm" >/dev/null && cmp -s "$WORK/unit_out.pbm" "$WORK/shaded300.pbm" ||
      fail "unit $code: the page is not cleaned as at 300 dpi"
    [ "$(tiffinfo "$WORK/unit_out.tif" 2>/dev/null | grep -i resolution)" = \
      "$(tiffinfo "$WORK/unit.tif" 2>/dev/null | grep -i resolution)" ] ||
      fail "unit $code: the saved resolution changed: $(tiffinfo "$WORK/unit_out.tif" 2>/dev/null | grep -i resolution)"
  done
fi

if ((FAILURES)); then exit 1; fi
echo "all checks passed"
