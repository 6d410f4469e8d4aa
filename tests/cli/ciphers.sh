#!/bin/bash
# enc and dec for every cipher: round trips at sizes around the block and the
# read size, output that does not depend on how the input was cut into
# pieces, the output lengths padding and streams give, and known answers for
# the ciphers openssl lacks.
here=$(cd "$(dirname "$0")" && pwd)
. "$here/lib.sh"

# ciphers.sh KTCRYPT [REGEX]: only the ciphers whose names match REGEX.
filter=${2:-.}

# name key-bytes unit iv-bytes padded
ciphers='des-ecb 8 8 0 1
des-cbc 8 8 8 1
des-ede3-ecb 24 8 0 1
des-ede3-cbc 24 8 8 1
aes-128-cbc 16 16 16 1
aes-192-cbc 24 16 16 1
aes-256-cbc 32 16 16 1
twofish-128-cbc 16 16 16 1
twofish-192-cbc 24 16 16 1
twofish-256-cbc 32 16 16 1
cast5-cbc 5 8 8 1
cast5-cbc 16 8 8 1
rc2-cbc 1 8 8 1
rc2-cbc 16 8 8 1
rc4 16 1 0 0
rc4 255 1 0 0
jxz1 12 12 0 0'

random_file big 140000
while read -r name key_len unit iv_len padded; do
  [[ $name =~ $filter ]] || continue
  key=$(random_hex "$key_len")
  args=(-cipher "$name" -K "$key")
  [ "$iv_len" -gt 0 ] && args+=(-iv "$(random_hex "$iv_len")")
  tag="$name/$key_len"
  # Sizes around one block, and around the 64 KiB read size.
  for size in 0 1 $((unit - 1)) "$unit" $((unit + 1)) $((3 * unit + 5)) 65535 65536 65537 $((65536 + unit)); do
    [ "$size" -lt 0 ] && continue
    head -c "$size" big > plain
    run_kt enc "${args[@]}" -in plain -out ct
    expect_eq "$tag enc $size status" "$status" 0
    if [ "$padded" = 1 ]; then want=$(( (size / unit + 1) * unit )); else want=$size; fi
    expect_eq "$tag enc $size length" "$(stat -c %s ct)" "$want"
    run_kt dec "${args[@]}" -in ct -out back
    expect_eq "$tag dec $size status" "$status" 0
    same_file "$tag round trip $size" plain back
  done
  # The pieces the input is read in change nothing: -bufsize 1, a size that
  # is no multiple of the unit, and the default read the same bytes.
  head -c $((5 * unit + 3)) big > plain
  kt enc "${args[@]}" -in plain -out ct.ref
  for bufsize in 1 $((unit + 3)) $((2 * unit)); do
    kt enc "${args[@]}" -bufsize "$bufsize" -in plain -out ct
    same_file "$tag enc -bufsize $bufsize" ct ct.ref
    kt dec "${args[@]}" -bufsize "$bufsize" < ct.ref > back
    same_file "$tag dec -bufsize $bufsize" back plain
  done
  # Without padding, whole blocks come back as whole blocks of the same length.
  if [ "$padded" = 1 ]; then
    head -c $((4 * unit)) big > plain
    kt enc "${args[@]}" -nopad -in plain -out ct
    expect_eq "$tag -nopad length" "$(stat -c %s ct)" $((4 * unit))
    # Padding only appends: the padded ciphertext starts with the unpadded one.
    kt enc "${args[@]}" -in plain -out ct.padded
    head -c $((4 * unit)) ct.padded > ct.prefix
    same_file "$tag padded prefix" ct.prefix ct
    kt dec "${args[@]}" -nopad -in ct -out back
    same_file "$tag -nopad round trip" plain back
  else
    # Streams: any prefix of the plaintext encrypts to the same prefix of
    # the ciphertext, so a partial last unit is handled at the end only.
    kt enc "${args[@]}" -in big -out ct.ref
    for size in 1 5 11 12 13 25 1000 65537; do
      head -c "$size" big | kt enc "${args[@]}" > ct
      head -c "$size" ct.ref > ct.prefix
      same_file "$tag stream prefix $size" ct ct.prefix
    done
    # Encryption and decryption are one operation.
    head -c 1001 big > plain
    kt enc "${args[@]}" < plain > ct
    kt dec "${args[@]}" < plain > back
    same_file "$tag enc = dec" ct back
  fi
  # A password gives a key of the length the cipher needs, for the ciphers
  # openssl lacks too: a round trip, in base64 and with the Salted__ header.
  head -c 1000 big > plain
  kt enc -cipher "$name" -pass pass:pw -iter 2 -a -in plain -out ct
  kt dec -cipher "$name" -pass pass:pw -iter 2 -a -in ct -out back
  same_file "$tag password round trip" plain back
