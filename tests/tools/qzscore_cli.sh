#!/usr/bin/env bash
# qzscore, the scorer behind tools/corpus_scores: a page scores 0 against
# itself, a page upside down is not upright and scores better turned, the
# content-aligned score finds a page moved far beyond the 64-pixel search,
# Leptonica's clean-up leaves a skewed page straight, usage errors exit 2.
# Args: BUILD_DIR SOURCE_DIR
set -uo pipefail
QS="$1/bin/qzscore"
PAGES="$2/examples/pages"
WORK=$(mktemp -d "${TMPDIR:-/tmp}/qz_score_test.XXXXXX")
trap 'rm -rf "$WORK"' EXIT
if [ ! -x "$QS" ]; then
  echo "qzscore not built (no Leptonica): skipped"
  exit 0
fi
command -v pnmflip >/dev/null && command -v tifftopnm >/dev/null || {
  echo "netpbm missing: skipped"
  exit 0
}
FAILURES=0
fail() { echo "FAIL: $*"; FAILURES=$((FAILURES + 1)); }

PAGE="$PAGES/clean-text.tif"
read -r score aligned skew upright < <("$QS" score "$PAGE" "$PAGE" aligned upright)
[ "$score" = 0.0 ] || fail "a page against itself scores $score"
[ "$aligned" = 0.0 ] || fail "a page against itself scores $aligned content-aligned"
[ "$upright" = yes ] || fail "a page against itself is not upright: $upright"
[ "$("$QS" skew "$PAGE")" = "$skew" ] || fail "skew alone differs from the score's"

# Upside down: not upright, and a high score.
tifftopnm "$PAGE" 2>/dev/null | pnmflip -r180 >"$WORK/turned.pbm"
read -r score _ _ upright < <("$QS" score "$WORK/turned.pbm" "$PAGE" upright)
[ "$upright" = no ] || fail "a page upside down counts as upright"
awk -v s="$score" 'BEGIN { exit !(s > 50) }' || fail "a page upside down scores $score"

# Moved 200 pixels right and 150 down (white border on the left and top):
# far outside the 64-pixel search, found again with the content aligned.
tifftopnm "$PAGE" 2>/dev/null | pnmpad -white -left 200 -top 150 >"$WORK/moved.pbm"
read -r score aligned _ _ < <("$QS" score "$WORK/moved.pbm" "$PAGE" aligned)
awk -v s="$score" 'BEGIN { exit !(s > 50) }' || fail "a page moved 200 pixels scores $score"
[ "$aligned" = 0.0 ] || fail "a page moved 200 pixels scores $aligned content-aligned"

# Leptonica's clean-up straightens the skewed sample.
"$QS" leptonica "$PAGES/skew-plus-1.7.tif" "$WORK/lept.tif" || fail "leptonica mode failed"
skew=$("$QS" skew "$WORK/lept.tif")
awk -v s="$skew" 'BEGIN { exit !(s < 0.1 && s > -0.1) }' || fail "Leptonica's result skew $skew"

# Usage and unreadable pages.
for args in "" "score $PAGE" "score $PAGE $PAGE sideways" "skew" "leptonica $PAGE" "frobnicate"; do
  # shellcheck disable=SC2086
  "$QS" $args >/dev/null 2>&1
  [ $? = 2 ] || fail "qzscore $args: not a usage error"
done
"$QS" skew "$WORK/none.tif" >/dev/null 2>&1
[ $? = 1 ] || fail "an unreadable page is not exit 1"

[ "$FAILURES" = 0 ] && echo "qzscore: all checks passed"
exit $((FAILURES != 0))
