#!/usr/bin/env bash
# Every tool writes a file whose name is as long as a name may be (250
# bytes and its extension): the file is written whole beside it under a
# shorter temporary name. The settings writer (qzshell ini write, qzui ini
# set), the annotations beside a page (qzdisplay ann) and qzscore named
# their temporaries after the whole name and its extra bytes, past the
# system's limit, so such a file could not be saved at all.
# Args: BUILD_DIR SOURCE_DIR
set -uo pipefail
BIN="$1/bin"
SRC="$2"
for tool in qzenhance qzdisplay qzshell qzui; do [ -x "$BIN/$tool" ] || { echo "missing $BIN/$tool"; exit 1; }; done
source "$(dirname "$0")/tool_test.inc"
work_dir long_names
PAGE="$SRC/examples/pages/specks.tif"
INI="$SRC/examples/settings/full-cleanup.ini"
LONG="$WORK/$(printf 'n%.0s' $(seq 1 250))"

"$BIN/qzenhance" "$PAGE" "$LONG.tif" 2>/dev/null || fail "qzenhance could not save $LONG.tif"
"$BIN/qzdisplay" decode "$PAGE" "$LONG.pbm" >/dev/null || fail "qzdisplay decode could not write $LONG.pbm"
[ "$(head -c 2 "$LONG.pbm" 2>/dev/null)" = P4 ] || fail "qzdisplay decode wrote no page"
"$BIN/qzshell" ini write "$INI" "$LONG.ini" 2>/dev/null || fail "qzshell ini write could not save $LONG.ini"
grep -q '^\[Clarvex\]' "$LONG.ini" 2>/dev/null || fail "qzshell ini write wrote no settings"
"$BIN/qzui" ini set "$LONG.ini" Extra key value >/dev/null 2>&1 || fail "qzui ini set could not save $LONG.ini"
[ "$("$BIN/qzui" ini get "$LONG.ini" Extra key 2>/dev/null)" = value ] || fail "qzui ini set did not keep the key"
"$BIN/qzdisplay" ann "$LONG.tif" 0 add rectangle 5 6 50 30 >/dev/null || fail "qzdisplay ann could not save the annotations"
[ -s "$LONG.ANN" ] || fail "qzdisplay ann wrote no $LONG.ANN"
if [ -x "$BIN/qzscore" ]; then
  "$BIN/qzscore" leptonica "$PAGE" "$LONG.tif" || fail "qzscore leptonica could not save $LONG.tif"
fi

leftover=$(find "$WORK" -name '.*' -type f | head -1)
[ -z "$leftover" ] || fail "left behind $leftover"

[ "$FAILURES" = 0 ] && echo "long names: ok"
exit $((FAILURES > 0))
