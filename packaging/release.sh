#!/bin/bash
# release.sh [-o DIR] [TARGET...] - builds the release artifacts of this
# source tree into DIR (default: dist/ at the top of the tree), byte for byte
# the same wherever and whenever it runs, given the same Debian 12 toolchain
# (BUILDINFO lists its versions):
#   linux    the Debian packages libktbcrypt5, libktbcrypt-dev and ktcrypt, from
#            the release preset (native, under /usr)
#   win32    ktbcrypt-VERSION-win32.zip: the 32-bit DLL, its .def and import
#            libraries, the headers, ktcrypt.exe, README.txt and COPYRIGHT.txt
#            (release-win32 preset; the cross libcrypto of tools/build-openssl.sh)
#   win64    the same for 64-bit Windows (release-win64)
#   source   ktbcrypt-VERSION.tar.gz, git archive of the commit (a git checkout only)
# Default: all four that apply (source only in a git checkout). Then DIR gets
# SHA256SUMS over everything in it, and BUILDINFO.
#
# The time stamps inside the packages (file times, the Debian changelog's
# date) are SOURCE_DATE_EPOCH: by default the commit's time, taken from git,
# or in a tree unpacked from the source archive from packaging/commit, which
# git archive fills in with the commit and its time. The binaries carry no
# time at all.
set -euo pipefail
src=$(cd "$(dirname "$0")/.." && pwd -P)
out=$src/dist
usage() { echo "usage: $0 [-o DIR] [linux|win32|win64|source]..." >&2; exit 2; }
while getopts o: opt; do
  case $opt in
    o) out=$OPTARG ;;
    *) usage ;;
  esac
done
shift $((OPTIND - 1))
die() { echo "release.sh: $*" >&2; exit 1; }
mkdir -p "$out"
out=$(cd "$out" && pwd)
cd "$src"  # the presets are read from the current folder

# A fixed environment: what a caller's locale, time zone or umask would
# change (sort order, the zip's local times, file modes) is set here.
export LC_ALL=C.UTF-8 TZ=UTC
umask 022
export CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}

in_git=0
if [ "$(git -C "$src" rev-parse --show-toplevel 2>/dev/null)" = "$src" ]; then
  in_git=1
  # The binaries would hold what the source archive does not.
  if [ -n "$(git -C "$src" status --porcelain --untracked-files=no)" ] && [ -z "${KT_RELEASE_DIRTY:-}" ]; then
    die "the tree has uncommitted changes: commit them first (KT_RELEASE_DIRTY=1 builds anyway)"
  fi
fi
if [ $in_git -eq 1 ]; then
  commit=$(git -C "$src" rev-parse HEAD)
  commit_time=$(git -C "$src" log -1 --format=%ct)
else
  read -r commit commit_time < "$src/packaging/commit" || true
fi
[[ ${commit:-} =~ ^[0-9a-f]{40}$ && ${commit_time:-} =~ ^[0-9]+$ ]] ||
  die "neither a git checkout nor a tree from the source archive (packaging/commit: $(head -c 80 "$src/packaging/commit"))"
SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-$commit_time}
[[ $SOURCE_DATE_EPOCH =~ ^[0-9]+$ ]] || die "SOURCE_DATE_EPOCH '$SOURCE_DATE_EPOCH' is not a number of seconds"
export SOURCE_DATE_EPOCH

version=$(sed -n 's/^project(ktbcrypt VERSION \([0-9.]*\).*/\1/p' "$src/CMakeLists.txt")
[ -n "$version" ] || die "no project version in CMakeLists.txt"
somajor=${version%%.*}
notice=$(sed -n 's/^#define KTVI_LEGAL_COPYRIGHT *"\(.*\)"$/\1/p' "$src/bcrypt/version.h")
[ -n "$notice" ] || die "no legal notice (KTVI_LEGAL_COPYRIGHT) in bcrypt/version.h"
maintainer=${KT_DEB_MAINTAINER:-Vantrel <ktbcrypt@vantrel.invalid>}
source_archive=ktbcrypt-$version.tar.gz

