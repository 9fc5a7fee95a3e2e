#!/usr/bin/env bash
# examples/settings/full-cleanup.ini on every real scan of ../shared/real (or its copy in tests/data/real)
# through tools/page_report: no page turns, each keeps its black (at least
# 95 % but where a limit below says why less), no page is left skewed by
# more than 0.1 degree where Leptonica's search at full size is confident
# (but where a limit below says why more), and tesseract's confident
# words lost by our clean-up are at most those lost by the Leptonica
# pipeline plus 1 % of the page's words (plus the known gaps below). The
# one test that runs tesseract; skipped without it, without qzscore
# (Leptonica) or without the real pages.
# Args: BUILD_DIR SOURCE_DIR
set -uo pipefail
REAL="$2/../shared/real"
[ -d "$REAL" ] || REAL="$2/tests/data/real"
[ -d "$REAL" ] || { echo "no real pages in $REAL: skipped"; exit 0; }
command -v tesseract >/dev/null || { echo "tesseract not installed: skipped"; exit 0; }
[ -x "$1/bin/qzscore" ] || { echo "qzscore not built (no Leptonica): skipped"; exit 0; }
[ "$(cd "$1" && pwd)" = "$(cd "$2/build" 2>/dev/null && pwd)" ] ||
  { echo "tools/page_report runs the build in $2/build only: skipped"; exit 0; }
source "$(dirname "$0")/tool_test.inc"
work_dir real_pages

# Black kept: limits other than 95 %, and why.
declare -A kept_limit=(
  [invertedtext]=14   # white on black made black on white: its black field goes
  [pageseg2]=84       # two reversed boxes (heading, quote) made black on white (14 %)
  [tribune-page-4x]=98  # its photographs must not be taken for reversed text
  [form1]=99          # the isolated-speck step (the crop keeps its marks and letters at the edge)
  [testfax4]=92       # the scanner border, and rules the inverse-band search reverses
  [boismort.15]=93    # the scanner border along the top edge and down the corners (6.4 %)
  [cavalerie.11]=96   # the scanner border at top and bottom (2 %), stipple dots among no strokes
  [arabic]=99 [feyn]=95
)
# Words lost beyond Leptonica's losses plus 1 %: the gaps still open
# (tesseract reads 1 to 9 words differently after our deskew and reversal).
# tel_3: "Philipp" in its heading, whose pixels stay as they were, reads
# "Pailipe" once the crop takes the upper part of the page-edge line down
# its left side (the crop's gap scaled to 150 dpi); with that strip put back
# it reads again.
declare -A words_gap=([tel_3]=1)
# Residual skew (degrees, Leptonica's search at full size, confidence 3 or
# more): limits other than 0.1, and why.
declare -A skew_limit=(
  [pedante.079]=0.45  # 90 dpi: 1 in 138 drifts under a pixel over a word, left alone (shearing breaks strokes)
  [table.15]=0.12     # 150 dpi: 0.109 by Leptonica, 0.073 by ours (left alone as under 1 in 300): under 2 pixels over its width
)

# unpaper's column is for a person reading the report: the test leaves it out.
UNPAPER=0 "$2/tools/page_report" "$REAL"/*.tif "$REAL"/*.tiff >"$WORK/report" 2>&1 || fail "page_report failed"
cat "$WORK/report"
while IFS='|' read -r name kept words lost _ _ full turn _; do
  name=${name// /}
  case "$name" in page | -*) continue ;; esac
  kept=${kept// /}
  turn=${turn// /}
  [ "$turn" = 0 ] || fail "$name turned by $turn degrees"
  read -r skew conf <<<"${full//[()]/}"
  awk -v s="$skew" -v c="$conf" -v l="${skew_limit[$name]:-0.1}" \
    'BEGIN { exit !(c < 3 || (s < 0 ? -s : s) <= l + 1e-9) }' ||
    fail "$name is left skewed by $skew degrees (confidence $conf)"
  limit=${kept_limit[$name]:-95}
  awk -v k="$kept" -v l="$limit" 'BEGIN { exit !(k >= l) }' ||
    fail "$name keeps $kept % of its black, below $limit %"
  IFS=/ read -r w_in _ _ <<<"${words// /}"
  IFS=/ read -r lost_us lost_lept <<<"${lost// /}"
  allowed=$(awk -v l="$lost_lept" -v w="$w_in" -v g="${words_gap[$name]:-0}" \
    'BEGIN { printf "%d", l + w / 100 + g }')
  ((lost_us <= allowed)) || fail "$name loses $lost_us confident words, Leptonica $lost_lept"
done <"$WORK/report"
grep -q "failed" "$WORK/report" && fail "a page was not cleaned"
exit $((FAILURES > 0))
