#!/usr/bin/env bash
# Tools writing over their input or over a file that is there already:
# qzenhance F F -p all cleans every page of F (hard and symbolic links to F
# count as F); a failing run leaves F byte for byte; a run of every page
# into another file puts it in place only when every page is saved;
# qzdisplay decode and render keep an existing OUT when they fail, write a
# pipe without removing it, say a full device is full, refuse an empty
# name, and leave no file of their own behind.
# Args: BUILD_DIR SOURCE_DIR
set -uo pipefail
QZ="$1/bin/qzenhance"
QZD="$(cd "$1/bin" && pwd)/qzdisplay"
SRC="$2"
source "$(dirname "$0")/tool_test.inc"
work_dir in_place
for tool in "$QZ" "$QZD"; do [ -x "$tool" ] || { echo "missing $tool"; exit 1; }; done
command -v tiffinfo >/dev/null || { echo "missing tiffinfo (tools/setup installs it)"; exit 1; }

pages() { tiffinfo "$1" 2>/dev/null | grep -c "TIFF Directory"; }
leftovers() { find "$WORK" -name '*.qztmp' | head -1; }

# A small page with specks, 60 times in one file (built by appending).
"$QZ" "$SRC/examples/pages/specks.tif" "$WORK/page.tif" -s "-t4" -o "QZLEN=120" 2>/dev/null ||
  fail "could not make the page"
cp "$WORK/page.tif" "$WORK/book.tif"
for _ in $(seq 2 60); do
  "$QZ" "$WORK/page.tif" "$WORK/book.tif" -s "-t4" -o "APPEND=1" 2>/dev/null || fail "append failed"
done
[ "$(pages "$WORK/book.tif")" = 60 ] || fail "the book has $(pages "$WORK/book.tif") pages, not 60"

# Over itself, every page: 60 cleaned pages.
cp "$WORK/book.tif" "$WORK/before.tif"
"$QZ" "$WORK/book.tif" "$WORK/book.tif" -p all -c "$SRC/examples/settings/despeckle.ini" 2>"$WORK/err" ||
  fail "qzenhance F F -p all failed: $(tail -3 "$WORK/err")"
[ "$(pages "$WORK/book.tif")" = 60 ] || fail "F F -p all left $(pages "$WORK/book.tif") pages"
cmp -s "$WORK/book.tif" "$WORK/before.tif" && fail "F F -p all did not clean the pages"
# Page 60 cleaned is page 1 cleaned.
"$QZ" "$WORK/book.tif" "$WORK/p60.tif" -p 60 -s "-t1" 2>/dev/null || fail "page 60 does not load"
"$QZ" "$WORK/book.tif" "$WORK/p1.tif" -p 1 -s "-t1" 2>/dev/null || fail "page 1 does not load"
cmp -s "$WORK/p1.tif" "$WORK/p60.tif" || fail "page 60 differs from page 1"

# Through a symbolic link and a hard link: the same file.
ln -s book.tif "$WORK/sym.tif"
ln "$WORK/book.tif" "$WORK/hard.tif"
"$QZ" "$WORK/book.tif" "$WORK/sym.tif" -p all -s "-t4" 2>/dev/null || fail "run over a symbolic link failed"
[ -L "$WORK/sym.tif" ] || fail "the symbolic link was replaced"
[ "$(pages "$WORK/book.tif")" = 60 ] || fail "over a symbolic link: $(pages "$WORK/book.tif") pages"
"$QZ" "$WORK/hard.tif" "$WORK/book.tif" -p all -s "-t4" 2>/dev/null || fail "run over a hard link failed"
[ "$(pages "$WORK/book.tif")" = 60 ] || fail "over a hard link: $(pages "$WORK/book.tif") pages"

# A run that fails part way (page 61 is not there) leaves F byte for byte.
cp "$WORK/book.tif" "$WORK/before.tif"
"$QZ" "$WORK/book.tif" "$WORK/book.tif" -p 61 >/dev/null 2>&1 && fail "page 61 was found"
cmp -s "$WORK/book.tif" "$WORK/before.tif" || fail "a failed run over F changed F"
[ -z "$(leftovers)" ] || fail "left behind: $(leftovers)"

