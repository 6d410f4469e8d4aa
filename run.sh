#!/bin/bash
# Builds ktbcrypt and its command-line tool, then runs the main job: the
# library's known-answer self-tests, its version record, and a short
# demonstration (digests of a sample file and an encrypt/decrypt round trip).
# Missing build packages are installed when run as root.
set -euo pipefail
cd "$(dirname "$0")"
tools/apt-need.sh g++ cmake make pkg-config libssl-dev nettle-dev libgtest-dev \
  libbenchmark-dev binutils openssl
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo > /dev/null
cmake --build build -j "$(nproc)" --target ktcrypt
kt=$PWD/build/cli/ktcrypt

echo
echo "\$ ktcrypt selftest"
"$kt" selftest
echo
echo "\$ ktcrypt version"
"$kt" version

demo=$(mktemp -d "${TMPDIR:-/tmp}/ktcrypt-demo.XXXXXX")
trap 'rm -rf "$demo"' EXIT
cd "$demo"
{ echo "A sample for ktcrypt: some text, then 64 KiB of random bytes."; head -c 65536 /dev/urandom; } > sample
echo
echo "\$ ktcrypt dgst -sha1 sample; ktcrypt dgst -md5 sample"
"$kt" dgst -sha1 sample | tee sample.sha1
"$kt" dgst -md5 sample
if command -v sha1sum > /dev/null; then
  echo "\$ sha1sum -c sample.sha1"
  sha1sum -c sample.sha1
fi
# A fresh random key, kept in a private file rather than on the command line.
(umask 077 && od -An -tx1 -N32 -v /dev/urandom | tr -d ' \n' > key.hex)
iv=$(od -An -tx1 -N16 -v /dev/urandom | tr -d ' \n')
echo
echo "\$ ktcrypt enc -cipher aes-256-cbc -kfile key.hex -iv $iv -in sample -out sample.enc"
"$kt" enc -cipher aes-256-cbc -kfile key.hex -iv "$iv" -in sample -out sample.enc
echo "\$ ktcrypt dec -cipher aes-256-cbc -kfile key.hex -iv $iv -in sample.enc -out sample.dec"
"$kt" dec -cipher aes-256-cbc -kfile key.hex -iv "$iv" -in sample.enc -out sample.dec
echo "sample: $(wc -c < sample) bytes, sample.enc: $(wc -c < sample.enc) bytes"
if cmp -s sample sample.dec; then
  echo "round trip: sample.dec is identical to sample"
else
  echo "round trip FAILED: sample.dec differs from sample" >&2
  exit 1
fi
