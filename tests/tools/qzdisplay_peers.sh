#!/usr/bin/env bash
# qzdisplay decode gives tifftopnm's pixels on the corpus and real pages, on
# tiffcp variants of them (every fax coding, PackBits, none, byte orders,
# strip heights, tiles, fill order), on orientation tags set with tiffset,
# and on grey, palette and RGB pages from ImageMagick; and refuses what it
# cannot decode with a code.
# Arguments: BUILD_DIR SOURCE_DIR
peers=(tiffcp tifftopnm tiffset tiffinfo ppmtoppm pamdepth)
source "$(dirname "$0")/qzdisplay_common.inc"
# Without the real scans beside the checkout a sample page stands in for
# them where any TIFF page serves.
form1="$real/form1.tif"
form2="$real/form2.tif"
if [ ! -f "$form1" ] || [ ! -f "$form2" ]; then
  echo "no real scans in $real: the checks of their own pixels and tags are skipped"
  form1="$source_dir/examples/pages/clean-text.tif"
  form2="$source_dir/examples/pages/specks.tif"
fi

# Compares one file; PBM against PBM, anything else as PPM.
same() {
  local file=$1
  if ! "$qzd" decode "$file" "$work/ours.pnm" >"$work/out.txt"; then
    echo "FAIL decode $file: $(cat "$work/out.txt")"
    fail=$((fail + 1))
    return
  fi
  tifftopnm -orientraw "$file" 2>/dev/null >"$work/theirs.pnm"
  if [ "$(head -c 2 "$work/theirs.pnm")" != "P4" ]; then
    ppmtoppm <"$work/theirs.pnm" 2>/dev/null | pamdepth 255 >"$work/theirs.ppm" 2>/dev/null
    mv "$work/theirs.ppm" "$work/theirs.pnm"
  fi
  if cmp -s "$work/ours.pnm" "$work/theirs.pnm"; then
    pass=$((pass + 1))
  else
    echo "FAIL pixels $file"
    fail=$((fail + 1))
  fi
}

# Expects an engine code from a command.
code_is() {
  local want=$1
  shift
  local out rc=0
  out=$("$@") || rc=$?
  if [ "$rc" = 2 ] && [ "${out%%:*}" = "error $want" ]; then
    pass=$((pass + 1))
  else
    echo "FAIL $*: rc $rc, '$out', wanted $want"
    fail=$((fail + 1))
  fi
}

