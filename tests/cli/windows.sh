#!/bin/bash
# ktcrypt.exe under the emulator (Wine): the part of the end-to-end suites
# that a Windows host must pass. The program starts with ktbcrypt.dll beside
# it and nothing else; selftest passes; dgst writes the lines sha1sum and
# md5sum write and checks theirs; enc gives openssl enc's bytes, with a key
# and with a password; standard input and output are binary (a text-mode
# stream would turn LF into CR LF and stop at Ctrl-Z); -out replaces a file
# whole, rewrites a hard-linked one in place, refuses a read-only one and
# writes into a FIFO; no failure or end of the process it can see leaves a
# target part-written or a temporary file behind.
#   windows.sh KTCRYPT.EXE EMULATOR OBJDUMP
here=$(cd "$(dirname "$0")" && pwd)
export KT_EMULATOR=$2
objdump=$3
. "$here/lib.sh"
legacy=(-provider legacy -provider default)
# How many of ktcrypt's temporary files are in the test's folder.
temp_files() { find . -maxdepth 1 -name '.ktcrypt-*' | wc -l; }

# Imports: Windows' own DLLs and ktbcrypt.dll, no compiler runtime.
imports=$("$objdump" -p "$KTCRYPT" | sed -n 's/^\tDLL Name: //p' | tr 'A-Z' 'a-z' | sort | tr '\n' ' ')
for dll in $imports; do
  case $dll in
    ktbcrypt.dll|kernel32.dll|msvcrt.dll|advapi32.dll|user32.dll|ws2_32.dll|crypt32.dll|bcrypt.dll) ;;
    *) fail "ktcrypt.exe imports $dll" ;;
  esac
done
case " $imports" in *" ktbcrypt.dll "*) ;; *) fail "ktcrypt.exe does not import ktbcrypt.dll: $imports" ;; esac

# selftest and version, on the DLL beside the program.
run_kt selftest
expect_eq "selftest status" "$status" 0
expect_eq "selftest ok lines" "$(grep -c ' ok.\?$' stdout)" 5
run_kt version
grep -qi 'library file: .*ktbcrypt.dll' stdout || fail "version: library file '$(grep 'library file' stdout)'"

# Binary data with the bytes a text-mode stream would change: LF, CR LF, Ctrl-Z.
{ printf 'line\nCR LF\r\n\032 after Ctrl-Z\n'; head -c 70000 /dev/urandom; printf '\n\032'; } > bin
files=(bin 'with space')
head -c 100 /dev/urandom > 'with space'
: > empty
files+=(empty)

# dgst: sha1sum's and md5sum's lines, both ways; standard input read whole.
for alg in md5 sha1; do
  "${alg}sum" "${files[@]}" > want
  run_kt dgst "-$alg" "${files[@]}"
  expect_eq "dgst -$alg status" "$status" 0
  same_file "dgst -$alg against ${alg}sum" stdout want
  "${alg}sum" -c --status stdout || fail "${alg}sum -c rejects the list of dgst -$alg"
  run_kt dgst "-$alg" -c want
  expect_eq "dgst -$alg -c of ${alg}sum's list: status" "$status" 0
  expect_eq "dgst -$alg -c OK lines" "$(grep -c ': OK$' stdout)" "${#files[@]}"
  "${alg}sum" --tag "${files[@]}" > want
  run_kt dgst "-$alg" --tag "${files[@]}"
  same_file "dgst -$alg --tag" stdout want
  expect_eq "dgst -$alg of standard input" "$(kt dgst "-$alg" < bin)" "$("${alg}sum" < bin)"
done

# enc and dec: openssl's bytes, through files and through standard streams.
while read -r name key_len iv_len; do
  key=$(random_hex "$key_len")
  args=(-K "$key")
  [ "$iv_len" -gt 0 ] && args+=(-iv "$(random_hex "$iv_len")")
  openssl enc "-$name" "${args[@]}" "${legacy[@]}" -in bin -out want.ct
  kt enc "-$name" "${args[@]}" -in bin -out ct
  same_file "$name enc -out" ct want.ct
  kt enc "-$name" "${args[@]}" < bin > ct
  same_file "$name enc to standard output" ct want.ct
  kt dec "-$name" "${args[@]}" < want.ct > back
  same_file "$name dec of openssl's, standard streams" back bin
