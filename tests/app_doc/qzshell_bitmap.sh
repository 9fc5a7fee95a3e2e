#!/bin/bash
# qzshell bitmap: a scanned page handed over as a device-independent bitmap.
# One-bit bitmaps (ImageMagick's, of a width that is no multiple of 32,
# either palette order, top-down, image size 0, no resolution) load pixel
# for pixel as netpbm reads the page; grey and colour bitmaps through the
# in-memory file equal qzshell load of the same BMP file, also with image
# size 0 (every row kept); damaged bitmaps are refused.
set -u
source "$(dirname "$0")/qzshell_common.inc"
res() {  # x and y resolution as libtiff reads them
  tiffinfo "$1" 2>/dev/null | sed -n 's/.*Resolution: \([0-9.]*\), \([0-9.]*\).*/\1 \2/p'
}
# Edits BMP files' headers, all in one Python run: each job is
# "SOURCE OUT EDIT..." with EDIT one of height=, image_size=, xppm=, yppm=
# (little-endian, as the format stores them), "swap" (the two palette
# entries and every bit of the rows), "topdown" or "truncate".
patch_all() {
  python3 - "$@" <<'PY'
import struct, sys
at = {'height': 22, 'image_size': 34, 'xppm': 38, 'yppm': 42}
for job in sys.argv[1:]:
    src, out, *edits = job.split()
    b = bytearray(open(src, 'rb').read())
    for e in edits:
        if e == 'swap':
            off = struct.unpack_from('<I', b, 10)[0]
            b[54:58], b[58:62] = b[58:62], b[54:58]
            for i in range(off, len(b)):
                b[i] ^= 0xFF
        elif e == 'topdown':
            w, h = struct.unpack_from('<ii', b, 18)
            off = struct.unpack_from('<I', b, 10)[0]
            stride = (len(b) - off) // h
            rows = [b[off + i * stride: off + (i + 1) * stride] for i in range(h)]
            b[off:] = b''.join(reversed(rows))
            struct.pack_into('<i', b, 22, -h)
        elif e == 'truncate':
            del b[-7:]
        else:
            k, v = e.split('=')
            struct.pack_into('<i', b, at[k], int(v))
    open(out, 'wb').write(b)
PY
}

# A small cut of a corpus page, 37 pixels wide (five bytes, padded rows),
# as one-bit, 8-bit and 4-bit palette and 24-bit bitmaps, and their edits.
tifftopnm "$CORPUS/specks.tif" 2>/dev/null | pamcut 100 100 37 53 > "$T/page.pbm"
convert "$T/page.pbm" -density 200 -units PixelsPerInch -type bilevel BMP3:"$T/one.bmp"
pamdepth 255 "$T/page.pbm" 2>/dev/null | ppmtobmp -bpp 8 > "$T/grey.bmp" 2>/dev/null
pamdepth 255 "$T/page.pbm" 2>/dev/null | ppmtobmp -bpp 4 > "$T/grey4.bmp" 2>/dev/null
convert "$T/page.pbm" -type truecolor BMP3:"$T/rgb.bmp"
patch_all "$T/one.bmp $T/swap.bmp swap" "$T/one.bmp $T/top.bmp topdown" \
  "$T/one.bmp $T/zero.bmp image_size=0 xppm=0 yppm=0" "$T/one.bmp $T/yonly.bmp xppm=0 yppm=11811" \
  "$T/grey.bmp $T/grey.zero.bmp image_size=0" "$T/grey4.bmp $T/grey4.zero.bmp image_size=0" \
  "$T/rgb.bmp $T/rgb.zero.bmp image_size=0" "$T/one.bmp $T/short.bmp truncate" \
  "$T/rgb.bmp $T/rgbshort.bmp truncate" "$T/one.bmp $T/tall.bmp height=40000" \
  "$T/rgb.bmp $T/huge.bmp image_size=2000000000"

out=$("$QZSHELL" bitmap "$T/one.bmp" "$T/one.tif" 2>/dev/null | tail -1)
check "one-bit size" "37 53 via=bitmap" "${out##* ... }"
same "one-bit" "$T/one.tif" "$T/page.pbm"
check "one-bit resolution" "200 200" "$(res "$T/one.tif")"

# The same page with the palette the other way round, rows top-down, image
# size 0 and no resolution (300 dpi).
for v in swap top zero yonly; do
  "$QZSHELL" bitmap "$T/$v.bmp" "$T/$v.tif" > /dev/null 2>&1
  same "one-bit $v" "$T/$v.tif" "$T/page.pbm"
done
check "no resolution" "300 300" "$(res "$T/zero.tif")"
check "y resolution only" "300 300" "$(res "$T/yonly.tif")"

# Grey and colour bitmaps convert as the display library converts the BMP
# file itself; image size 0 keeps every row.
for k in grey grey4 rgb; do
  "$QZSHELL" load "$T/$k.bmp" "$T/$k.load.tif" > /dev/null 2>&1
  tifftopnm "$T/$k.load.tif" 2>/dev/null > "$T/$k.load.pbm"
  same "$k bitmap is a BMP load" "$T/$k.load.tif" "$T/page.pbm"
  for v in "$k" "$k.zero"; do
    out=$("$QZSHELL" bitmap "$T/$v.bmp" "$T/$v.tif" 2>/dev/null | tail -1)
    check "$v size" "37 53 via=convert" "${out##* ... }"
    same "$v" "$T/$v.tif" "$T/$k.load.pbm"
  done
done

# A bitmap whose rows run past its bytes, or whose header is damaged, is
# refused and nothing is written.
for v in short rgbshort tall huge; do
  "$QZSHELL" bitmap "$T/$v.bmp" "$T/$v.tif" > "$T/msg" 2>&1
  check "$v refused" "2" "$?"
  check "$v message" "Cannot open $T/$v.bmp" "$(tail -1 "$T/msg")"
  check "$v nothing written" "no" "$([ -e "$T/$v.tif" ] && echo yes || echo no)"
done
exit $fail
