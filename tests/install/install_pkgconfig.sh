#!/usr/bin/env bash
# Installs the build into a temporary prefix, checks the versioned soname,
# then builds a small C program against the installed library twice: with
# pkg-config, and through find_package(Qz40m32) in a CMake project. The
# program checks the header's version macro (the package's version) and
# that a load and save print nothing on standard output once the messages
# are routed. The installed qzenhance cleans a page with an installed
# settings file, and the installed qzdisplay runs.
# Arguments: BUILD_DIR SOURCE_DIR [EXTRA_C_FLAGS]
set -euo pipefail
build=$1
source_dir=$2
extra_flags=${3:-}
page="$source_dir/examples/pages/$(ls "$source_dir/examples/pages" | grep -m1 '\.tif$')"
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT

cmake --install "$build" --prefix "$prefix/usr" >/dev/null
pc=$(find "$prefix/usr" -name qz40m32.pc)
[ -n "$pc" ] || { echo "qz40m32.pc not installed"; exit 1; }
libdir_installed=$(dirname "$(dirname "$pc")")
for f in "$prefix/usr/include/qz40m32.h" "$prefix/usr/include/qz40m32_errors.h" "$prefix/usr/bin/qzenhance" \
         "$prefix/usr/bin/qzdisplay" "$prefix/usr/share/qz40m32/settings/full-cleanup.ini" \
         "$libdir_installed/cmake/Qz40m32/Qz40m32Config.cmake" \
         "$libdir_installed/cmake/Qz40m32/Qz40m32ConfigVersion.cmake"; do
  [ -e "$f" ] || { echo "not installed: $f"; exit 1; }
done

# The library's soname carries the major version, and the link name leads
# to it.
lib=$(readlink -f "$libdir_installed/libQz40m32.so")
soname=$(objdump -p "$lib" | awk '$1 == "SONAME" {print $2}')
if ! [[ "$soname" =~ ^libQz40m32\.so\.[0-9]+$ ]]; then
  echo "soname is '$soname', not libQz40m32.so.MAJOR"
  exit 1
fi
[ -e "$libdir_installed/$soname" ] || { echo "$soname is not installed"; exit 1; }
echo "soname: $soname"

# pkg-config.
export PKG_CONFIG_PATH="$libdir_installed/pkgconfig"
flags=$(pkg-config --cflags --libs qz40m32)
libdir=$(pkg-config --variable=libdir qz40m32)
[ "$(readlink -f "$libdir")" = "$(readlink -f "$libdir_installed")" ] || { echo "libdir $libdir"; exit 1; }
# shellcheck disable=SC2086
cc $extra_flags -Wall -Wextra -Werror "$source_dir/tests/install/hello_qz40m32.c" $flags \
  -Wl,-rpath,"$libdir" -o "$prefix/hello"
"$prefix/hello" "$page" "$prefix/hello.tif" >"$prefix/hello.out"
cat "$prefix/hello.out"
version=$(pkg-config --modversion qz40m32)
grep -qx "version $version" "$prefix/hello.out" || { echo "the header's version is not $version"; exit 1; }
[ -s "$prefix/hello.tif" ] || { echo "hello saved nothing"; exit 1; }
# The program needs the soname, not the link name.
objdump -p "$prefix/hello" | grep -q "NEEDED *$soname" || { echo "hello does not need $soname"; exit 1; }

# find_package(Qz40m32).
mkdir "$prefix/project"
cat >"$prefix/project/CMakeLists.txt" <<CMAKE
cmake_minimum_required(VERSION 3.20)
project(hello C)
find_package(Qz40m32 1.0 REQUIRED)
add_executable(hello "$source_dir/tests/install/hello_qz40m32.c")
target_link_libraries(hello PRIVATE Qz40m32::Qz40m32)
CMAKE
cmake -S "$prefix/project" -B "$prefix/project/build" -DCMAKE_PREFIX_PATH="$prefix/usr" \
  -DCMAKE_C_FLAGS="$extra_flags" >/dev/null
cmake --build "$prefix/project/build" >/dev/null
"$prefix/project/build/hello" "$page" "$prefix/hello2.tif"

# The installed qzenhance runs from its own prefix.
"$prefix/usr/bin/qzenhance" "$page" "$prefix/out.tif" -c "$prefix/usr/share/qz40m32/settings/full-cleanup.ini" \
  --strict >/dev/null
[ -s "$prefix/out.tif" ] || { echo "qzenhance wrote nothing"; exit 1; }
said=$("$prefix/usr/bin/qzdisplay" 2>&1 || true)
[[ "$said" == *"usage: qzdisplay"* ]] || { echo "the installed qzdisplay does not run: $said"; exit 1; }
echo "installed library, headers, pkg-config file and CMake package work"
