#!/bin/bash
# fips_views.sh DLL32 PROBE32 DLL64 PROBE64 [WINE] - the 32-bit and the 64-bit
# DLL side by side in one throwaway 64-bit Wine prefix, as on a 64-bit
# Windows machine that has both: they read the same registry view (the 32-bit
# one, WOW6432Node), so one setting gives both the same answer, and a value in
# the 64-bit view alone counts for neither. Each DLL is asked by the probe of
# its own build, which never calls fips_reboot here.
set -euo pipefail
dll32=$1 probe32=$2 dll64=$3 probe64=$4 wine=${5:-wine}
for f in "$dll32" "$probe32" "$dll64" "$probe64"; do
  [ -f "$f" ] || { echo "FAIL: $f is missing (build the windows-i686 preset first)"; exit 1; }
done
KT_WINE=$wine WINEARCH=win64
. "$(dirname "$0")/../../tools/wine-session.sh"
trap end_wine EXIT
start_wine
fail=0
key='HKLM\SOFTWARE\Vantrel\TRC'

set_view() {  # set_view 32|64 DWORD|none
  timeout 60 "$wine" reg delete "$key" /reg:"$1" /f </dev/null >/dev/null 2>&1 || true
  [ "$2" = none ] && return 0
  timeout 60 "$wine" reg add "$key" /v FIPS_140 /t REG_DWORD /d "$2" /reg:"$1" /f \
    </dev/null >/dev/null 2>&1 || { echo "FAIL: reg add in the $1-bit view"; fail=1; }
}

ask() {  # ask BITS DLL PROBE EXPECTED CASE
  local out rc=0
  out=$(timeout 120 "$wine" "$3" "$2" ask </dev/null 2>&1) || rc=$?
  out=$(tr -d '\r' <<<"$out")
  if [ "$rc" -ne 0 ] || [ "$out" != "IsFIPS140=$4" ]; then
    echo "FAIL $5: the $1-bit DLL gave \"$out\" (exit $rc), not IsFIPS140=$4"; fail=1
  else
    echo "$5: the $1-bit DLL answers $4"
  fi
}

run_case() {  # run_case NAME VALUE-32-BIT-VIEW VALUE-64-BIT-VIEW EXPECTED
  set_view 32 "$2"
  set_view 64 "$3"
  ask 32 "$dll32" "$probe32" "$4" "$1"
  ask 64 "$dll64" "$probe64" "$4" "$1"
}

# The prefix must keep the views apart, or the cases below prove nothing.
set_view 32 none
set_view 64 1
if timeout 60 "$wine" reg query "$key" /v FIPS_140 /reg:32 </dev/null >/dev/null 2>&1; then
  echo "FAIL: a value of the 64-bit view shows in the 32-bit view"; fail=1
fi

run_case "on in the 32-bit view" 1 none 1
run_case "on in the 32-bit view, off in the 64-bit view" 1 0 1
run_case "on in the 64-bit view only" none 1 0
run_case "off in the 32-bit view, on in the 64-bit view" 0 1 0
[ $fail -eq 0 ] && echo "registry view checks passed"
exit $fail
