#!/bin/bash
# Cross stages: the whole test suite on 32-bit big-endian PowerPC Linux under
# qemu-user, and on 32-bit x86 Linux, which runs on the x86-64 host directly.
# Each is a workflow of CMakePresets.json; this script installs what they
# need and builds the PowerPC libcrypto.
#   .ci/stage-cross.sh           both
#   .ci/stage-cross.sh ppc       one of them (ppc or i686)
set -euo pipefail
cd "$(dirname "$0")/.."
targets=${*:-ppc i686}
export CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}
export CTEST_PARALLEL_LEVEL=${CTEST_PARALLEL_LEVEL:-$(nproc)}

# The i386 packages need the architecture enabled first; apt-need.sh then
# refreshes the package lists because they are missing.
if [ "$(id -u)" -eq 0 ] && ! dpkg --print-foreign-architectures | grep -qx i386; then
  dpkg --add-architecture i386
fi
need=(cmake make pkg-config file googletest)
for t in $targets; do
  case $t in
    ppc) need+=(g++-powerpc-linux-gnu qemu-user perl patch) ;;
    # The bench's peers: libgcrypt's i386 runtime only, its -dev package would
    # displace the host's (the bench takes the host's headers).
    i686) need+=(g++-i686-linux-gnu libc6:i386 libstdc++6:i386 libssl-dev:i386 nettle-dev:i386
                 libbenchmark-dev:i386 libgcrypt20:i386) ;;
    *) echo "unknown cross target: $t" >&2; exit 2 ;;
  esac
done
tools/apt-need.sh "${need[@]}"

cache_value() {  # cache_value DIR NAME
  sed -n "s/^$2:[A-Z]*=//p" "$1/CMakeCache.txt"
}

# A target whose tests fail does not stop the next one; the stage fails at the end.
failed=()
for t in $targets; do
  start=$SECONDS
  case $t in
    ppc)
      echo "--- powerpc-linux-gnu (32-bit big-endian) under qemu-ppc"
      KT_OPENSSL_ROOT=$(tools/build-openssl.sh linux-ppc | tail -n 1)
      export KT_OPENSSL_ROOT
      dir=build-ppc ;;
    i686)
      echo "--- i686-linux-gnu (32-bit x86)"
      dir=build-i686 ;;
  esac
  cmake --workflow --preset "$t" || failed+=("$t")
  if [ "$(cache_value "$dir" NETTLE_FOUND)" = 1 ]; then
    echo "nettle: $(cache_value "$dir" pkgcfg_lib_NETTLE_nettle)"
  else
    echo "nettle: not available for this target, its peer tests were left out"
  fi
  file -bL "$dir/libktbcrypt.so"
  if [ -x "$dir/bench/ktbcrypt_bench" ]; then  # the bench runs here too: one short pass
    "$dir/bench/ktbcrypt_bench" --benchmark_filter='/64$' --benchmark_min_time=0.01 | tail -n 3 \
      || failed+=("$t bench")
  fi
  echo "--- $t: $((SECONDS - start)) s"
done
if [ ${#failed[@]} -gt 0 ]; then
  echo "cross stage failed on: ${failed[*]}" >&2
  exit 1
fi