# qzdisplay decode: a failing decode (a header alone, a strip cut short)
# keeps OUT; a good one replaces it; a pipe is written and stays a pipe.
printf 'keep me\n' >"$WORK/out.pbm"
printf 'II*\0\10\0\0\0\1\0' >"$WORK/header.tif"
head -c 300 "$WORK/page.tif" >"$WORK/cut.tif"
for bad in header.tif cut.tif; do
  "$QZD" decode "$WORK/$bad" "$WORK/out.pbm" >/dev/null 2>&1 && fail "$bad decoded"
  [ "$(cat "$WORK/out.pbm")" = "keep me" ] || fail "a failed decode of $bad changed OUT"
done
"$QZD" decode "$WORK/page.tif" "$WORK/out.pbm" >/dev/null || fail "decode failed"
[ "$(head -c 2 "$WORK/out.pbm")" = P4 ] || fail "decode did not write OUT"
mkfifo "$WORK/pipe"
cat "$WORK/pipe" >"$WORK/from_pipe" &
reader=$!
"$QZD" decode "$WORK/page.tif" "$WORK/pipe" >/dev/null || fail "decode into a pipe failed"
wait "$reader"
[ -p "$WORK/pipe" ] || fail "the pipe is gone"
cmp -s "$WORK/from_pipe" "$WORK/out.pbm" || fail "the pipe did not get the page"
cat "$WORK/pipe" >/dev/null &
reader=$!
"$QZD" decode "$WORK/cut.tif" "$WORK/pipe" >/dev/null 2>&1
wait "$reader"
[ -p "$WORK/pipe" ] || fail "a failed decode removed the pipe"
[ -z "$(leftovers)" ] || fail "left behind: $(leftovers)"

# qzdisplay render the same way: a failing render keeps OUT, a pipe is
# written and stays a pipe.
printf 'keep me\n' >"$WORK/view.pbm"
"$QZD" render "$WORK/cut.tif" "$WORK/view.pbm" >/dev/null 2>&1 && fail "cut.tif rendered"
[ "$(cat "$WORK/view.pbm")" = "keep me" ] || fail "a failed render changed OUT"
"$QZD" render "$WORK/page.tif" "$WORK/view.pbm" >/dev/null || fail "render failed"
[ "$(head -c 2 "$WORK/view.pbm")" = P4 ] || fail "render did not write OUT"
timeout 30 cat "$WORK/pipe" >"$WORK/from_pipe" &
reader=$!
"$QZD" render "$WORK/page.tif" "$WORK/pipe" >/dev/null || fail "render into a pipe failed"
wait "$reader"
[ -p "$WORK/pipe" ] || fail "render replaced the pipe"
cmp -s "$WORK/from_pipe" "$WORK/view.pbm" || fail "the pipe did not get the window"
[ -z "$(leftovers)" ] || fail "left behind: $(leftovers)"

# A full device takes no page, and says so (not "Internal error"); an
# empty name names no file (a temporary was made for it and the rename's
# failure blamed on a full disk).
if [ -w /dev/full ]; then
  for cmd in decode render; do
    said=$("$QZD" $cmd "$WORK/page.tif" /dev/full 2>&1)
    case $said in
      "error 10022: Cannot write to file" | "error 10021: Cannot finish file write (disk full?)") ;;
      *) fail "$cmd into a full device said: $said" ;;
    esac
  done
fi
for cmd in decode render; do
  said=$(cd "$WORK" && "$QZD" $cmd "$WORK/page.tif" "" 2>&1)
  [ "$said" = "error 10009: Unable to open file" ] || fail "$cmd into an empty name said: $said"
done
[ -z "$(leftovers)" ] || fail "left behind: $(leftovers)"

