#!/usr/bin/env bash
# The disk fails under the tools: strace makes one system call fail with an
# I/O error (EIO), at each call in turn of each kind that reads or writes
# (read, pread64, write, pwrite64, fsync, rename), while qzenhance cleans
# every page of a book in place and while qzdisplay decodes it over an
# older file. Each run either succeeds with exactly the file of a run
# without failures, or fails (a non-zero status) with the file as it was
# before, byte for byte; no temporary of its own is left behind. A read
# the disk failed once passed for the end of the file: the page was saved
# cut short, or the book cut to its first page, and the run said it was
# done.
# A page in centimetres is cleaned the same way.
# Args: BUILD_DIR SOURCE_DIR
set -uo pipefail
QZ="$1/bin/qzenhance"
QZD="$1/bin/qzdisplay"
SRC="$2"
for tool in "$QZ" "$QZD"; do [ -x "$tool" ] || { echo "missing $tool"; exit 1; }; done
source "$(dirname "$0")/tool_test.inc"
# A sanitizer's runtime makes system calls of its own (reading its options,
# probing memory through a pipe), and fails in its own ways when they do:
# such a build is not checked.
skip_sanitizer_build "$QZ"
if ! command -v strace >/dev/null || ! strace -qq -o /dev/null true 2>/dev/null; then
  echo "strace missing or not allowed to trace here (tools/setup installs it): nothing to check"
  exit 0
fi
work_dir io_errors
INI="$SRC/examples/settings/full-cleanup.ini"

# A book of two pages.
cp "$SRC/examples/pages/specks.tif" "$WORK/book.tif"
"$QZ" "$SRC/examples/pages/skew-plus-1.7.tif" "$WORK/book.tif" -s "-t4" -o "APPEND=1" 2>/dev/null ||
  fail "could not make the book"
cp "$WORK/book.tif" "$WORK/old.tif"
printf 'an older file' >"$WORK/older"

# sweep NAME TARGET BEFORE COMMAND...: TARGET starts as a copy of BEFORE.
sweep() {
  local name=$1 target=$2 before=$3
  shift 3
  cp "$before" "$target"
  "$@" >/dev/null 2>&1 || { fail "$name: the run without failures failed"; return; }
  cp "$target" "$WORK/want"
  local call n i status tried=0
  for call in ${CALLS:-read pread64 write pwrite64 fsync rename}; do
    cp "$before" "$target"
    n=$(strace -qq -c -e trace=$call "$@" 2>&1 >/dev/null | awk -v c=$call '$NF == c {print $4}')
    for ((i = 1; i <= ${n:-0}; i++)); do
      cp "$before" "$target"
      timeout 60 strace -qq -o /dev/null -e trace=$call -e inject=$call:error=EIO:when=$i "$@" \
        >/dev/null 2>"$WORK/err"
      status=$?
      tried=$((tried + 1))
      if [ $status = 0 ]; then
        cmp -s "$target" "$WORK/want" || fail "$name: $call $i of $n failed, the run said it was done, and the file differs"
      elif [ $status = 124 ] || [ $status -ge 128 ]; then
        fail "$name: $call $i of $n failed and the run ended with status $status: $(head -c 200 "$WORK/err")"
      else
        # (The dynamic loader's reads fail the run before it starts: 127.)
        cmp -s "$target" "$before" || fail "$name: $call $i of $n failed and the file there was changed"
      fi
      [ -z "$(find "$WORK" -name '*qztmp*' | head -1)" ] || fail "$name: $call $i of $n left a temporary"
      find "$WORK" -name '*qztmp*' -delete
    done
  done
  [ $tried -gt 20 ] || fail "$name: only $tried calls were tried"
}

sweep "qzenhance -p all in place" "$WORK/in-place.tif" "$WORK/old.tif" \
  "$QZ" -p all "$WORK/in-place.tif" "$WORK/in-place.tif" -c "$INI"
sweep "qzdisplay decode" "$WORK/decoded" "$WORK/older" "$QZD" decode "$WORK/book.tif" "$WORK/decoded"
# A page whose resolution is in centimetres: qzenhance reads the unit
# itself, and a read of it that failed once passed for inches (every
# length of the settings cut by 2.54, and the run said it was done).
if command -v tiffcp >/dev/null && command -v tiffset >/dev/null; then
  tiffcp -c g4 "$SRC/examples/pages/specks.tif" "$WORK/cm.tif" && tiffset -s 282 118.11 "$WORK/cm.tif" &&
    tiffset -s 283 118.11 "$WORK/cm.tif" && tiffset -s 296 3 "$WORK/cm.tif" || fail "could not make the page in centimetres"
  printf 'an older file' >"$WORK/older"
  CALLS="read pread64" sweep "qzenhance of a page in centimetres" "$WORK/cm-out.tif" "$WORK/older" \
    "$QZ" "$WORK/cm.tif" "$WORK/cm-out.tif" -c "$INI"
fi

[ "$FAILURES" = 0 ] && echo "io error sweep: ok"
exit $((FAILURES > 0))
