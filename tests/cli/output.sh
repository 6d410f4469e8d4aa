#!/bin/bash
# -out by what it names: a FIFO, a character device and a socket are written
# straight into (or refused) and never replaced by a regular file, also
# behind a symbolic link; a regular file with several hard links is
# rewritten in place so every name sees the result; a replaced file keeps
# its owner, group and mode; a link that points nowhere yet creates its
# target. Every device and FIFO lives in the test's own folder.
here=$(cd "$(dirname "$0")" && pwd)
. "$here/lib.sh"

k16=000102030405060708090a0b0c0d0e0f
iv16=f0e0d0c0b0a090807060504030201000
enc=(enc -cipher aes-128-cbc -K "$k16" -iv "$iv16")
random_file plain 100000
kt "${enc[@]}" -in plain -out want.ct
no_temp_files() {
  expect_eq "$1: temporary files left" "$(ls -A | grep -c ktcrypt || true)" 0
}

# A FIFO, named directly and through a symbolic link: the reader gets the
# whole ciphertext and the FIFO is still a FIFO.
mkfifo fifo
ln -s fifo fifo.link
for target in fifo fifo.link; do
  rm -f got
  timeout 20 cat fifo > got &         # a replaced FIFO has no writer: do not hang
  reader=$!
  run_kt "${enc[@]}" -in plain -out "$target"
  wait "$reader" || fail "-out $target: the reader got no end of file"
  expect_eq "-out $target status" "$status" 0
  same_file "-out $target: what the reader got" got want.ct
  [ -p fifo ] || fail "-out $target: the FIFO was replaced"
  no_temp_files "-out $target"
done
[ -L fifo.link ] || fail "-out fifo.link: the link was replaced"

# A character device made here (the null device's numbers), as root only.
if [ "$(id -u)" -eq 0 ] && mknod nulldev c 1 3 2> /dev/null && : > nulldev 2> /dev/null; then
  ln -s nulldev nulldev.link
  for target in nulldev nulldev.link; do
    run_kt "${enc[@]}" -in plain -out "$target"
    expect_eq "-out $target status" "$status" 0
    [ -c nulldev ] || fail "-out $target: the device was replaced"
    expect_eq "-out $target: device numbers" "$(stat -c '%t,%T' nulldev)" "1,3"
    no_temp_files "-out $target"
  done
  [ -L nulldev.link ] || fail "-out nulldev.link: the link was replaced"
else
  echo "skipped: the character-device case needs root and a file system that allows devices"
fi

# A socket cannot be opened for writing: the run fails and the socket stays.
if command -v python3 > /dev/null; then
  python3 -c 'import socket, sys; socket.socket(socket.AF_UNIX).bind(sys.argv[1])' sock
  run_kt "${enc[@]}" -in plain -out sock
  expect_eq "-out sock status" "$status" 1
  grep -q '^ktcrypt enc: cannot open sock: ' stderr || fail "-out sock: message '$(cat stderr)'"
  [ -S sock ] || fail "-out sock: the socket was replaced"
  no_temp_files "-out sock"
else
  echo "skipped: the socket case needs python3 to make a socket"
fi

# A directory is refused.
mkdir adir
run_kt "${enc[@]}" -in plain -out adir
expect_eq "-out adir status" "$status" 1
grep -q '^ktcrypt enc: cannot write adir: Is a directory$' stderr || fail "-out adir: message '$(cat stderr)'"

# Hard links: a failed run leaves both names as they were; a good one writes
# the same inode, so the other name sees the result, and a shorter result
# leaves no old bytes behind.
random_file old 300000
cp old one && ln one two
inode=$(stat -c %i one)
run_kt dec -cipher aes-128-cbc -K $k16 -iv $iv16 -in plain -out one    # not ciphertext: bad padding
expect_eq "hard link, failed run: status" "$status" 1
same_file "hard link, failed run: first name" one old
same_file "hard link, failed run: second name" two old
run_kt "${enc[@]}" -in plain -out one
expect_eq "hard link: status" "$status" 0
same_file "hard link: first name" one want.ct
same_file "hard link: second name" two want.ct
expect_eq "hard link: inode" "$(stat -c %i one)" "$inode"
expect_eq "hard link: link count" "$(stat -c %h one)" 2
no_temp_files "hard link"

# A regular file of another owner, replaced by root: owner, group and mode
# (the set-user-ID bit included, which a change of owner would clear) stay.
echo old > owned
if [ "$(id -u)" -eq 0 ]; then
  chown 65534:65534 owned
  chmod 4750 owned
  run_kt "${enc[@]}" -in plain -out owned
  expect_eq "owned: status" "$status" 0
  same_file "owned: content" owned want.ct
  expect_eq "owned: owner, group and mode" "$(stat -c '%u:%g %a' owned)" "65534:65534 4750"
else
  chmod 640 owned
  run_kt "${enc[@]}" -in plain -out owned
  expect_eq "owned: mode" "$(stat -c %a owned)" 640
  echo "skipped: keeping another user's ownership needs root"
fi
no_temp_files "owned"

# A regular file the caller may not write, in a folder where it may: the run
# is refused before any work, as opening the file would be, rather than the
# file replaced by a rename (which the folder alone would allow). Root may
# write any file, so as root the run is made as the user nobody, if it can
# reach the binary.
as_caller=()
if [ "$(id -u)" -eq 0 ]; then
  chmod 711 "$WORK"
  if command -v setpriv > /dev/null &&
     setpriv --reuid=65534 --regid=65534 --clear-groups "$KTCRYPT" version > /dev/null 2>&1; then
    as_caller=(setpriv --reuid=65534 --regid=65534 --clear-groups)
  fi
fi
if [ "$(id -u)" -ne 0 ] || [ ${#as_caller[@]} -gt 0 ]; then
  mkdir open
  chmod 777 open
  cp plain open/plain
  echo keep > open/locked
  chmod 644 open/plain
  chmod 444 open/locked
  [ "$(id -u)" -eq 0 ] || chmod 755 open  # the caller's own folder: writable by it
  set +e
  "${as_caller[@]}" "$KTCRYPT" "${enc[@]}" -in open/plain -out open/locked 2> stderr
  status=$?
  set -e
  expect_eq "read-only file: status" "$status" 1
  expect_eq "read-only file: message" "$(cat stderr)" "ktcrypt enc: cannot open open/locked: Permission denied"
  expect_eq "read-only file: content" "$(cat open/locked)" keep
  expect_eq "read-only file: mode" "$(stat -c %a open/locked)" 444
  expect_eq "read-only file: temporary files left" "$(ls -A open | grep -c ktcrypt || true)" 0
else
  echo "skipped: the read-only file case needs a user other than root that can run the binary"
fi

# A symbolic link that points nowhere yet: the file it names is made, the
# link stays.
mkdir sub
ln -s sub/made dangling
run_kt "${enc[@]}" -in plain -out dangling
expect_eq "dangling link: status" "$status" 0
[ -L dangling ] || fail "dangling link: the link was replaced"
same_file "dangling link: the file it names" sub/made want.ct

finish
