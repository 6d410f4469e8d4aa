#!/bin/bash
# build-openssl.sh TARGET - builds a static libcrypto for a cross target from
# Debian's own OpenSSL source package and prints its install prefix (the last
# and only line on standard output; progress goes to standard error).
#
#   mingw       32-bit Windows, i686-w64-mingw32-gcc-posix
#   mingw64     64-bit Windows, x86_64-w64-mingw32-gcc-posix
#   linux-ppc   32-bit big-endian PowerPC Linux, powerpc-linux-gnu-gcc
#
# Use the prefix as KT_OPENSSL_ROOT (the toolchain files turn it into the
# OpenSSL find module's settings); a link also needs the Libs.private of
# lib/pkgconfig/libcrypto.pc (linux-ppc: -pthread -latomic; mingw, mingw64:
# -lws2_32 -lcrypt32, which DES does not need).
# CC overrides the compiler. The result is cached outside the source tree, in
# $KT_DEPS_CACHE (default ~/.cache/ktbcrypt-deps), under a name made of the
# OpenSSL source version, the target, the compiler with its version and the
# configuration, so a second run does no work. The source comes through a
# private deb-src list and lists folder made from the machine's own Debian
# archive entries; the machine's apt configuration is not changed. Nothing of
# OpenSSL ends up in the source tree.
set -euo pipefail

target=${1:-}
case $target in
  mingw)     cc=${CC:-i686-w64-mingw32-gcc-posix};   tool_prefix=i686-w64-mingw32- ;;
  mingw64)   cc=${CC:-x86_64-w64-mingw32-gcc-posix}; tool_prefix=x86_64-w64-mingw32- ;;
  linux-ppc) cc=${CC:-powerpc-linux-gnu-gcc};       tool_prefix=powerpc-linux-gnu- ;;
  *) echo "usage: $0 mingw|mingw64|linux-ppc" >&2; exit 2 ;;
esac
command -v "$cc" >/dev/null || { echo "$0: compiler $cc not found" >&2; exit 1; }

# Only libcrypto's DES calls are used: no shared libraries, no tests, no
# loadable modules, engines or DSO support. The deprecated DES_* calls stay
# in (no "no-deprecated", no "no-des"); the check after the build makes sure
# of it. The portable C code only (no-asm): it gives the same bytes as the
# native build on every target (the i386 assembly DES_ncbc_encrypt writes
# past a partial final block on decryption, the C code does not), and the
# assembly builds bring in OPENSSL_cpuid_setup as a constructor that would
# run when our library is loaded. Code for Linux goes into a shared library,
# hence -fPIC.
options=(no-shared no-tests no-module no-engine no-dso no-asm)
[ "$target" = linux-ppc ] && options+=(-fPIC)

cache=${KT_DEPS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/ktbcrypt-deps}
mkdir -p "$cache"
exec 9>"$cache/.lock"
flock 9                                   # one build at a time per cache

# --- the source version -----------------------------------------------------
# The version of the installed OpenSSL, so the cross build matches the native
# one; KT_OPENSSL_VERSION overrides it.
version=${KT_OPENSSL_VERSION:-}
if [ -z "$version" ]; then
  for pkg in libssl3 openssl libssl-dev; do
    version=$(dpkg-query -W -f='${source:Version}\n' "$pkg" 2>/dev/null | head -n1 || true)
    [ -n "$version" ] && break
  done
fi
[ -n "$version" ] || { echo "$0: no installed OpenSSL; set KT_OPENSSL_VERSION" >&2; exit 1; }

cc_version=$("$cc" -dumpfullversion 2>/dev/null || "$cc" -dumpversion)
cc_threads=$("$cc" -v 2>&1 | sed -n 's/^Thread model: //p')
config_hash=$(printf '%s\n' "${options[@]}" | sha256sum | cut -c1-8)
key="openssl-${version//[:~]/_}-$target-$(basename "$cc")-$cc_version${cc_threads:+-$cc_threads}-$config_hash"
prefix=$cache/$key

if [ -f "$prefix/.complete" ]; then
  echo "$prefix"
  exit 0
fi

