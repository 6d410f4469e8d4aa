#!/bin/bash
# Release stage: the release artifacts of packaging/release.sh (the Debian
# packages, both Windows archives) built twice from two copies of this tree,
# in two folders of different names and lengths, one after the other, the
# second as another user (nobody, when run as root) with another umask, time
# zone and locale, and compared byte for byte, as are the binaries in the
# two build folders; diffoscope shows any difference. The source archive is
# made twice and compared too. Then the checks of what the artifacts hold:
# hardening-check on the Linux library and ktcrypt (and the CET note on every
# object compiled for them), the PE header flags, time stamp and import list
# of both DLLs, each archive's ktcrypt.exe selftest under Wine (where the
# Windows stage has installed it), the Debian packages installed with dpkg
# into a scratch root, where ktcrypt selftest runs and pkg-config and
# find_package find the library, apt's dry run of installing them here, and
# lintian on them.
set -euo pipefail
cd "$(dirname "$0")/.."
top=$PWD
tools/apt-need.sh g++ cmake make pkg-config libssl-dev dpkg-dev devscripts lintian \
  diffoscope-minimal zip unzip git file perl patch \
  g++-mingw-w64-i686-posix g++-mingw-w64-x86-64-posix binutils-mingw-w64-i686 binutils-mingw-w64-x86-64
export CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}

failures=()
fail() { echo "FAIL: $*"; failures+=("$*"); }
version=$(sed -n 's/^project(ktbcrypt VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
somajor=${version%%.*}
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)

work=$(mktemp -d "${TMPDIR:-/tmp}/ktbcrypt-release-stage.XXXXXX")
chmod 0755 "$work"
trap 'rm -rf "$work"' EXIT

# The cross libcrypto, built (or found in the cache) once, before either build.
win_roots=()
for t in mingw mingw64; do
  win_roots+=("$(tools/build-openssl.sh "$t" | tail -n 1)")
done

# --- two builds ------------------------------------------------------------------
# The tree as it is (uncommitted changes included), through git archive, so
# that each copy holds what the source archive of a commit holds. Each copy
# takes its commit and time stamps from packaging/commit, as a tree unpacked
# from the source archive does.
rev=$(GIT_AUTHOR_NAME=stage GIT_AUTHOR_EMAIL=stage@invalid GIT_COMMITTER_NAME=stage \
     GIT_COMMITTER_EMAIL=stage@invalid git stash create)
rev=${rev:-HEAD}
git archive --format=tar --prefix="ktbcrypt-$version/" "$rev" > "$work/source.tar"
commit_time=$(git log -1 --format=%ct "$rev")

run_build() {  # run_build DIR [USER]: unpack the tree into DIR and build every artifact there
  local dir=$1 user=${2:-}
  mkdir -p "$dir/deps" "$dir/tmp" "$dir/home"
  tar -x -C "$dir" -f "$work/source.tar"
  # The libcrypto copied into the build's own cache: its folder's name
  # must not matter either.
  local root
  for root in "${win_roots[@]}"; do cp -a "$root" "$dir/deps/"; done
  local cmd=(env -u SOURCE_DATE_EPOCH HOME="$dir/home" TMPDIR="$dir/tmp" KT_DEPS_CACHE="$dir/deps"
             "$dir/ktbcrypt-$version/packaging/release.sh" -o "$dir/dist" linux win32 win64)
  if [ -n "$user" ]; then
    chown -R "$user:" "$dir"
    # Another user, umask, time zone and locale: release.sh must fix all four.
    setpriv --reuid="$user" --regid="$(id -g "$user")" --clear-groups \
      bash -c 'umask 0002; "$@"' - env TZ=Pacific/Kiritimati LANG=de_DE.UTF-8 LC_ALL= "${cmd[@]}"
  else
    (umask 0022; env TZ=America/New_York LANG=C "${cmd[@]}")
  fi
}

