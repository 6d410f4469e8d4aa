#!/bin/bash
# fips_reboot.sh DLL PROBE WINEARCH [WINE] - fips_reboot of the real DLL
# under Wine, in a prefix of the DLL's own kind (win32 or win64).
# With FIPS mode off it returns and the probe's marker appears. With it on,
# Wine's ExitWindowsEx ends every process of the prefix (the caller exits
# with code 0, which alone would look like a pass), so the marker must never
# appear. Each case runs in a throwaway prefix of its own: Wine confines the
# request to that prefix, and nothing here can reach the machine itself.
# The value goes into the registry's 32-bit view, the one both DLLs read.
set -euo pipefail
dll=$1 probe=$2 winearch=$3 wine=${4:-wine}
fail=0
KT_WINE=$wine WINEARCH=$winearch
. "$(dirname "$0")/../../tools/wine-session.sh"
trap end_wine EXIT

run_case() {  # run_case NAME FIPS_140-DWORD EXPECTED-ANSWER MARKER-EXPECTED(yes|no)
  local name=$1 value=$2 answer=$3 marker=$4 rc out
  start_wine
  out=$WINEPREFIX/probe.out
  timeout 60 "$wine" reg add 'HKLM\SOFTWARE\Vantrel\TRC' /v FIPS_140 /t REG_DWORD /d "$value" \
    /reg:32 /f </dev/null >/dev/null 2>&1
  # Into a file, not a pipe: the processes that Wine starts to end the
  # session inherit the probe's output and would hold a pipe open.
  rc=0
  timeout 120 "$wine" "$probe" "$dll" </dev/null >"$out" 2>&1 || rc=$?
  sed -i 's/\r$//' "$out"                 # the Windows console ends lines with CR LF
  echo "$name: exit $rc, output:"
  cat "$out"
  if ! grep -qx "IsFIPS140=$answer" "$out"; then
    echo "FAIL $name: IsFIPS140 did not answer $answer"; fail=1
  fi
  if [ "$rc" -ne 0 ]; then
    echo "FAIL $name: exit code $rc"; fail=1
  fi
  if grep -qx 'fips_reboot returned' "$out"; then
    [ "$marker" = yes ] || { echo "FAIL $name: fips_reboot returned, no reboot was requested"; fail=1; }
  else
    [ "$marker" = no ] || { echo "FAIL $name: the process ended inside fips_reboot"; fail=1; }
  fi
  end_wine
}

run_case "FIPS mode off" 0 0 yes
run_case "FIPS mode on" 1 1 no
[ $fail -eq 0 ] && echo "fips_reboot checks passed"
exit $fail
