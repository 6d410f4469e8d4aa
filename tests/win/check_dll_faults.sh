#!/bin/bash
# check_dll_faults.sh DLL IMPORT-LIBRARY MSVC-IMPORT-LIBRARY DEF [OBJDUMP] [NM] -
# check_dll.sh must fail, naming the fault, when the definition file it reads
# disagrees with the DLL's export table: an MSVC name that the DLL does not
# export, and an MSVC name exported at another member's address (the
# definition file says ?Init aliases Pad).
set -euo pipefail
dll=$1 implib=$2 msvc_implib=$3 def=$4
shift 4
tools=("$@")  # OBJDUMP and NM, passed on
here=$(dirname "$0")
work=$(mktemp -d "${TMPDIR:-/tmp}/ktbcrypt-dll-faults.XXXXXX")
trap 'rm -rf "$work"' EXIT
case $("${1:-i686-w64-mingw32-objdump}" -f "$dll") in
  *pei-i386*) arch=x86 ;;
  *) arch=x64 ;;
esac
fail=0
expect() {  # expect LABEL PATTERN SED-SCRIPT
  local out rc=0
  sed -E "$3" "$def" >"$work/ktbcrypt.def"
  cmp -s "$def" "$work/ktbcrypt.def" && { echo "FAIL $1: the edit changed nothing"; fail=1; return; }
  out=$("$here/check_dll.sh" "$dll" "$implib" "$msvc_implib" "$work/ktbcrypt.def" "${tools[@]}" 2>&1) || rc=$?
  if [ "$rc" -ne 0 ] && grep -qE "$2" <<<"$out"; then
    echo "$1: check_dll.sh fails: $(grep -E "$2" <<<"$out" | head -n 1)"
  else
    echo "FAIL $1: check_dll.sh gave exit $rc and:"; echo "$out"; fail=1
  fi
}
expect "an MSVC name the DLL lacks" '^FAIL: MSVC name missing: \?Init@ktDigestContainer@@Q[A-Z]*XZ_' \
  "/^    \\?Init@.*; $arch\$/ s/^    (\\?Init@ktDigestContainer@@[A-Z]+XZ)/    \\1_/"
expect "an MSVC name at another member's address" '^FAIL: \?Init@ktDigestContainer.* is at .*, not at _ZN17ktDigestContainer3PadEv' \
  "/^    \\?Init@.*; $arch\$/ s/4InitEv/3PadEv/"
exit $fail
