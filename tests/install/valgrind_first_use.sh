#!/bin/sh
# valgrind_first_use.sh VALGRIND FIRST-USE SUPPRESSIONS: helgrind and DRD on
# eight threads' concurrent first use of the library (first_use.c). With
# the library's suppression file neither may report an error; without it
# they report the once-only start-up (the counts are printed); and a real
# race of the caller's (first_use shared) must still be reported with it.
set -u
valgrind=$1 prog=$2 supp=$3
fail=0
errors() {  # errors TOOL [ARGS...]: the tool's error count
    tool=$1
    shift
    "$valgrind" --tool="$tool" "$@" 2>&1 | sed -n 's/.*ERROR SUMMARY: \([0-9]*\) errors.*/\1/p' | tail -1
}
for tool in helgrind drd; do
    without=$(errors $tool "$prog")
    with=$(errors $tool --suppressions="$supp" "$prog")
    shared=$(errors $tool --suppressions="$supp" "$prog" shared)
    echo "$tool: $without errors without the suppressions, $with with them; a shared context: $shared"
    [ "$with" = 0 ] || { echo "FAIL: $tool reports the start-up despite the suppressions"; fail=1; }
    [ "${shared:-0}" -gt 0 ] || { echo "FAIL: $tool no longer reports a race on a shared context"; fail=1; }
done
"$prog" || { echo "FAIL: first_use got a wrong result"; fail=1; }
exit $fail
