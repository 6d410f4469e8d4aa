# wine-session.sh - a throwaway Wine session, sourced by every script that
# starts Wine: the Windows stage, bench/dll.sh, and the tests that need
# prefixes of their own (tests/win/fips_reboot.sh, tests/win/fips_views.sh).
# start_wine makes a fresh prefix of WINEARCH's kind, starts its server with
# the output detached (so that no Wine background process holds a caller's
# pipes open) and boots it; end_wine stops the server and deletes the prefix.
# The caller sets WINEARCH (and KT_WINE for a wine other than the one on
# PATH) and traps end_wine on EXIT.
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="

start_wine() {
  WINEPREFIX=$(mktemp -d "${TMPDIR:-/tmp}/ktbcrypt-wine.XXXXXX")
  export WINEPREFIX WINEARCH
  wineserver -p </dev/null >/dev/null 2>&1
  "${KT_WINE:-wine}" wineboot -i </dev/null >/dev/null 2>&1
}

end_wine() {
  [ -n "${WINEPREFIX:-}" ] || return 0
  wineserver -k >/dev/null 2>&1 || true
  wineserver -w >/dev/null 2>&1 || true
  rm -rf "$WINEPREFIX"
  unset WINEPREFIX
}
