#!/usr/bin/env bash
# Each layer compiles against an include tree that holds only its own folder
# and the folders below it: a header of a higher layer must not be found,
# one of a lower layer must.
# Arguments: BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$1
source_dir=$2
cxx=${CXX:-c++}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

status=0
# layer | header it may include | header it must not find
while read -r layer allowed refused; do
  root="$build/layers/$layer"
  if [ ! -d "$root" ]; then
    echo "no include tree for $layer"
    status=1
    continue
  fi
  printf '#include "%s"\n' "$allowed" > "$work/ok.cpp"
  if ! "$cxx" -std=c++20 -fsyntax-only -I"$root" -I"$source_dir/include" "$work/ok.cpp"; then
    echo "$layer cannot include $allowed"
    status=1
  fi
  printf '#include "%s"\n' "$refused" > "$work/back.cpp"
  if "$cxx" -std=c++20 -fsyntax-only -I"$root" -I"$source_dir/include" "$work/back.cpp" 2>/dev/null; then
    echo "$layer includes $refused, a header of a layer above it"
    status=1
  fi
done <<'LAYERS'
qz_base lib/base/memory.h lib/image/model/bitmap.h
qz_model lib/base/errors.h lib/image/engine/row_coder.h
qz_engine lib/image/model/bitmap.h lib/image/io/reader.h
qz_io lib/image/engine/row_coder.h lib/objects/black_objects.h
qz_objects lib/image/io/reader.h lib/clean/deskew.h
qz_clean lib/objects/black_objects.h lib/frame/session.h
qz_forms lib/clean/deskew.h lib/frame/session.h
qz_display_engine lib/image/engine/fax_codes.h lib/image/engine/row_coder.h
LAYERS
exit $status
