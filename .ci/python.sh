#!/bin/bash
# The Python package: installs ./python with pip into a throwaway virtual
# environment (Debian's interpreter and packages, nothing from the network)
# and runs its tests against the installed copy and the built library.
#   .ci/python.sh [BUILD-DIR]    default build; the library is built there if missing
set -euo pipefail
cd "$(dirname "$0")/.."
tools/apt-need.sh python3 python3-venv python3-pip python3-setuptools python3-wheel \
  python3-pytest python3-cryptography
build=${1:-build}
# Debian's interpreter: a python3 earlier on PATH may lack Debian's packages.
py=/usr/bin/python3

find_built() {
  for name in libktbcrypt.so.5 libktbcrypt.so; do
    if [ -e "$build/$name" ]; then lib=$build/$name; return 0; fi
  done
  return 1
}
if ! find_built; then
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build "$build" -j "$(nproc)" --target ktbcrypt
  find_built
fi
# The name the loader looks for (the SONAME), whatever file it leads to.
lib_name=$(basename "$lib")
lib=$(realpath "$lib")

repo=$PWD
work=$(mktemp -d "${TMPDIR:-/tmp}/ktbcrypt-python.XXXXXX")
trap 'rm -rf "$work"' EXIT
# The venv sees Debian's pytest, cryptography and setuptools; pip builds from
# a copy so that the tree keeps no build output.
"$py" -m venv --system-site-packages "$work/venv"
venv_py=$work/venv/bin/python
cp -r python "$work/src"
"$venv_py" -m pip install --quiet --no-build-isolation --no-index --no-deps "$work/src"
pkg=$(cd "$work" && "$venv_py" -c 'import ktbcrypt, os; print(os.path.dirname(ktbcrypt.__file__))')
case $pkg in
  "$work/venv/"*) ;;
  *) echo "ktbcrypt imported from $pkg, not from the virtual environment" >&2; exit 1 ;;
esac

echo "--- Python package tests (installed in $pkg, library $lib)"
(cd "$work" && KTBCRYPT_LIBRARY=$lib PYTHONDONTWRITEBYTECODE=1 \
  "$venv_py" -m pytest -p no:cacheprovider -q -rs "$repo/python/tests")

# Without the variable, a library copied next to the installed package is found.
cp "$lib" "$pkg/$lib_name"
(cd "$work" && env -u KTBCRYPT_LIBRARY "$venv_py" -c '
import os, ktbcrypt
lib = ktbcrypt.library()
assert os.path.dirname(lib.path) == os.path.dirname(ktbcrypt.__file__), lib.path
assert all(ktbcrypt.self_test().values())
print("loaded from beside the package:", lib.path)')
