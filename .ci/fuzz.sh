#!/bin/bash
# Fuzzing: builds the libFuzzer harnesses (fuzz/) with clang, AddressSanitizer
# and UndefinedBehaviorSanitizer in build-fuzz, then runs every harness at the
# same time for a fixed time, each from a copy of its seed corpus in a
# temporary folder. A crash, a sanitizer report or a mismatch fails the run;
# the input that caused it is printed as hex.
#   .ci/fuzz.sh                      every harness for 60 s
#   .ci/fuzz.sh --time 3600          every harness for an hour
#   .ci/fuzz.sh --time 600 aes des   some harnesses
#   .ci/fuzz.sh --keep DIR ...       keep the grown corpora and logs in DIR
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=60
keep=
harnesses=()
while [ $# -gt 0 ]; do
  case $1 in
    --time) seconds=$2; shift 2 ;;
    --keep) keep=$2; shift 2 ;;
    -*) echo "unknown option: $1" >&2; exit 2 ;;
    *) harnesses+=("$1"); shift ;;
  esac
done
tools/apt-need.sh clang libclang-rt-14-dev cmake make pkg-config libssl-dev nettle-dev xxd

build=build-fuzz  # the binaryDir of the fuzz preset
cmake --preset fuzz >/dev/null
# Every harness by default: fuzz/CMakeLists.txt names them and writes the list.
[ ${#harnesses[@]} -gt 0 ] || mapfile -t harnesses < "$build/fuzz/harnesses.txt"
echo "--- libFuzzer harnesses, ${seconds} s each: ${harnesses[*]}"
targets=()
for h in "${harnesses[@]}"; do targets+=("fuzz_$h"); done
cmake --build --preset fuzz -j "$(nproc)" --target "${targets[@]}"

work=${keep:-$(mktemp -d "${TMPDIR:-/tmp}/ktbcrypt-fuzz.XXXXXX")}
mkdir -p "$work"
[ -n "$keep" ] || trap 'rm -rf "$work"' EXIT
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
for h in "${harnesses[@]}"; do
  rm -rf "${work:?}/$h"
  mkdir -p "$work/$h/corpus" "$work/$h/found"
  cp fuzz/corpus/"$h"/* "$work/$h/corpus/" 2>/dev/null || true
  # Messages reach 9000 bytes from short inputs (the recipe extends them),
  # so inputs need not be long.
  (cd "$work/$h" && "$OLDPWD/$build/fuzz/fuzz_$h" -max_total_time="$seconds" -max_len=4096 \
     -timeout=30 -rss_limit_mb=2560 -print_final_stats=1 -artifact_prefix="$work/$h/found/" \
     corpus >log 2>&1; echo $? >rc) &
done
wait

failed=()
printf '%-8s %10s %9s %7s %7s %s\n' harness runs exec/s cov ft corpus
for h in "${harnesses[@]}"; do
  final=$(grep -E '^#[0-9]+' "$work/$h/log" | tail -n 1 || true)
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/$h/log")
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$work/$h/log")
  cov=$(sed -n 's/.* cov: \([0-9]*\).*/\1/p' <<<"$final")
  ft=$(sed -n 's/.* ft: \([0-9]*\).*/\1/p' <<<"$final")
  corp=$(sed -n 's/.* corp: \([^ ]*\).*/\1/p' <<<"$final")
  printf '%-8s %10s %9s %7s %7s %s\n' "$h" "${runs:-?}" "${rate:-?}" "${cov:-?}" "${ft:-?}" "${corp:-?}"
  if [ "$(cat "$work/$h/rc")" != 0 ] || [ -n "$(ls -A "$work/$h/found")" ]; then
    failed+=("$h")
  fi
done
for h in "${failed[@]}"; do
  echo "=== $h failed; the end of its log:"
  grep -v -E '^#[0-9]+' "$work/$h/log" | tail -n 60
  for f in "$work/$h/found"/*; do
    [ -f "$f" ] || continue
    echo "--- reproducer $(basename "$f") ($(stat -c %s "$f") bytes); to replay it, save the hex"
    echo "    as in.hex, then: xxd -p -r in.hex in && $build/fuzz/fuzz_$h in  (or build/fuzz/fuzz_${h}_replay in)"
    xxd -p "$f"
  done
done
if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzzing failed: ${failed[*]}" >&2
  exit 1
fi
