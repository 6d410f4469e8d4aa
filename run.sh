#!/bin/bash
# Builds ktbcrypt and its command-line tool, then runs the main job: the
# library's known-answer self-tests, its version record, and a short
# demonstration (digests of a sample file and an encrypt/decrypt round trip).
# Missing build packages are installed when run as root.
set -euo pipefail
cd "$(dirname "$0")"
tools/apt-need.sh $(grep -v '^#' tools/native-packages.txt)
# The build's own output goes to build/build.log; it is shown only on failure.
echo "building ktcrypt and libktbcrypt (log: build/build.log) ..."
# build/ is the plain preset's folder (CMakePresets.json), the one ./test.sh builds.
mkdir -p build
if ! { cmake --preset plain &&
       cmake --build --preset plain -j "$(nproc)" --target ktcrypt; } > build/build.log 2>&1; then
  tail -n 40 build/build.log >&2
  echo "the build failed; the whole log is build/build.log" >&2
  exit 1
fi
kt=$PWD/build/cli/ktcrypt
echo "built $kt"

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

# The same file through openssl enc: the same key and IV, then the same
# password and salt, give byte-identical ciphertext.
if command -v openssl > /dev/null; then
  key=$(cat key.hex)
  echo
  echo "\$ openssl enc -aes-256-cbc -K \$(cat key.hex) -iv $iv -in sample -out sample.openssl"
  openssl enc -aes-256-cbc -K "$key" -iv "$iv" -in sample -out sample.openssl
  echo "\$ cmp sample.enc sample.openssl"
  same() {  # same A B MESSAGE: stop unless A and B are byte-identical
    if ! cmp "$1" "$2"; then echo "FAILED: $1 and $2 differ" >&2; exit 1; fi
    echo "$3"
  }
  same sample.enc sample.openssl "identical: ktcrypt enc and openssl enc wrote the same bytes"
  printf 'correct horse battery staple\n' > pw.txt
  salt=$(od -An -tx1 -N8 -v /dev/urandom | tr -d ' \n')
  echo "\$ ktcrypt enc -aes-256-cbc -pbkdf2 -pass file:pw.txt -S $salt -in sample -out sample.pw"
  "$kt" enc -aes-256-cbc -pbkdf2 -pass file:pw.txt -S "$salt" -in sample -out sample.pw
  echo "\$ openssl enc -aes-256-cbc -pbkdf2 -pass file:pw.txt -S $salt -in sample -out sample.pw.openssl"
  openssl enc -aes-256-cbc -pbkdf2 -pass file:pw.txt -S "$salt" -in sample -out sample.pw.openssl
  echo "\$ cmp sample.pw sample.pw.openssl"
  same sample.pw sample.pw.openssl "identical: the same password and salt give the same bytes"
  echo "\$ openssl enc -d -aes-256-cbc -pbkdf2 -pass file:pw.txt -S $salt -in sample.pw -out sample.pw.dec"
  openssl enc -d -aes-256-cbc -pbkdf2 -pass file:pw.txt -S "$salt" -in sample.pw -out sample.pw.dec
  same sample.pw.dec sample "openssl decrypts ktcrypt's file to the original"
fi

echo
echo "ktcrypt is $kt; 'cmake --install build --prefix DIR' puts it in DIR/bin (see README)."