done <<< "$ciphers"

# A weak DES key works but draws a warning.
if [[ des-cbc =~ $filter ]]; then
  run_kt enc -cipher des-cbc -K 0101010101010101 -iv 0001020304050607 -in big -out ct
  expect_eq "weak DES key status" "$status" 0
  expect_eq "weak DES key warning" "$(cat stderr)" "ktcrypt enc: warning: the key is a weak DES key"
  run_kt enc -cipher des-ede3-cbc -K 0123456789abcdef23456789abcdef01fefefefefefefefe -iv 0001020304050607 -in big -out ct
  expect_eq "weak triple-DES key warning" "$(cat stderr)" "ktcrypt enc: warning: the key is a weak DES key"
  run_kt enc -cipher des-cbc -K 0123456789abcdef -iv 0001020304050607 -in big -out ct
  [ -s stderr ] && fail "a strong DES key drew '$(cat stderr)'"
fi

# Known answers for the ciphers openssl does not have, one block with a zero
# IV and no padding (so CBC is the raw block cipher): the Twofish paper's
# vectors for 128-, 192- and 256-bit keys, and RFC 2268's RC2 vectors, which
# also check -bits.
zero16=00000000000000000000000000000000
while read -r cipher key iv plain bits want; do
  [[ $cipher =~ $filter ]] || continue
  extra=()
  [ "$bits" != - ] && extra=(-bits "$bits")
  unhex "$plain" > block
  kt enc -cipher "$cipher" -K "$key" -iv "$iv" -nopad "${extra[@]}" < block > out
  got=$(hexdump out)
  expect_eq "$cipher known answer for key $key" "$got" "$want"
done <<EOF2
twofish-128-cbc $zero16 $zero16 $zero16 - 9f589f5cf6122c32b6bfec2f2ae8c35a
twofish-192-cbc 0123456789abcdeffedcba98765432100011223344556677 $zero16 $zero16 - cfd1d2e5a9be9cdf501f13b892bd2248
twofish-256-cbc 0123456789abcdeffedcba987654321000112233445566778899aabbccddeeff $zero16 $zero16 - 37527be0052334b89f0cfccae87cfa20
rc2-cbc 0000000000000000 0000000000000000 0000000000000000 63 ebb773f993278eff
rc2-cbc ffffffffffffffff 0000000000000000 ffffffffffffffff 64 278b27e42e2f0d49
rc2-cbc 88 0000000000000000 0000000000000000 64 61a8a244adacccf0
rc2-cbc 88bca90e90875a7f0f79c384627bafb2 0000000000000000 0000000000000000 128 2269552ab0f85ca6
rc2-cbc 88bca90e90875a7f0f79c384627bafb216f80a6f85920584c42fceb0be255daf1e 0000000000000000 0000000000000000 129 5b78d3a43dfff1f1
EOF2


# CAST-128 takes keys of 5 to 16 bytes (RFC 2144 §2.5: 40 to 128 bits, 12
# rounds up to 80): the known answers of RFC 2144 Appendix B.1 for 40, 80 and
# 128 bits (one block: CBC under a zero IV is ECB), and the lengths just
# outside refused. openssl enc cannot check these: it pads a short -K to 16
# bytes.
if [[ cast5-cbc =~ $filter ]]; then
  unhex 0123456789abcdef > cast.plain
  while read -r key want; do
    run_kt enc -cipher cast5-cbc -K "$key" -iv 0000000000000000 -nopad -in cast.plain -out cast.ct
    expect_eq "cast5-cbc ${#key}-digit key: status" "$status" 0
    expect_eq "cast5-cbc ${#key}-digit key: RFC 2144 B.1" "$(hexdump cast.ct)" "$want"
  done <<'VECTORS'
0123456712 7ac816d16e9b302e
01234567123456782345 eb6a711a2c02271b
0123456712345678234567893456789a 238b4fe5847e44b2
VECTORS
  for key in 01234567 0123456712345678234567893456789aff; do
    run_kt enc -cipher cast5-cbc -K "$key" -iv 0000000000000000 -in cast.plain
    expect_eq "cast5-cbc $((${#key} / 2))-byte key: status" "$status" 2
    grep -q "cast5-cbc needs a key of 5 to 16 bytes, got $((${#key} / 2)) bytes" stderr ||
      fail "cast5-cbc $((${#key} / 2))-byte key: message '$(cat stderr)'"
  done
fi

finish
