#!/bin/bash
# QZ32 without a display: "QZ32 NOSHOWUI FILE=page settings.ini" writes the
# fixed image under the document's output name (the input's name with
# ".fix" in the working directory) with the same pixels as qzshell process
# gives for the same page and settings (also when the settings file is the
# profile's last one); a missing input shows the run's box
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
# The program's profile: its own, never the user's.
export QZ32_PROFILE="$T/QZ32.ini"
# No scanner manager: the image source page lists the scanners when the
# program starts, and none of these runs scans (a scanner's backend keeps
# memory past its exit that the leak check would charge to the program).
export QZ_TWAIN_DIR="$T/no-scanners"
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

# Without a settings file on the line the start opens the profile's "Last
# Ini File", as a windowed start does.
page="$CORPUS/specks.tif"
if [ -f "$page" ]; then
  ini="$SOURCE_DIR/examples/settings/despeckle.ini"
  printf '[Main Frame]\nLast Ini File=%s\n' "$ini" > "$QZ32_PROFILE"
  (cd "$T/run" && "$QZ32" NOSHOWUI "FILE=$page") 2> "$T/err.txt" || { echo "FAIL last ini: exit $?"; cat "$T/err.txt"; fail=1; }
  "$QZSHELL" process "$page" "$ini" "$T/peer.tif" > /dev/null
  tifftopnm "$T/run/specks.fix" > "$T/ours.pnm" 2>/dev/null && tifftopnm "$T/peer.tif" > "$T/peer.pnm" 2>/dev/null &&
    cmp -s "$T/ours.pnm" "$T/peer.pnm" || { echo "FAIL last ini: not the pixels of its settings"; fail=1; }
  rm -f "$T/run"/* "$QZ32_PROFILE"
  no_private_dir_left "last ini"
fi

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

# A file batch job named on the line runs at once: its output has the
# pixels of a single run with its settings file, and "Done." ends it.
mkdir -p "$T/jobin"
cp "$CORPUS/specks.tif" "$T/jobin/p1.tif"
cat > "$T/job.bfx" <<EOF
[Clarvex 4.0 Batch Fixing]
InputDir=$T/jobin
InputMask=p*.tif
OutputDir=$T/jobout
OutputMask=fixed*.tif
RemoveInput=0
FixedFormat=-t -4 -N -F -i
IniList=$SOURCE_DIR/examples/settings/despeckle.ini
EOF
(cd "$T/run" && "$QZ32" NOSHOWUI "$T/job.bfx") 2> "$T/err.txt"
rc=$?
[ $rc -eq 0 ] && grep -q 'Done\.' "$T/err.txt" || { echo "FAIL batch job: exit $rc"; cat "$T/err.txt"; fail=1; }
"$QZSHELL" process "$T/jobin/p1.tif" "$SOURCE_DIR/examples/settings/despeckle.ini" "$T/peer.tif" > /dev/null
tifftopnm "$T/jobout/fixed1.tif" > "$T/ours.pnm" 2>/dev/null && tifftopnm "$T/peer.tif" > "$T/peer.pnm" 2>/dev/null &&
  cmp -s "$T/ours.pnm" "$T/peer.pnm" || { echo "FAIL batch job: not the pixels of a single run"; fail=1; }
no_private_dir_left "batch job"

# Without NOSHOWUI and without a display there is nothing to show on: exit 2.
env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$QZ32" "FILE=$CORPUS/specks.tif" 2> /dev/null
rc=$?
[ $rc -eq 2 ] || { echo "FAIL no NOSHOWUI: exit $rc"; fail=1; }
no_private_dir_left "no NOSHOWUI"
exit $fail
