#!/bin/bash
# QZ32's main window (Qt's offscreen platform) with the main form view in
# its upper row, driven by a QZ_UI_SCRIPT: the dump of the main window holds
# the view's three buttons and its source sheet; a file batch job opened
# with "Open Batch Job..." (861) and started with "Start Batch" writes both
# pages of a two-page tree, with the pixels of "QZ32 NOSHOWUI job.bfx"; a
# scan batch job started with "Start Scanning" takes two pages from SANE's
# test backend (a private configuration) through the frame's own scanner.
set -u
QZ32=$1
CORPUS=$2
page="$CORPUS/specks.tif"
[ -f "$page" ] || { echo "no corpus page: skipped"; exit 0; }
command -v tifftopnm > /dev/null || { echo "missing tifftopnm (tools/setup installs netpbm)"; exit 1; }
SOURCE_DIR=$(cd "$(dirname "$0")/../.." && pwd)
T=$(mktemp -d)
trap 'rm -rf "$T"' EXIT
mkdir -p "$T/tmp" "$T/in/sub"
export TMPDIR="$T/tmp" QT_QPA_PLATFORM=offscreen QZ32_PROFILE="$T/QZ32.ini"
fail=0
check() {  # name, expected, actual
  if [ "$2" != "$3" ]; then echo "FAIL $1: expected '$2', got '$3'"; fail=1; fi
}
run() {  # log, script lines...
  local log=$1
  shift
  printf '%s\n' "$@" > "$T/script.txt"
  QZ_UI_SCRIPT="$T/script.txt" "$QZ32" > "$T/$log.out" 2> "$T/$log.err"
  local rc=$?
  [ $rc -eq 0 ] || { echo "FAIL $log: exit $rc"; cat "$T/$log.err"; fail=1; }
}

# The file batch: two pages in a tree, despeckled, the tree built.
cp "$page" "$T/in/a.tif"
cp "$page" "$T/in/sub/b.tif"
job() {  # file, output directory
  cat > "$T/$1" <<EOF
[Clarvex 4.0 Batch Fixing]
InputDir=$T/in
InputMask=*.tif
Recurse=1
BuildTree=1
RemoveInput=0
OutputDir=$T/$2
OutputMask=*.fix
NewFormat=1
FixedFormat=-t
IniList=$SOURCE_DIR/examples/settings/despeckle.ini
Pause=1
EOF
}
job job.bfx out
run batch "wait-idle" "dump main" "choose $T/job.bfx" "command 861" "wait-idle" "click 445" "wait-idle" "dump main"
grep -q '"Image Source"' "$T/batch.out" || { echo "FAIL: no form view in the main window's dump"; head -40 "$T/batch.out"; fail=1; }
grep -q '"Enhance Image"' "$T/batch.out" || { echo "FAIL: no Enhance Image button"; fail=1; }
check "outputs" "a.fix sub/b.fix" "$(cd "$T/out" 2>/dev/null && find . -type f | sed 's|^\./||' | sort | tr '\n' ' ' | sed 's/ $//')"
grep -q '"Done\."' "$T/batch.out" || { echo "FAIL: the progress page does not say Done."; fail=1; }
job peer.bfx peer
"$QZ32" NOSHOWUI "$T/peer.bfx" 2> "$T/peer.err" || { echo "FAIL: NOSHOWUI job.bfx"; cat "$T/peer.err"; fail=1; }
for f in a.fix sub/b.fix; do
  tifftopnm "$T/out/$f" > "$T/ours.pnm" 2> /dev/null && tifftopnm "$T/peer/$f" > "$T/peer.pnm" 2> /dev/null &&
    cmp -s "$T/ours.pnm" "$T/peer.pnm" || { echo "FAIL $f: not the pixels of QZ32 NOSHOWUI job.bfx"; fail=1; }
done

# The scan batch over SANE's test backend: two pages, numbered from 1.
if command -v scanimage > /dev/null; then
  export SANE_CONFIG_DIR=$T/sane
  export QZ_TWAIN_DIR=$(cd "$(dirname "$QZ32")/../lib" && pwd)
  # SANE's backend is unloaded before its leaks could be told from ours.
  export ASAN_OPTIONS=${ASAN_OPTIONS:-}:detect_leaks=0
  mkdir -p "$SANE_CONFIG_DIR"
  echo test > "$SANE_CONFIG_DIR/dll.conf"
  printf 'number_of_devices 1\nresolution 50\n' > "$SANE_CONFIG_DIR/test.conf"
  cat > "$T/scan.bsc" <<EOF
[Clarvex 4.0 Batch Scanning]
ScannedDir=$T/scanned
ScannedMask=image*.tif
FixedDir=$T/fixed
FixedMask=*.fix
StartPage=1
Increment=1
NumberPages=2
SaveScanned=0
FixedFormat=-t -4
ScannedFormat=-t
IniList=
EOF
  mkdir -p "$T/fixed"
  run scan "wait-idle" "choose $T/scan.bsc" "command 861" "wait-idle" "click 889" "wait-idle" "dump main"
  check "scanned pages" "image1.fix image2.fix" "$(ls "$T/fixed" 2> /dev/null | sort -V | tr '\n' ' ' | sed 's/ $//')"
  grep -q '2 image(s) scanned' "$T/scan.out" || { echo "FAIL: no count on the progress page"; fail=1; }
fi
exit $fail
