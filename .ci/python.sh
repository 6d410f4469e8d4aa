#!/bin/bash
# The Python package: the library of the plain preset is installed with
# cmake --install into a throwaway prefix, then the package with the
# documented command, pip install ./python, into a fresh virtual environment
# (Debian's interpreter and packages, nothing from the network). Then its
# tests, a check that it loads the installed library with no environment
# setting, the wheel's tag and metadata, stubtest (the stubs against the
# module), and mypy --strict on the package and on a typed sample that must
# fail.
#   .ci/python.sh [build]    the plain preset's folder; built first if needed
set -euo pipefail
cd "$(dirname "$0")/.."
tools/apt-need.sh g++ cmake make pkg-config libssl-dev nettle-dev libgtest-dev \
  python3 python3-dev python3-venv python3-pip python3-pytest python3-cryptography mypy
if [ "${1:-build}" != build ]; then
  echo "usage: $0 [build] (the plain preset's build folder)" >&2
  exit 2
fi
# cmake --install needs the whole preset built (the library and ktcrypt);
# after the native stage's workflow this build has nothing left to do.
export CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}
[ -e build/CMakeCache.txt ] || cmake --preset plain >/dev/null
cmake --build --preset plain >/dev/null
# Debian's interpreter: a python3 earlier on PATH may lack Debian's packages.
py=/usr/bin/python3

repo=$PWD
work=$(mktemp -d "${TMPDIR:-/tmp}/ktbcrypt-python.XXXXXX")
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
cmake --install build --prefix "$prefix" >/dev/null

# The venv sees Debian's pytest and cryptography. The prefix is not on
# pkg-config's search path, so the install names it, as the guide says.
"$py" -m venv --system-site-packages "$work/venv"
venv_py=$work/venv/bin/python
echo "--- pip install ./python (library in $prefix)"
PKG_CONFIG_PATH=$prefix/lib/pkgconfig "$venv_py" -m pip install --quiet ./python

# No environment setting: the extension's rpath leads to the prefix.
(cd "$work" && env -u LD_LIBRARY_PATH -u PKG_CONFIG_PATH PREFIX="$prefix" WORK="$work" \
  "$venv_py" -c '
import os, ktbcrypt
pkg, lib = ktbcrypt.__file__, os.path.realpath(ktbcrypt.library_path())
assert pkg.startswith(os.environ["WORK"] + "/venv/"), pkg
assert lib.startswith(os.path.realpath(os.environ["PREFIX"]) + "/"), lib
assert all(ktbcrypt.self_test().values())
print("imported from", os.path.dirname(pkg), "with the library", lib)')

echo "--- Python package tests"
(cd "$work" && PYTHONDONTWRITEBYTECODE=1 \
  "$venv_py" -m pytest -p no:cacheprovider -q -rs "$repo/python/tests")

echo "--- the wheel: platform tag and metadata"
PKG_CONFIG_PATH=$prefix/lib/pkgconfig "$venv_py" -m pip wheel --quiet --no-deps \
  -w "$work/wheels" ./python
"$venv_py" - "$work"/wheels/*.whl <<'EOF'
import sys, zipfile
path = sys.argv[1]
assert "-none-any" not in path and "linux" in path, path
meta = zipfile.ZipFile(path).read("ktbcrypt-5.0.5.dist-info/METADATA").decode()
assert "\nLicense: " in meta and "\nRequires-Python: " in meta, meta
assert "pip install ./python" in meta.split("\n\n", 1)[1]  # the long description
print(path.rsplit("/", 1)[1])
EOF

echo "--- mypy --strict, and stubtest: the stubs against the installed module"
(cd "$work" && "$venv_py" -m mypy.stubtest --mypy-config-file "$repo/python/pyproject.toml" ktbcrypt)
cd python
mypy --strict --cache-dir "$work/mypy" ktbcrypt
# Every line of the sample marked "error" must be reported, and nothing else.
if mypy --strict --cache-dir "$work/mypy" tests/typed_sample.py >"$work/sample.out"; then
  echo "mypy accepted tests/typed_sample.py" >&2
  exit 1
fi
expected=$(grep -n '# error' tests/typed_sample.py | cut -d: -f1 | sort -n | tr '\n' ' ')
reported=$(grep -o '^tests/typed_sample.py:[0-9]*: error' "$work/sample.out" | cut -d: -f2 |
  sort -nu | tr '\n' ' ')
if [ "$expected" != "$reported" ]; then
  echo "typed sample: errors expected on lines $expected, reported on $reported" >&2
  cat "$work/sample.out" >&2
  exit 1
fi
echo "typed sample rejected on lines $expected"
