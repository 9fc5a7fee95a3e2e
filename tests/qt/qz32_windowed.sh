#!/bin/bash
# QZ32 with its main window (Qt's offscreen platform), driven by a
# QZ_UI_SCRIPT as a headless run is: the page of FILE= is in the left view
# and the status bar; Process (820) puts the fixed image in the right view
# and enables Save Fixed Image; each `shot` line writes a picture of the
# window, the one after Process differing from the one before; the run ends
# with the script, exit 0, and leaves no private temporaries. A script
# line that fails makes the exit 1.
set -u
QZ32=$1
CORPUS=$2
page="$CORPUS/clean-text.tif"
[ -f "$page" ] || { echo "no corpus page: skipped"; exit 0; }
T=$(mktemp -d)
trap 'rm -rf "$T"' EXIT
mkdir "$T/tmp"
export TMPDIR="$T/tmp" QT_QPA_PLATFORM=offscreen QZ32_PROFILE="$T/QZ32.ini"
fail=0

cat > "$T/script.txt" <<SCRIPT
shot $T/before.png
command 820
shot $T/after.png
dump main
SCRIPT
QZ_UI_SCRIPT="$T/script.txt" "$QZ32" "FILE=$page" > "$T/out.txt" 2> "$T/err.txt"
rc=$?
[ $rc -eq 0 ] || { echo "FAIL: exit $rc"; cat "$T/err.txt"; fail=1; }
grep -q "^  pane 0 \"" "$T/out.txt" || { echo "FAIL: no status pane in the dump"; fail=1; }
# (the left view has the focus, so keys reach it)
grep -q "^  view \"$page\" focus$" "$T/out.txt" || { echo "FAIL: the left view does not show the page"; cat "$T/out.txt"; fail=1; }
[ "$(grep -c '^  view "..*"\( focus\)\?$' "$T/out.txt")" -eq 2 ] || { echo "FAIL: the right view shows no fixed image"; fail=1; }
grep -q 'menu 841 "Save &Fixed Image As..."$' "$T/out.txt" || { echo "FAIL: Save Fixed Image not enabled after Process"; fail=1; }
for shot in before after; do
  head -c 8 "$T/$shot.png" 2>/dev/null | grep -q PNG || { echo "FAIL: no picture $shot.png"; fail=1; }
done
cmp -s "$T/before.png" "$T/after.png" && { echo "FAIL: the window did not change after Process"; fail=1; }
[ -z "$(ls -A "$T/tmp" | grep -v '^runtime-')" ] || { echo "FAIL: temporaries left: $(ls -A "$T/tmp")"; fail=1; }

# A script line that cannot be carried out: exit 1, the line named.
printf 'command 820\nset 4242 1\n' > "$T/bad.txt"
QZ_UI_SCRIPT="$T/bad.txt" "$QZ32" "FILE=$page" > /dev/null 2> "$T/err.txt"
rc=$?
[ $rc -eq 1 ] || { echo "FAIL bad script: exit $rc"; fail=1; }
grep -q "QZ32: .*4242" "$T/err.txt" || { echo "FAIL bad script: no error line"; cat "$T/err.txt"; fail=1; }
exit $fail