pages=()
for f in "$corpus"/*.tif "$real"/*.tif; do [ -f "$f" ] && pages+=("$f"); done
for f in "${pages[@]}"; do same "$f"; done

# tiffcp variants of a few pages of different sizes.
n=0
for f in "$corpus/clean-text.tif" "$corpus/inverse-band.tif" "$real/form1.tif" "$real/invertedtext.tif"; do
  [ -f "$f" ] || continue
  for options in "-c g3:1d" "-c g3:1d:fill" "-c g3:2d" "-c g3:2d:fill" "-c g4" "-c packbits" "-c none" \
                 "-B -c g4" "-L -c g3:2d" "-B -c packbits" "-r 1 -c g4" "-r 16 -c g3:2d" "-r 16 -c packbits" \
                 "-r 1 -c none" "-t -w 256 -l 256 -c g4" "-t -w 256 -l 256 -c packbits" \
                 "-t -w 256 -l 256 -c none" "-f lsb2msb -c g4" "-f lsb2msb -c g3:1d" "-c g3:1d -r 16 -B"; do
    n=$((n + 1))
    # shellcheck disable=SC2086
    tiffcp $options "$f" "$work/v$n.tif"
    same "$work/v$n.tif"
  done
done
# MH (TIFF compression 2) through ImageMagick.
if command -v convert >/dev/null && convert -version 2>/dev/null | grep -q ImageMagick; then
  convert "$form1" -compress Fax "$work/mh.tif" && same "$work/mh.tif"
fi

# Orientation tags: pixels stay as stored; info maps the tag.
want_rot=(4100 4100 4102 4102 4100 4101 4101 4103 4103)
want_mir=(3800 3800 3801 3800 3801 3801 3800 3801 3800)
for o in 1 2 3 4 5 6 7 8; do
  cp "$form2" "$work/o$o.tif"
  tiffset -s 274 $o "$work/o$o.tif"
  same "$work/o$o.tif"
  info=$("$qzd" info "$work/o$o.tif")
  case "$info" in
    *"rotation=${want_rot[$o]} mirror=${want_mir[$o]} "*) pass=$((pass + 1)) ;;
    *) echo "FAIL orientation $o: $info"; fail=$((fail + 1)) ;;
  esac
done

# Grey, palette and RGB pages from ImageMagick.
if command -v convert >/dev/null && convert -version 2>/dev/null | grep -q ImageMagick; then
  convert -size 301x97 gradient:white-black -depth 8 -type Grayscale "$work/grey8.tif"
  convert -size 301x97 gradient:black-white -depth 4 -type Grayscale "$work/grey4.tif"
  convert -size 301x97 plasma:fractal -seed 3 -depth 8 -type TrueColor "$work/rgb.tif"
  convert -size 301x97 plasma:fractal -seed 3 -depth 8 -colors 200 -type Palette "$work/pal.tif"
  convert "$work/rgb.tif" -compress LZW -define tiff:predictor=1 "$work/rgb-lzw.tif"
  convert "$work/grey8.tif" -compress LZW -define tiff:predictor=1 "$work/grey-lzw.tif"
  convert "$work/pal.tif" -compress LZW -define tiff:predictor=1 "$work/pal-lzw.tif"
  convert "$work/grey8.tif" -compress RLE "$work/grey-packbits.tif"
  for f in grey8 grey4 rgb pal rgb-lzw grey-lzw pal-lzw grey-packbits; do same "$work/$f.tif"; done
  # Predictor 2 is refused rather than decoded to wrong pixels.
  convert "$work/rgb.tif" -compress LZW "$work/rgb-lzw2.tif"
  code_is 11028 "$qzd" decode "$work/rgb-lzw2.tif" "$work/x.pnm"
fi
tiffcp -c lzw:2 "$work/grey8.tif" "$work/grey-lzw2.tif" 2>/dev/null && code_is 11028 "$qzd" decode "$work/grey-lzw2.tif" "$work/x.pnm"

# Codes on bad input.
: >"$work/empty"
code_is 11054 "$qzd" detect "$work/empty"
code_is 10009 "$qzd" detect "$work/no-such-file"
code_is 11056 "$qzd" decode "$form1" "$work/x.pnm" 1
code_is 11095 "$qzd" tag "$form1" 0
code_is 11096 "$qzd" tag "$form1" 33432
width=$(tiffinfo "$form1" 2>/dev/null | sed -n 's/.*Image Width: \([0-9]*\).*/\1/p' | head -1)
[ "$("$qzd" tag "$form1" 256)" = "$width" ] && pass=$((pass + 1)) || { echo "FAIL tag 256"; fail=$((fail + 1)); }

# PCX, DCX, BMP and GIF beside ImageMagick (BMP rows stay bottom-up), and
# -P: a version 4 PCX is refused only under strict header checks.
if command -v convert >/dev/null; then
  convert -size 61x37 plasma:fractal -seed 5 -depth 8 "$work/r.ppm"
  for spec in "pcx:r.pcx" "-colors 90 pcx:r8.pcx" "-colors 90 dcx:r.dcx" "BMP3:r.bmp" "-colors 90 BMP3:r8.bmp" \
              "BMP2:r2.bmp" "-colors 90 gif:r.gif" "-colors 9 -interlace GIF GIF87:ri.gif"; do
    f="$work/${spec##*:}"
    convert "$work/r.ppm" ${spec%:*}:"$f"
    flip=""
    case "$f" in *.bmp) flip="-flip" ;; esac
    if "$qzd" decode "$f" "$work/ours.pnm" >/dev/null && convert "$work/ours.pnm" $flip -depth 8 rgb:"$work/ours.rgb" &&
       convert "$f" -depth 8 rgb:"$work/theirs.rgb" && cmp -s "$work/ours.rgb" "$work/theirs.rgb"; then
      pass=$((pass + 1))
    else
      echo "FAIL $spec"
      fail=$((fail + 1))
    fi
  done
  cp "$work/r.pcx" "$work/v4.pcx"
  printf '\x04' | dd of="$work/v4.pcx" bs=1 seek=1 conv=notrunc 2>/dev/null
  code_is 11033 "$qzd" -P 2022=5300 info "$work/v4.pcx"
  "$qzd" -P 2022=5301 info "$work/v4.pcx" >/dev/null && pass=$((pass + 1)) || { echo "FAIL -P 2022=5301"; fail=$((fail + 1)); }
  code_is 11059 "$qzd" -P 2022=1 info "$work/v4.pcx"
  convert "$work/r.ppm" "$work/r.ppm" "$work/r.ppm" -colors 30 gif:"$work/three.gif"
  code_is 11056 "$qzd" info "$work/three.gif" 3
fi

finish "qzdisplay peers"
