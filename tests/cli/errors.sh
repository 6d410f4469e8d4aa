#!/bin/bash
# Bad input to enc, dec, dgst and hmac: each kind gives its one-line message
# and its exit status, writes nothing to standard output, and leaves no
# output file behind: a file that existed keeps its content, none is
# created, and no temporary file remains.
here=$(cd "$(dirname "$0")" && pwd)
. "$here/lib.sh"

k16=000102030405060708090a0b0c0d0e0f
iv16=f0e0d0c0b0a090807060504030201000
random_file plain 1000
mkdir adir outdir
# 200000 zero bytes encrypted without padding: decrypting them with padding
# fails only at the very end, after most of the output has been produced.
head -c 200000 /dev/zero > zeros
kt enc -cipher aes-128-cbc -K $k16 -iv $iv16 -nopad -in zeros -out zeros.ct
head -c 1001 zeros.ct > ragged.ct
# A fixed message under a fixed key, decrypted with another fixed key: its
# last block comes out as noise without valid padding.
head -c 1000 zeros | kt enc -cipher aes-128-cbc -K $k16 -iv $iv16 > fixed.ct
: > empty
echo "not base64 at all!" > not.b64
# The same message under a password and a fixed salt (so the outcome does not
# depend on a random salt), and a file without the Salted__ header.
head -c 1000 zeros | kt enc -aes-128-cbc -k right-password -S 0102030405060708 -pbkdf2 > password.ct

# status|message (a grep pattern)|arguments (split on spaces)
while IFS='|' read -r want_status message args; do
  # shellcheck disable=SC2086
  for existing in yes no; do
    rm -rf outdir && mkdir outdir
    [ $existing = yes ] && echo keep > outdir/out
    # shellcheck disable=SC2086
    run_kt $args -out outdir/out
    tag="'$args' (output file existing: $existing)"
    expect_eq "$tag status" "$status" "$want_status"
    [ -s stdout ] && fail "$tag wrote to standard output"
    expect_eq "$tag message lines" "$(wc -l < stderr)" 1
    grep -q -- "$message" stderr || fail "$tag: message '$(cat stderr)' lacks '$message'"
    if [ $existing = yes ]; then
      expect_eq "$tag output file" "$(ls -A outdir)" out
      expect_eq "$tag output content" "$(cat outdir/out)" keep
    else
      expect_eq "$tag output directory" "$(ls -A outdir)" ""
    fi
  done
