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
lib=$(find "$prefix" -name 'libktbcrypt.so' | head -1)
[ -n "$lib" ] || fail "libktbcrypt.so not installed"
libdir=$(dirname "$lib")
# The versioned library and its two links: libktbcrypt.so -> .so.MAJOR -> .so.X.Y.Z,
# and the SONAME programs record is libktbcrypt.so.MAJOR.
version=$(sed -n 's/^project(ktbcrypt VERSION \([0-9.]*\).*/\1/p' "$src/../../../CMakeLists.txt")
major=${version%%.*}
[ -n "$version" ] || fail "no project version found"
expect_link() {  # expect_link NAME TARGET
  [ -L "$libdir/$1" ] || fail "$1 is not a symbolic link"
  [ "$(readlink "$libdir/$1")" = "$2" ] || fail "$1 points to $(readlink "$libdir/$1"), not $2"
}
expect_link libktbcrypt.so "libktbcrypt.so.$major"
expect_link "libktbcrypt.so.$major" "libktbcrypt.so.$version"
if [ ! -f "$libdir/libktbcrypt.so.$version" ] || [ -L "$libdir/libktbcrypt.so.$version" ]; then
  fail "libktbcrypt.so.$version is not a file"
fi
soname() { LC_ALL=C readelf -d "$1" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p'; }
needed() { LC_ALL=C readelf -d "$1" | sed -n 's/.*(NEEDED).*\[\(libktbcrypt[^]]*\)\]/\1/p'; }
[ "$(soname "$libdir/libktbcrypt.so.$version")" = "libktbcrypt.so.$major" ] ||
  fail "SONAME is '$(soname "$libdir/libktbcrypt.so.$version")', not libktbcrypt.so.$major"
[ "$(needed "$prefix/bin/ktcrypt")" = "libktbcrypt.so.$major" ] ||
  fail "ktcrypt needs '$(needed "$prefix/bin/ktcrypt")', not libktbcrypt.so.$major"
[ -f "$(find "$prefix" -name ktbcryptConfig.cmake | head -1)" ] || fail "no ktbcryptConfig.cmake"
pcdir=$(dirname "$(find "$prefix" -name ktbcrypt.pc | head -1)")

# 1. CMake: find_package(ktbcrypt) and the target ktbcrypt::ktbcrypt.
"$cmake" -S "$src" -B "$work/cmake-build" -DCMAKE_PREFIX_PATH="$prefix" \
  -DCMAKE_C_COMPILER="$cc" > "$work/cmake.log" 2>&1 || { cat "$work/cmake.log"; fail "configure consumer"; }
"$cmake" --build "$work/cmake-build" > "$work/build.log" 2>&1 || { cat "$work/build.log"; fail "build consumer"; }
"$work/cmake-build/consumer" || fail "consumer built with find_package"
[ "$(needed "$work/cmake-build/consumer")" = "libktbcrypt.so.$major" ] ||
  fail "the find_package consumer needs '$(needed "$work/cmake-build/consumer")'"

# 2. pkg-config, through the installed .pc file.
flags=$(PKG_CONFIG_PATH=$pcdir pkg-config --cflags --libs ktbcrypt) ||
  fail "pkg-config --cflags --libs ktbcrypt"
pc_libdir=$(PKG_CONFIG_PATH=$pcdir pkg-config --variable=libdir ktbcrypt)
# shellcheck disable=SC2086
"$cc" -o "$work/pc-consumer" "$src/consumer.c" $flags "-Wl,-rpath,$pc_libdir" || fail "build with pkg-config"
"$work/pc-consumer" || fail "consumer built with pkg-config"
[ "$(needed "$work/pc-consumer")" = "libktbcrypt.so.$major" ] ||
  fail "the pkg-config consumer needs '$(needed "$work/pc-consumer")'"
# Without an rpath, a consumer of a prefix outside the loader's paths runs
# with LD_LIBRARY_PATH (as the README says).
# shellcheck disable=SC2086
"$cc" -o "$work/pc-consumer-norpath" "$src/consumer.c" $flags || fail "build without rpath"
LD_LIBRARY_PATH=$libdir "$work/pc-consumer-norpath" || fail "consumer with LD_LIBRARY_PATH"

# 3. The installed tool finds the installed library.
out=$("$prefix/bin/ktcrypt" version) || fail "installed ktcrypt version"
used=$(echo "$out" | sed -n 's/^  library file: *//p')
case $used in
  "$prefix"/*) ;;
  *) fail "installed ktcrypt uses $used, not the library under $prefix" ;;
esac
echo "install checks passed"