done <<'CIPHERS'
aes-128-cbc 16 16
aes-256-cbc 32 16
des-ede3-cbc 24 8
des-cbc 8 8
cast5-cbc 16 8
rc2-cbc 16 8
rc4 16 0
CIPHERS
# Passwords: PBKDF2 with a given salt, the Salted__ header both ways, base64.
salt=0102030405060708
openssl enc -aes-256-cbc -pbkdf2 -pass pass:pw -S $salt -in bin -out want.ct
kt enc -aes-256-cbc -pbkdf2 -pass pass:pw -S $salt -in bin -out ct
same_file "password enc" ct want.ct
kt enc -aes-256-cbc -pbkdf2 -k pw -a -in bin -out ct.b64
openssl enc -d -aes-256-cbc -pbkdf2 -k pw -a -in ct.b64 -out back
same_file "openssl dec -a of ktcrypt's -a" back bin
openssl enc -aes-256-cbc -md md5 -k pw -in bin -out want.ct 2> /dev/null   # its warning
run_kt dec -aes-256-cbc -md md5 -k pw -in want.ct -out back
same_file "dec of openssl's legacy-derived file" back bin

# -out: an existing file is replaced whole; a hard-linked one keeps its links;
# a read-only one and a directory are refused and kept; a FIFO is written
# into, not replaced.
key=$(random_hex 16)
openssl enc -rc4 -K "$key" "${legacy[@]}" -in bin -out want.ct
echo old > target
kt enc -rc4 -K "$key" -in bin -out target
same_file "-out over an existing file" target want.ct
echo old > one && ln one two
kt enc -rc4 -K "$key" -in bin -out one
same_file "-out hard link, other name" two want.ct
echo keep > locked && chmod 444 locked
run_kt enc -rc4 -K "$key" -in bin -out locked
expect_eq "-out read-only file: status" "$status" 1
expect_eq "-out read-only file: message" "$(tr -d '\r' < stderr)" "ktcrypt enc: cannot open locked: Permission denied"
expect_eq "-out read-only file: content" "$(cat locked)" keep
mkdir folder
run_kt enc -rc4 -K "$key" -in bin -out folder
expect_eq "-out a directory: status" "$status" 1
expect_eq "-out a directory: message" "$(tr -d '\r' < stderr)" "ktcrypt enc: cannot write folder: Is a directory"
expect_eq "-out a directory: left empty" "$(ls -A folder)" ""
mkfifo fifo
timeout 60 cat fifo > got &
reader=$!
run_kt enc -rc4 -K "$key" -in bin -out fifo
wait "$reader" || fail "-out fifo: the reader got no end of file"
expect_eq "-out fifo status" "$status" 0
same_file "-out fifo: what the reader got" got want.ct
[ -p fifo ] || fail "-out fifo: the FIFO was replaced"
expect_eq "no temporary files left" "$(temp_files)" 0

# A hard-linked file rewritten in place, growing and shrinking: both names
# see the whole new content, and they stay one file.
echo short > small
openssl enc -rc4 -K "$key" "${legacy[@]}" -in small -out want.small
for input in bin small; do
  kt enc -rc4 -K "$key" -in "$input" -out one
  want=want.ct
  [ "$input" = small ] && want=want.small
  same_file "-out hard link from $input: first name" one "$want"
  same_file "-out hard link from $input: second name" two "$want"
  [ one -ef two ] || fail "-out hard link from $input: the names were split"
done
# A replaced file gives others no access they did not have (Wine derives
# the Unix mode from the access list it carries over).
for mode in 600 640; do
  echo old > "mode$mode" && chmod "$mode" "mode$mode"
  kt enc -rc4 -K "$key" -in bin -out "mode$mode"
  same_file "-out over a file of mode $mode" "mode$mode" want.ct
  expect_eq "-out over a file of mode $mode: others' access" "$(stat -c %a "mode$mode" | cut -c3)" 0
