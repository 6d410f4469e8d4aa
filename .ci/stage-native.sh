#!/bin/bash
# Native stage: the plain build with every test, then the same tests with
# AddressSanitizer and UndefinedBehaviorSanitizer (the tool and its tests
# included), then ThreadSanitizer. Each is a workflow of CMakePresets.json.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/apt-need.sh g++ cmake make pkg-config libssl-dev nettle-dev libgtest-dev \
  libbenchmark-dev binutils openssl valgrind libacl1-dev libattr1-dev acl attr pandoc python3 clang
export CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}
export CTEST_PARALLEL_LEVEL=${CTEST_PARALLEL_LEVEL:-$(nproc)}
for preset in plain asan tsan; do
  start=$SECONDS
  echo "--- $preset"
  cmake --workflow --preset "$preset"
  # The Python package's tests run against the plain build's library.
  [ "$preset" = plain ] && .ci/python.sh build
  echo "--- $preset: $((SECONDS - start)) s"
done
.ci/fuzz.sh  # libFuzzer harnesses, 60 s each, in parallel
