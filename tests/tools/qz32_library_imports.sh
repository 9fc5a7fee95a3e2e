#!/usr/bin/env bash
# QZ32 reaches the processing library through eleven exports and no other:
# the names QZ32 leaves undefined that libQz40m32.so defines are exactly
# those, and the program needs the shared library to start.
# Arguments: BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$1
program="$build/bin/QZ32"
lib="$build/lib/libQz40m32.so"
if ! command -v nm >/dev/null || ! command -v readelf >/dev/null; then
  echo "nm or readelf not installed: skipped"
  exit 0
fi
[ -x "$program" ] || { echo "no $program"; exit 1; }

expected="Enhance FreeImage ImageFlip ImageStat MsgFctn MsgSend ReadImage SaveImage TbDone TbLoadImage TbMorePages"
# Names beginning with two underscores belong to the toolchain (the
# sanitizer build's __odr_asan.* and the like).
defined=$(nm -D --defined-only "$lib" | awk '{print $3}' | sed 's/@.*//' | grep -v '^__' | sort -u)
imported=$(nm -D --undefined-only "$program" | awk '{print $NF}' | sed 's/@.*//' | sort -u)
used=$(comm -12 <(echo "$defined") <(echo "$imported") | tr '\n' ' ' | sed 's/ $//')
status=0
if [ "$used" != "$expected" ]; then
  echo "QZ32 takes from libQz40m32.so: $used"
  echo "expected:                      $expected"
  status=1
fi
if ! readelf -d "$program" | grep -q 'NEEDED.*\[libQz40m32\.so'; then
  echo "QZ32 does not need libQz40m32.so"
  status=1
fi
exit $status
