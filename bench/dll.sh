#!/bin/bash
# bench/dll.sh - the Windows DLL's speed next to the Linux .so's in one
# command: builds ktbcrypt_speed for i686 Linux (build-i686/, preset i686) and
# for 32-bit Windows (build-win/, preset windows-i686, against the libcrypto
# of tools/build-openssl.sh mingw), runs the Linux program, then the .exe
# under Wine in a throwaway win32 prefix, both pinned to one CPU, and prints
# a Markdown table: row, size, .so MB/s, DLL MB/s, DLL/.so. The two take
# turns for KT_SPEED_ROUNDS rounds (default 2) and each row's best counts;
# each run's output stays in its build folder (speed-ROUND.txt).
#   bench/dll.sh                  the 32-bit builds
#   bench/dll.sh x86_64           the 64-bit ones (build/ and build-win64/)
#   bench/dll.sh i686 aes rc4     only the rows whose names contain a word
# Words after the architecture go to both programs (filters, --time S,
# --passes N). KT_BENCH_CPU=N pins the runs to CPU N (default 2).
set -euo pipefail
cd "$(dirname "$0")/.."
arch=i686
case ${1:-} in
  i686|x86_64) arch=$1; shift ;;
esac
cpu=${KT_BENCH_CPU:-2}
jobs=${KT_BENCH_JOBS:-4}
rounds=${KT_SPEED_ROUNDS:-2}
pin=()
if command -v taskset >/dev/null; then pin=(taskset -c "$cpu"); fi
case $arch in
  i686)   linux_preset=i686  linux_dir=build-i686 win_dir=build-win   openssl_target=mingw   WINEARCH=win32 ;;
  x86_64) linux_preset=plain linux_dir=build      win_dir=build-win64 openssl_target=mingw64 WINEARCH=win64 ;;
esac
command -v wine >/dev/null || { echo "$0: wine not found (.ci/stage-windows.sh installs it)" >&2; exit 1; }

cmake --preset "$linux_preset" >/dev/null
cmake --build "$linux_dir" -j "$jobs" --target ktbcrypt_speed >&2
KT_OPENSSL_ROOT=$(tools/build-openssl.sh "$openssl_target")
export KT_OPENSSL_ROOT
cmake --preset "windows-$arch" >/dev/null
cmake --build "$win_dir" -j "$jobs" --target ktbcrypt_speed >&2

# A Wine session of our own, ended and deleted whatever happens, as in the
# Windows stage; the program's text-mode output ends its lines with CR LF.
. tools/wine-session.sh
trap end_wine EXIT
start_wine

# The two programs take turns, so that load from elsewhere falls on both
# alike; each row's best of all rounds goes into the table.
for round in $(seq 1 "$rounds"); do
  echo "--- round $round of $rounds: $linux_dir/bench/ktbcrypt_speed" >&2
  "${pin[@]}" "$linux_dir/bench/ktbcrypt_speed" "$@" | tee "$linux_dir/speed-$round.txt" >&2
  echo "--- round $round of $rounds: $win_dir/bench/ktbcrypt_speed.exe under Wine" >&2
  "${pin[@]}" tools/wine-run.sh "$win_dir/bench/ktbcrypt_speed.exe" "$@" </dev/null | tr -d '\r' \
    | tee "$win_dir/speed-$round.txt" >&2
done
end_wine

# The table, in the programs' order of rows.
for round in $(seq 1 "$rounds"); do
  sed 's/^/so /' "$linux_dir/speed-$round.txt"
  sed 's/^/dll /' "$win_dir/speed-$round.txt"
done | awk '
  $2 ~ /^#/ || NF != 4 { next }
  {
    key = $2 " " $3
    if (!(key in seen)) { seen[key] = 1; order[++num_keys] = key }
    if ($4 > best[$1, key]) best[$1, key] = $4
  }
  END {
    print "| row | size | .so MB/s | DLL MB/s | DLL/.so |"
    print "|---|---:|---:|---:|---:|"
    for (i = 1; i <= num_keys; ++i) {
      key = order[i]; split(key, part, " ")
      so = best["so", key]; dll = best["dll", key]
      ratio = (so > 0 && dll > 0) ? sprintf("%.2f", dll / so) : "-"
      printf "| %s | %s | %s | %s | %s |\n", part[1], part[2], so == "" ? "-" : so, dll == "" ? "-" : dll, ratio
    }
  }'
