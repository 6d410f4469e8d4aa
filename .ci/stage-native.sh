#!/bin/bash
# Native stage: the plain build with every test, then the same tests with
# AddressSanitizer and UndefinedBehaviorSanitizer (the tool and its tests
# included), then ThreadSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/apt-need.sh g++ cmake make pkg-config libssl-dev nettle-dev libgtest-dev \
  libbenchmark-dev binutils openssl
jobs=$(nproc)
run() {  # run DIR CMAKE-ARGS...
  local dir=$1; shift
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
  (cd "$dir" && ctest --output-on-failure -j "$jobs" --timeout 600)
}
echo "--- plain build"
run build
echo "--- AddressSanitizer + UndefinedBehaviorSanitizer"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
  run build-asan -DKT_SANITIZE=ON
echo "--- ThreadSanitizer"
TSAN_OPTIONS=halt_on_error=1 run build-tsan -DKT_TSAN=ON -DKT_BUILD_TOOLS=OFF
.ci/fuzz.sh  # libFuzzer harnesses, 60 s each, in parallel
