#!/bin/bash
# A scan batch run by "qzshell job run" over SANE's test backend (a private
# configuration naming only "test"; its feeder holds ten pages): names
# numbered from the start page by the increment, the page limit, the
# feeder running dry, and the warnings for files that exist.
set -u
QZSHELL=$1
command -v scanimage > /dev/null || { echo "scanimage missing: skipped"; exit 0; }
T=$(mktemp -d)
trap 'rm -rf "$T"' EXIT
fail=0
check() {  # name, expected, actual
  if [ "$2" != "$3" ]; then echo "FAIL $1: expected '$2', got '$3'"; fail=1; fi
}
export SANE_CONFIG_DIR=$T/sane
export QZ_TWAIN_DIR=$(cd "$(dirname "$QZSHELL")/../lib" && pwd)
# SANE's backend is unloaded before its leaks could be told from ours.
export ASAN_OPTIONS=${ASAN_OPTIONS:-}:detect_leaks=0
mkdir -p "$SANE_CONFIG_DIR"
echo test > "$SANE_CONFIG_DIR/dll.conf"
# Small pages (the backend's own mode option is left alone: setting it here
# overruns a buffer inside the backend). The feeder is chosen through TWAIN.
printf 'number_of_devices 1\nresolution 50\n' > "$SANE_CONFIG_DIR/test.conf"

job() {  # file, number of pages, save scanned
  cat > "$T/$1" <<EOF
[Clarvex 4.0 Batch Scanning]
ScannedDir=$T/scanned
ScannedMask=image*.tif
FixedDir=$T/fixed
FixedMask=*.fix
StartPage=1
Increment=2
NumberPages=$2
SaveScanned=$3
FixedFormat=-t -4
ScannedFormat=-t
IniList=
EOF
}
names() { ls "$1" 2>/dev/null | sort -V | tr '\n' ' ' | sed 's/ $//'; }

# The page limit: three pages, saved as scanned and as fixed.
job limit.bsc 3 1
"$QZSHELL" job run "$T/limit.bsc" > "$T/limit.log" 2>&1
check "limit exit" 0 $?
check "scanned names" "image1.tif image3.tif image5.tif" "$(names "$T/scanned")"
check "fixed names" "image1.fix image3.fix image5.fix" "$(names "$T/fixed")"
check "count text" yes "$(grep -q '3 image(s) scanned' "$T/limit.log" && echo yes || echo no)"
check "a fixed page is a TIFF" yes "$(tifftopnm "$T/fixed/image3.fix" 2>/dev/null | head -c 2 | grep -q P && echo yes || echo no)"

# No limit: the feeder runs dry after ten pages. The first three exist and
# are not overwritten: both warnings, their bytes kept.
cp "$T/fixed/image1.fix" "$T/keep.fix"
job all.bsc 0 1
"$QZSHELL" job run "$T/all.bsc" > "$T/all.log" 2>&1
check "all exit" 0 $?
check "ten pages" "image1.fix image3.fix image5.fix image7.fix image9.fix image11.fix image13.fix image15.fix image17.fix image19.fix" \
  "$(names "$T/fixed")"
check "scanned warnings" 3 "$(grep -c 'WARNING:  File <.*> exists; scanned image was not saved.' "$T/all.log")"
check "fixed warnings" 3 "$(grep -c 'WARNING:  File <.*> exists; processed image was not saved.' "$T/all.log")"
check "warning text" yes "$(grep -qF "WARNING:  File <$T/fixed/image3.fix> exists; processed image was not saved." "$T/all.log" && echo yes || echo no)"
check "kept" same "$(cmp -s "$T/keep.fix" "$T/fixed/image1.fix" && echo same || echo different)"

exit $fail
