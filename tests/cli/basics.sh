#!/bin/bash
# ktcrypt's command surface: help, usage errors, version, selftest, speed.
#   basics.sh KTCRYPT [LIBRARY [FAILING-SELFTEST-PRELOAD THROWING-SELFTEST-PRELOAD]]
here=$(cd "$(dirname "$0")" && pwd)
. "$here/lib.sh"
library=${2:-}
failing_preload=${3:-}
throwing_preload=${4:-}

# Every subcommand explains itself on standard output and exits 0.
for cmd in version selftest dgst hmac enc dec speed; do
  run_kt "$cmd" --help
  expect_eq "$cmd --help status" "$status" 0
  grep -q "^usage: ktcrypt $cmd" stdout || fail "$cmd --help: no usage line"
  [ -s stderr ] && fail "$cmd --help wrote to standard error"
done
run_kt --help
expect_eq "--help status" "$status" 0
for cmd in version selftest dgst hmac enc dec speed; do
  grep -q "^  $cmd " stdout || fail "--help does not list $cmd"
done

# Bad usage: exit 2 and one line on standard error, nothing on standard output.
while IFS='|' read -r args message; do
  # shellcheck disable=SC2086
  run_kt $args
  expect_eq "'$args' status" "$status" 2
  [ -s stdout ] && fail "'$args' wrote to standard output"
  expect_eq "'$args' message lines" "$(wc -l < stderr)" 1
  grep -q -- "$message" stderr || fail "'$args': message '$(cat stderr)' lacks '$message'"
  [ "$(grep -o "see 'ktcrypt" stderr | wc -l)" -le 1 ] || fail "'$args': the hint is given twice: '$(cat stderr)'"
done <<'CASES'
frobnicate|unknown command 'frobnicate'
help frobnicate|unknown command 'frobnicate'
help enc dec|help takes one command
--version extra|--version takes no arguments
speed foo|unknown primitive 'foo' (see 'ktcrypt speed --help')$
enc -cipher aes-128-cbc -K 00 -iv 00|aes-128-cbc needs a 16-byte key, got 1 byte (see
enc -cipher DES -K 0011223344556677|des-cbc needs an 8-byte IV
version extra|unexpected argument extra
selftest -x|unexpected argument -x
dgst -sha1 -bogus|unknown option -bogus
dgst|choose a digest
dgst -md5 -sha1|give one digest, not both -md5 and -sha1
dgst -sha1 -SHA1|the digest is given twice (-sha1 and -SHA1)
enc -rc4 -K 00 stray.txt|unexpected argument stray.txt
dgst -sha1 -bufsize 0|-bufsize is out of range
dgst -sha1 -bufsize|option -bufsize needs a value
dgst -sha1 --status|the --status option is meaningful only when verifying checksums
dgst -sha1 --ignore-missing|the --ignore-missing option is meaningful only when verifying checksums
dgst -sha1 -w|the --warn option is meaningful only when verifying checksums
dgst -sha1 -c --tag|the --tag option is meaningless when verifying checksums
speed nosuch|unknown primitive 'nosuch'
speed -seconds 0|-seconds needs a number
speed -seconds 1 -seconds 1 sha1|option -seconds given twice
dgst -sha1 -c -c|option -c given twice
dgst -sha1 -c --check|option -c given twice
dgst -sha1 -bufsize 8 -bufsize 8|option -bufsize given twice
hmac -sha1 -key 00 -keyfile k|give one key, not both -key and -keyfile
enc -cipher rc4 -cipher rc4 -K 00|option -cipher given twice
enc -cipher rc4 -rc4 -K 00|give one cipher, not both -cipher and -rc4
enc -rc4 -K 00 -kfile k|give one key, not both -K and -kfile
enc -rc4 -K 00 -K 00|option -K given twice
dec -aes-128-cbc -nopad -nopad|option -nopad given twice
dec -aes-128-cbc -in a -in b|option -in given twice
dec -aes-128-cbc -out a -out b|option -out given twice
dec -aes-128-cbc -iv 00 -iv 00|option -iv given twice
CASES
# --version and -V: the tool's version, then the library's record.
for opt in --version -V; do
  run_kt $opt
  expect_eq "$opt status" "$status" 0
  grep -Eq '^ktcrypt \(ktbcrypt\) [0-9]+\.[0-9]+\.[0-9]+$' stdout || fail "$opt: first line '$(head -1 stdout)'"
  grep -q '^library: ktbcrypt ' stdout || fail "$opt: no library line"
done
# help CMD is CMD --help; help help is the list of commands.
for cmd in enc dgst speed; do
  expect_eq "help $cmd" "$(kt help "$cmd")" "$(kt "$cmd" --help)"
done
run_kt help help
expect_eq "help help status" "$status" 0
same_file "help help" stdout <(kt --help)

# A failed write to standard output is an error in every command, as in
# coreutils: "write error", exit 1. The device is one that fails every write
# with ENOSPC (the full device's numbers), made here, as root only. The
# reason follows where the failure is first seen at the close, as there.
if [ "$(id -u)" -eq 0 ] && mknod full c 1 7 2> /dev/null && ! printf x 2> /dev/null > full; then
  echo text > listed
  kt dgst -sha1 listed > sums
  while IFS= read -r args; do
    set +e
    # shellcheck disable=SC2086
    kt $args > full 2> stderr
    status=$?
    set -e
    expect_eq "'$args > full' status" "$status" 1
    grep -Eq 'write error(: No space left on device)?$' stderr || fail "'$args > full': message '$(cat stderr)'"
  done <<'CASES'
--version
--help
help
help enc
version
selftest
speed -seconds 0.002 sha1
dgst -sha1 listed
dgst -sha1 -c sums
dgst -sha1 -c --status --quiet -w sums
enc -rc4 -K 00112233 -in listed
enc -rc4 -K 00112233 -in listed -out -
CASES
else
  echo "skipped: the full-device cases need root and a file system that allows devices"
fi

# Cipher and digest names in any case, and openssl's other names.
k8=0011223344556677
printf 'some text to encrypt' > text
kt enc -cipher des-cbc -K $k8 -iv $k8 -in text -out want.ct
for spelling in "-cipher DES-CBC" "-DES-CBC" "-cipher des" "-Des"; do
  # shellcheck disable=SC2086
  kt enc $spelling -K $k8 -iv $k8 -in text -out ct
  same_file "enc $spelling" ct want.ct
done
kt enc -cipher des-ede3-ecb -K $k8$k8$k8 -in text -out want.ct
kt enc -DES-EDE3 -K $k8$k8$k8 -in text -out ct
same_file "enc -DES-EDE3" ct want.ct
expect_eq "dgst -SHA1" "$(kt dgst -SHA1 text)" "$(kt dgst -sha1 text)"

# No command at all: the whole usage text, on standard error.
run_kt
expect_eq "no command status" "$status" 2
[ -s stdout ] && fail "no command: wrote to standard output"
grep -q '^usage: ktcrypt COMMAND' stderr || fail "no command: no usage text"

# version: the record read through the exported pointer, and the library file.
run_kt version
expect_eq "version status" "$status" 0
grep -q '^ktbcrypt ' stdout || fail "version: first line does not name ktbcrypt"
grep -Eq '^  record format: +5$' stdout || fail "version: record format is not 5"
grep -Eq '^  record signature: +valid$' stdout || fail "version: record signature not valid"
grep -Eq '^  internal name: +ktbcrypt$' stdout || fail "version: internal name"
grep -Eq '^  FIPS 140 mode: +(on|off)$' stdout || fail "version: no FIPS 140 line"
libfile=$(sed -n 's/^  library file: *//p' stdout)
[ -f "$libfile" ] || fail "version: library file '$libfile' does not exist"
if [ -n "$library" ]; then
  expect_eq "version: library file" "$libfile" "$(readlink -f "$library")"
fi

# selftest: one line per exported self-test, all passing with this library.
run_kt selftest
expect_eq "selftest status" "$status" 0
for t in ktSHA1Test ktSHA1HmacTest ktDESTest kt3DESTest ktAESTest; do
  grep -Eq "^$t .* ok$" stdout || fail "selftest: no passing line for $t"
done
# A library whose AES self-test fails (interposed by a preloaded module)
# makes selftest report it and exit 1.
if [ -n "$failing_preload" ]; then
  LD_PRELOAD=$failing_preload run_kt selftest
  expect_eq "failing selftest status" "$status" 1
  grep -Eq '^ktAESTest .* FAILED$' stdout || fail "failing selftest: no FAILED line for ktAESTest"
  grep -Eq '^ktSHA1Test .* ok$' stdout || fail "failing selftest: other tests not ok"
  grep -q '1 of 5 self-tests failed' stderr || fail "failing selftest: no summary on stderr"
fi
# An exception that is none of the tool's own is reported, exit 1, no abort.
if [ -n "$throwing_preload" ]; then
  LD_PRELOAD=$throwing_preload run_kt selftest
  expect_eq "throwing selftest status" "$status" 1
  expect_eq "throwing selftest message" "$(cat stderr)" \
    "ktcrypt selftest: a standard exception from the DES self-test"
fi

# speed: a header, then one line per named primitive, in the order asked.
run_kt speed -seconds 0.002 sha1 rc4 aes-128-cbc
expect_eq "speed status" "$status" 0
expect_eq "speed lines" "$(sed -n '3,$p' stdout | awk '{print $1}' | tr '\n' ' ')" "sha1 rc4 aes-128-cbc "
grep -Eq '^type +16 bytes +64 bytes +256 bytes +1024 bytes +8192 bytes +16384 bytes$' stdout ||
  fail "speed: header does not list the six sizes"
while read -r name values; do
  n=$(echo "$values" | grep -Eo '[0-9]+\.[0-9]{2}k' | wc -l)
  [ "$n" -eq 6 ] || fail "speed: $name has $n of 6 figures"
done < <(sed -n '3,$p' stdout)

# speed -mr: openssl's machine-readable lines, rates in bytes per second.
run_kt speed -mr -seconds 0.002 SHA1 rc4
expect_eq "speed -mr status" "$status" 0
expect_eq "speed -mr header" "$(head -1 stdout)" "+H:16:64:256:1024:8192:16384"
expect_eq "speed -mr names" "$(sed -n '2,$p' stdout | cut -d: -f3 | tr '\n' ' ')" "sha1 rc4 "
expect_eq "speed -mr rates" "$(sed -n '2,$p' stdout | grep -Ec '^\+F:[0-9]+:[a-z0-9-]+(:[0-9]+\.[0-9]{2}){6}$')" 2

# The tool never asks the library to reboot the machine: it does not even
# import the function that can.
if command -v nm > /dev/null; then
  if nm -D --undefined-only "$KTCRYPT" | grep -qw fips_reboot; then
    fail "ktcrypt imports fips_reboot"
  fi
fi

finish
