#!/bin/bash
# msvc_names.sh ARCH HEADER-DIR [GXX [DEF]] - prints the export-definition
# lines that alias each public member of ktDigestContainer under the name a
# host built in the MSVC ABI imports, for ARCH (i686 or x86_64), as in
# bcrypt/ktbcrypt.def:
#     MSVC-NAME = GCC-NAME  ; x86|x64
# With DEF, checks instead that DEF holds exactly these lines for ARCH.
# Both names come from the compilers, never from a table: members.cpp is
# compiled once per member by clang for the MSVC target and by the mingw-w64
# g++ (GXX) that builds the DLL, and each object file imports that member
# alone. Fails when a compile fails or an object imports other than one name.
set -euo pipefail
arch=$1 include=$2
gxx=${3:-$arch-w64-mingw32-g++-posix}
def=${4:-}
here=$(dirname "$0")
case $arch in
  i686)   tag=x86 gcc_prefix=__imp__ ;;  # i386 C symbols carry a leading underscore
  x86_64) tag=x64 gcc_prefix=__imp_ ;;
  *) echo "msvc_names.sh: unknown architecture $arch" >&2; exit 2 ;;
esac
work=$(mktemp -d "${TMPDIR:-/tmp}/ktbcrypt-msvc-names.XXXXXX")
trap 'rm -rf "$work"' EXIT

imports() {  # imports OBJECT - the one __imp_ name it needs
  local names
  names=$(llvm-nm -u "$1" | awk '$2 ~ /^__imp_/ { print $2 }')
  [ "$(wc -l <<<"$names")" -eq 1 ] && [ -n "$names" ] ||
    { echo "msvc_names.sh: $1 imports \"$names\", not one name" >&2; exit 1; }
  echo "$names"
}

names() {
for member in $(seq 0 12); do
  clang++ --target="$arch-pc-windows-msvc" -std=c++17 -ffreestanding -fno-exceptions \
    -I"$include" -DKT_MEMBER="$member" -c "$here/members.cpp" -o "$work/msvc.o"
  "$gxx" -std=c++17 -I"$include" -DKT_MEMBER="$member" -c "$here/members.cpp" -o "$work/gcc.o"
  msvc=$(imports "$work/msvc.o") gcc=$(imports "$work/gcc.o")
  echo "${msvc#__imp_} = ${gcc#"$gcc_prefix"}  ; $tag"
done
}

if [ -z "$def" ]; then
  names
  exit 0
fi
from_compilers=$(names | sed 's/^/    /' | sort)
listed=$(grep -E "^    [^;].* = .*  ; $tag\$" "$def" | sort || true)
if [ "$from_compilers" != "$listed" ]; then
  echo "FAIL: the $tag MSVC names in $def differ from the compilers' (< compilers, > $def):"
  diff <(echo "$from_compilers") <(echo "$listed") || true
  exit 1
fi
echo "the $(wc -l <<<"$listed") $tag MSVC names in $def are the compilers'"
