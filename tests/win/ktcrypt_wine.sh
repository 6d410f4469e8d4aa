#!/bin/bash
# ktcrypt_wine.sh KTCRYPT-EXE DLL OBJDUMP [WINE] - ktcrypt.exe as a Windows
# user gets it: the program and ktbcrypt.dll alone in a folder, run under
# Wine in the caller's session. It imports only the DLL and Windows itself
# (the compiler's runtime is linked in), passes its self-tests, gives the
# FIPS 180-1 and RFC 1321 digests of "abc", and its AES and triple-DES CBC
# output equals the host openssl's, both ways, on 70000 random bytes.
set -euo pipefail
exe=$1 dll=$2 objdump=$3 wine=${4:-wine}
fail=0
report() { echo "FAIL: $*"; fail=1; }
dir=$(mktemp -d "${TMPDIR:-/tmp}/ktcrypt-wine.XXXXXX")
trap 'rm -rf "$dir"' EXIT
cp "$exe" "$dir/ktcrypt.exe"
cp "$dll" "$dir/ktbcrypt.dll"
cd "$dir"
kt() { "$wine" ./ktcrypt.exe "$@" </dev/null; }

system_dlls=' ktbcrypt.dll kernel32.dll msvcrt.dll advapi32.dll user32.dll ntdll.dll '
imports=$("$objdump" -p ktcrypt.exe | sed -n 's/^\tDLL Name: //p')
grep -qix ktbcrypt.dll <<<"$imports" || report "ktcrypt.exe does not import ktbcrypt.dll"
for name in $imports; do
  lower=$(tr 'A-Z' 'a-z' <<<"$name")
  [[ $system_dlls == *" $lower "* ]] || report "ktcrypt.exe imports from $name"
done

out=$(kt selftest | tr -d '\r') || report "selftest failed: $out"
[ "$(grep -c ' ok$' <<<"$out")" -eq 5 ] || report "selftest did not report five passes: $out"

printf abc >abc
for pair in sha1:a9993e364706816aba3e25717850c26c9cd0d89d md5:900150983cd24fb0d6963f7d28e17f72; do
  out=$(kt dgst "-${pair%%:*}" abc | tr -d '\r') || report "dgst -${pair%%:*} failed"
  [ "$out" = "${pair#*:}  abc" ] || report "dgst -${pair%%:*} abc gave \"$out\""
done

head -c 70000 /dev/urandom >plain
for spec in aes-256-cbc:32:16 des-ede3-cbc:24:8; do
  IFS=: read -r cipher key_len iv_len <<<"$spec"
  key=$(od -An -tx1 -N"$key_len" -v /dev/urandom | tr -d ' \n')
  iv=$(od -An -tx1 -N"$iv_len" -v /dev/urandom | tr -d ' \n')
  kt enc -cipher "$cipher" -K "$key" -iv "$iv" -in plain -out ours.enc || report "$cipher: enc failed"
  openssl enc "-$cipher" -K "$key" -iv "$iv" -in plain -out theirs.enc
  cmp -s ours.enc theirs.enc || report "$cipher: the ciphertext differs from openssl's"
  kt dec -cipher "$cipher" -K "$key" -iv "$iv" -in theirs.enc -out back || report "$cipher: dec failed"
  cmp -s back plain || report "$cipher: decrypting openssl's ciphertext did not give the plaintext"
done

[ $fail -eq 0 ] && echo "ktcrypt.exe checks passed (imports: $(echo $imports))"
exit $fail
