#!/bin/bash
# qzshell job: Python's configparser reads the job files we write with the
# same values as "qzshell job load" prints; every job file loads and saves
# to the same bytes; a file batch run by "qzshell job run" gives, for every
# input of a small tree, the pages a single "qzshell process" gives (read by
# libtiff's tifftopnm).
set -u
QZSHELL=$1
CORPUS=$2
SOURCE=$(cd "$(dirname "$0")/../.." && pwd)
T=$(mktemp -d)
trap 'rm -rf "$T"' EXIT
fail=0
check() {  # name, expected, actual
  if [ "$2" != "$3" ]; then echo "FAIL $1: expected '$2', got '$3'"; fail=1; fi
}

# ---- job files ----
cat > "$T/full.bfx" <<'EOF'
; a comment we keep
[Clarvex 4.0 Batch Fixing]
InputDir=/scans/in
InputMask=a??b*.tif
NewExtension=1
OutputMask=fix
Recurse=0
FixedFormat=-t -3 -S -f -m 
IniList=;/s/one.ini;;<Current Settings>;/s/two.ini
SessionReport=1
ReportFilename=C:\reports\r.txt
[Other]
x=1
EOF
printf '[Clarvex 4.0 Batch Fixing]\r\n' > "$T/empty.bfx"
cat > "$T/scan.bsc" <<'EOF'
[Clarvex 4.0 Batch Scanning]
ScannedMask=image*.tif
StartPage=1
Increment=2
NumberPages=4
SaveScanned=1
FixedFormat=-t  -4 -N
ScannedFormat=-x
IniList=<Current Settings>
EOF
printf '[Clarvex 4.0 Batch Scanning]\n' > "$T/empty.bsc"

for f in full.bfx empty.bfx scan.bsc empty.bsc; do
  "$QZSHELL" job save "$T/$f" "$T/once-$f" || { echo "FAIL $f: save"; fail=1; continue; }
  "$QZSHELL" job save "$T/once-$f" "$T/twice-$f"
  "$QZSHELL" job load "$T/once-$f" > "$T/$f.fields"
  check "$f saved again" same "$(cmp -s "$T/once-$f" "$T/twice-$f" && echo same || echo different)"
  # Saving over the file itself keeps its bytes too.
  cp "$T/once-$f" "$T/self-$f"
  "$QZSHELL" job save "$T/self-$f" "$T/self-$f"
  check "$f saved over itself" same "$(cmp -s "$T/once-$f" "$T/self-$f" && echo same || echo different)"
done

# configparser's values: the file's keys in order, as job load prints them.
python3 - "$T" <<'PY' || fail=1
import configparser, sys
d = sys.argv[1]
bad = 0
for f, section in [("full.bfx", "Clarvex 4.0 Batch Fixing"), ("empty.bfx", "Clarvex 4.0 Batch Fixing"),
                   ("scan.bsc", "Clarvex 4.0 Batch Scanning"), ("empty.bsc", "Clarvex 4.0 Batch Scanning")]:
    c = configparser.ConfigParser(interpolation=None, comment_prefixes=(";",))
    c.optionxform = str
    c.read(f"{d}/once-{f}")
    ours = [l.rstrip("\n") for l in open(f"{d}/{f}.fields")]
    keys = [k for k in c[section].keys() if k != "NewExtension"]
    peer = [f"{k}={c[section][k]}" for k in keys]
    if ours[:len(peer)] != peer:
        print(f"FAIL {f}: configparser reads\n  {peer}\nbut job load prints\n  {ours[:len(peer)]}")
        bad = 1
sys.exit(bad)
PY

