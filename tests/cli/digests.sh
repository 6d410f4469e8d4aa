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

# --tag prints what sha1sum --tag and md5sum --tag print, escaped names
# included, and the lists of either, and openssl dgst's, check both ways.
for alg in md5 sha1; do
  "${alg}sum" --tag "${files[@]}" > expected
  run_kt dgst "-$alg" --tag "${files[@]}"
  same_file "dgst -$alg --tag against ${alg}sum --tag" stdout expected
  "${alg}sum" -c --status stdout || fail "${alg}sum -c rejects the list of dgst -$alg --tag"
  run_kt dgst "-$alg" -c --quiet expected
  expect_eq "dgst -$alg -c of ${alg}sum --tag: status" "$status" 0
  openssl dgst "-$alg" f0 f64 f65537 'with space' > openssl.list
  run_kt dgst "-$alg" -c openssl.list
  expect_eq "dgst -$alg -c of openssl dgst: status" "$status" 0
  expect_eq "dgst -$alg -c of openssl dgst: OK lines" "$(grep -c ': OK$' stdout)" 4
done
# shellcheck disable=SC2086
openssl dgst -md4 $legacy f0 f65537 > openssl.list
run_kt dgst -md4 -c openssl.list
expect_eq "dgst -md4 -c of openssl dgst: status" "$status" 0
expect_eq "dgst -md4 --tag" "$(kt dgst -md4 --tag f0)" "MD4 (f0) = $(kt dgst -md4 f0 | cut -d' ' -f1)"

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
grep -q '^ktcrypt dgst: md5.list: no properly formatted checksum lines found$' stderr ||
  fail "dgst -c: empty list not reported: '$(cat stderr)'"

# A missing file among several: reported, the others still printed, exit 1.
run_kt dgst -md5 f1 nosuch f55
expect_eq "dgst missing file status" "$status" 1
expect_eq "dgst missing file output" "$(cat stdout)" "$(md5sum f1 f55)"
grep -q '^ktcrypt dgst: nosuch: No such file or directory$' stderr ||
  fail "dgst missing file: message '$(cat stderr)'"

# dgst -c against sha1sum -c (C locale) on one table of lists, under each of
# the check options: the same results on standard output, the same messages
# (names quoted alike) and the same exit status.
mkdir cmp && cd cmp
echo one > a; echo two > 'b c'; echo three > "it's"
ha=$(sha1sum < a | cut -c1-40) hb=$(sha1sum < 'b c' | cut -c1-40) hq=$(sha1sum < "it's" | cut -c1-40)
bad=0000000000000000000000000000000000000000
lists=(
  "$ha  a\n$hb *b c\n"
  "$ha\ta\n$hb\t*b c\n$ha\t a\n"
  "SHA1 (a) = $ha\nSHA1 (b c) = $hb\n"
  "SHA1(a)= $ha\nSHA1(it's)= $hq\n"
  "SHA1 (a)\t=\t$ha\nSHA1 (a) x) = $ha\n"
  "MD5 (a) = $ha\nSHA1 (a) = ${ha:1}\nSHA1 (a) = $ha \nsha1 (a) = $ha\n"
  "${ha^^}  a\n\\\\$ha  a\n"
  "\\\\$ha  a\\0x\n"
  "$ha a\n$ha  a\n"
  "$ha  a\n$ha a\n"
  "# a comment\n\n$ha  a\r\n  # not a comment\n   \n"
  "$bad  a\n$ha  nosuch\n$hq  it's\n$ha  x:y\n$ha  ~home\n"
  "$ha  nosuch\n"
  "junk\n"
)
# Of --status, --quiet and -w the last one wins, as in coreutils.
for opts in "" "--quiet" "--status" "--strict" "-w" "--warn --strict" "--ignore-missing" \
            "--ignore-missing --quiet" "--status --ignore-missing" \
            "--status --quiet" "--quiet --status" "--status -w" "-w --status" "--quiet -w" \
            "-w --quiet" "--status --quiet -w"; do
  for list in "${lists[@]}"; do
    # shellcheck disable=SC2059
    printf "$list" > list
    tag="-c $opts on '$list'"
    set +e
    # shellcheck disable=SC2086
    LC_ALL=C sha1sum $opts -c list > want.out 2> want.err
    want_status=$?
    set -e
    # shellcheck disable=SC2086
    run_kt dgst -sha1 $opts -c list
    expect_eq "$tag: status" "$status" "$want_status"
    same_file "$tag: results" "$WORK/stdout" want.out
    sed 's/^sha1sum: /ktcrypt dgst: /' want.err > want.msg
    same_file "$tag: messages" "$WORK/stderr" want.msg
  done