# --- fetch Debian's source package --------------------------------------------
# A private apt setup: deb-src entries for the Debian archives that the
# machine already uses, with their own lists and cache folders.
src=$cache/source/$version
upstream=${version#*:}; upstream=${upstream%-*}
orig=$src/openssl_$upstream.orig.tar.gz
if [ ! -f "$orig" ]; then
  apt_dir=$cache/apt
  mkdir -p "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial" "$apt_dir/parts" "$src"
  {
    shopt -s nullglob
    # One-line entries: "deb [options] URI suite components".
    for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
      [ -f "$f" ] || continue
      awk '$1 == "deb" { $1 = "deb-src"; print }' "$f"
    done
    # deb822 entries: one paragraph per entry.
    for f in /etc/apt/sources.list.d/*.sources; do
      awk -v RS= '{
        types = ""; uris = ""; suites = ""; comps = ""; signed = ""; enabled = "yes"
        n = split($0, lines, "\n")
        for (i = 1; i <= n; i++) {
          line = lines[i]
          if (line ~ /^#/) continue
          k = line; sub(/:.*/, "", k); v = line; sub(/^[^:]*:[ \t]*/, "", v)
          if (k == "Types") types = v; else if (k == "URIs") uris = v
          else if (k == "Suites") suites = v; else if (k == "Components") comps = v
          else if (k == "Signed-By") signed = v; else if (k == "Enabled") enabled = v
        }
        if (types !~ /(^| )deb( |$)/ || enabled == "no") next
        opt = signed != "" ? "[signed-by=" signed "] " : ""
        nu = split(uris, u, " "); ns = split(suites, s, " ")
        for (i = 1; i <= nu; i++) for (j = 1; j <= ns; j++)
          print "deb-src " opt u[i] " " s[j] " " comps
      }' "$f"
    done
  } | awk '$0 ~ /\/debian(-security)?\/? /' | sort -u >"$apt_dir/sources.list"
  [ -s "$apt_dir/sources.list" ] || { echo "$0: no Debian archive entry in the apt sources" >&2; exit 1; }
  apt_opts=(-o Dir::Etc::SourceList="$apt_dir/sources.list"
            -o Dir::Etc::SourceParts="$apt_dir/parts"
            -o Dir::State::Lists="$apt_dir/lists"
            -o Dir::Cache="$apt_dir/cache"
            -o APT::Sandbox::User="$(id -un)")
  echo "fetching the openssl $version source package" >&2
  apt-get "${apt_opts[@]}" -qq update >&2 || true
  # apt-get source can exit non-zero although the files arrived (for
  # instance when it cannot verify the .dsc): the tarball decides.
  (cd "$src" && apt-get "${apt_opts[@]}" -qq source --download-only "openssl=$version" >&2) || true
  [ -f "$orig" ] || { echo "$0: $orig did not arrive" >&2; exit 1; }
fi

# --- unpack, with Debian's patches ----------------------------------------------
build=$cache/build-$key
rm -rf "$build" "$prefix"
mkdir -p "$build"
tar -xzf "$orig" -C "$build" --strip-components=1
debian_tar=$(ls "$src"/openssl_"${version#*:}".debian.tar.* 2>/dev/null | head -n1 || true)
if [ -n "$debian_tar" ]; then
  tar -xf "$debian_tar" -C "$build"
  if [ -f "$build/debian/patches/series" ]; then
    while read -r patch _; do
      case $patch in ''|'#'*) continue ;; esac
      patch -d "$build" -p1 -s -N <"$build/debian/patches/$patch" >&2
    done <"$build/debian/patches/series"
  fi
else
  echo "$0: no Debian packaging tarball arrived: building the upstream source without Debian's patches" >&2
fi

# --- configure, build, install ---------------------------------------------------
log=$cache/$key.log
echo "building libcrypto for $target with $cc $cc_version (log: $log)" >&2
(
  cd "$build"
  export CC="$cc" AR=${tool_prefix}ar RANLIB=${tool_prefix}ranlib
  case $target in mingw*) export RC=${tool_prefix}windres ;; esac
  ./Configure "$target" "${options[@]}" --prefix="$prefix" --libdir=lib
  make -j "$(nproc)" build_libs
  make install_dev DESTDIR="$build/staging"
) >"$log" 2>&1 || { echo "$0: build failed, see $log" >&2; tail -n 20 "$log" >&2; exit 1; }
staged=$build/staging$prefix

symbols=$("${tool_prefix}nm" -g --defined-only "$staged/lib/libcrypto.a" 2>/dev/null)
for sym in DES_set_key_unchecked DES_ncbc_encrypt DES_ede3_cbc_encrypt DES_ecb_encrypt; do
  grep -Eq " T _?$sym\$" <<<"$symbols" || { echo "$0: $sym is missing from libcrypto.a" >&2; exit 1; }
done

rm -rf "$staged/share" "$staged/ssl"
touch "$staged/.complete"
mv "$staged" "$prefix"
rm -rf "$build"
echo "$prefix"
