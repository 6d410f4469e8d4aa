#!/bin/bash
# enc and dec against the installed openssl command: for every cipher that
# openssl also has, the same ciphertext from the same key and IV, with and
# without padding, and each side decrypts the other's output. openssl enc
# takes 16-byte keys for cast5-cbc, rc2-cbc (128 effective bits) and rc4, so
# those are compared at that length; rc2-40-cbc and rc2-64-cbc check -bits.
# Then password-based encryption: the same key, IV and bytes as openssl enc
# from a password and salt, by PBKDF2 and by the legacy derivation, with the
# Salted__ header, without salt, in base64, and from each password source.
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

# Password-based: ours openssl's
pass_pairs='des-ecb des-ecb
des-cbc des-cbc
des-ede3-ecb des-ede3
des-ede3-cbc des-ede3-cbc
aes-128-cbc aes-128-cbc
aes-192-cbc aes-192-cbc
aes-256-cbc aes-256-cbc
cast5-cbc cast5-cbc
rc2-cbc rc2-cbc
rc2-40-cbc rc2-40-cbc
rc2-64-cbc rc2-64-cbc
rc4 rc4'
salt=0102030405060708
while read -r ours theirs; do
  [[ $ours =~ $filter ]] || continue
  for kdf in "-pbkdf2" "-iter 3 -md sha1" "-pbkdf2 -md sha512" "" "-md md5" "-md sha256"; do
    # shellcheck disable=SC2206
    kd=($kdf)
    tag="$ours with a password (${kdf:-legacy, default digest})"
    # The same key and IV as openssl prints for them, with and without salt.
    for salting in "-S $salt" -nosalt; do
      # shellcheck disable=SC2086
      want=$(openssl enc "-$theirs" -pass pass:Tr0ub4dor "${kd[@]}" $salting -P "${legacy[@]}" 2> /dev/null)
      # shellcheck disable=SC2086
      expect_eq "$tag $salting: -P" "$(kt enc -cipher "$ours" -pass pass:Tr0ub4dor "${kd[@]}" $salting -P 2> /dev/null)" "$want"
    done
    for size in 0 1 1000 70000; do
      head -c "$size" big > plain
      # A fixed salt: no header, identical bytes, each side decrypts the other's.
      openssl enc -e "-$theirs" -pass pass:Tr0ub4dor -S $salt "${kd[@]}" "${legacy[@]}" -in plain -out ct.openssl 2> /dev/null ||
        { fail "$tag: openssl enc failed"; continue; }
      kt enc -cipher "$ours" -pass pass:Tr0ub4dor -S $salt "${kd[@]}" -in plain -out ct 2> /dev/null
      same_file "$tag enc -S $size" ct ct.openssl
      # A random salt: the Salted__ header, read back by the other side.
      kt enc -cipher "$ours" -k Tr0ub4dor "${kd[@]}" -in plain -out ct 2> /dev/null
      expect_eq "$tag enc $size: header" "$(head -c 8 ct)" "Salted__"
      openssl enc -d "-$theirs" -k Tr0ub4dor "${kd[@]}" "${legacy[@]}" -in ct -out back.openssl 2> /dev/null
      same_file "openssl dec of $tag $size" back.openssl plain
      openssl enc -e "-$theirs" -k Tr0ub4dor "${kd[@]}" "${legacy[@]}" -in plain -out ct.openssl 2> /dev/null
      kt dec -cipher "$ours" -k Tr0ub4dor "${kd[@]}" -in ct.openssl -out back 2> /dev/null
      same_file "$tag dec of openssl's $size" back plain
    done
  done
  # Base64 both ways: the same text as openssl's for a fixed salt, and each
  # side reads the other's, header included.
  head -c 1000 big > plain
  openssl enc "-$theirs" -pass pass:pw -pbkdf2 -S $salt -a "${legacy[@]}" -in plain -out b64.openssl
  kt enc -cipher "$ours" -pass pass:pw -pbkdf2 -S $salt -a -in plain -out b64
  same_file "$ours -a" b64 b64.openssl
  kt enc -cipher "$ours" -pass pass:pw -pbkdf2 -base64 -in plain -out b64
  openssl enc -d "-$theirs" -pass pass:pw -pbkdf2 -a "${legacy[@]}" -in b64 -out back.openssl
  same_file "openssl dec -a of $ours -a" back.openssl plain
  openssl enc "-$theirs" -pass pass:pw -pbkdf2 -a "${legacy[@]}" -in plain -out b64.openssl
  kt dec -cipher "$ours" -pass pass:pw -pbkdf2 -a -in b64.openssl -out back
  same_file "$ours dec -a of openssl's -a" back plain
  # -p prints what openssl's -p prints, and encrypts as well.
  openssl enc "-$theirs" -pass pass:pw -S $salt -pbkdf2 -p "${legacy[@]}" -in plain -out ct.openssl > p.openssl
  kt enc -cipher "$ours" -pass pass:pw -S $salt -pbkdf2 -p -in plain -out ct > p.ours
  same_file "$ours -p output" p.ours p.openssl
  same_file "$ours -p ciphertext" ct ct.openssl
done <<< "$pass_pairs"

# The password sources give the password that openssl reads from them: a
# line feed ends a file's line, a carriage return stays part of it.
if [[ aes-128-cbc =~ $filter ]]; then
  head -c 1000 big > plain
  printf 'from a file\r\nsecond line\n' > pass.txt
  run_kt enc -aes-128-cbc -pass file:pass.txt -pbkdf2 -S $salt -in plain -out ct
  openssl enc -aes-128-cbc -pass file:pass.txt -pbkdf2 -S $salt -in plain -out ct.openssl
  same_file "-pass file: with a CR LF line" ct ct.openssl
  printf 'from a file' > pass.txt
  openssl enc -aes-128-cbc -pass pass:'from a file' -pbkdf2 -S $salt -in plain -out ct.openssl
  for source in "pass:from a file" "env:KT_TEST_PASSWORD" "file:pass.txt" "fd:3" "stdin"; do
    if [ "$source" = stdin ]; then
      KT_TEST_PASSWORD='from a file' kt enc -aes-128-cbc -pass "$source" -pbkdf2 -S $salt -in plain -out ct 3< pass.txt < pass.txt
    else
      KT_TEST_PASSWORD='from a file' kt enc -aes-128-cbc -pass "$source" -pbkdf2 -S $salt -in plain -out ct 3< pass.txt
    fi
    same_file "-pass $source" ct ct.openssl
  done
  kt enc -aes-128-cbc -k 'from a file' -pbkdf2 -S $salt -in plain -out ct
  same_file "-k" ct ct.openssl
  # -K and -iv, given with a password, replace what it derives (openssl's rule).
  k16=00112233445566778899aabbccddeeff
  openssl enc -aes-128-cbc -pass pass:pw -S $salt -pbkdf2 -K $k16 -in plain -out ct.openssl
  kt enc -aes-128-cbc -pass pass:pw -S $salt -pbkdf2 -K $k16 -in plain -out ct
  same_file "-K with a password" ct ct.openssl
  openssl enc -aes-128-cbc -pass pass:pw -S $salt -pbkdf2 -iv $k16 -in plain -out ct.openssl
  kt enc -aes-128-cbc -pass pass:pw -S $salt -pbkdf2 -iv $k16 -in plain -out ct
  same_file "-iv with a password" ct ct.openssl
fi

finish
