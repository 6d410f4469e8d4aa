#!/bin/bash
# wine-run.sh PROGRAM [ARGS...] - runs a Windows program under Wine; the
# emulator of the cross build's tests.
#
# Wine 8 itself sometimes crashes while a program exits and a second thread
# of it is blocked in a wait (GoogleTest starts such a thread for its
# thread-local values): the Wine process dies of SIGSEGV, exit status 139,
# after the program has finished. A crash inside the program gives its
# exception code instead (0xc0000005 shows as 5), never 139. Only that case
# is run again, up to three times in all.
set -euo pipefail
wine=${KT_WINE:-wine}
for attempt in 1 2 3; do
  status=0
  "$wine" "$@" || status=$?
  [ "$status" -eq 139 ] || exit "$status"
  echo "wine-run.sh: Wine crashed (SIGSEGV) on attempt $attempt of 3" >&2
done
exit "$status"
