#!/bin/bash
# Installs the build into a temporary prefix, then builds and runs a small C
# consumer against it twice: through find_package(ktbcrypt) and through
# pkg-config. The installed ktcrypt must run from the prefix, on the
# installed library. The examples (examples/) are built the same two ways,
# warning-free, and their output is compared with sha1sum, md5sum and
# openssl's.
#   install.sh CMAKE BUILD-DIR C-COMPILER CONSUMER-SOURCE-DIR [CXX-COMPILER EXAMPLES-DIR]
set -euo pipefail
cmake=$1 build=$2 cc=$3 src=$4 cxx=${5:-} examples=${6:-}
work=$(mktemp -d "${TMPDIR:-/tmp}/ktbcrypt-install.XXXXXX")
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
fail() { echo "FAIL: $*" >&2; exit 1; }

"$cmake" --install "$build" --prefix "$prefix" > "$work/install.log" ||
  { cat "$work/install.log"; fail "cmake --install"; }
for f in include/ktbcrypt.h include/ktbcrypt.hpp share/ktbcrypt/ktbcrypt.supp bin/ktcrypt; do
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
# 4. The examples, through find_package and through pkg-config.
if [ -n "$examples" ]; then
  warn="-Wall -Wextra -Wpedantic -Werror"
  "$cmake" -S "$examples" -B "$work/examples-cmake" -DCMAKE_PREFIX_PATH="$prefix" \
    -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_C_FLAGS="$warn" -DCMAKE_CXX_FLAGS="$warn" \
    > "$work/examples.log" 2>&1 || { cat "$work/examples.log"; fail "configure the examples"; }
  "$cmake" --build "$work/examples-cmake" >> "$work/examples.log" 2>&1 ||
    { cat "$work/examples.log"; fail "build the examples with find_package"; }
  mkdir "$work/examples-pc"
  for c in sha1file hmacfile aescbc; do
    # shellcheck disable=SC2086
    "$cc" -std=c99 $warn -o "$work/examples-pc/$c" "$examples/$c.c" $flags "-Wl,-rpath,$pc_libdir" ||
      fail "build $c with pkg-config"
  done
  for cpp in digest_class cpp_layer; do
    # shellcheck disable=SC2086
    "$cxx" -std=c++17 $warn -o "$work/examples-pc/$cpp" "$examples/$cpp.cpp" $flags "-Wl,-rpath,$pc_libdir" ||
      fail "build $cpp with pkg-config"
  done

  data=$work/data
  mkdir "$data"
  for n in 0 1 15 16 17 64 1000 100005; do openssl rand -out "$data/f$n" "$n" 2>/dev/null || : > "$data/f$n"; done
  key=000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f
  iv=f0e0d0c0b0a090807060504030201000
  long_key=$(printf 'long key %.0s' 1 2 3 4 5 6 7 8)  # 72 bytes: longer than a block
  check_examples() {  # check_examples BIN-DIR
    local bin=$1 f
    for f in "$data"/f*; do
      [ "$("$bin/sha1file" "$f")" = "$(sha1sum "$f")" ] || fail "$bin/sha1file $f"
      [ "$("$bin/cpp_layer" sha1 "$f")" = "$(sha1sum "$f")" ] || fail "$bin/cpp_layer sha1 $f"
      [ "$("$bin/digest_class" md5 "$f")" = "$(md5sum "$f")" ] || fail "$bin/digest_class md5 $f"
      [ "$("$bin/digest_class" sha1 "$f")" = "$(sha1sum "$f")" ] || fail "$bin/digest_class sha1 $f"
      for k in secret "$long_key"; do
        want=$(openssl dgst -sha1 -hmac "$k" "$f" | sed 's/.*= //')
        [ "$("$bin/hmacfile" sha1 "$k" "$f")" = "$want" ] || fail "$bin/hmacfile sha1 $f"
        [ "$("$bin/cpp_layer" hmac-sha1 "$k" "$f")" = "$want" ] || fail "$bin/cpp_layer hmac-sha1 $f"
        want=$(openssl dgst -md5 -hmac "$k" "$f" | sed 's/.*= //')
        [ "$("$bin/hmacfile" md5 "$k" "$f")" = "$want" ] || fail "$bin/hmacfile md5 $f"
      done
      openssl enc -aes-256-cbc -K "$key" -iv "$iv" -in "$f" -out "$work/peer.enc"
      for tool in aescbc cpp_layer; do
        "$bin/$tool" enc "$key" "$iv" "$f" "$work/ours.enc" || fail "$bin/$tool enc $f"
        cmp -s "$work/ours.enc" "$work/peer.enc" || fail "$bin/$tool enc $f differs from openssl enc"
        "$bin/$tool" dec "$key" "$iv" "$work/peer.enc" "$work/ours.dec" || fail "$bin/$tool dec $f"
        cmp -s "$work/ours.dec" "$f" || fail "$bin/$tool dec of openssl's $f"
      done
    done
    # A ciphertext cut short is refused, as openssl enc -d refuses it.
    head -c -1 "$work/peer.enc" > "$work/cut.enc"
    for tool in aescbc cpp_layer; do
      ! "$bin/$tool" dec "$key" "$iv" "$work/cut.enc" "$work/out" 2>/dev/null || fail "$tool took a cut file"
    done
  }
  check_examples "$work/examples-cmake"
  check_examples "$work/examples-pc"
  # Installed, the find_package programs keep the library's directory in their
  # run path (CMAKE_INSTALL_RPATH_USE_LINK_PATH in examples/CMakeLists.txt).
  "$cmake" --install "$work/examples-cmake" --prefix "$work/examples-prefix" > /dev/null ||
    fail "install the examples"
  [ "$(env -u LD_LIBRARY_PATH "$work/examples-prefix/bin/sha1file" "$data/f1000")" = "$(sha1sum "$data/f1000")" ] ||
    fail "the installed sha1file does not run on its own"
fi
echo "install checks passed"
