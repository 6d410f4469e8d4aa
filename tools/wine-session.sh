# wine-session.sh - a throwaway Wine session, sourced by the Windows stage and
# by bench/dll.sh. start_wine makes a fresh prefix of WINEARCH's kind, starts
# its server with the output detached (so that no Wine background process
# holds a caller's pipes open) and boots it; end_wine stops the server and
# deletes the prefix. The caller sets WINEARCH and traps end_wine on EXIT.
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="

start_wine() {
  WINEPREFIX=$(mktemp -d "${TMPDIR:-/tmp}/ktbcrypt-wine.XXXXXX")
  export WINEPREFIX WINEARCH
  wineserver -p </dev/null >/dev/null 2>&1
  wine wineboot -i </dev/null >/dev/null 2>&1
}

end_wine() {
  [ -n "${WINEPREFIX:-}" ] || return 0
  wineserver -k >/dev/null 2>&1 || true
  wineserver -w >/dev/null 2>&1 || true
  rm -rf "$WINEPREFIX"
  unset WINEPREFIX
}
