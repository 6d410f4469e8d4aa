# lib.sh - helpers shared by the end-to-end tests of ktcrypt. A suite sources
# this file with the path of the ktcrypt binary as its first argument, calls
# the helpers below, and ends with "finish". KT_EMULATOR, when set, is the
# program that runs the binary (tools/wine-run.sh for ktcrypt.exe).
set -eu
KTCRYPT=${1:?usage: $0 PATH-TO-KTCRYPT}
KTCRYPT=$(cd "$(dirname "$KTCRYPT")" && pwd)/$(basename "$KTCRYPT")
WORK=$(mktemp -d "${TMPDIR:-/tmp}/ktcrypt-test.XXXXXX")
trap 'rm -rf "$WORK"' EXIT
cd "$WORK"
num_failed=0

KT_EMULATOR=${KT_EMULATOR:-}
kt() {
  if [ -n "$KT_EMULATOR" ]; then "$KT_EMULATOR" "$KTCRYPT" "$@"; else "$KTCRYPT" "$@"; fi
}

fail() {
  echo "FAIL: $*" >&2
  num_failed=$((num_failed + 1))
}

# expect_eq WHAT ACTUAL EXPECTED
expect_eq() {
  [ "$2" = "$3" ] || fail "$1: got '$2', expected '$3'"
}

# same_file WHAT A B: byte-identical files
same_file() {
  cmp -s "$2" "$3" || fail "$1: $2 and $3 differ"
}

# random_file NAME SIZE
random_file() {
  head -c "$2" /dev/urandom > "$1"
}

# random_hex BYTES
random_hex() {
  od -An -tx1 -N"$1" -v /dev/urandom | tr -d ' \n'
}

# run_kt ARGS...: runs ktcrypt with stdout in $WORK/stdout and stderr in
# $WORK/stderr, and the exit status in $status.
run_kt() {
  set +e
  kt "$@" > "$WORK/stdout" 2> "$WORK/stderr"
  status=$?
  set -e
}

finish() {
  if [ "$num_failed" -ne 0 ]; then
    echo "$num_failed check(s) failed" >&2
    exit 1
  fi
  echo "all checks passed"
}

# unhex HEX: writes the bytes that HEX spells to standard output
unhex() {
  # shellcheck disable=SC2059
  printf "$(printf '%s' "$1" | sed 's/../\\x&/g')"
}

# hexdump FILE: the bytes of FILE as one line of lower-case hex
hexdump() {
  od -An -tx1 -v "$1" | tr -d ' \n'
}

# wait_for_output PID DIR: waits until process PID has a file in DIR open for
# writing (named or not: an O_TMPFILE file shows as "DIR/#N (deleted)");
# false after about five seconds.
wait_for_output() {
  local fd
  for _ in $(seq 250); do
    for fd in /proc/"$1"/fd/*; do
      case $(readlink "$fd" 2> /dev/null) in "$2"/*) return 0 ;; esac
    done
    sleep 0.02
  done
  return 1
}

# mount_small_tmpfs DIR SIZE: a tmpfs of SIZE (1M, say) on DIR, made inside
# the test's folder and unmounted when the suite ends; false, with DIR
# left empty, where the test may not mount one.
mounted=()
mount_small_tmpfs() {
  mkdir -p "$1"
  [ "$(id -u)" -eq 0 ] && mount -t tmpfs -o size="$2" ktcrypt-test "$1" 2> /dev/null || return 1
  mounted+=("$WORK/$1")
  trap 'for m in "${mounted[@]}"; do umount "$m"; done; rm -rf "$WORK"' EXIT
}