if [ $# -eq 0 ]; then
  set -- linux win32 win64
  [ $in_git -eq 1 ] && set -- "$@" source
fi
work=$(mktemp -d "${TMPDIR:-/tmp}/ktbcrypt-release.XXXXXX")
trap 'rm -rf "$work"' EXIT

# Every file and folder under $1 gets the commit time and a fixed mode:
# 0755 for folders and for the files matching $2 (a grep -E pattern of
# paths relative to $1), 0644 for the rest.
normalise() {
  local dir=$1 exec_re=$2 f
  find "$dir" -type d -exec chmod 0755 {} +
  (cd "$dir" && find . -type f | sed 's|^\./||') | while IFS= read -r f; do
    if grep -Eq "$exec_re" <<<"$f"; then chmod 0755 "$dir/$f"; else chmod 0644 "$dir/$f"; fi
  done
  find "$dir" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +
}

build_preset() {  # build_preset PRESET: configure and build, the log shown on failure
  local log=$work/$1.log
  echo "--- $1" >&2
  cmake --workflow --preset "$1" > "$log" 2>&1 || { cat "$log" >&2; die "the $1 build failed"; }
}

# --- Debian packages --------------------------------------------------------------
# One install of the release build, split by path into the library, the
# development files and the tool; an installed file that no package takes
# stops the build, so a new install rule cannot be left out unnoticed.
# dpkg-shlibdeps and dpkg-gencontrol write the dependencies and the control
# files, as in a Debian package build.
linux() {
  command -v dpkg-deb > /dev/null && command -v dpkg-shlibdeps > /dev/null ||
    die "dpkg-dev is needed for the Debian packages"
  build_preset release
  local build=$src/build-release deb=$work/deb multiarch arch lib=libktbcrypt$somajor
  multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
  arch=$(dpkg --print-architecture)
  DESTDIR=$deb/root cmake --install "$build" > "$work/install.log"
  mkdir -p "$deb/debian"
  local f pkg
  (cd "$deb/root" && find . -type f -o -type l | sed 's|^\./||' | sort) | while IFS= read -r f; do
    case $f in
      usr/lib/"$multiarch"/libktbcrypt.so.*) pkg=$lib ;;
      usr/include/*|usr/lib/"$multiarch"/libktbcrypt.so|usr/lib/"$multiarch"/pkgconfig/*|usr/lib/"$multiarch"/cmake/*|usr/share/ktbcrypt/*)
        pkg=libktbcrypt-dev ;;
      usr/bin/*|usr/share/man/*) pkg=ktcrypt ;;
      *) die "no Debian package takes the installed file /$f (packaging/release.sh)" ;;
    esac
    mkdir -p "$deb/debian/$pkg/$(dirname "$f")"
    mv "$deb/root/$f" "$deb/debian/$pkg/$f"
  done
  # Manual pages are compressed, without a name or time in the gzip header.
  if [ -d "$deb/debian/ktcrypt/usr/share/man" ]; then
    find "$deb/debian/ktcrypt/usr/share/man" -type f ! -name '*.gz' -exec gzip -9n {} +
  fi

  sed -e "s|@MAINTAINER@|$maintainer|" -e "s|@SOMAJOR@|$somajor|" \
    "$src/packaging/debian/control" > "$deb/debian/control"
  {
    echo "ktbcrypt ($version) unstable; urgency=medium"
    echo
    echo "  * Release $version."
    echo
    echo " -- $maintainer  $(date -R -u -d "@$SOURCE_DATE_EPOCH")"
  } > "$deb/debian/changelog"
  sed -e "s|@LEGAL_NOTICE@|$notice|g" -e "s|@SOURCE_ARCHIVE@|$source_archive|" \
    "$src/packaging/debian/copyright.in" > "$deb/copyright"
  gzip -9n < "$deb/debian/changelog" > "$deb/changelog.gz"

  mkdir -p "$deb/debian/$lib/DEBIAN"
  echo "libktbcrypt $somajor $lib (>= $version)" > "$deb/debian/$lib/DEBIAN/shlibs"
  echo "activate-noawait ldconfig" > "$deb/debian/$lib/DEBIAN/triggers"
  (cd "$deb" &&
   dpkg-shlibdeps -T"debian/$lib.substvars" "debian/$lib/usr/lib/$multiarch/libktbcrypt.so.$version" &&
   dpkg-shlibdeps -Tdebian/ktcrypt.substvars debian/ktcrypt/usr/bin/ktcrypt) 2> "$work/shlibdeps.log" ||
    { cat "$work/shlibdeps.log" >&2; die "dpkg-shlibdeps failed"; }
  for pkg in "$lib" libktbcrypt-dev ktcrypt; do
    local dir=$deb/debian/$pkg
    mkdir -p "$dir/DEBIAN" "$dir/usr/share/doc/$pkg"
    cp "$deb/copyright" "$dir/usr/share/doc/$pkg/copyright"
    cp "$deb/changelog.gz" "$dir/usr/share/doc/$pkg/changelog.gz"
    (cd "$deb" && dpkg-gencontrol -p"$pkg" -P"debian/$pkg" -T"debian/$pkg.substvars" 2> "$work/gencontrol.log") ||
      { cat "$work/gencontrol.log" >&2; die "dpkg-gencontrol $pkg failed"; }
    (cd "$dir" && find . -path ./DEBIAN -prune -o -type f -print | sed 's|^\./||' | sort | xargs -r md5sum) \
      > "$dir/DEBIAN/md5sums"
    normalise "$dir" '^usr/bin/'
    dpkg-deb --root-owner-group --threads-max=1 -Zxz --build "$dir" "$out/${pkg}_${version}_$arch.deb" > /dev/null
    echo "$out/${pkg}_${version}_$arch.deb"
  done
}

# --- Windows archives -----------------------------------------------------------------
describe() {  # the README line of a file of the archive
  case $1 in
    ktbcrypt.dll)   echo "the library; it imports only Windows' own DLLs (its C++ runtime and libcrypto are linked in)" ;;
    ktbcrypt.def)   echo "its export list" ;;
    ktbcrypt.dll.a) echo "import library for mingw-w64 (gcc or clang: -L. -lktbcrypt)" ;;
    *.lib)          echo "import library for MSVC (link.exe: add $1 to the link)" ;;
    ktbcrypt.h)     echo "the C interface, with the contract of each export" ;;
    *.hpp)          echo "the C++ interface" ;;
    *.h)            echo "a header of the interface" ;;
    ktcrypt.exe)    echo "the command-line tool (ktcrypt.exe help); keep ktbcrypt.dll beside it" ;;
    README.txt)     echo "this file" ;;
    COPYRIGHT.txt)  echo "the legal notice, and the licences of the code linked in" ;;
    *)              echo "" ;;
  esac
}

windows() {  # windows win32|win64
  local name=$1 openssl_target triplet
  case $name in
    win32) openssl_target=mingw   triplet=i686-w64-mingw32 ;;
    win64) openssl_target=mingw64 triplet=x86_64-w64-mingw32 ;;
  esac
  command -v zip > /dev/null || die "zip is needed for the Windows archives"
  KT_OPENSSL_ROOT=$("$src/tools/build-openssl.sh" "$openssl_target" | tail -n 1)
  export KT_OPENSSL_ROOT
  build_preset "release-$name"
  local build=$src/build-release-$name stage=$work/$name base=ktbcrypt-$version-$name
  cmake --install "$build" --prefix "$stage/install" > "$work/install-$name.log"
  local dir=$stage/$base f
  mkdir -p "$dir"
  cp "$stage/install/bin/ktbcrypt.dll" "$stage/install/bin/ktcrypt.exe" "$stage/install/lib/ktbcrypt.dll.a" \
     "$src/bcrypt/ktbcrypt.def" "$dir/"
  cp "$stage/install/include/"* "$dir/"
  # The MSVC import library, where the build makes one.
  for f in "$stage/install/lib/"*.lib "$build/ktbcrypt.lib"; do
    [ -f "$f" ] && [ ! -f "$dir/$(basename "$f")" ] && cp "$f" "$dir/"
  done

  {
    echo "ktbcrypt $version for $([ "$name" = win32 ] && echo 32-bit || echo 64-bit) Windows ($triplet)"
    echo
    echo "ktbcrypt is a library of cryptographic primitives with a plain C interface:"
    echo "MD4, MD5, SHA-1, HMAC, DES and triple DES, AES, Twofish, CAST-128, RC2, RC4"
    echo "and jxz1, with known-answer self-tests and a version record."
    echo
    for f in $( (cd "$dir" && ls; echo README.txt; echo COPYRIGHT.txt) | sort -u); do
      printf '  %-15s %s\n' "$f" "$(describe "$f")"
    done
    echo
    echo "A program includes ktbcrypt.h, links against the import library and finds"
    echo "ktbcrypt.dll beside it or on the PATH. Test the DLL with: ktcrypt.exe selftest"
    echo
    echo "Check the download against the release's SHA256SUMS before unpacking it:"
    echo "  PowerShell:  Get-FileHash $base.zip -Algorithm SHA256"
    echo "  cmd:         certutil -hashfile $base.zip SHA256"
    echo "  Linux:       sha256sum -c --ignore-missing SHA256SUMS"
    echo "and compare with its line there. The release can be rebuilt from its source"
    echo "archive, byte for byte: docs/release.md in the source says how."
  } > "$dir/README.txt"
  {
    echo "ktbcrypt $version"
    echo "$notice"
    echo
    echo "ktbcrypt.dll and ktcrypt.exe also hold code of others, linked in statically:"
    echo " - libcrypto of OpenSSL (for DES), under the Apache License 2.0: its notices"
    echo "   and the licence text follow;"
    echo " - the mingw-w64 runtime, whose notices follow;"
    echo " - the GCC runtime libraries (libgcc, libstdc++, libssp), under the GPL 3 with"
    echo "   the GCC Runtime Library Exception, which puts no condition on this use."
    echo
    echo "=== OpenSSL (from Debian's libssl3 package) ==="
    cat /usr/share/doc/libssl3/copyright
    echo
    echo "=== The Apache License 2.0 ==="
    cat /usr/share/common-licenses/Apache-2.0
    echo
    echo "=== mingw-w64 (from Debian's mingw-w64-common package) ==="
    cat /usr/share/doc/mingw-w64-common/copyright
  } > "$dir/COPYRIGHT.txt"

  normalise "$stage/$base" '\.(dll|exe)$'
  rm -f "$out/$base.zip"
  # -X: no owner or extended times; -D: no folder entries; names in a fixed order.
  (cd "$stage" && find "$base" -type f | sort | zip -q -X -D -9 "$out/$base.zip" -@)
  echo "$out/$base.zip"
}

# --- source archive -----------------------------------------------------------------------
source_archive() {
  [ $in_git -eq 1 ] || die "the source archive needs a git checkout"
  git -C "$src" archive --format=tar --prefix="ktbcrypt-$version/" HEAD | gzip -9n > "$out/$source_archive"
  echo "$out/$source_archive"
}

for target in "$@"; do
  case $target in
    linux) linux ;;
    win32|win64) windows "$target" ;;
    source) source_archive ;;
    *) usage ;;
  esac
done

# What built it: the same versions give the same bytes.
{
  echo "ktbcrypt $version, commit $commit"
  echo "SOURCE_DATE_EPOCH $SOURCE_DATE_EPOCH ($(date -u -d "@$SOURCE_DATE_EPOCH" '+%Y-%m-%d %H:%M:%S UTC'))"
  echo "built on $(. /etc/os-release && echo "$PRETTY_NAME"), $(dpkg --print-architecture), with:"
  dpkg-query -W -f='  ${binary:Package} ${Version}\n' cmake make gcc-12 g++-12 binutils libc6-dev libstdc++-12-dev \
    libssl-dev dpkg-dev xz-utils gzip zip gcc-mingw-w64-i686-posix g++-mingw-w64-i686-posix \
    gcc-mingw-w64-x86-64-posix g++-mingw-w64-x86-64-posix binutils-mingw-w64-i686 \
    binutils-mingw-w64-x86-64 mingw-w64-common mingw-w64-i686-dev mingw-w64-x86-64-dev 2> /dev/null || true
  echo "  OpenSSL source for the Windows libcrypto: $(dpkg-query -W -f='${source:Version}\n' libssl3 2> /dev/null | head -n 1)"
} > "$out/BUILDINFO"
(cd "$out" && find . -maxdepth 1 -type f ! -name SHA256SUMS | sed 's|^\./||' | sort | xargs sha256sum) \
  > "$out/SHA256SUMS"
echo "$out/SHA256SUMS"
