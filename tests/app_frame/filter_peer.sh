#!/bin/bash
# QZ32 started by a filter (HWND= FILE= NOSHOWUI), driven by qzfilterpeer
# over the window endpoints and the shared memory: the hello names a window
# that answers; each request writes exactly its bytes into the block; a
# page scanned from SANE's test backend, or taken from the filter's file,
# is processed with the settings file of the profile and offered back as a
# bitmap file whose pixels equal "qzshell process" of the same page; the
# settings block's scan frame reaches the source; the
# edge cases (a too small block, a malformed datagram, a second start,
# next page with nothing pending, two closes) and every run ends well
# within its 10 seconds.
set -u
QZ32=$1
CORPUS=$2
BIN=$(dirname "$QZ32")
SOURCE_DIR=$(cd "$(dirname "$0")/../.." && pwd)
PEER="$BIN/qzfilterpeer"
QZSHELL="$BIN/qzshell"
for tool in "$PEER" "$QZSHELL"; do [ -x "$tool" ] || { echo "missing $tool"; exit 1; }; done
for tool in bmptopnm tifftopnm ppmtobmp scanimage python3; do
  command -v $tool >/dev/null || { echo "missing $tool (tools/setup installs it)"; exit 1; }
done
T=$(mktemp -d)
trap 'rm -rf "$T"' EXIT
mkdir -m 700 "$T/tmp" "$T/run" "$T/sane"
export TMPDIR="$T/tmp" XDG_RUNTIME_DIR="$T/run" SANE_CONFIG_DIR="$T/sane" QZ32_PROFILE="$T/profile.ini"
# SANE's test backend alone, in a private configuration.
echo test > "$T/sane/dll.conf"
printf 'number_of_devices 2\ntest-picture "Grid"\n' > "$T/sane/test.conf"
# Its leaks past sane_exit are not ours (the TWAIN tests name them), and
# every run loads it: the program's image source page lists the scanners
# when it starts. Leak checks are off for these runs; the frame's own
# memory is checked by its in-process tests.
export LSAN_OPTIONS="${LSAN_OPTIONS:+$LSAN_OPTIONS:}detect_leaks=0"
SANE_LSAN="$LSAN_OPTIONS"
MEMORY="/qz-peer-$$"
INI="$SOURCE_DIR/examples/settings/despeckle.ini"
fail=0

profile() {  # SOURCE
  printf '[Main Frame]\nLast Ini File=%s\n[Filter]\nLast Data Source=%s\n' "$INI" "$1" > "$T/profile.ini"
}

# Runs a script: the peer's output in $T/out.txt, QZ32's boxes in $T/err.txt.
run() {  # NAME SCRIPT-TEXT [QZ32 ARGUMENTS...]
  local name=$1 text=$2
  shift 2
  printf '%s\n' "$text" > "$T/script"
  local start=$SECONDS
  "$PEER" --program "$QZ32" --memory "$MEMORY" "$T/handover.bmp" "$T/script" "$@" > "$T/out.txt" 2> "$T/err.txt"
  local rc=$?
  if [ $rc -ne 0 ]; then echo "FAIL $name: peer exit $rc"; cat "$T/out.txt" "$T/err.txt"; fail=1; fi
  if [ $((SECONDS - start)) -gt 10 ]; then echo "FAIL $name: took $((SECONDS - start)) s"; fail=1; fi
  return $rc
}

expect_line() {  # NAME PATTERN
  grep -qx -- "$2" "$T/out.txt" || { echo "FAIL $1: no line matching '$2'"; cat "$T/out.txt"; fail=1; }
}

# The block's bytes after a dump line, as one hex string.
dumped() {  # N (the N-th dump, from 1)
  grep '^block ' "$T/out.txt" | sed -n "$1p" | cut -d: -f2 | tr -d ' '
}

# A bitmap or TIFF file's pixels as netpbm reads them.
to_pnm() {  # FILE
  if [ "$(head -c 2 "$1")" = BM ]; then bmptopnm "$1"; else tifftopnm "$1"; fi 2> /dev/null
}

