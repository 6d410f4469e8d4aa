#!/bin/bash
# Builds and runs every test of ktbcrypt: the native build, the same tests
# under AddressSanitizer+UndefinedBehaviorSanitizer and ThreadSanitizer, and
# the cross stages (the 32-bit and 64-bit Windows DLLs under Wine, big-endian
# PowerPC under qemu, i686 Linux), and the release artifacts, built twice and
# compared byte for byte. Each configuration is a workflow preset of
# CMakePresets.json. Missing packages are installed when run as root.
#   ./test.sh            every stage
#   ./test.sh native     only the native stages (plain and sanitizers)
#   ./test.sh windows    only the Windows DLLs under Wine (likewise cross)
set -euo pipefail
cd "$(dirname "$0")"
stages=${*:-native windows cross release}
for stage in $stages; do
  script=".ci/stage-$stage.sh"
  if [ ! -x "$script" ]; then echo "unknown stage: $stage" >&2; exit 2; fi
  echo "=== stage: $stage ==="
  start=$SECONDS
  "$script"
  echo "=== stage $stage passed in $((SECONDS - start)) s ==="
done
echo "=== all stages passed: $stages ==="
