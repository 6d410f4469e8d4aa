#!/bin/bash
# dgst and hmac against coreutils and openssl: the same lines as md5sum and
# sha1sum, lists that "sha1sum -c" and "ktcrypt dgst -c" accept both ways,
# and HMACs equal to openssl's.
here=$(cd "$(dirname "$0")" && pwd)
. "$here/lib.sh"
legacy="-provider legacy -provider default"

# Sizes around the 64-byte block and the 64 KiB read size; names that
# coreutils writes escaped (backslash, line feed, carriage return).
files=()
for size in 0 1 55 56 63 64 65 1000 65535 65536 65537 200001; do
  random_file "f$size" "$size"
  files+=("f$size")
done
random_file 'with space' 100
random_file 'back\slash' 101
random_file "$(printf 'line\nfeed')" 102
random_file "$(printf 'carriage\rreturn')" 103
files+=('with space' 'back\slash' "$(printf 'line\nfeed')" "$(printf 'carriage\rreturn')")

for alg in md5 sha1; do
  "${alg}sum" "${files[@]}" > expected
  for bufsize in 65536 1 7 64; do
    run_kt dgst "-$alg" -bufsize "$bufsize" "${files[@]}"
    expect_eq "dgst -$alg -bufsize $bufsize status" "$status" 0
    same_file "dgst -$alg -bufsize $bufsize against ${alg}sum" stdout expected
  done
  # Standard input, alone and as "-" among files.
  expect_eq "dgst -$alg stdin" "$(kt dgst "-$alg" < f1000)" "$("${alg}sum" < f1000)"
  expect_eq "dgst -$alg - f1" "$(kt dgst "-$alg" f1 - < f64)" "$("${alg}sum" f1 - < f64)"

  # Our list passes "sha1sum -c"; sha1sum's lists, text and binary mode, pass ours.
  kt dgst "-$alg" "${files[@]}" > ours.list
  "${alg}sum" -c --status ours.list || fail "${alg}sum -c rejects the list of dgst -$alg"
  "${alg}sum" -b "${files[@]}" > binary.list
  for list in expected binary.list; do
    run_kt dgst "-$alg" -c "$list"
    expect_eq "dgst -$alg -c $list status" "$status" 0
    expect_eq "dgst -$alg -c $list OK lines" "$(grep -c ': OK$' stdout)" "${#files[@]}"
    [ -s stderr ] && fail "dgst -$alg -c $list: messages '$(cat stderr)'"
  done
  # The list may come from standard input, and names print as coreutils prints them.
  run_kt dgst "-$alg" -c < expected
  expect_eq "dgst -$alg -c stdin status" "$status" 0
  "${alg}sum" -c expected > coreutils.out
  same_file "dgst -$alg -c output against ${alg}sum -c" stdout coreutils.out
done

# MD4, which coreutils lacks: against openssl's coreutils-style output.
for f in f0 f55 f56 f64 f65537 f200001; do
  # shellcheck disable=SC2086
  want=$(openssl dgst -md4 $legacy -r "$f" | cut -d' ' -f1)
  expect_eq "dgst -md4 $f" "$(kt dgst -md4 -bufsize 17 "$f")" "$want  $f"
done

# Checking finds damage: a changed file, a missing file, lines of the wrong
# length, a list with nothing to check.
sha1sum f1 f64 f1000 > list
printf 'x' >> f64
rm f1000
run_kt dgst -sha1 -c list
expect_eq "dgst -c damaged status" "$status" 1
expect_eq "dgst -c damaged output" "$(cat stdout)" "$(printf 'f1: OK\nf64: FAILED\nf1000: FAILED open or read')"
grep -q 'WARNING: 1 computed checksum did NOT match' stderr || fail "dgst -c: no mismatch warning"
grep -q 'WARNING: 1 listed file could not be read' stderr || fail "dgst -c: no unreadable warning"
grep -q 'f1000: No such file' stderr || fail "dgst -c: missing file not named"
{ sha1sum f1; echo "not a checksum line"; md5sum f1; } > mixed.list
run_kt dgst -sha1 -c mixed.list
expect_eq "dgst -c mixed status" "$status" 0
grep -q 'WARNING: 2 lines are improperly formatted' stderr || fail "dgst -c: bad lines not counted"
md5sum f1 > md5.list
run_kt dgst -sha1 -c md5.list
expect_eq "dgst -sha1 -c on an MD5 list status" "$status" 1
grep -q 'no properly formatted SHA1 checksum lines found' stderr || fail "dgst -c: empty list not reported"

# A missing file among several: reported, the others still printed, exit 1.
run_kt dgst -md5 f1 nosuch f55
expect_eq "dgst missing file status" "$status" 1
expect_eq "dgst missing file output" "$(cat stdout)" "$(md5sum f1 f55)"
grep -q '^ktcrypt dgst: cannot open nosuch: No such file or directory$' stderr ||
  fail "dgst missing file: message '$(cat stderr)'"

# HMAC: RFC 2202 test case 1, then openssl over keys of 1 to 64 bytes.
printf 'Hi There' > hi
expect_eq "hmac RFC 2202 case 1" "$(kt hmac -sha1 -key 0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b hi)" \
  "b617318655057264e28bc0b6fb378c8ef146be00  hi"
for alg in md4 md5 sha1; do
  for key_len in 1 20 63 64; do
    key=$(random_hex "$key_len")
    for f in f0 f65 f200001; do
      # shellcheck disable=SC2086
      want=$(openssl dgst "-$alg" $legacy -mac HMAC -macopt "hexkey:$key" -r "$f" | cut -d' ' -f1)
      expect_eq "hmac -$alg key $key_len $f" "$(kt hmac "-$alg" -key "$key" -bufsize 13 "$f")" "$want  $f"
    done
  done
done
# The key from a file gives the same MAC, and the list checks.
key=$(random_hex 32)
echo "  $key  " > key.txt
kt hmac -sha1 -key "$key" f55 f65 > macs
expect_eq "hmac -keyfile" "$(kt hmac -sha1 -keyfile key.txt f55 f65)" "$(cat macs)"
run_kt hmac -sha1 -keyfile key.txt -c macs
expect_eq "hmac -c status" "$status" 0
run_kt hmac -sha1 -key "00$key" -c macs
expect_eq "hmac -c with another key status" "$status" 1
expect_eq "hmac -c with another key FAILED lines" "$(grep -c ': FAILED$' stdout)" 2

finish