# Saved over itself, an old file's NewExtension is cleared and its other
# lines stay.
cp "$T/full.bfx" "$T/ext.bfx"
"$QZSHELL" job save "$T/ext.bfx" "$T/ext.bfx"
check "NewExtension cleared" "NewExtension=0" "$(grep '^NewExtension' "$T/ext.bfx")"
check "mask saved" "OutputMask=*.fix" "$(grep '^OutputMask' "$T/ext.bfx")"
check "comment kept" "; a comment we keep" "$(head -1 "$T/ext.bfx")"
check "other section kept" "x=1" "$(tail -1 "$T/ext.bfx")"
check "extension became a mask" "OutputMask=*.fix" "$(grep '^OutputMask' "$T/full.bfx.fields")"
check "FixedFormat options" "TiffOptions=-3 -S -f -m" "$(grep '^TiffOptions' "$T/full.bfx.fields")"
check "IniList" "IniList=/s/one.ini;<Current Settings>;/s/two.ini" "$(grep '^IniList' "$T/full.bfx.fields")"
check "current settings" "UsesCurrentSettings=1" "$(grep '^UsesCurrentSettings' "$T/full.bfx.fields")"
check "defaults" "Recurse=1 RemoveInput=1 BuildTree=1 NewFormat=1" \
  "$(grep -E '^(Recurse|RemoveInput|BuildTree|NewFormat)=' "$T/empty.bfx.fields" | tr '\n' ' ' | sed 's/ $//')"
check "scan format" "FixedFormatName=TIFF ScannedFormatName=PCX TiffOptions=-4 -N" \
  "$(grep -E '^(FixedFormatName|TiffOptions|ScannedFormatName)=' "$T/scan.bsc.fields" | tr '\n' ' ' | sed 's/ $//')"
check "not a job" 2 "$("$QZSHELL" job load "$SOURCE/examples/settings/despeckle.ini" >/dev/null 2>&1; echo $?)"
check "missing job" 2 "$("$QZSHELL" job load "$T/none.bfx" >/dev/null 2>&1; echo $?)"

# ---- a file batch beside single runs ----
SETTINGS=$SOURCE/examples/settings/despeckle.ini
mkdir -p "$T/in/sub"
cp "$CORPUS/specks.tif" "$T/in/p1.tif"
cp "$CORPUS/skew-plus-1.7.tif" "$T/in/sub/p2.tif"
cat > "$T/run.bfx" <<EOF
[Clarvex 4.0 Batch Fixing]
InputDir=$T/in
InputMask=p*.tif
OutputDir=$T/out
OutputMask=fixed*.tif
RemoveInput=0
FixedFormat=-t -4 -N -F -i
IniList=$SETTINGS
SessionReport=1
ReportFilename=$T/session.txt
EOF
"$QZSHELL" job run "$T/run.bfx" > "$T/run.log"
check "batch exit" 0 $?
check "outputs" "$T/out/fixed1.tif $T/out/sub/fixed2.tif" "$(find "$T/out" -type f | sort | tr '\n' ' ' | sed 's/ $//')"
for pair in "p1.tif fixed1.tif" "sub/p2.tif sub/fixed2.tif"; do
  set -- $pair
  "$QZSHELL" process "$T/in/$1" "$SETTINGS" "$T/single.tif" > /dev/null
  tifftopnm "$T/single.tif" > "$T/single.pnm" 2>/dev/null
  tifftopnm "$T/out/$2" > "$T/batch.pnm" 2>/dev/null
  check "$1 pixels" same "$(cmp -s "$T/single.pnm" "$T/batch.pnm" && [ -s "$T/single.pnm" ] && echo same || echo different)"
done
check "session report" yes "$(grep -q "READING $T/in/sub/p2.tif" "$T/session.txt" && echo yes || echo no)"

# An input that is no image: the run goes on with the others and says so in
# its text, and its exit status says that the batch is not whole.
printf 'not an image' > "$T/in/p0.tif"
rm -rf "$T/out"
"$QZSHELL" job run "$T/run.bfx" > "$T/run.log"
check "batch exit with an unreadable input" 3 $?
check "unreadable input named" yes "$(grep -q "Cannot open $T/in/p0.tif" "$T/run.log" && echo yes || echo no)"
check "the other outputs" "$T/out/fixed1.tif $T/out/sub/fixed2.tif" "$(find "$T/out" -type f | sort | tr '\n' ' ' | sed 's/ $//')"

exit $fail
