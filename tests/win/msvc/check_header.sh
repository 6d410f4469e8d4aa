#!/bin/bash
# check_header.sh ARCH HEADER-DIR - ktbcrypt.h compiles without a warning in
# the MSVC ABI for ARCH (i686 or x86_64): as C99 and C11, as C++11 and C++17,
# with clang's -Wall -Wextra -pedantic, and with clang-cl at /W4, each with
# warnings as errors.
set -euo pipefail
arch=$1 include=$2
work=$(mktemp -d "${TMPDIR:-/tmp}/ktbcrypt-msvc-header.XXXXXX")
trap 'rm -rf "$work"' EXIT
echo '#include "ktbcrypt.h"' >"$work/h.c"
cp "$work/h.c" "$work/h.cpp"
clang_cl=$(command -v clang-cl || ls /usr/bin/clang-cl-* 2>/dev/null | head -n 1 || true)
target=$arch-pc-windows-msvc
fail=0
run() {  # run LABEL COMMAND...
  if out=$("${@:2}" 2>&1) && [ -z "$out" ]; then
    echo "$target $1: no warning"
  else
    echo "FAIL $target $1:"; echo "$out"; fail=1
  fi
}
for std in c99 c11; do
  run "$std" clang --target="$target" -std="$std" -Wall -Wextra -pedantic -Werror \
    -I"$include" -fsyntax-only "$work/h.c"
done
for std in c++11 c++17; do
  run "$std" clang++ --target="$target" -std="$std" -Wall -Wextra -pedantic -Werror \
    -I"$include" -fsyntax-only "$work/h.cpp"
done
if [ -n "$clang_cl" ]; then
  run "clang-cl /W4 C" "$clang_cl" --target="$target" /nologo /W4 /WX /Zs -I"$include" /Tc"$work/h.c"
  run "clang-cl /W4 C++17" "$clang_cl" --target="$target" /nologo /W4 /WX /Zs /std:c++17 \
    -I"$include" /Tp"$work/h.cpp"
else
  echo "FAIL: no clang-cl"; fail=1
fi
exit $fail
