#!/bin/bash
# enc and dec against the installed openssl command: for every cipher that
# openssl also has, the same ciphertext from the same key and IV, with and
# without padding, and each side decrypts the other's output. openssl enc
# takes 16-byte keys for cast5-cbc, rc2-cbc (128 effective bits) and rc4, so
# those are compared at that length; rc2-40-cbc and rc2-64-cbc check -bits.
here=$(cd "$(dirname "$0")" && pwd)
. "$here/lib.sh"
legacy=(-provider legacy -provider default)
# interop.sh KTCRYPT [REGEX]: only the ciphers whose names match REGEX.
filter=${2:-.}

# ours openssl's key-bytes iv-bytes unit extra-options
pairs='des-ecb des-ecb 8 0 8 -
des-cbc des-cbc 8 8 8 -
des-ede3-ecb des-ede3 24 0 8 -
des-ede3-cbc des-ede3-cbc 24 8 8 -
aes-128-cbc aes-128-cbc 16 16 16 -
aes-192-cbc aes-192-cbc 24 16 16 -
aes-256-cbc aes-256-cbc 32 16 16 -
cast5-cbc cast5-cbc 16 8 8 -
rc2-cbc rc2-cbc 16 8 8 -
rc2-cbc rc2-64-cbc 8 8 8 64
rc2-cbc rc2-40-cbc 5 8 8 40
rc4 rc4 16 0 1 -'

random_file big 70000
while read -r ours theirs key_len iv_len unit bits; do
  [[ $ours =~ $filter ]] || continue
  key=$(random_hex "$key_len")
  kt_args=(-cipher "$ours" -K "$key")
  ossl_args=("-$theirs" -K "$key")
  if [ "$iv_len" -gt 0 ]; then
    iv=$(random_hex "$iv_len")
    kt_args+=(-iv "$iv")
    ossl_args+=(-iv "$iv")
  fi
  [ "$bits" != - ] && kt_args+=(-bits "$bits")
  tag="$ours as $theirs (key $key)"
  for size in 0 1 $((unit - 1)) "$unit" $((unit + 1)) 1000 65536 70000; do
    [ "$size" -lt 0 ] && continue
    head -c "$size" big > plain
    openssl enc -e "${ossl_args[@]}" "${legacy[@]}" -in plain -out ct.openssl ||
      { fail "$tag: openssl enc failed"; continue; }
    kt enc "${kt_args[@]}" -in plain -out ct
    same_file "$tag enc $size" ct ct.openssl
    kt dec "${kt_args[@]}" -in ct.openssl -out back
    same_file "$tag dec of openssl's $size" back plain
    openssl enc -d "${ossl_args[@]}" "${legacy[@]}" -in ct -out back.openssl
    same_file "openssl dec of $tag $size" back.openssl plain
    # Without padding, for whole blocks.
    if [ "$unit" -gt 1 ] && [ $((size % unit)) -eq 0 ]; then
      openssl enc -e -nopad "${ossl_args[@]}" "${legacy[@]}" -in plain -out ct.openssl
      kt enc -nopad "${kt_args[@]}" -in plain -out ct
      same_file "$tag enc -nopad $size" ct ct.openssl
      kt dec -nopad "${kt_args[@]}" -in ct.openssl -out back
      same_file "$tag dec -nopad $size" back plain
    fi
  done
done <<< "$pairs"

finish
