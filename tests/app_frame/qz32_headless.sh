#!/bin/bash
# QZ32 without a display: "QZ32 NOSHOWUI FILE=page settings.ini" writes the
# fixed image under the document's output name (the input's name with
# ".fix" in the working directory) with the same pixels as qzshell process
# gives for the same page and settings; a missing input shows the run's box
# and ends with 1; a command line without NOSHOWUI ends with 2; the private
# temporary directory is gone after every run.
set -u
QZ32=$1
CORPUS=$2
SOURCE_DIR=$(cd "$(dirname "$0")/../.." && pwd)
QZSHELL="$(dirname "$QZ32")/qzshell"
[ -x "$QZSHELL" ] || { echo "missing $QZSHELL"; exit 1; }
command -v tifftopnm >/dev/null || { echo "missing tifftopnm (tools/setup installs netpbm)"; exit 1; }
T=$(mktemp -d)
trap 'rm -rf "$T"' EXIT
mkdir "$T/tmp" "$T/run"
export TMPDIR="$T/tmp"
fail=0

no_private_dir_left() {  # what
  if [ -n "$(ls -A "$T/tmp")" ]; then echo "FAIL $1: temporaries left: $(ls -A "$T/tmp")"; fail=1; rm -rf "$T/tmp"/*; fi
}

for pair in "specks.tif despeckle.ini" "skew-plus-1.7.tif $(ls "$SOURCE_DIR/examples/settings" | head -1)"; do
  set -- $pair
  page="$CORPUS/$1"
  ini="$SOURCE_DIR/examples/settings/$2"
  [ -f "$page" ] || continue
  (cd "$T/run" && "$QZ32" NOSHOWUI "FILE=$page" "$ini") 2> "$T/err.txt"
  rc=$?
  [ $rc -eq 0 ] || { echo "FAIL $1: exit $rc"; cat "$T/err.txt"; fail=1; continue; }
  grep -q '^\[status 0\] Done\.$' "$T/err.txt" || { echo "FAIL $1: no Done."; cat "$T/err.txt"; fail=1; }
  grep -q '^\[title\] ' "$T/err.txt" || { echo "FAIL $1: no title line"; fail=1; }
  out="$T/run/${1%.tif}.fix"
  [ -f "$out" ] || { echo "FAIL $1: no $out"; ls "$T/run"; fail=1; continue; }
  "$QZSHELL" process "$page" "$ini" "$T/peer.tif" > /dev/null || { echo "FAIL $1: qzshell process failed"; fail=1; continue; }
  tifftopnm "$out" > "$T/ours.pnm" 2>/dev/null || { echo "FAIL $1: libtiff cannot read ours"; fail=1; continue; }
  tifftopnm "$T/peer.tif" > "$T/peer.pnm" 2>/dev/null
  cmp -s "$T/ours.pnm" "$T/peer.pnm" || { echo "FAIL $1: pixels differ from qzshell process"; fail=1; }
  no_private_dir_left "$1"
  rm -f "$T/run"/*
done

# A missing input: the run's failure box, exit 1, nothing written.
(cd "$T/run" && "$QZ32" NOSHOWUI "FILE=$T/missing.tif" "$SOURCE_DIR/examples/settings/despeckle.ini") 2> "$T/err.txt"
rc=$?
[ $rc -eq 1 ] || { echo "FAIL missing file: exit $rc"; fail=1; }
grep -q '^\[box\] .*: Cannot open' "$T/err.txt" || { echo "FAIL missing file: no box line"; cat "$T/err.txt"; fail=1; }
grep -q 'Done\.' "$T/err.txt" && { echo "FAIL missing file: Done. after a failure"; fail=1; }
[ -z "$(ls -A "$T/run")" ] || { echo "FAIL missing file: wrote $(ls "$T/run")"; fail=1; }
no_private_dir_left "missing file"

# A settings file that cannot be read is a failure box, not a silent run.
(cd "$T/run" && "$QZ32" NOSHOWUI "FILE=$CORPUS/specks.tif" "$T/none.ini") 2> "$T/err.txt"
rc=$?
[ $rc -eq 1 ] && grep -q '^\[box\] ' "$T/err.txt" || { echo "FAIL missing settings: exit $rc"; cat "$T/err.txt"; fail=1; }

# Without NOSHOWUI and without a display there is nothing to show on: exit 2.
env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$QZ32" "FILE=$CORPUS/specks.tif" 2> /dev/null
rc=$?
[ $rc -eq 2 ] || { echo "FAIL no NOSHOWUI: exit $rc"; fail=1; }
no_private_dir_left "no NOSHOWUI"
exit $fail