done <<CASES
2|bad hex in -K: character 3 is not a hex digit|enc -cipher aes-128-cbc -K 00g1 -iv $iv16 -in plain
2|bad hex in -K: odd number of hex digits (31)|enc -cipher aes-128-cbc -K ${k16:1} -iv $iv16 -in plain
2|bad hex in -iv|dec -cipher aes-128-cbc -K $k16 -iv xyz -in plain
2|aes-128-cbc needs a 16-byte key, got 15 bytes|enc -cipher aes-128-cbc -K ${k16:2} -iv $iv16 -in plain
2|aes-256-cbc needs a 32-byte key, got 16 bytes|enc -cipher aes-256-cbc -K $k16 -iv $iv16 -in plain
2|des-ede3-cbc needs a 24-byte key, got 16 bytes|enc -cipher des-ede3-cbc -K $k16 -iv 0001020304050607 -in plain
2|cast5-cbc needs a key of 5 to 16 bytes, got 4 bytes|enc -cipher cast5-cbc -K 00010203 -iv 0001020304050607 -in plain
2|cast5-cbc needs a key of 5 to 16 bytes, got 17 bytes|enc -cipher cast5-cbc -K ${k16}ff -iv 0001020304050607 -in plain
2|jxz1 needs a 12-byte key, got 6 bytes|enc -cipher jxz1 -K 000102030405 -in plain
2|rc4 needs a key of 1 to 255 bytes, got 256 bytes|enc -cipher rc4 -K $(printf '%0512d' 0) -in plain
2|aes-128-cbc needs a 16-byte IV, got 8 bytes|enc -cipher aes-128-cbc -K $k16 -iv 0001020304050607 -in plain
2|des-cbc needs an 8-byte IV: give -iv HEX|enc -cipher des-cbc -K 0001020304050607 -in plain
2|rc4 takes no IV|enc -cipher rc4 -K $k16 -iv $iv16 -in plain
2|des-ecb takes no IV|dec -cipher des-ecb -K 0001020304050607 -iv 0001020304050607 -in plain
2|unknown cipher 'aes-512-cbc'|enc -cipher aes-512-cbc -K $k16 -iv $iv16 -in plain
2|choose a cipher|enc -K $k16 -in plain
2|give the key with -K HEX or -kfile FILE|enc -cipher aes-128-cbc -iv $iv16 -in plain
2|-bits applies to rc2-cbc only|enc -cipher aes-128-cbc -K $k16 -iv $iv16 -bits 64 -in plain
2|-bits is out of range (1 to 1024): 1025|enc -cipher rc2-cbc -K $k16 -iv 0001020304050607 -bits 1025 -in plain
2|unknown option -frobnicate|enc -cipher aes-128-cbc -K $k16 -iv $iv16 -frobnicate -in plain
1|cannot open key file nosuch: No such file or directory|enc -cipher aes-128-cbc -kfile nosuch -iv $iv16 -in plain
1|cannot open nosuch: No such file or directory|enc -cipher aes-128-cbc -K $k16 -iv $iv16 -in nosuch
1|cannot read adir: Is a directory|enc -cipher aes-128-cbc -K $k16 -iv $iv16 -in adir
1|bad decrypt: wrong padding in the last block|dec -cipher aes-128-cbc -K $k16 -iv $iv16 -in zeros.ct
1|bad decrypt: wrong padding in the last block|dec -cipher aes-128-cbc -K ${k16%?}1 -iv $iv16 -in fixed.ct
1|ciphertext is 1001 bytes, not a whole number of 16-byte blocks|dec -cipher aes-128-cbc -K $k16 -iv $iv16 -in ragged.ct
1|ciphertext is 1001 bytes, not a whole number of 16-byte blocks|dec -cipher aes-128-cbc -K $k16 -iv $iv16 -nopad -in ragged.ct
1|ciphertext is empty|dec -cipher aes-128-cbc -K $k16 -iv $iv16 -in empty
1|input is 1000 bytes, not a whole number of 16-byte blocks (-nopad needs whole blocks)|enc -cipher aes-128-cbc -K $k16 -iv $iv16 -nopad -in plain
1|bad decrypt: wrong padding in the last block (wrong key, IV or password?)|dec -aes-128-cbc -k wrong-password -S 0102030405060708 -pbkdf2 -in password.ct
1|bad magic number: the input does not start with Salted__|dec -aes-128-cbc -k right-password -pbkdf2 -in password.ct
1|the input is too short for its Salted__ header|dec -aes-128-cbc -pass pass:right-password -iter 5 -in empty
1|bad base64 input|dec -aes-128-cbc -pass pass:right-password -pbkdf2 -a -in not.b64
1|-pass env:KT_NO_SUCH_VARIABLE: no such variable|enc -aes-128-cbc -pass env:KT_NO_SUCH_VARIABLE -pbkdf2 -in plain
1|cannot open nosuch: No such file or directory|enc -aes-128-cbc -pass file:nosuch -pbkdf2 -in plain
2|-S needs an 8-byte salt (16 hex digits), got 4 bytes|enc -aes-128-cbc -k pw -S 01020304 -pbkdf2 -in plain
2|-pass needs pass:TEXT, env:VAR, file:PATH, fd:N or stdin|enc -aes-128-cbc -pass secret-password -pbkdf2 -in plain
2|unknown digest for -md: 'nosuch'|enc -aes-128-cbc -k pw -pbkdf2 -md nosuch -in plain
2|-iter is out of range|enc -aes-128-cbc -k pw -iter 0 -in plain
2|apply to a password (-pass or -k) only|enc -aes-128-cbc -K $k16 -iv $iv16 -pbkdf2 -in plain
2|give the key with -K HEX or -kfile FILE, or a password with -pass or -k|enc -aes-128-cbc -in plain
2|give one password, not both -pass and -k|enc -aes-128-cbc -pass pass:pw -k pw -pbkdf2 -in plain
2|give one salt, not both -S and -nosalt|enc -aes-128-cbc -k pw -S 0102030405060708 -nosalt -pbkdf2 -in plain
1|cannot read the password from empty: it ends before its first line|enc -aes-128-cbc -pbkdf2 -pass file:empty -in plain
2|unexpected argument stray.txt|enc -cipher aes-128-cbc -K $k16 -iv $iv16 -in plain stray.txt
2|unexpected argument stray.txt|dec -cipher aes-128-cbc -K $k16 -iv $iv16 stray.txt -in plain
2|dec decrypts: -e contradicts it|dec -cipher aes-128-cbc -K $k16 -iv $iv16 -e -in plain
2|give one direction, not both -d and -e|enc -cipher aes-128-cbc -K $k16 -iv $iv16 -d -e -in plain
CASES

# A password source with no line in it (standard input or a descriptor at
# its end) is an error, as for openssl; an empty line is the empty password.
for source in stdin fd:3; do
  run_kt enc -aes-128-cbc -pbkdf2 -pass $source -in plain -out made < empty 3< empty
  expect_eq "-pass $source at its end: status" "$status" 1
  grep -q 'cannot read the password from .*: it ends before its first line' stderr ||
    fail "-pass $source at its end: message '$(cat stderr)'"
  [ -e made ] && fail "-pass $source at its end made an output file"
done
echo > empty.line
run_kt enc -aes-128-cbc -pbkdf2 -pass file:empty.line -S 0102030405060708 -in plain -out made
expect_eq "-pass file with an empty line: status" "$status" 0
kt dec -aes-128-cbc -pbkdf2 -k '' -S 0102030405060708 -in made -out back
same_file "-pass file with an empty line: the empty password" back plain
rm -f made back

