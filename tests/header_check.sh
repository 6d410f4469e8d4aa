#!/bin/sh
# header_check.sh INCLUDE_DIR COMPILER...: the public headers compile without
# a warning under -Wall -Wextra -Wpedantic -Werror: ktbcrypt.h as C99, C11,
# C++11, C++17 and C++20, ktbcrypt.hpp as C++17 and C++20, with each
# compiler given (a C compiler name is turned into its C++ driver: gcc into
# g++, clang into clang++).
set -eu
inc=$1
shift
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
printf '#include <ktbcrypt.h>\nint main(void) { return ktSHA1StateSize() == KT_SHA1_STATE_SIZE ? 0 : 1; }\n' >"$tmp/c.c"
printf '#include <ktbcrypt.h>\nint main() { return ktSHA1StateSize() == KT_SHA1_STATE_SIZE ? 0 : 1; }\n' >"$tmp/h.cpp"
printf '#include <ktbcrypt.hpp>\nint main() { return ktbcrypt::Sha1::hash("abc")[0] == 0xa9 ? 0 : 1; }\n' >"$tmp/hpp.cpp"
flags="-Wall -Wextra -Wpedantic -Werror -fsyntax-only -I$inc"
fail=0
check() {
    if "$@" 2>"$tmp/err"; then echo "ok: $*"; else echo "FAILED: $*"; cat "$tmp/err"; fail=1; fi
}
for cc in "$@"; do
    case $cc in
        *clang*) cxx=$(echo "$cc" | sed 's/clang/clang++/') ;;
        *gcc*) cxx=$(echo "$cc" | sed 's/gcc/g++/') ;;
        *) cxx=$cc ;;
    esac
    command -v "$cc" >/dev/null || { echo "no $cc: left out"; continue; }
    for std in c99 c11; do check "$cc" -std=$std $flags "$tmp/c.c"; done
    for std in c++11 c++17 c++20; do check "$cxx" -std=$std $flags "$tmp/h.cpp"; done
    for std in c++17 c++20; do check "$cxx" -std=$std $flags "$tmp/hpp.cpp"; done
done
exit $fail
