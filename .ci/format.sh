#!/bin/bash
# The layout check: every C and C++ source of the tree against .clang-format
# (Debian's clang-format 14). Prints the files that differ and what would
# change, and fails if any does.
#   .ci/format.sh          check
#   .ci/format.sh --fix    rewrite the files in place
set -euo pipefail
cd "$(dirname "$0")/.."
tools/apt-need.sh clang-format git
fix=
[ "${1:-}" = --fix ] && fix=1
mapfile -t files < <(git ls-files -- 'bcrypt/*.[ch]' 'bcrypt/*.cpp' 'bcrypt/*.hpp' 'cli/*.cpp' 'cli/*.h' \
  'tests/*.[ch]' 'tests/*.cpp' 'fuzz/*.cpp' 'fuzz/*.h' 'bench/*.cpp' 'bench/*.h' 'examples/*.[ch]' \
  'examples/*.cpp' 'python/src/*.c' | grep -v '^cli/help_text\.h$')
if [ -n "$fix" ]; then
  clang-format -i "${files[@]}"
  echo "formatted ${#files[@]} files"
  exit 0
fi
bad=()
for f in "${files[@]}"; do
  if ! clang-format "$f" | cmp -s - "$f"; then
    bad+=("$f")
    clang-format "$f" | diff -u "$f" - | head -n 20 || true
  fi
done
if [ ${#bad[@]} -gt 0 ]; then
  echo "not in the layout of .clang-format (.ci/format.sh --fix): ${bad[*]}" >&2
  exit 1
fi
echo "layout: ${#files[@]} files as .clang-format has them"