done
# A file of another owner (Wine gives it another owner SID) is not replaced
# by one of ours: it is rewritten in place and keeps owner, group and mode.
if [ "$(id -u)" -eq 0 ] && echo old > theirs && chown nobody theirs 2> /dev/null; then
  chmod 664 theirs
  before=$(stat -c '%i %U %G %a' theirs)
  kt enc -rc4 -K "$key" -in bin -out theirs
  same_file "-out over another owner's file" theirs want.ct
  expect_eq "-out over another owner's file: inode, owner, group, mode" "$(stat -c '%i %U %G %a' theirs)" "$before"
else
  echo "skipped: the file of another owner needs root"
fi

# A write that fails (the file size limit, with SIGXFSZ ignored, so that the
# write itself fails) leaves each kind of target as it was and no temporary
# file: a new name, a file with one name, one with two.
echo old > target && echo old > one
for out in made target one; do
  set +e
  (trap '' XFSZ; ulimit -f 32; "$KT_EMULATOR" "$KTCRYPT" enc -rc4 -K "$key" -in bin -out "$out") 2> stderr
  status=$?
  set -e
  expect_eq "-out $out past the size limit: status" "$status" 1
  grep -q "^ktcrypt enc: cannot write $out: " stderr || fail "-out $out past the size limit: message '$(cat stderr)'"
done
[ -e made ] && fail "a failed write made an output file"
expect_eq "a failed write: the target" "$(cat target)" old
expect_eq "a failed write: a hard-linked target" "$(cat two)" old
expect_eq "a failed write: no temporary files left" "$(temp_files)" 0

# The process ended while it writes (its input a FIFO that stays open):
# Ctrl-C (Wine turns SIGINT into the console event), SIGTERM and SIGKILL all
# leave the target as it was, and the temporary file, marked for deletion
# from the start, goes with the process. Wine is run directly here, not
# through the emulator's wrapper, so that the signal reaches the program's
# own process: Wine's, or where the 32-bit loader starts a 64-bit program
# through start.exe, the one that start.exe makes (found by the output's
# path, which is this test's own folder).
kt_process() {
  local p cmd
  local -a args
  for p in /proc/[0-9]*; do
    mapfile -d '' -t args 2> /dev/null < "$p/cmdline" || continue
    cmd="${args[*]}"
    case $cmd in
      start.exe*) ;;
      *ktcrypt.exe*" $1"*) echo "${p#/proc/}"; return ;;
    esac
  done
  echo "$2"
}
mkfifo slow
for sig in INT TERM KILL; do
  (head -c 70000 bin; sleep 30) > slow &
  writer=$!
  "${KT_WINE:-wine}" "$KTCRYPT" enc -rc4 -K "$key" -in slow -out "$PWD/target" 2> /dev/null &
  pid=$!
  for _ in $(seq 300); do
    [ -n "$(find . -maxdepth 1 -name '.ktcrypt-*' -size +0)" ] && break
    sleep 0.1
  done
  [ -n "$(find . -maxdepth 1 -name '.ktcrypt-*' -size +0)" ] || fail "SIG$sig: the output was never started"
  kill -"$sig" "$(kt_process "$PWD/target" "$pid")"
  wait "$pid" 2> /dev/null || true
  kill "$writer" 2> /dev/null || true
  wait "$writer" 2> /dev/null || true
  cmp -s target <(echo old) || fail "SIG$sig while writing: the target changed"
  echo old > target
  for _ in $(seq 50); do
    [ "$(temp_files)" -eq 0 ] && break
    sleep 0.1
  done
  expect_eq "SIG$sig while writing: no temporary files left" "$(temp_files)" 0
done

# Ctrl-C while a hard-linked file is rewritten in place (the signal sent once
# the old bytes have a temporary file of their own beside the finished
# output): the console handler lets the rewrite end first, so the file holds
# its whole old or whole new content, never part of each.
head -c 48000000 /dev/zero > big
openssl enc -rc4 -K "$key" "${legacy[@]}" -in big -out want.big
echo old > one
"${KT_WINE:-wine}" "$KTCRYPT" enc -rc4 -K "$key" -in big -out "$PWD/one" 2> /dev/null &
pid=$!
for _ in $(seq 300); do
  [ -n "$(find . -maxdepth 1 -name '.ktcrypt-*')" ] && break
  sleep 0.1
