#!/usr/bin/env bash
# qzscore leptonica writes its page whole: a new file takes the umask's
# mode, a file there already keeps its mode and is replaced only by a
# complete page, a symbolic link stays a link to the replaced file, a
# failed run leaves the file byte for byte, a write that fails is reported,
# and no file of its own is left.
# Args: BUILD_DIR SOURCE_DIR
set -uo pipefail
SCORE="$1/bin/qzscore"
SRC="$2"
if [ ! -x "$SCORE" ]; then
  echo "no $SCORE in this build (it needs Leptonica): nothing to check"
  exit 0
fi
source "$(dirname "$0")/tool_test.inc"
work_dir score_out
PAGE="$SRC/examples/pages/specks.tif"
umask 022

"$SCORE" leptonica "$PAGE" "$WORK/new.tif" || fail "a new page was not written"
[ "$(stat -c %a "$WORK/new.tif")" = 644 ] || fail "a new page has mode $(stat -c %a "$WORK/new.tif")"

printf 'earlier page' >"$WORK/old.tif"
chmod 640 "$WORK/old.tif"
inode=$(stat -c %i "$WORK/old.tif")
"$SCORE" leptonica "$PAGE" "$WORK/old.tif" || fail "a page there already was not replaced"
# A new file renamed over the old one, not the old one cut and written
# again (a run killed midway would leave half a page).
[ "$(stat -c %i "$WORK/old.tif")" != "$inode" ] || fail "the page was written into the file there in place"
cmp -s "$WORK/old.tif" "$WORK/new.tif" || fail "the replaced page differs from the new one"
[ "$(stat -c %a "$WORK/old.tif")" = 640 ] || fail "the replaced page lost its mode"

printf 'earlier page' >"$WORK/target.tif"
ln -s target.tif "$WORK/link.tif"
"$SCORE" leptonica "$PAGE" "$WORK/link.tif" || fail "a page through a link was not written"
[ -L "$WORK/link.tif" ] || fail "the link was replaced by a file"
cmp -s "$WORK/target.tif" "$WORK/new.tif" || fail "the linked file was not replaced"

printf 'earlier page' >"$WORK/kept.tif"
printf 'not an image' >"$WORK/bad.tif"
"$SCORE" leptonica "$WORK/bad.tif" "$WORK/kept.tif" 2>/dev/null && fail "a page that does not load was reported written"
[ "$(cat "$WORK/kept.tif")" = "earlier page" ] || fail "a failed run changed the file there"

# A device that is full takes no page: the failed write is reported, not
# left unseen inside the TIFF writer.
if [ -w /dev/full ]; then
  "$SCORE" leptonica "$PAGE" /dev/full 2>/dev/null && fail "a page written to a full device was reported written"
fi

leftover=$(find "$WORK" -name '*.tif.*' | head -1)
[ -z "$leftover" ] || fail "left behind $leftover"

[ "$FAILURES" = 0 ] && echo "qzscore outputs: ok"
exit $((FAILURES > 0))