# The hand-over file against qzshell's processing of the same page.
same_as_qzshell() {  # NAME PAGE
  "$QZSHELL" process "$2" "$INI" "$T/peer.out" > /dev/null 2>&1 || { echo "FAIL $1: qzshell process failed"; fail=1; return; }
  to_pnm "$T/peer.out" > "$T/peer.pnm"
  [ "$(head -c 2 "$T/handover.bmp")" = BM ] || { echo "FAIL $1: the hand-over is no bitmap file"; fail=1; return; }
  to_pnm "$T/handover.bmp" > "$T/ours.pnm" || { echo "FAIL $1: netpbm cannot read the hand-over"; fail=1; return; }
  [ -s "$T/peer.pnm" ] && cmp -s "$T/ours.pnm" "$T/peer.pnm" || { echo "FAIL $1: hand-over pixels differ from qzshell process"; fail=1; }
}

# ---- A scan from test:0, unattended: processed and offered back ----
profile "test:0"
rm -f "$T/handover.bmp"
LSAN_OPTIONS=$SANE_LSAN run scan "block 468
start
send GET 257              # no hand-over file yet: nothing written
dump 0 8
send ACTION 32770         # settings block: resolutions 0 mean 300
post 32773
expect 257
send GET 257
dump 0 43
send GET 258
dump 0 29
send GET 5
dump 0 7
post 32771                # next page: none pending
send GET 5
dump 0 7
post 258
exit" NOSHOWUI
expect_line scan "hello from window with an endpoint"
expect_line scan "result 0x12345"
expect_line scan "got 257 0"
expect_line scan "exit 0"
[ "$(dumped 1)" = 0000000000000000 ] || { echo "FAIL scan: image info written without a hand-over file"; fail=1; }
[ "$(grep -c '^got 257 ' "$T/out.txt")" = 1 ] || { echo "FAIL scan: not one page offered"; fail=1; }
python3 - "$T/handover.bmp" "$(dumped 2)" "$(dumped 3)" "$(dumped 4)" "$(dumped 5)" <<'EOF' || fail=1
import struct, sys
path, info, layout, pending, after = sys.argv[1], *(bytes.fromhex(x) for x in sys.argv[2:])
f = open(path, 'rb').read()
ok = True
def check(what, cond):
    global ok
    if not cond:
        print('FAIL scan:', what)
        ok = False
check('a bitmap file', f[:2] == b'BM' and struct.unpack_from('<I', f, 2)[0] == len(f))
width, height, planes, bits = struct.unpack_from('<iiHH', f, 18)
xppm, yppm = struct.unpack_from('<ii', f, 38)
check('one bit', bits == 1)
# TW_IMAGEINFO: XResolution, YResolution (FIX32), ImageWidth, ImageLength,
# SamplesPerPixel, BitsPerSample[8], BitsPerPixel, Planar, PixelType, Compression.
xr, xf, yr, yf, w, l, spp = struct.unpack_from('<hHhHiih', info, 0)
bps = struct.unpack_from('<8h', info, 18)
bpp, planar, ptype, comp = struct.unpack_from('<hHhH', info, 34)
check('image info size and place', w == width and l == height)
check('image info resolution', xr == round(xppm * 0.0254) and yr == round(yppm * 0.0254) and xf == 0 and yf == 0)
check('image info kind', (spp, bps, bpp, ptype, comp) == (1, (1, 0, 0, 0, 0, 0, 0, 0), 1, 0, 0))
check('exactly 42 bytes of image info', info[42] == 0)
# TW_IMAGELAYOUT: Frame (Left, Top, Right, Bottom FIX32), DocumentNumber, PageNumber, FrameNumber.
left, top, right, bottom = (a + b / 65536 for a, b in zip(*[iter(struct.unpack_from('<hHhHhHhH', layout, 0))] * 2))
check('layout width from the file', abs((right - left) - width / xppm * 39.37008) < 1e-3)
check('layout height from the file', abs((bottom - top) - height / yppm * 39.37008) < 1e-3)
check('exactly 28 bytes of layout', layout[28] == 0)
check('nothing pending after the page', pending[:6] == bytes(6) and after[:6] == bytes(6))
sys.exit(0 if ok else 1)
EOF
# The same page from scanimage (the backend's defaults are 300 dpi, one
# bit here), processed by qzshell with the same settings.
if scanimage -d test:0 --resolution 300 --depth 1 > "$T/grid.pbm" 2> /dev/null && ppmtobmp "$T/grid.pbm" > "$T/grid.bmp" 2> /dev/null; then
  same_as_qzshell scan "$T/grid.bmp"