a=$work/a
b=$work/rebuild-in-another-folder
start=$SECONDS
echo "--- build 1 in $a/ktbcrypt-$version as $(id -un)"
run_build "$a" > "$work/build-a.log" 2>&1 || { cat "$work/build-a.log"; exit 1; }
echo "--- build 1: $((SECONDS - start)) s"
start=$SECONDS
if [ "$(id -u)" -eq 0 ]; then
  echo "--- build 2 in $b/ktbcrypt-$version as nobody"
  run_build "$b" nobody > "$work/build-b.log" 2>&1 || { cat "$work/build-b.log"; exit 1; }
else
  echo "--- build 2 in $b/ktbcrypt-$version (as $(id -un): another user needs root)"
  run_build "$b" > "$work/build-b.log" 2>&1 || { cat "$work/build-b.log"; exit 1; }
fi
echo "--- build 2: $((SECONDS - start)) s, its files owned by" \
  "$(stat -c %U "$b/ktbcrypt-$version/build-release/libktbcrypt.so.$version")"

# The source archive, twice, at different times.
KT_RELEASE_DIRTY=1 packaging/release.sh -o "$work/source-1" source > /dev/null
sleep 1
KT_RELEASE_DIRTY=1 packaging/release.sh -o "$work/source-2" source > /dev/null

# --- the comparison ------------------------------------------------------------------
compare() {  # compare LABEL FILE-1 FILE-2
  if [ ! -f "$2" ] || [ ! -f "$3" ]; then
    fail "$1 is missing from a build"
    return
  fi
  printf '%-48s %9s  %s  ' "$1" "$(stat -c %s "$2")" "$(sha256sum < "$2" | cut -c1-64)"
  if cmp -s "$2" "$3"; then
    echo same
  else
    echo DIFFERS
    fail "$1 differs between the two builds"
    diffoscope --text - --no-progress "$2" "$3" | head -n 200 || true
  fi
}
echo "--- byte for byte (size, sha256)"
sa=$a/ktbcrypt-$version sb=$b/ktbcrypt-$version
for f in build-release/libktbcrypt.so.$version build-release/cli/ktcrypt \
         build-release-win32/ktbcrypt.dll build-release-win32/ktbcrypt.dll.a build-release-win32/cli/ktcrypt.exe \
         build-release-win64/ktbcrypt.dll build-release-win64/ktbcrypt.dll.a build-release-win64/cli/ktcrypt.exe; do
  compare "$f" "$sa/$f" "$sb/$f"
done
for f in build-release-win32/ktbcrypt.lib build-release-win64/ktbcrypt.lib; do
  [ -f "$sa/$f" ] && compare "$f" "$sa/$f" "$sb/$f"
done
artifacts=$( (cd "$a/dist" && ls; cd "$b/dist" && ls) | sort -u)
for f in $artifacts; do
  compare "dist/$f" "$a/dist/$f" "$b/dist/$f"
done
compare "dist/ktbcrypt-$version.tar.gz" "$work/source-1/ktbcrypt-$version.tar.gz" "$work/source-2/ktbcrypt-$version.tar.gz"
(cd "$a/dist" && sha256sum --quiet -c SHA256SUMS) || fail "SHA256SUMS does not match the files"
stamp=$(tar -xzOf "$work/source-1/ktbcrypt-$version.tar.gz" "ktbcrypt-$version/packaging/commit")
[ "$stamp" = "$(git log -1 --format='%H %ct' HEAD)" ] ||
  fail "the source archive's packaging/commit is '$stamp', not the commit and its time"
for pkg in "libktbcrypt${somajor}" libktbcrypt-dev ktcrypt; do
  [ -f "$a/dist/${pkg}_${version}_$(dpkg --print-architecture).deb" ] || fail "no package $pkg"
done
echo "(the trees' commit time: $commit_time)"

