#!/usr/bin/env bash
# The shared library's dynamic symbol table holds the C interface of the
# public header and nothing else: no C++ names, no internal helpers.
# Arguments: BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$1
source_dir=$2
lib="$build/lib/libQz40m32.so"
header="$source_dir/include/qz40m32.h"
if ! command -v nm >/dev/null; then
  echo "nm not installed: skipped"
  exit 0
fi

symbols=$(nm -D --defined-only "$lib" | awk '{print $3}')
status=0
for name in $symbols; do
  # Names beginning with two underscores belong to the toolchain (the
  # sanitizer build adds __odr_asan.* beside each exported variable).
  [[ $name == __* ]] && continue
  if ! grep -Eq "\\b${name}\\b" "$header"; then
    echo "exported but not in the public header: $name"
    status=1
  fi
done
for name in TbInitialize TbDone TbError MsgShow MsgSkip MsgFile MsgFctn MsgSend \
            StringOpt TbDebug; do
  if ! grep -qx "$name" <<<"$symbols"; then
    echo "missing export: $name"
    status=1
  fi
done
exit $status
