#!/usr/bin/env bash
# qzdisplay ann: an opaque rectangle added to a page and drawn equals
# ImageMagick's rectangle of the same place and colour, pixel for pixel;
# deleting every annotation removes the file; processes adding at once
# lose none; errtext and view print what they should.
# Arguments: BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$1
qzd="$build/bin/qzdisplay"
for tool in convert compare; do
  if ! command -v $tool >/dev/null; then
    echo "$tool not installed: skipped"
    exit 0
  fi
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
convert -size 120x80 xc:white -fill black -draw "rectangle 10,10 60,40" -type bilevel -compress group4 "$work/p.tif"

"$qzd" ann "$work/p.tif" 0 add rectangle 5 6 50 30 fill=255 border-width=0 transparent=0 name=box
"$qzd" ann "$work/p.tif" 0 add ellipse 70 10 30 20 name=round
[ -f "$work/p.ANN" ] || { echo "FAIL no annotation file"; exit 1; }
"$qzd" ann "$work/p.tif" 0 list > "$work/list"
grep -q "^B;A;box;5;6;50;30;" "$work/list" || { echo "FAIL list"; cat "$work/list"; exit 1; }
grep -q "^E;A;round;70;10;30;20;" "$work/list" || { echo "FAIL list"; cat "$work/list"; exit 1; }
"$qzd" ann "$work/p.tif" 0 delete-all
"$qzd" ann "$work/p.tif" 0 add rectangle 5 6 50 30 fill=255 border-width=0 transparent=0
"$qzd" ann "$work/p.tif" 0 draw "$work/ours.ppm"
convert "$work/p.tif" -type truecolor -fill red -stroke none -draw "rectangle 5,6 54,35" "$work/peer.ppm"
diff=$(compare -metric AE "$work/ours.ppm" "$work/peer.ppm" null: 2>&1 || true)
[ "$diff" = 0 ] || { echo "FAIL drawing differs from ImageMagick in $diff pixels"; exit 1; }
# The drawing goes where the output leads: through a link (which stays),
# into a pipe (not replaced by a file), under a name of 250 bytes.
ln -s drawn.ppm "$work/link.ppm"
"$qzd" ann "$work/p.tif" 0 draw "$work/link.ppm"
[ -L "$work/link.ppm" ] && cmp -s "$work/drawn.ppm" "$work/ours.ppm" || { echo "FAIL drawing through a link"; exit 1; }
mkfifo "$work/pipe"
timeout 20 cat "$work/pipe" > "$work/piped.ppm" &
"$qzd" ann "$work/p.tif" 0 draw "$work/pipe"
wait $!
[ -p "$work/pipe" ] && cmp -s "$work/piped.ppm" "$work/ours.ppm" || { echo "FAIL drawing into a pipe"; exit 1; }
long="$work/$(printf 'n%.0s' $(seq 1 246)).ppm"
"$qzd" ann "$work/p.tif" 0 draw "$long"
cmp -s "$long" "$work/ours.ppm" || { echo "FAIL drawing under a long name"; exit 1; }
[ -z "$(find "$work" -name '*qztmp*' -o -name '*.ppm.*')" ] || { echo "FAIL a temporary left"; exit 1; }
"$qzd" ann "$work/p.tif" 0 delete-all
[ ! -e "$work/p.ANN" ] || { echo "FAIL file kept with no annotations"; exit 1; }
# Twenty processes adding to the page at once: each add is kept (a set
# loaded before another process saved once overwrote that save).
for i in $(seq 1 20); do "$qzd" ann "$work/p.tif" 0 add rectangle "$i" 6 50 30 name="r$i" >/dev/null & done
wait
kept=$("$qzd" ann "$work/p.tif" 0 list | wc -l)
[ "$kept" = 20 ] || { echo "FAIL $kept of 20 annotations added at once were kept"; exit 1; }
"$qzd" ann "$work/p.tif" 0 delete-all
# A damaged annotation file is refused with what is wrong with it, and a
# file that cannot be opened says so; an add keeps the file as it was.
printf 'OHVN Annot;1.0;p.tif;0;12/15/2026,14:00:00;1;AVED;;;0\nB;A;bad;1;2;-3;4;;;;;;;;;\n' > "$work/p.ANN"
out=$("$qzd" ann "$work/p.tif" 0 list || true)
[ "$out" = "error -5: annotation of a negative width or height" ] || { echo "FAIL damaged file: $out"; exit 1; }
chmod 000 "$work/p.ANN"
if ! cat "$work/p.ANN" >/dev/null 2>&1; then
  out=$("$qzd" ann "$work/p.tif" 0 add rectangle 1 2 3 4 || true)
  [ "$out" = "error -54: annotation file could not be opened" ] || { echo "FAIL unreadable file: $out"; exit 1; }
fi
chmod 644 "$work/p.ANN"
rm "$work/p.ANN"

[ "$("$qzd" errtext 19100 8)" = "$(printf 'Unknown\n7')" ] || { echo "FAIL errtext"; exit 1; }
[ "$("$qzd" errtext 11600 100 | head -1)" = "Unknown Lucernis error" ] || { echo "FAIL errtext 11600"; exit 1; }
out=$("$qzd" view "$work/p.tif" --window 100,50 --do "scroll 41 r" --do "bars 1")
echo "$out" | sed -n 2p | grep -q "scroll=40,0 " || { echo "FAIL view: $out"; exit 1; }
echo "$out" | sed -n 3p | grep -q "hbar=0,1,0,0 vbar=0,1,0,0" || { echo "FAIL view bars: $out"; exit 1; }
# A duplicate into a window twice as wide doubles the horizontal scale.
out=$("$qzd" view "$work/p.tif" --window 100,50 --do "dup 3301 200 50" --do "dup 9")
echo "$out" | sed -n 2p | grep -q "^dup scale=4096,2048 " || { echo "FAIL view dup: $out"; exit 1; }
echo "$out" | grep -q "^error 11010: Invalid method" || { echo "FAIL view dup mode: $out"; exit 1; }
echo "ok"
