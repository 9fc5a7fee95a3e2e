#!/usr/bin/env bash
# qzenhance's command line: usage errors exit 2, failures exit 1 naming the
# file, the code and its text; the output's extension picks its format (an
# extension of no format it writes is refused before anything is read);
# settings, save letters and option words that do nothing are warnings
# (errors with --strict); options come before or after the file names;
# standard output stays empty, progress (with -v), warnings and errors go
# to standard error.
# Args: BUILD_DIR SOURCE_DIR
set -uo pipefail
QZ="$1/bin/qzenhance"
PAGE="$2/examples/pages/clean-text.tif"
SETTINGS="$2/examples/settings/deskew.ini"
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
err_lacks() { ! grep -qF -- "$1" "$WORK/err" || fail "stderr has '$1': $(cat "$WORK/err")"; }
out_empty() { [ ! -s "$WORK/out" ] || fail "standard output of '$1' is not empty: $(head -c 300 "$WORK/out")"; }
# starts_with FILE HEX: the file's first bytes, in hex.
starts_with() { [ "$(head -c $((${#2} / 2)) "$1" | od -An -tx1 | tr -d ' \n')" = "$2" ]; }

# Usage errors.
for args in "" "$PAGE" "$PAGE $WORK/o.tif -x 1" "$PAGE $WORK/o.tif -s" "$PAGE $WORK/o.tif -p 0" \
            "$PAGE $WORK/o.tif -p two" "$PAGE $WORK/o.tif $WORK/third.tif"; do
  # shellcheck disable=SC2086
  run 2 $args
  err_has "usage: qzenhance "
done
[ ! -e "$WORK/o.tif" ] || fail "a usage error wrote the output"

# --help explains every flag and where the settings keys are documented.
for flag in -h --help; do
  run 0 "$flag"
  for word in "-c, --control FILE" "-o \"WORDS\"" "-s \"WORDS\"" "-p PAGE|all" "-v, --verbose" "--strict" \
              "-h, --help" "share/qz40m32/settings" ".tif .tiff" "Exit status"; do
    grep -qF -- "$word" "$WORK/out" || fail "$flag does not explain '$word'"
  done
done

# Options before, between or after the file names; standard output stays
# empty, and without -v so does standard error.
for order in "-s -t4 -c $SETTINGS IN OUT" "IN -s -t4 OUT --control $SETTINGS" "IN OUT -c $SETTINGS -s -t4"; do
  rm -f "$WORK/o.tif"
  args=${order/IN/$PAGE}
  # shellcheck disable=SC2086
  run 0 ${args/OUT/$WORK/o.tif}
  out_empty "$order"
  [ ! -s "$WORK/err" ] || fail "$order: stderr without -v: $(cat "$WORK/err")"
  starts_with "$WORK/o.tif" 49492a00 || fail "$order: no TIFF written"
done
# -v: the progress on standard error, standard output still empty.
run 0 -v "$PAGE" "$WORK/o.tif" -s "-t4"
err_has "READING $PAGE ... "
err_has "SAVING $WORK/o.tif ... "
out_empty "-v"

# The output's extension picks the format (any case); a BMP page saved as
# .tif is a TIFF file.
while read -r name magic; do
  rm -f "$WORK/$name"
  run 0 "$PAGE" "$WORK/$name"
  out_empty "$name"
  starts_with "$WORK/$name" "$magic" || fail "$name: begins $(head -c 8 "$WORK/$name" | od -An -tx1)"
done <<'TABLE'
e.tif 49492a00
e.TIFF 49492a00
e.bmp 424d
e.pcx 0a
e.dcx b168de3a
e.cal 737263646f63
e.cals 737263646f63
TABLE
run 0 "$WORK/e.bmp" "$WORK/from-bmp.tif"
starts_with "$WORK/from-bmp.tif" 49492a00 || fail "a BMP page saved as .tif is not TIFF"
# A name without an extension keeps the format the page was read in.
run 0 "$WORK/e.bmp" "$WORK/plain"
starts_with "$WORK/plain" 424d || fail "a BMP page saved without an extension is not BMP"

# Refused before anything is read: exit 2, no file made.
while IFS='|' read -r out words says; do
  run 2 "$WORK/does-not-exist.tif" "$WORK/$out" -s "$words"
  err_has "$says"
  err_lacks "OPENING"
  [ ! -e "$WORK/$out" ] || fail "refused $out was written"
done <<'TABLE'
r.png||writes no .png files
r.jpg|-t4|writes no .jpg files
r.pdf||writes no .pdf files
r.tif|-b|asks for BMP but OUTPUT
r.bmp|-t4|asks for TIFF but OUTPUT
TABLE

