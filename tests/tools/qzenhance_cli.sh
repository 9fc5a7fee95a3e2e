#!/usr/bin/env bash
# qzenhance's command line: usage errors exit 2, failures exit 1 naming the
# file, the code and its text, progress (level 2) and errors (level 5) go to
# standard error.
# Args: BUILD_DIR SOURCE_DIR
set -uo pipefail
QZ="$1/bin/qzenhance"
PAGE=$(ls "$2"/examples/pages/*.tif | head -1)
WORK=$(mktemp -d "${TMPDIR:-/tmp}/qz_cli_test.XXXXXX")
trap 'rm -rf "$WORK"' EXIT
[ -x "$QZ" ] || { echo "missing $QZ"; exit 1; }
FAILURES=0
fail() { echo "FAIL: $*"; FAILURES=$((FAILURES + 1)); }

# run WANTED_STATUS ARGS...: runs qzenhance, keeps stdout and stderr.
run() {
  local want=$1
  shift
  "$QZ" "$@" >"$WORK/out" 2>"$WORK/err"
  local got=$?
  [ "$got" = "$want" ] || fail "qzenhance $*: exit $got, expected $want; stderr: $(cat "$WORK/err")"
}
err_has() { grep -qF -- "$1" "$WORK/err" || fail "stderr lacks '$1': $(cat "$WORK/err")"; }
out_lacks() { ! grep -qF -- "$1" "$WORK/out" || fail "stdout has '$1': $(cat "$WORK/out")"; }

# Usage errors.
for args in "" "$PAGE" "$PAGE $WORK/o.tif -x 1" "$PAGE $WORK/o.tif -s" "$PAGE $WORK/o.tif -p 0" \
            "$PAGE $WORK/o.tif -p two"; do
  # shellcheck disable=SC2086
  run 2 $args
  err_has "usage: qzenhance INPUT OUTPUT"
done
[ ! -e "$WORK/o.tif" ] || fail "a usage error wrote the output"

# A page loads and saves: progress on standard error, nothing on standard output.
run 0 "$PAGE" "$WORK/o.tif" -s "-t4"
err_has "READING $PAGE ... "
err_has "SAVING $WORK/o.tif ... "
out_lacks "READING"
[ -s "$WORK/o.tif" ] || fail "no output written"

# Failures: the file, the code and its text; the library's error message.
run 1 "$WORK/none.tif" "$WORK/o2.tif"
err_has "FAILURE 1 OPENING $WORK/none.tif"
err_has "qzenhance: $WORK/none.tif: loading failed, code 4003: "
run 1 "$PAGE" "$WORK/no/such/dir/o.tif"
err_has "qzenhance: $WORK/no/such/dir/o.tif: saving failed, code 4004: "
printf 'BM\0\0\0\0' >"$WORK/page.bmp"
run 1 "$WORK/page.bmp" "$WORK/o3.tif"
err_has "qzenhance: $WORK/page.bmp: loading failed, code 4014: "
err_has "Error: Corrupt file header"
run 1 "$PAGE" "$WORK/o4.tif" -p 2
err_has "code 4003"
grep -qF "PAGE 2 NOT FOUND, 1 PAGES IN TIFF FILE" "$WORK/out" || fail "no page-not-found warning: $(cat "$WORK/out")"
# A flag letter the library does not know is a warning (level 3, standard
# output), not a failure.
run 0 "$PAGE" "$WORK/o5.tif" -s "-t9"
grep -qF "UNKNOWN FLAG ENTITY 9" "$WORK/out" || fail "no unknown-letter warning: $(cat "$WORK/out")"
run 1 "$PAGE" "$WORK/o6.tif" -c "$WORK/none.ini"
err_has "qzenhance: $WORK/none.ini: "

if [ "$FAILURES" -ne 0 ]; then
  echo "$FAILURES failure(s)"
  exit 1
fi
echo "all checks passed"