else
  echo "FAIL scan: scanimage gives no page"; fail=1
fi

# The settings block's frame in pixels at its resolutions (left 300, top
# 150, right 900, bottom 1050 at 300 dpi: 2 by 3 inches) reaches the source;
# the other actions are answered.
LSAN_OPTIONS=$SANE_LSAN run frame "block 468
put32 32 150 300 900 1050
put16 48 0 300 300
start
send ACTION 32770
post 32772 0              # one page, no feeder
send ACTION 32775         # reset pending: nothing to reset
post 32773
expect 257
send GETCURRENT 5
dump 0 7
send ACTION 32776         # shut down to manager-open
post 258
exit" NOSHOWUI
expect_line frame "got 257 0"
expect_line frame "exit 0"
python3 - "$T/handover.bmp" <<'EOF' || { echo "FAIL frame: the page is not 2 by 3 inches at 300 dpi"; fail=1; }
import struct, sys
w, h = struct.unpack_from('<ii', open(sys.argv[1], 'rb').read(), 18)
sys.exit(0 if abs(w - 600) <= 3 and abs(h - 900) <= 3 else 1)
EOF

# ---- Acquire from file: the filter's own file is the page ----
profile "Acquire from file"
page="$CORPUS/specks.tif"
tifftopnm "$page" 2> /dev/null | ppmtobmp > "$T/page.bmp" 2> /dev/null
cp "$T/page.bmp" "$T/handover.bmp"
run file "block 468
start
send GET 257              # the page's own header before processing
dump 0 43
post 32773
expect 257
post 32771
send GET 5
dump 0 7
close                     # the first close asks the filter to finish
expect 258
post 258
exit" NOSHOWUI
expect_line file "got 257 0"
expect_line file "got 258 0"
expect_line file "exit 0"
same_as_qzshell file "$page"
# The image info before processing is the page's own: one bit, its size.
python3 - "$T/page.bmp" "$(dumped 1)" <<'EOF' || { echo "FAIL file: the page's image info"; fail=1; }
import struct, sys
f, info = open(sys.argv[1], 'rb').read(), bytes.fromhex(sys.argv[2])
w, h = struct.unpack_from('<ii', f, 18)
sys.exit(0 if struct.unpack_from('<ii', info, 8) == (w, h) and struct.unpack_from('<h', info, 34)[0] == 1 else 1)
EOF

# ---- Edge cases ----
profile "Acquire from file"
cp "$T/page.bmp" "$T/handover.bmp"
before=$(md5sum < "$T/handover.bmp")
run edges "block 20
start
raw 00 01 02                 # not a message: dropped
send ACTION 32774            # still answered, and a second hello
send GET 257                 # the block is too small for 42 bytes: untouched
dump 0 20
send GET 5                   # 6 bytes fit
dump 0 7
send GET 999                 # no such data: nothing
close
expect 258
close                        # the second close: the box, then closed
exit" NOSHOWUI SETUPONLY
expect_line edges "exit 0"
[ "$(grep -c '^got 32769 ' "$T/out.txt")" = 2 ] || { echo "FAIL edges: not two hellos"; fail=1; }
[ "$(dumped 1)" = 0000000000000000000000000000000000000000 ] || { echo "FAIL edges: small block written: $(dumped 1)"; fail=1; }
grep -q '^\[box\] .*: Waiting for application to respond; filter will close automatically in 10 seconds, or press OK to close immediately\.$' "$T/err.txt" ||
  { echo "FAIL edges: no waiting box"; cat "$T/err.txt"; fail=1; }
[ "$(md5sum < "$T/handover.bmp")" = "$before" ] || { echo "FAIL edges: hand-over changed without a page"; fail=1; }

# Nothing left behind: no temporaries, no endpoints, no block.
[ -z "$(ls -A "$T/tmp")" ] || { echo "FAIL: temporaries left: $(ls -A "$T/tmp")"; fail=1; }
[ -z "$(ls -A "$T/run")" ] || { echo "FAIL: endpoints left: $(ls -A "$T/run")"; fail=1; }
[ ! -e "/dev/shm$MEMORY" ] || { echo "FAIL: shared memory left"; fail=1; }
exit $fail
