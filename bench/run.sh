#!/bin/bash
# bench/run.sh - the README's benchmark figures in one command: builds the
# bench for x86-64 (build/) and for i686 (build-i686/, against Debian's i386
# OpenSSL, nettle and libgcrypt runtime), runs each twice (as it is, then with
# OpenSSL's AES-NI masked for the constant-time AES rows), writes the chart
# to docs/bench.svg, prints the ratio table in Markdown, and writes this CPU's
# file in bench/results/ and every CPU's tables in docs/benchmarks.md.
#   bench/run.sh               both builds
#   bench/run.sh x86-64        one of them (x86-64 or i686)
# KT_BENCH_CPU=N pins the runs to CPU N (default 2); KT_BENCH_ARGS adds
# Google Benchmark options (e.g. --benchmark_min_time=0.5).
set -euo pipefail
cd "$(dirname "$0")/.."
builds=${*:-x86-64 i686}
cpu=${KT_BENCH_CPU:-2}
jobs=${KT_BENCH_JOBS:-4}
pin=() pinned=()
if command -v taskset >/dev/null; then pin=(taskset -c "$cpu") pinned=(--pinned "$cpu"); fi
# Masks the AES-NI and PCLMULQDQ bits: read by libcrypto when it starts.
masked="~0x200000200000000"

runs=()
for b in $builds; do
  case $b in
    x86-64) dir=build; preset=plain ;;      # the presets' build folders
    i686) dir=build-i686; preset=i686 ;;
    *) echo "unknown build: $b (x86-64 or i686)" >&2; exit 2 ;;
  esac
  cmake --preset "$preset" >/dev/null
  cmake --build "$dir" -j "$jobs" --target ktbcrypt_bench
  echo "--- $b: $dir/bench/ktbcrypt_bench" >&2
  # shellcheck disable=SC2086  # KT_BENCH_ARGS is a list of options
  "${pin[@]}" "$dir/bench/ktbcrypt_bench" ${KT_BENCH_ARGS:-} \
    --benchmark_out="$dir/bench.json" --benchmark_out_format=json >&2
  # shellcheck disable=SC2086
  OPENSSL_ia32cap="$masked" "${pin[@]}" "$dir/bench/ktbcrypt_bench" ${KT_BENCH_ARGS:-} \
    --benchmark_out="$dir/bench-noaesni.json" --benchmark_out_format=json >&2
  runs+=("$b=$dir/bench.json,$dir/bench-noaesni.json")
done
bench/chart.py docs/bench.svg "${runs[@]}"
# This CPU's result file (a new file for a CPU not measured before; the other
# CPUs' files stay as they are), then the side-by-side tables of every CPU.
bench/results.py record bench/results "${pinned[@]}" "${runs[@]}" >&2
bench/results.py docs docs/benchmarks.md bench/results
bench/results.py summary README.md bench/results "16 KiB"