# --- the Debian packages in a scratch root -------------------------------------------------
echo "--- dpkg --root: install, ktcrypt selftest, pkg-config, find_package"
root=$work/root
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates" "$root/var/lib/dpkg/triggers"
: > "$root/var/lib/dpkg/status"
# The scratch root has none of the dependencies, which this machine has:
# apt's dry run shows that they resolve here.
dpkg --root="$root" --force-depends --force-script-chrootless -i "$a"/dist/*.deb > "$work/dpkg.log" 2>&1 ||
  { cat "$work/dpkg.log"; fail "dpkg --root -i"; }
dpkg --root="$root" -l | awk '/^ii/ { print "  installed:", $2, $3 }'
apt-get install --simulate -q "$a"/dist/*.deb > "$work/apt.log" 2>&1 ||
  { cat "$work/apt.log"; fail "apt-get install --simulate of the packages"; }
libdir=$root/usr/lib/$multiarch
export LD_LIBRARY_PATH=$libdir
selftest=$("$root/usr/bin/ktcrypt" selftest) || fail "ktcrypt selftest from the scratch root"
echo "$selftest" | sed 's/^/  /'
[ "$(grep -c ' ok$' <<<"$selftest")" -eq 5 ] || fail "ktcrypt selftest: not five ok lines"
"$root/usr/bin/ktcrypt" version | grep -Eq "library file: +$libdir/libktbcrypt\.so\.$somajor" ||
  fail "ktcrypt version does not name the scratch root's library"
consumer=$top/tests/install/consumer
flags=$(PKG_CONFIG_PATH=$libdir/pkgconfig pkg-config --cflags --libs ktbcrypt) || fail "pkg-config ktbcrypt"
echo "  pkg-config --cflags --libs ktbcrypt: $flags"
# shellcheck disable=SC2086
cc -o "$work/pc-consumer" "$consumer/consumer.c" $flags && "$work/pc-consumer" > /dev/null ||
  fail "a program built with pkg-config"
cmake -S "$consumer" -B "$work/consumer" -DCMAKE_PREFIX_PATH="$root/usr" > "$work/consumer.log" 2>&1 &&
  cmake --build "$work/consumer" >> "$work/consumer.log" 2>&1 && "$work/consumer/consumer" > /dev/null ||
  { cat "$work/consumer.log"; fail "a program built with find_package(ktbcrypt)"; }
grep -q "ktbcrypt_DIR:PATH=$libdir/cmake/ktbcrypt" "$work/consumer/CMakeCache.txt" ||
  fail "find_package did not take the scratch root's package"
unset LD_LIBRARY_PATH

# --- hardening --------------------------------------------------------------------------------
# Control flow integrity: every object of ours carries the CET note (checked
# below), but Debian 12's C library start files (crti.o, crtn.o, Scrt1.o)
# carry none, so the linker cannot mark the linked file, and hardening-check
# says no for every binary of Debian 12 alike; --nocfprotection leaves that
# one out of its verdict. Stack clash protection: "unknown" means that no
# function has a frame large enough to need probes.
echo "--- hardening-check"
hardening-check --nocfprotection "$libdir/libktbcrypt.so.$version" "$root/usr/bin/ktcrypt" ||
  fail "hardening-check"
for f in "$libdir/libktbcrypt.so.$version" "$root/usr/bin/ktcrypt"; do
  report=$(hardening-check "$f" || true)
  for line in 'Stack protected: yes' 'Fortify Source functions: yes' 'Read-only relocations: yes' \
              'Immediate binding: yes'; do
    grep -q "$line" <<<"$report" || fail "$(basename "$f"): not '$line'"
  done
done
grep -q 'Position Independent Executable: yes' <<<"$(hardening-check "$root/usr/bin/ktcrypt" || true)" ||
  fail "ktcrypt is not a position independent executable"
objects=$(find "$sa/build-release" -name '*.o' | sort)
no_cet=$(for o in $objects; do readelf -n "$o" | grep -q 'x86 feature: IBT, SHSTK' || echo "$o"; done)
[ -z "$no_cet" ] || fail "objects without the CET note: $no_cet"
echo "  the CET note (IBT, SHSTK) is on all $(wc -l <<<"$objects") objects of the library and ktcrypt"

# --- the Windows archives ------------------------------------------------------------------------
echo "--- the Windows archives"
for arch in win32 win64; do
  case $arch in
    win32) objdump=i686-w64-mingw32-objdump flags_needed=$((0x40 | 0x100)) ;;
    win64) objdump=x86_64-w64-mingw32-objdump flags_needed=$((0x20 | 0x40 | 0x100)) ;;
  esac
  zip=$a/dist/ktbcrypt-$version-$arch.zip
  dir=$work/unzip-$arch
  unzip -q "$zip" -d "$dir"
  dir=$dir/ktbcrypt-$version-$arch
  for f in ktbcrypt.dll ktbcrypt.def ktbcrypt.dll.a ktbcrypt.h ktcrypt.exe README.txt COPYRIGHT.txt; do
    [ -f "$dir/$f" ] || fail "$arch: $f is not in the archive"
  done
  for f in ktbcrypt.dll ktcrypt.exe; do
    headers=$("$objdump" -p "$dir/$f")
    characteristics=$((16#$(awk '$1 == "DllCharacteristics" { print $2 }' <<<"$headers")))
    stamp=$(awk '$1 == "Time/Date" { $1 = ""; print }' <<<"$headers" | head -n 1)
    imports=$(sed -n 's/^\tDLL Name: //p' <<<"$headers" | tr '\n' ' ')
    printf '  %s/%-13s DllCharacteristics 0x%04x, time stamp%s, imports %s\n' \
      "$arch" "$f" "$characteristics" "$stamp" "$imports"
    [ $((characteristics & flags_needed)) -eq $flags_needed ] ||
      fail "$arch/$f lacks DYNAMIC_BASE, NX_COMPAT or (64-bit) HIGH_ENTROPY_VA"
    grep -q 'Time/Date.*Jan  1 00:00:00 1970' <<<"$headers" || fail "$arch/$f has a link time stamp"
  done
  dll_imports=$("$objdump" -p "$dir/ktbcrypt.dll" | sed -n 's/^\tDLL Name: //p' | tr 'A-Z' 'a-z' | sort | tr '\n' ' ')
  [ "$dll_imports" = "advapi32.dll kernel32.dll msvcrt.dll user32.dll " ] ||
    fail "$arch/ktbcrypt.dll imports $dll_imports"
  # The archive's own ktcrypt.exe, on the DLL beside it, in a throwaway Wine
  # session (the Windows stage installs Wine).
  if command -v wine > /dev/null; then
    WINEARCH=$([ "$arch" = win32 ] && echo win32 || echo win64)
    (. tools/wine-session.sh
     trap end_wine EXIT
     start_wine
     cd "$dir" && "$top/tools/wine-run.sh" ./ktcrypt.exe selftest > "$work/wine-$arch.log" 2>&1) ||
      { cat "$work/wine-$arch.log"; fail "$arch: ktcrypt.exe selftest under Wine"; }
    [ "$(tr -d '\r' < "$work/wine-$arch.log" | grep -c ' ok$')" -eq 5 ] ||
      fail "$arch: ktcrypt.exe selftest under Wine: not five ok lines"
    echo "  $arch: ktcrypt.exe selftest under Wine: $(tr -d '\r' < "$work/wine-$arch.log" | grep -c ' ok$') of 5 ok"
  else
    echo "  $arch: Wine is not installed, ktcrypt.exe not run (./test.sh windows installs it)"
  fi
done

# --- lintian ----------------------------------------------------------------------------------------
echo "--- lintian"
status=0
lintian --fail-on error --display-level '>=info' "$a"/dist/*.deb > "$work/lintian.log" 2>&1 || status=$?
grep -v 'running with root privileges' "$work/lintian.log" | sed 's/^/  /' || true
[ $status -eq 0 ] || fail "lintian reports an error"

if [ ${#failures[@]} -gt 0 ]; then
  echo "release stage failed:"
  printf '  %s\n' "${failures[@]}"
  exit 1
fi
echo "release artifacts: rebuilt byte for byte, hardened, installable"
