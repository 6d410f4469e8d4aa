#!/bin/sh
# Static checks of the built ELF library: nothing of the library's own runs
# at load time (no constructors in .init_array beyond the toolchain's
# frame_dummy, no .ctors), and the version text block is in the file.
set -eu
lib=$1
objdump=${2:-objdump}
[ -n "$objdump" ] || objdump=objdump
fail=0

# .init_array entries: the toolchain's crtbegin contributes exactly one
# (frame_dummy). Any more would be a static constructor of ours.
size=$("$objdump" -h "$lib" | awk '$2 == ".init_array" { print $3 }')
ptr=$("$objdump" -f "$lib" | grep -q 'elf64' && echo 8 || echo 4)
if [ -n "$size" ]; then
  entries=$(( 0x$size / ptr ))
  if [ "$entries" -gt 1 ]; then
    echo "FAIL: .init_array has $entries entries (expected at most 1: frame_dummy)"; fail=1
  fi
fi
if "$objdump" -h "$lib" | awk '{print $2}' | grep -qx '.ctors'; then
  echo "FAIL: .ctors section present"; fail=1
fi
# The text block must be findable by scanning the file.
if ! grep -aq 'KTVI Magic Signiture=' "$lib"; then
  echo "FAIL: version text block not found"; fail=1
fi
[ $fail -eq 0 ] && echo "library artefact checks passed"
exit $fail
