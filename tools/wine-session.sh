# wine-session.sh - a throwaway Wine session, sourced by the Windows stage and
# by bench/dll.sh. start_wine makes a fresh prefix of WINEARCH's kind, starts
# its server with the output detached (so that no Wine background process
# holds a caller's pipes open) and boots it; end_wine stops the server and
# deletes the prefix. While a session runs, TMPDIR points into the prefix:
# Wine keeps its server's folder there, and tests their temporary folders, so
# nothing of the session outlives it. The caller sets WINEARCH and traps
# end_wine on EXIT.
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
wine_base_tmp=${TMPDIR:-/tmp}

start_wine() {
  WINEPREFIX=$(mktemp -d "$wine_base_tmp/ktbcrypt-wine.XXXXXX")
  TMPDIR=$WINEPREFIX/tmp
  mkdir "$TMPDIR"
  export WINEPREFIX WINEARCH TMPDIR
  wineserver -p </dev/null >/dev/null 2>&1
  wine wineboot -i </dev/null >/dev/null 2>&1
}

end_wine() {
  [ -n "${WINEPREFIX:-}" ] || return 0
  wineserver -k >/dev/null 2>&1 || true
  wineserver -w >/dev/null 2>&1 || true
  rm -rf "$WINEPREFIX"
  unset WINEPREFIX
  export TMPDIR=$wine_base_tmp
}
