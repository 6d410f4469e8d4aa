#!/bin/bash
# Native stage: the plain build with every test, then the same tests with
# AddressSanitizer and UndefinedBehaviorSanitizer (the tool and its tests
# included), then ThreadSanitizer. Each is a workflow of CMakePresets.json.
set -euo pipefail
cd "$(dirname "$0")/.."
# The build's packages, then what the tests use: valgrind (constant time,
# helgrind), acl and attr (ktcrypt's replace rules), pandoc (the manual page),
# python3 (the help text check), clang (the header checks), clang-format.
tools/apt-need.sh $(grep -v '^#' tools/native-packages.txt) valgrind acl attr pandoc python3 clang \
  clang-format
export CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}
export CTEST_PARALLEL_LEVEL=${CTEST_PARALLEL_LEVEL:-$(nproc)}
.ci/format.sh  # the layout of .clang-format
for preset in plain asan tsan; do
  start=$SECONDS
  echo "--- $preset"
  cmake --workflow --preset "$preset"
  # The Python package's tests run against the plain build's library.
  [ "$preset" = plain ] && .ci/python.sh build
  echo "--- $preset: $((SECONDS - start)) s"
done
.ci/fuzz.sh  # libFuzzer harnesses, 60 s each, in parallel