done
process=$(kt_process "$PWD/one" "$pid")
for _ in $(seq 3000); do
  [ "$(find . -maxdepth 1 -name '.ktcrypt-*' | wc -l)" -ge 2 ] && break
  sleep 0.01
done
kill -INT "$process" 2> /dev/null || true
wait "$pid" 2> /dev/null || true
if ! cmp -s one want.big && ! cmp -s one <(echo old); then
  fail "Ctrl-C during an in-place rewrite left the file part-written"
fi
cmp -s one two || fail "Ctrl-C during an in-place rewrite: the names differ"
expect_eq "Ctrl-C during an in-place rewrite: no temporary files left" "$(temp_files)" 0
rm -f big want.big
echo old > one

# A password source with no line is an error; -out "" names no file.
run_kt enc -aes-128-cbc -pbkdf2 -pass file:empty -in bin -out made
expect_eq "-pass file:empty status" "$status" 1
grep -q 'cannot read the password from empty: it ends before its first line' stderr ||
  fail "-pass file:empty: message '$(cat stderr)'"
run_kt enc -aes-128-cbc -pbkdf2 -pass stdin -in bin -out made < empty
expect_eq "-pass stdin at its end: status" "$status" 1
[ -e made ] && fail "a password source with no line made an output file"
run_kt enc -rc4 -K "$key" -in bin -out ""
expect_eq "-out '' status" "$status" 1
[ -s stdout ] && fail "-out '' wrote to standard output"

# A long file name: the temporary name does not grow with it (255 bytes,
# the most a Linux file system takes, as a new file and over an old one).
name=$(printf "%255s" "" | tr ' ' n)
kt enc -rc4 -K "$key" -in bin -out "$name"
same_file "-out a 255-byte name" "$name" want.ct
kt enc -rc4 -K "$key" -in bin -out "$name"
same_file "-out over a 255-byte name" "$name" want.ct
ln "$name" long2
kt enc -rc4 -K "$key" -in small -out "$name"
same_file "-out over a hard-linked 255-byte name" "$name" want.small
rm -f "$name"

# A failed write to standard output: "write error", exit 1 (a device made
# here that fails every write with ENOSPC, as root only).
if [ "$(id -u)" -eq 0 ] && mknod full c 1 7 2> /dev/null && ! printf x 2> /dev/null > full; then
  for args in "version" "--help" "dgst -sha1 bin" "enc -rc4 -K $key -in bin"; do
    set +e
    # shellcheck disable=SC2086
    kt $args > full 2> stderr
    status=$?
    set -e
    expect_eq "'$args > full' status" "$status" 1
    grep -q 'write error' stderr || fail "'$args > full': message '$(tr -d '\r' < stderr)'"
  done
else
  echo "skipped: the full-device case needs root"
fi

# Base64 on one line (-a -A), both ways, as openssl writes and reads it.
iv=$(random_hex 16)
key16=$(random_hex 16)
openssl enc -aes-128-cbc -K "$key16" -iv "$iv" -a -A -in bin -out want.b64
kt enc -aes-128-cbc -K "$key16" -iv "$iv" -a -A -in bin -out got.b64
same_file "-a -A against openssl" got.b64 want.b64
kt dec -aes-128-cbc -K "$key16" -iv "$iv" -a -A -in want.b64 -out back
same_file "dec -a -A of openssl's" back bin

# The command line: -p -P taken, a stray argument and dec -e refused.
run_kt enc -aes-128-cbc -k pw -pbkdf2 -p -P -in bin
expect_eq "-p -P status" "$status" 0
while IFS='|' read -r message args; do
  # shellcheck disable=SC2086
  run_kt $args
  expect_eq "'$args' status" "$status" 2
  grep -q -- "$message" stderr || fail "'$args': message '$(tr -d '\r' < stderr)'"
done <<CASES
unexpected argument stray.txt|enc -rc4 -K $key -in bin stray.txt
dec decrypts: -e contradicts it|dec -rc4 -K $key -e -in bin
the digest is given twice (-sha1 and -SHA1)|dgst -sha1 -SHA1 bin
CASES
run_kt help help
expect_eq "help help status" "$status" 0
grep -q '^usage: ktcrypt COMMAND' stdout || fail "help help: no usage text"

finish