done
# Several lists, one of them missing: each is checked, the missing one named.
printf '%s  a\n' "$ha" > good.list
set +e
LC_ALL=C sha1sum -c good.list 'no list' > want.out 2> want.err
want_status=$?
set -e
run_kt dgst -sha1 -c good.list 'no list'
expect_eq "two lists, one missing: status" "$status" "$want_status"
same_file "two lists, one missing: results" "$WORK/stdout" want.out
sed 's/^sha1sum: /ktcrypt dgst: /' want.err > want.msg
same_file "two lists, one missing: messages" "$WORK/stderr" want.msg
cd ..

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
# Text keys (-hmac, as openssl dgst -hmac), and keys over 64 bytes with
# -long-key, hashed first as openssl does.
for alg in md5 sha1; do
  want=$(openssl dgst "-$alg" -hmac 'a text key' -r f65 | cut -d' ' -f1)
  expect_eq "hmac -$alg -hmac" "$(kt hmac "-$alg" -hmac 'a text key' f65)" "$want  f65"
  for key_len in 65 100 200; do
    key=$(random_hex "$key_len")
    want=$(openssl dgst "-$alg" -mac HMAC -macopt "hexkey:$key" -r f65537 | cut -d' ' -f1)
    expect_eq "hmac -$alg -long-key, key $key_len" "$(kt hmac "-$alg" -long-key -key "$key" f65537)" "$want  f65537"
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
# HMAC lists in the tagged form check too.
kt hmac -sha1 -key "$key" --tag f55 > macs.tag
expect_eq "hmac --tag" "$(cat macs.tag)" "HMAC-SHA1 (f55) = $(head -1 macs | cut -d' ' -f1)"
run_kt hmac -sha1 -keyfile key.txt -c macs.tag
expect_eq "hmac -c of a tagged list: status" "$status" 0

# Standard input on a terminal: one Ctrl-D after a line ends it, as for
# sha1sum (a pseudo-terminal made by python3's pty module).
if command -v python3 > /dev/null; then
  set +e
  got=$(python3 - "$KTCRYPT" <<'PY'
import os, pty, select, sys, time
pid, fd = pty.fork()
if pid == 0:
    os.execv(sys.argv[1], [sys.argv[1], "dgst", "-sha1"])
os.write(fd, b"a line\n")
time.sleep(0.3)
os.write(fd, b"\x04")           # one end of file
out, deadline = b"", time.time() + 10
while time.time() < deadline:
    ready, _, _ = select.select([fd], [], [], 0.2)
    if ready:
        try:
            chunk = os.read(fd, 4096)
        except OSError:
            break
        if not chunk:
            break
        out += chunk
    elif os.waitpid(pid, os.WNOHANG)[0]:
        break
done, status = os.waitpid(pid, os.WNOHANG)
if not done:
    os.kill(pid, 9)
    os.waitpid(pid, 0)
    print("still reading after one Ctrl-D")
else:
    print(out.decode().split("\n")[-2].strip() if b"\n" in out else out.decode())
PY
)
  set -e
  expect_eq "dgst -sha1 on a terminal" "$got" "$(printf 'a line\n' | sha1sum)"
else
  echo "skipped: the terminal case needs python3"
fi

finish