# Words and settings that do nothing: a warning naming them and the file;
# with --strict an error before anything is read.
printf '[Clarvex]\ntextdeskw=1\n' >"$WORK/misspelt.ini"
printf 'textdeskew=1\nmindetectlength=300\n' >"$WORK/nosection.ini"
printf '; comment\n[Clarvex]\ntextdeskew=yes\n' >"$WORK/notnumber.ini"
printf '[Clarvex]\ntextdeskew=1\noptions=QZTIME=5 NOSUCH=1\n' >"$WORK/badoption.ini"
while IFS='|' read -r flag value says; do
  value=${value//@WORK@/$WORK}
  value=${value//@PAGE@/$PAGE}
  says=${says//@WORK@/$WORK}
  says=${says//@PAGE@/$PAGE}
  rm -f "$WORK/w.tif"
  run 0 "$PAGE" "$WORK/w.tif" "$flag" "$value"
  err_has "qzenhance: warning: "
  err_has "$says"
  out_empty "$flag $value"
  [ -s "$WORK/w.tif" ] || fail "$flag $value: the warning stopped the run"
  rm -f "$WORK/w.tif"
  run 2 --strict "$PAGE" "$WORK/w.tif" "$flag" "$value"
  err_has "$says"
  [ ! -e "$WORK/w.tif" ] || fail "$flag $value --strict: output written"
done <<'TABLE'
-c|@WORK@/misspelt.ini|@WORK@/misspelt.ini: "textdeskw" is not a settings key the library reads
-c|@WORK@/nosection.ini|@WORK@/nosection.ini has no section [Clarvex]
-c|@WORK@/notnumber.ini|@WORK@/notnumber.ini: textdeskew=yes is not a number; it is read as 0
-c|@WORK@/badoption.ini|@WORK@/badoption.ini options: NOSUCH is not an option the library reads
-c|/dev/null|/dev/null has no section [Clarvex]
-c|@PAGE@|@PAGE@ has no section [Clarvex]
-s|-t9|-s "-t9": '9' is not a save letter
-o|QZTIME=5 NOSUCH=2|NOSUCH is not an option the library reads
-o|QZPAGE|"QZPAGE" is not a KEY=VALUE word
TABLE
# The example settings have nothing that does nothing.
for ini in "$2"/examples/settings/*.ini; do
  run 0 --strict "$PAGE" "$WORK/s.tif" -c "$ini"
done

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
err_has "PAGE 2 NOT FOUND, 1 PAGES IN TIFF FILE"
out_empty "-p 2"
run 1 "$PAGE" "$WORK/o6.tif" -c "$WORK/none.ini"
err_has "qzenhance: $WORK/none.ini: "

# Inputs of formats the library does not read: what they are, and what it
# reads.
printf '\x89PNG\r\n\x1a\n\0\0\0\rIHDR' >"$WORK/in.png"
printf '\xff\xd8\xff\xe0\0\x10JFIF\0' >"$WORK/in.jpg"
printf 'P4\n8 1\n\xff' >"$WORK/in.pbm"
printf 'GIF89a\1\0\1\0\0\0\0' >"$WORK/in.gif"
printf 'xyzw' >"$WORK/in.xyz"
while read -r file kind; do
  run 1 "$WORK/$file" "$WORK/o7.tif"
  err_has "qzenhance: $WORK/$file is $kind; qzenhance reads TIFF, BMP, PCX, DCX, CALS"
  out_empty "$file"
done <<'TABLE'
in.png a PNG image
in.jpg a JPEG image
in.pbm a PBM image
in.gif a GIF image
in.xyz a file beginning with the bytes 78 79 7A 77
TABLE

# A pipe or a device is said to be one, not read again for its first bytes
# (the loader has read them, so they would not be the page's).
mkfifo "$WORK/pipe"
# The writer opens the pipe under the timeout: an open that no reader meets
# would otherwise wait for good.
(timeout 10 sh -c 'cat "$1" >"$2"' sh "$PAGE" "$WORK/pipe" &)
run 1 "$WORK/pipe" "$WORK/o8.tif"
err_has "qzenhance: $WORK/pipe is a pipe or a device, not a file; qzenhance loads pages from files only"
out_empty "a pipe"
# With no writer at all, nothing waits for one.
rm -f "$WORK/pipe" && mkfifo "$WORK/pipe"
timeout 10 "$QZ" "$WORK/pipe" "$WORK/o8.tif" -c "$2/examples/settings/full-cleanup.ini" 2>/dev/null
[ $? = 124 ] && fail "qzenhance waited for the writer of an input pipe"
run 1 /dev/null "$WORK/o8.tif"
err_has "qzenhance: /dev/null is a pipe or a device, not a file"
out_empty "/dev/null"

# A control file is read twice, to check it and to load it: a pipe (which
# gave its settings to the check alone, and the page came out as it went in)
# is refused; a device that never ends is read to the library's bound and
# refused. Nothing is written.
(timeout 10 sh -c 'cat "$1" >"$2"' sh "$2/examples/settings/full-cleanup.ini" "$WORK/pipe" &)
rm -f "$WORK/o9.tif"
run 1 "$PAGE" "$WORK/o9.tif" -c "$WORK/pipe"
err_has "qzenhance: $WORK/pipe is a pipe or a directory, not a file; the control file is read twice"
timeout 10 cat "$WORK/pipe" >/dev/null  # lets the writer go
run 1 "$PAGE" "$WORK/o9.tif" -c /dev/zero
err_has "qzenhance: /dev/zero: loading the control file failed, code 4003"
[ ! -e "$WORK/o9.tif" ] || fail "a control file refused, and an output written"

if [ "$FAILURES" -ne 0 ]; then
  echo "$FAILURES failure(s)"
  exit 1
fi
echo "all checks passed"
