#!/usr/bin/env bash
# qzenhance -c scales the lengths of the settings (meant for 300 dpi) to the
# page's resolution before Enhance and reports it on standard error with -v: a
# 75-dpi page gets a quarter of each length (at least 1, sign kept), a
# 300-dpi page the settings as they are, with no report.
# Args: BUILD_DIR SOURCE_DIR
set -uo pipefail
QZ="$1/bin/qzenhance"
SETTINGS="$2/examples/settings/full-cleanup.ini"
PAGE="$2/examples/pages/clean-text.tif"
WORK=$(mktemp -d "${TMPDIR:-/tmp}/qz_resolution_test.XXXXXX")
trap 'rm -rf "$WORK"' EXIT
[ -x "$QZ" ] || { echo "missing $QZ"; exit 1; }
command -v tiffcp >/dev/null && command -v tiffset >/dev/null ||
  { echo "libtiff tools missing: skipped"; exit 0; }
FAILURES=0
fail() { echo "FAIL: $*"; FAILURES=$((FAILURES + 1)); }

# The same page with its resolution tags set to 75 dpi.
tiffcp -c g4 "$PAGE" "$WORK/p75.tif" && tiffset -s 282 75 "$WORK/p75.tif" &&
  tiffset -s 283 75 "$WORK/p75.tif" || fail "could not make the 75-dpi page"

"$QZ" -v "$WORK/p75.tif" "$WORK/o75.tif" -c "$SETTINGS" >"$WORK/out75" 2>"$WORK/err75" ||
  fail "qzenhance failed on the 75-dpi page: $(cat "$WORK/err75")"
want="SCALING SETTINGS FROM 300 DPI TO 75 x 75 DPI: mindetectlength 400 -> 100 invheight 50 -> 13 \
invwidth 300 -> 75 invedge 10 -> 3 deshadeheight 50 -> 13 deshadewidth 300 -> 75 maxspecksize 5 -> 1 \
despeckisolated -3 -> -1 despeckisolatedwidth 4 -> 1"
grep -qF -- "$want" "$WORK/err75" || fail "75 dpi: report is not '$want': $(cat "$WORK/err75")"
[ -s "$WORK/out75" ] && fail "standard output is not empty: $(cat "$WORK/out75")"

"$QZ" -v "$PAGE" "$WORK/o300.tif" -c "$SETTINGS" >"$WORK/out300" 2>"$WORK/err300" ||
  fail "qzenhance failed on the 300-dpi page"
grep -qF "SCALING" "$WORK/err300" && fail "a 300-dpi page was scaled: $(cat "$WORK/err300")"

if ((FAILURES)); then exit 1; fi
echo "all checks passed"
