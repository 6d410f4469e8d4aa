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

# A file another user owns, which the caller may write through its group:
# the caller cannot give a new file that owner, so the file is rewritten in
# place and keeps its owner, group and mode, rather than becoming the
# caller's (which would let the caller change its mode).
if [ "$(id -u)" -eq 0 ] && [ ${#as_caller[@]} -gt 0 ]; then
  echo old > open/shared
  chown 0:65534 open/shared
  chmod 664 open/shared
  inode=$(stat -c %i open/shared)
  set +e
  "${as_caller[@]}" "$KTCRYPT" "${enc[@]}" -in open/plain -out open/shared 2> stderr
  status=$?
  set -e
  expect_eq "group-writable file of another owner: status" "$status" 0
  same_file "group-writable file of another owner: content" open/shared want.ct
  expect_eq "group-writable file of another owner: owner, group, mode" "$(stat -c '%u:%g %a' open/shared)" "0:65534 664"
  expect_eq "group-writable file of another owner: inode" "$(stat -c %i open/shared)" "$inode"
  expect_eq "group-writable file of another owner: temporary files left" "$(ls -A open | grep -c ktcrypt || true)" 0
else
  echo "skipped: the other owner's file case needs root and a user that can run the binary"
fi

# A symbolic link that points nowhere yet: the file it names is made, the
# link stays.
mkdir sub
ln -s sub/made dangling
run_kt "${enc[@]}" -in plain -out dangling
expect_eq "dangling link: status" "$status" 0
[ -L dangling ] || fail "dangling link: the link was replaced"
same_file "dangling link: the file it names" sub/made want.ct

# Symbolic link loops are refused as opening them is ("Too many levels of
# symbolic links"), and stay links.
ln -s loop.b loop.a && ln -s loop.a loop.b && ln -s self.loop self.loop
for target in loop.a self.loop; do
  run_kt "${enc[@]}" -in plain -out "$target"
  expect_eq "-out $target status" "$status" 1
  expect_eq "-out $target message" "$(cat stderr)" "ktcrypt enc: cannot open $target: Too many levels of symbolic links"
  [ -L "$target" ] || fail "-out $target: the link was replaced"
done
no_temp_files "symbolic link loops"

# Any name the file system takes can be written, up to its 255 bytes: the
# temporary name does not grow with it.
for len in 240 255; do
  name=$(printf "%${len}s" "" | tr ' ' n)
  for existing in no yes; do
    [ $existing = yes ] && echo old > "$name"
    run_kt "${enc[@]}" -in plain -out "$name"
    expect_eq "$len-byte name (existing: $existing): status" "$status" 0
    same_file "$len-byte name (existing: $existing): content" "$name" want.ct
  done
  rm -f "$name"
done
no_temp_files "long names"

# A POSIX ACL and extended attributes stay when the file is replaced, with
# one name or with two, and the ACL's group entry is not widened to the mask.
echo old > acl.one
echo old > acl.two && ln acl.two acl.two.link
if setfacl -m u:nobody:rw acl.one acl.two 2> /dev/null &&
   setfattr -n user.ktcrypt -v kept acl.one 2> /dev/null && setfattr -n user.ktcrypt -v kept acl.two; then
  for target in acl.one acl.two; do
    acl_before=$(getfacl -cp "$target")
    run_kt "${enc[@]}" -in plain -out "$target"
    expect_eq "$target: status" "$status" 0
    same_file "$target: content" "$target" want.ct
    expect_eq "$target: ACL" "$(getfacl -cp "$target")" "$acl_before"
    expect_eq "$target: attribute" "$(getfattr --only-values -n user.ktcrypt "$target" 2> /dev/null)" kept
  done
  expect_eq "acl.two: link count" "$(stat -c %h acl.two)" 2
else
  echo "skipped: the ACL case needs a file system with POSIX ACLs and user attributes (setfacl, setfattr)"
fi
no_temp_files "ACL"

# A file with two names on a full disk (a 1 MB tmpfs): when the new content
# does not fit, both names keep the old one; when it does, both see the new.
# The filler leaves room for the new file and for the old bytes kept aside,
# not for the target to grow as well, so only the reservation stops the run
# before the in-place copy would run out of room halfway.
if mount_small_tmpfs small 1M; then
  random_file small/linked 100000
  cp small/linked old.linked
  ln small/linked small/linked.2
  random_file big.plain 400000
  head -c 270000 /dev/zero > small/filler
  run_kt enc -cipher rc4 -K "$k16" -in big.plain -out small/linked
  expect_eq "full disk, hard link: status" "$status" 1
  grep -q 'No space left on device' stderr || fail "full disk, hard link: message '$(cat stderr)'"
  same_file "full disk, hard link: first name" small/linked old.linked
  same_file "full disk, hard link: second name" small/linked.2 old.linked
  expect_eq "full disk, hard link: files left" "$(ls -A small | tr '\n' ' ')" "filler linked linked.2 "
  rm small/filler
  kt enc -cipher rc4 -K "$k16" -in big.plain -out want.big
  run_kt enc -cipher rc4 -K "$k16" -in big.plain -out small/linked
  expect_eq "room enough, hard link: status" "$status" 0
  same_file "room enough, hard link: first name" small/linked want.big
  same_file "room enough, hard link: second name" small/linked.2 want.big
  # One name: the new file does not fit beside the old one.
  random_file small/single 300000
  cp small/single old.single
  rm small/linked small/linked.2
  head -c 500000 /dev/zero > small/filler
  run_kt enc -cipher rc4 -K "$k16" -in big.plain -out small/single
  expect_eq "full disk, one name: status" "$status" 1
  same_file "full disk, one name: content" small/single old.single
  expect_eq "full disk, one name: files left" "$(ls -A small | tr '\n' ' ')" "filler single "
else
  echo "skipped: the full-disk cases need to mount a small tmpfs (root)"
fi

# Signals while the output is under way, SIGKILL included, and the file size
# limit (SIGXFSZ): the target keeps its old content, hard links included, and
# no temporary file is left behind.
mkdir sig
for sig in TERM INT QUIT USR1 ALRM KILL; do
  for links in 1 2; do
    rm -rf sig/* && echo keep > sig/out
    [ $links = 2 ] && ln sig/out sig/out.2
    rm -f fifo.in && mkfifo fifo.in
    set -m  # job control: a background job that does not ignore SIGINT and SIGQUIT
    "$KTCRYPT" enc -cipher rc4 -K "$k16" -in fifo.in -out sig/out 2> /dev/null &
    pid=$!
    set +m
    exec 3> fifo.in
    printf 'some input' >&3
    wait_for_output "$pid" "$WORK/sig" || fail "SIG$sig: the output file was never opened"
    kill -"$sig" "$pid"
    set +e; wait "$pid"; status=$?; set -e
    exec 3>&-
    expect_eq "SIG$sig, $links link(s): status" "$status" $((128 + $(kill -l "$sig")))
    expect_eq "SIG$sig, $links link(s): content" "$(cat sig/out)" keep
    want_files="out "; [ $links = 2 ] && want_files="out out.2 "
    expect_eq "SIG$sig, $links link(s): files left" "$(ls -A sig | tr '\n' ' ')" "$want_files"
  done
done
rm -rf sig/* && echo keep > sig/out
set +e
(ulimit -f 50; exec "$KTCRYPT" "${enc[@]}" -in plain -out sig/out 2> /dev/null)
status=$?
set -e
expect_eq "file size limit: status" "$status" $((128 + $(kill -l XFSZ)))
expect_eq "file size limit: content" "$(cat sig/out)" keep
expect_eq "file size limit: files left" "$(ls -A sig)" out

# Base64 on one line (-a -A): openssl's text, without a line feed, and read
# back; a text of several lines is refused with -A, as openssl fails on it.
if openssl enc -aes-128-cbc -K "$k16" -iv "$iv16" -a -A -in plain -out want.b64 2> /dev/null; then
  run_kt "${enc[@]}" -a -A -in plain -out got.b64
  expect_eq "-a -A: status" "$status" 0
  same_file "-a -A against openssl" got.b64 want.b64
  expect_eq "-a -A: line feeds" "$(tr -cd '\n' < got.b64 | wc -c)" 0
  run_kt dec -cipher aes-128-cbc -K "$k16" -iv "$iv16" -a -A -in want.b64 -out back
  expect_eq "dec -a -A: status" "$status" 0
  same_file "dec -a -A of openssl's" back plain
  kt "${enc[@]}" -a -in plain -out lines.b64
  run_kt dec -cipher aes-128-cbc -K "$k16" -iv "$iv16" -a -A -in lines.b64 -out back.lines
  expect_eq "dec -a -A of several lines: status" "$status" 1
  grep -q 'bad base64 input: more than one line' stderr || fail "dec -a -A of several lines: '$(cat stderr)'"
  [ -e back.lines ] && fail "dec -a -A of several lines made an output file"
else
  echo "skipped: -a -A needs openssl"
fi

finish