# Every page into another file: the output appears, or is replaced, only
# when every page is saved. A BMP holds one page, so the second page of the
# book fails: a BMP that was there stays byte for byte (it was once left
# holding the first page, the run failing), and a new one is not made. Into
# a TIFF the pages all arrive, with the mode a new file gets.
printf 'a file that was there' >"$WORK/old.bmp"
chmod 640 "$WORK/old.bmp"
cp -p "$WORK/old.bmp" "$WORK/old_copy.bmp"
"$QZ" "$WORK/book.tif" "$WORK/old.bmp" -p all 2>/dev/null && fail "60 pages saved into one BMP"
cmp -s "$WORK/old.bmp" "$WORK/old_copy.bmp" || fail "a failed run of every page changed the BMP that was there"
[ "$(stat -c %a "$WORK/old.bmp")" = 640 ] || fail "the BMP that was there has mode $(stat -c %a "$WORK/old.bmp")"
"$QZ" "$WORK/book.tif" "$WORK/new.bmp" -p all 2>/dev/null && fail "60 pages saved into a new BMP"
[ -e "$WORK/new.bmp" ] && fail "a failed run of every page left a new BMP"
(umask 022 && "$QZ" "$WORK/book.tif" "$WORK/copy.tif" -p all 2>/dev/null) || fail "every page into a new TIFF failed"
[ "$(pages "$WORK/copy.tif")" = 60 ] || fail "every page into a new TIFF gave $(pages "$WORK/copy.tif") pages"
[ "$(stat -c %a "$WORK/copy.tif")" = 644 ] || fail "the new TIFF has mode $(stat -c %a "$WORK/copy.tif")"
# Into a symbolic link that leads to no file yet: the link stays, and the
# file is made where it leads (as a save of one page makes it); qzdisplay
# decode likewise.
mkdir -p "$WORK/sub"
ln -s sub/linked.tif "$WORK/link.tif"
"$QZ" "$WORK/book.tif" "$WORK/link.tif" -p all 2>/dev/null || fail "every page into a link failed"
[ -L "$WORK/link.tif" ] || fail "every page into a link replaced the link"
[ "$(pages "$WORK/sub/linked.tif")" = 60 ] || fail "the link's file has $(pages "$WORK/sub/linked.tif") pages"
ln -s sub/decoded.pbm "$WORK/link.pbm"
"$QZD" decode "$WORK/page.tif" "$WORK/link.pbm" >/dev/null || fail "decode into a link failed"
[ -L "$WORK/link.pbm" ] && [ -s "$WORK/sub/decoded.pbm" ] || fail "decode into a link that leads to no file replaced the link"

# With APPEND among the -o words the pages go after those of the file
# that is there, which stay (the file built beside starts as its copy).
cp "$WORK/page.tif" "$WORK/more.tif"
"$QZ" "$WORK/book.tif" "$WORK/more.tif" -p all -o "APPEND=1" 2>/dev/null || fail "every page appended failed"
[ "$(pages "$WORK/more.tif")" = 61 ] || fail "every page appended to a page gave $(pages "$WORK/more.tif") pages, not 61"
[ -z "$(leftovers)" ] || fail "left behind: $(leftovers)"

# A second process appends a page to the output while every page is being
# cleaned into it: its page, reported saved, stays. The run of every page,
# finding the file written since it began, leaves it and says so; had it
# ended before the append, the page follows its 12.
# The run: 12 busy scans through the full clean-up (seconds, where the
# append takes a few hundredths).
for _ in $(seq 12); do
  "$QZ" "$SRC/tests/data/corpus/messy-scan.tif" "$WORK/busy.tif" -o "APPEND=1" 2>/dev/null || fail "busy book"
done
cp "$WORK/page.tif" "$WORK/race.tif"
("$QZ" "$WORK/busy.tif" "$WORK/race.tif" -p all -c "$SRC/examples/settings/full-cleanup.ini" 2>"$WORK/race.err"
  echo $? >"$WORK/race.rc") &
until ls -a "$WORK" | grep -q '^\.race\.tif\..*\.qztmp$' || [ -s "$WORK/race.rc" ]; do sleep 0.01; done
"$QZ" "$WORK/page.tif" "$WORK/race.tif" -o "APPEND=1" 2>/dev/null || fail "an append beside a run of every page failed"
wait
if [ "$(cat "$WORK/race.rc")" = 0 ]; then
  [ "$(pages "$WORK/race.tif")" = 13 ] || fail "after the run and the append the file has $(pages "$WORK/race.tif") pages"
else
  [ "$(pages "$WORK/race.tif")" = 2 ] || fail "the appended page was lost: $(pages "$WORK/race.tif") pages"
  grep -q "another process wrote it" "$WORK/race.err" || fail "the run does not say why it failed: $(cat "$WORK/race.err")"
fi
[ -z "$(leftovers)" ] || fail "left behind: $(leftovers)"

[ "$FAILURES" = 0 ] || { echo "$FAILURES failure(s)"; exit 1; }
echo "in-place outputs: all checks passed"
