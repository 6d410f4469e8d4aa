#!/bin/bash
# Installs the build into a temporary prefix, then builds and runs a small C
# consumer against it twice: through find_package(ktbcrypt) and through
# pkg-config. The installed ktcrypt must run from the prefix, on the
# installed library.
#   install.sh CMAKE BUILD-DIR C-COMPILER CONSUMER-SOURCE-DIR
set -euo pipefail
cmake=$1 build=$2 cc=$3 src=$4
work=$(mktemp -d "${TMPDIR:-/tmp}/ktbcrypt-install.XXXXXX")
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
fail() { echo "FAIL: $*" >&2; exit 1; }

"$cmake" --install "$build" --prefix "$prefix" > "$work/install.log" ||
  { cat "$work/install.log"; fail "cmake --install"; }
for f in include/ktbcrypt.h bin/ktcrypt; do
  [ -f "$prefix/$f" ] || fail "$f not installed"
done
lib=$(find "$prefix" -name 'libktbcrypt.so*' | head -1)
[ -n "$lib" ] || fail "libktbcrypt.so not installed"
libdir=$(dirname "$lib")
[ -f "$(find "$prefix" -name ktbcryptConfig.cmake | head -1)" ] || fail "no ktbcryptConfig.cmake"
pcdir=$(dirname "$(find "$prefix" -name ktbcrypt.pc | head -1)")

# 1. CMake: find_package(ktbcrypt) and the target ktbcrypt::ktbcrypt.
"$cmake" -S "$src" -B "$work/cmake-build" -DCMAKE_PREFIX_PATH="$prefix" \
  -DCMAKE_C_COMPILER="$cc" > "$work/cmake.log" 2>&1 || { cat "$work/cmake.log"; fail "configure consumer"; }
"$cmake" --build "$work/cmake-build" > "$work/build.log" 2>&1 || { cat "$work/build.log"; fail "build consumer"; }
"$work/cmake-build/consumer" || fail "consumer built with find_package"

# 2. pkg-config, through the installed .pc file.
flags=$(PKG_CONFIG_PATH=$pcdir pkg-config --cflags --libs ktbcrypt) ||
  fail "pkg-config --cflags --libs ktbcrypt"
# shellcheck disable=SC2086
"$cc" -o "$work/pc-consumer" "$src/consumer.c" $flags "-Wl,-rpath,$libdir" || fail "build with pkg-config"
"$work/pc-consumer" || fail "consumer built with pkg-config"

# 3. The installed tool finds the installed library.
out=$("$prefix/bin/ktcrypt" version) || fail "installed ktcrypt version"
used=$(echo "$out" | sed -n 's/^  library file: *//p')
case $used in
  "$prefix"/*) ;;
  *) fail "installed ktcrypt uses $used, not the library under $prefix" ;;
esac
echo "install checks passed"
