#!/usr/bin/env bash
# Pages that tiffcp codes in every fax compression, fill order and strip
# layout decode with our codecs to exactly libtiff's pixels.
# Arguments: BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$1
source_dir=$2
corpus="$source_dir/../shared/corpus"
[ -d "$corpus" ] || corpus="$source_dir/tests/data/corpus"
[ -d "$corpus" ] || corpus="$source_dir/examples/pages"
if ! command -v tiffcp >/dev/null; then
  echo "tiffcp not installed: skipped"
  exit 0
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

n=0
for page in clean-text specks; do
  in="$corpus/$page.tif"
  [ -f "$in" ] || continue
  for options in "-c g3" "-c g3:2d" "-c g4" "-c packbits" "-f lsb2msb -c g4" \
                 "-f lsb2msb -c g3:2d" "-r 64 -c g3" "-r 64 -c g4" "-r 64 -c packbits" \
                 "-B -c g3:2d" "-c g3:2d:fill"; do
    n=$((n + 1))
    # shellcheck disable=SC2086
    tiffcp $options "$in" "$work/$page-$n.tif"
  done
done
if [ "$n" -eq 0 ]; then
  echo "no corpus pages: skipped"
  exit 0
fi
QZ_CODEC_TIFFCP_DIR="$work" "$build/bin/qz_tests" --gtest_filter='CodecLibtiffTest.TiffcpFilesDecodeLikeLibtiff' --gtest_brief=1
