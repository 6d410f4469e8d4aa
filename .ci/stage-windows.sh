#!/bin/bash
# Windows stage: ktbcrypt.dll for 32-bit Windows, cross-built with mingw-w64
# against a static libcrypto built from Debian's OpenSSL source (cached), and
# tested under Wine in a throwaway prefix: the GoogleTest suite, the DLL's
# static checks, the loader, version resource and registry tests,
# fips_reboot in prefixes of its own, and ktcrypt.exe end to end.
set -euo pipefail
cd "$(dirname "$0")/.."

# The 32-bit Wine needs the i386 architecture; all four packages go in one
# apt command, so that apt does not settle on the 64-bit Wine.
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "the i386 architecture is missing (as root: dpkg --add-architecture i386)" >&2
    exit 1
  fi
  dpkg --add-architecture i386
fi
tools/apt-need.sh g++-mingw-w64-i686-posix mingw-w64-tools wine wine32:i386
tools/apt-need.sh cmake make perl patch googletest binutils openssl coreutils

jobs=$(nproc)
build=build-win
openssl=$(tools/build-openssl.sh mingw)

# One Wine session for the whole run, started with its output detached, so
# that no Wine background process holds ctest's pipes open.
WINEPREFIX=$(mktemp -d "${TMPDIR:-/tmp}/ktbcrypt-wine.XXXXXX")
export WINEPREFIX WINEARCH=win32 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
end_wine() {
  wineserver -k >/dev/null 2>&1 || true
  wineserver -w >/dev/null 2>&1 || true
  rm -rf "$WINEPREFIX"
}
trap end_wine EXIT
wineserver -p </dev/null >/dev/null 2>&1
wine wineboot -i </dev/null >/dev/null 2>&1

# A new OpenSSL build has a new prefix: the cached find results would still
# point at the old one.
if [ -f "$build/CMakeCache.txt" ] &&
   ! grep -qxF "OPENSSL_ROOT_DIR:PATH=$openssl" "$build/CMakeCache.txt"; then
  rm -f "$build/CMakeCache.txt"
fi
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mingw-i686.cmake \
  -DOPENSSL_ROOT_DIR:PATH="$openssl" -DKT_BUILD_TOOLS=ON >/dev/null
cmake --build "$build" -j "$jobs"
(cd "$build" && ctest --output-on-failure -j "$jobs" --timeout 600)
