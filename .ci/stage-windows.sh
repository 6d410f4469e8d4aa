#!/bin/bash
# Windows stage: ktbcrypt.dll for 32-bit and for 64-bit Windows, cross-built
# with mingw-w64 against a static libcrypto built from Debian's OpenSSL
# source (cached), and tested under Wine: the GoogleTest suite, the DLL's
# static checks, the loader, version resource and registry tests, host
# programs built in the MSVC ABI (clang, lld-link) beside their mingw-w64
# twins, and fips_reboot in prefixes of its own; the 64-bit build also runs
# both DLLs in one 64-bit prefix, and both run ktcrypt.exe end to end. Each
# architecture is a workflow of CMakePresets.json (windows-i686,
# windows-x86_64), run in a throwaway Wine prefix of its kind; this script
# installs what they need, builds the libcrypto and runs the Wine session.
#   .ci/stage-windows.sh              both, 32-bit first (the 64-bit tests use it)
#   .ci/stage-windows.sh i686         one of them (i686 or x86_64)
set -euo pipefail
cd "$(dirname "$0")/.."
arches=${*:-i686 x86_64}

# The 32-bit Wine needs the i386 architecture; the Wine packages go in one
# apt command, so that apt installs the 32-bit and the 64-bit loader together.
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "the i386 architecture is missing (as root: dpkg --add-architecture i386)" >&2
    exit 1
  fi
  dpkg --add-architecture i386
fi
tools/apt-need.sh g++-mingw-w64-i686-posix g++-mingw-w64-x86-64-posix mingw-w64-tools \
  wine wine32:i386 wine64
tools/apt-need.sh cmake make perl patch googletest binutils openssl coreutils
# clang, lld-link and llvm-dlltool: the MSVC import library and the hosts
# built in the MSVC ABI.
tools/apt-need.sh clang lld llvm
export CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}
export CTEST_PARALLEL_LEVEL=${CTEST_PARALLEL_LEVEL:-$(nproc)}

# One throwaway Wine session per architecture.
. tools/wine-session.sh
trap end_wine EXIT

# An architecture whose tests fail does not stop the next one; the stage
# fails at the end.
failed=()
for arch in $arches; do
  start=$SECONDS
  case $arch in
    i686)   openssl_target=mingw   WINEARCH=win32 ;;
    x86_64) openssl_target=mingw64 WINEARCH=win64 ;;
    *) echo "unknown Windows architecture: $arch" >&2; exit 2 ;;
  esac
  echo "--- windows-$arch"
  KT_OPENSSL_ROOT=$(tools/build-openssl.sh "$openssl_target")
  export KT_OPENSSL_ROOT
  start_wine
  cmake --workflow --preset "windows-$arch" || failed+=("$arch")
  end_wine
  echo "--- windows-$arch: $((SECONDS - start)) s"
done
if [ ${#failed[@]} -gt 0 ]; then
  echo "windows stage failed on: ${failed[*]}" >&2
  exit 1
fi
