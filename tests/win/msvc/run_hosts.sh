#!/bin/bash
# run_hosts.sh DIR - runs each host program of DIR twice under Wine, as built
# in the MSVC ABI (msvc_NAME.exe) and with mingw-w64 (mingw_NAME.exe), both
# beside the same ktbcrypt.dll: each must exit 0 with "failures 0" as its
# last line, and the two must print the same lines. Prints the MSVC host's
# output.
set -euo pipefail
dir=$1
run=$(dirname "$0")/../../../tools/wine-run.sh
fail=0
for name in host_c host_class; do
  for abi in msvc mingw; do
    rc=0
    # Into a file: a Wine process may hold a pipe open after the program ends.
    "$run" "$dir/${abi}_$name.exe" </dev/null >"$dir/${abi}_$name.out" 2>"$dir/${abi}_$name.err" || rc=$?
    if [ "$rc" -ne 0 ] || [ "$(tail -n 1 "$dir/${abi}_$name.out")" != "failures 0" ]; then
      echo "FAIL: ${abi}_$name.exe exited with $rc:"; cat "$dir/${abi}_$name.out" "$dir/${abi}_$name.err"
      fail=1
    fi
  done
  echo "--- msvc_$name.exe"
  cat "$dir/msvc_$name.out"
  if ! diff "$dir/msvc_$name.out" "$dir/mingw_$name.out"; then
    echo "FAIL: msvc_$name.exe and mingw_$name.exe differ (< MSVC, > mingw)"; fail=1
  else
    echo "--- mingw_$name.exe printed the same $(wc -l <"$dir/msvc_$name.out") lines"
  fi
done
exit $fail
