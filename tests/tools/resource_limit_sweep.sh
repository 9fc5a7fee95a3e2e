#!/usr/bin/env bash
# The tools under a limit of address space (ulimit -v) from too little to
# start up to enough, in small steps: qzenhance cleaning a book in place,
# qzdisplay decoding over an older file, qzshell loading a grey page
# through the display library and writing a settings file. Each run
# succeeds with the file of a run without a limit, or fails with a status
# below 128 and the file as it was; none aborts, and no temporary of its
# own is left. Memory ran out in the tools' own strings and buffers once,
# and the uncaught exception aborted the run. Then under limits of file
# size (ulimit -f) below and above what the output needs, with the same
# checks: the limit's signal once ended the run with its temporaries left
# and nothing said. Last with few file descriptors free (ulimit -n).
# Args: BUILD_DIR SOURCE_DIR
set -uo pipefail
BIN=$(cd "$1/bin" && pwd)
SRC=$(cd "$2" && pwd)
for tool in qzenhance qzdisplay qzshell; do [ -x "$BIN/$tool" ] || { echo "missing $BIN/$tool"; exit 1; }; done
source "$(dirname "$0")/tool_test.inc"
# A sanitizer's runtime reserves more address space than any limit here
# leaves: such a build is not checked.
skip_sanitizer_build "$BIN/qzdisplay"
work_dir resource_limit
cd "$WORK" || exit 1

cp "$SRC/examples/pages/specks.tif" book.tif
"$BIN/qzenhance" "$SRC/examples/pages/skew-plus-1.7.tif" book.tif -s "-t4" -o "APPEND=1" 2>/dev/null ||
  fail "could not make the book"
"$BIN/qzdisplay" decode "$SRC/examples/pages/clean-text.tif" page.pgm 2>/dev/null || fail "could not decode the page"
# A grey TIFF of the page (the display library converts it to one bit).
if command -v pnmtotiff >/dev/null; then
  pnmtotiff -none page.pgm > grey.tif 2>/dev/null || fail "could not make the grey page"
else
  cp "$SRC/examples/pages/clean-text.tif" grey.tif
fi
cp book.tif old.tif
printf 'an older file' > older

# unlimited NAME TARGET BEFORE COMMAND...: TARGET as a copy of BEFORE, the
# run without a limit, its file kept as want.
unlimited() {
  local name=$1 target=$2 before=$3
  shift 3
  cp "$before" "$target"
  "$@" >/dev/null 2>&1 || { fail "$name: the run without a limit failed"; return 1; }
  cp "$target" want
}

# limited NAME TARGET BEFORE LIMIT WHERE COMMAND...: the command under the
# ulimit option LIMIT (-v N, -f N) from TARGET as a copy of BEFORE, and its
# outcome judged.
limited() {
  local name=$1 target=$2 before=$3 limit=$4 where=$5 status
  shift 5
  cp "$before" "$target"
  # The output goes where it goes before the limit: with no descriptor
  # free the shell could not open it.
  (ulimit $limit; exec "$@") >/dev/null 2>err
  status=$?
  if [ $status = 0 ]; then
    cmp -s "$target" want || fail "$name at $where: the run said it was done and the file differs"
  elif [ $status -ge 128 ]; then
    fail "$name at $where: ended with status $status: $(tail -c 200 err)"
  else
    cmp -s "$target" "$before" || fail "$name at $where: the run failed and the file there was changed"
  fi
  [ -z "$(find . -name '*qztmp*' | head -1)" ] || fail "$name at $where: left a temporary"
  find . -name '*qztmp*' -delete
}

# limits NAME TARGET BEFORE COMMAND...: under limits of address space.
limits() {
  local name=$1 target=$2 before=$3
  shift 3
  unlimited "$name" "$target" "$before" "$@" || return
  local kb first=0
  # The first limit the tool starts at (below it the dynamic loader fails,
  # 127). Just above it the C++ runtime has no room for its reserve of
  # exceptions, and any exception there ends a program: the sweep starts
  # 256 KiB higher.
  for ((kb = 4000; kb <= 40000 && first == 0; kb += 250)); do
    (ulimit -v $kb; "$@" >/dev/null 2>&1)
    [ $? = 127 ] || first=$kb
  done
  [ $first -gt 0 ] || { fail "$name: never started"; return; }
  stepped "$name" "$target" "$before" -v KiB "$(seq $((first + 256)) 200 $((first + 12000))) 24000 40000" "$@"
}

# stepped NAME TARGET BEFORE FLAG UNIT "VALUES" COMMAND...: the command under
# the ulimit option FLAG at each of the values.
stepped() {
  local name=$1 target=$2 before=$3 flag=$4 unit=$5 values=$6 v
  shift 6
  for v in $values; do
    limited "$name" "$target" "$before" "$flag $v" "$v $unit" "$@"
  done
}

# sizes NAME TARGET BEFORE COMMAND...: under limits of file size, below
# and above the size of the file written.
sizes() {
  local name=$1 target=$2 before=$3
  shift 3
  unlimited "$name" "$target" "$before" "$@" || return
  local size=$(( ($(stat -c %s want) + 1023) / 1024 ))
  stepped "$name" "$target" "$before" -f "KiB of file" "1 4 $((size / 2)) $((size - 1)) $((size + 1)) $((size * 4))" "$@"
}

# descriptors NAME TARGET BEFORE COMMAND...: with from one file descriptor
# free past the standard three (the program's libraries take it) to enough.
descriptors() {
  local name=$1 target=$2 before=$3
  shift 3
  unlimited "$name" "$target" "$before" "$@" || return
  stepped "$name" "$target" "$before" -n descriptors "$(seq 4 24)" "$@"
}

for run in limits sizes descriptors; do
  $run "qzenhance -p all in place" in-place.tif old.tif \
    "$BIN/qzenhance" -p all in-place.tif in-place.tif -c "$SRC/examples/settings/full-cleanup.ini"
  $run "qzdisplay decode" decoded older "$BIN/qzdisplay" decode book.tif decoded
  $run "qzshell load" loaded.tif older "$BIN/qzshell" load grey.tif loaded.tif
done
for run in limits descriptors; do
  $run "qzshell ini write" written.ini older "$BIN/qzshell" ini write "$SRC/examples/settings/full-cleanup.ini" written.ini
done

[ "$FAILURES" = 0 ] && echo "resource limit sweep: ok"
exit $((FAILURES > 0))