# -out "" names no file: an error, as for openssl (not standard output).
run_kt enc -cipher aes-128-cbc -K $k16 -iv $iv16 -in plain -out ""
expect_eq "-out '': status" "$status" 1
expect_eq "-out '': message" "$(cat stderr)" "ktcrypt enc: cannot open '': No such file or directory"
[ -s stdout ] && fail "-out '' wrote to standard output"

# -p and -P together are taken, as openssl takes them: the last one wins.
run_kt enc -aes-128-cbc -k pw -pbkdf2 -p -P -in plain -out made
expect_eq "-p -P status" "$status" 0
grep -q '^key=' stdout || fail "-p -P printed no key"
[ -e made ] && fail "-p -P made an output file"
run_kt enc -aes-128-cbc -k pw -pbkdf2 -P -p -in plain -out made
expect_eq "-P -p status" "$status" 0
grep -q '^key=' stdout || fail "-P -p printed no key"
[ -s made ] || fail "-P -p made no output file"
rm -f made

# -P prints the key and stops: no output file appears.
run_kt enc -aes-128-cbc -k pw -pbkdf2 -P -in plain -out made
expect_eq "-P status" "$status" 0
[ -e made ] && fail "-P made an output file"
grep -q '^key=' stdout || fail "-P printed no key"

# No message shows the password, whatever went wrong.
for args in "dec -aes-128-cbc -k sEcReT-wOrD -S 0102030405060708 -pbkdf2 -in password.ct" \
            "dec -aes-128-cbc -pass pass:sEcReT-wOrD -S 0102030405060708 -md nosuch -in password.ct" \
            "dec -aes-128-cbc -pass sEcReT-wOrD -in password.ct"; do
  # shellcheck disable=SC2086
  run_kt $args
  [ "$status" -ne 0 ] || fail "'$args' succeeded"
  grep -q sEcReT stderr && fail "'$args': the password is in the message '$(cat stderr)'"
done

# An output file in a directory that does not exist.
run_kt enc -cipher rc4 -K $k16 -in plain -out nodir/out
expect_eq "missing output directory status" "$status" 1
grep -q '^ktcrypt enc: cannot open nodir/out: No such file or directory$' stderr ||
  fail "missing output directory: message '$(cat stderr)'"

# A run ended by a signal while its output is under way leaves no temporary
# file and the existing output file as it was.
rm -rf outdir && mkdir outdir && echo keep > outdir/out
mkfifo fifo
"$KTCRYPT" enc -cipher rc4 -K $k16 -in fifo -out outdir/out 2> /dev/null &
pid=$!
exec 3> fifo                          # the tool now has its input open ...
printf 'some input' >&3
wait_for_output "$pid" "$WORK/outdir" || fail "signal test: the output file was never opened"
kill -TERM "$pid"
set +e; wait "$pid"; status=$?; set -e
exec 3>&-
expect_eq "killed run status" "$status" $((128 + 15))
expect_eq "killed run leaves" "$(ls -A outdir)" out
expect_eq "killed run output content" "$(cat outdir/out)" keep

# A successful run replaces the file whole, keeps its mode, writes through a
# symbolic link and may read the file it replaces.
echo old > target
chmod 640 target
ln -s target link
kt enc -cipher rc4 -K $k16 -in plain -out link
[ -L link ] || fail "-out through a symbolic link replaced the link"
expect_eq "-out mode kept" "$(stat -c %a target)" 640
kt dec -cipher rc4 -K $k16 -in target -out target
same_file "-in and -out the same file" target plain
expect_eq "no temporary files left" "$(ls -A | grep -c ktcrypt)" 0

# dgst and hmac: a key that is too long or missing, and a file that cannot be read.
while IFS='|' read -r want_status message args; do
  # shellcheck disable=SC2086
  run_kt $args
  expect_eq "'$args' status" "$status" "$want_status"
  grep -q -- "$message" stderr || fail "'$args': message '$(cat stderr)' lacks '$message'"
  expect_eq "'$args' message lines" "$(wc -l < stderr)" 1
done <<CASES
2|the HMAC key must be 1 to 64 bytes, got 65 (-long-key hashes a longer one first)|hmac -sha1 -key $(printf '%0130d' 0) plain
2|the HMAC key must be 1 to 64 bytes, got 65|hmac -sha1 -hmac $(printf '%065d' 0) plain
1|cannot read key file adir: Is a directory|hmac -sha1 -keyfile adir plain
1|cannot open key file nosuch: No such file or directory|hmac -sha1 -keyfile nosuch plain
2|give the key with -key HEX, -hmac TEXT or -keyfile FILE|hmac -md5 plain
2|bad hex in -key|hmac -md5 -key 0x11 plain
1|^ktcrypt dgst: adir: Is a directory$|dgst -sha1 adir
1|^ktcrypt hmac: nosuch: No such file or directory$|hmac -sha1 -key 00 nosuch
CASES

finish
