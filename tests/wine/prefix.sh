# shellcheck shell=bash
# Sourced by the scripts that run Windows programs under Wine. Takes the Wine
# prefix for the calling script alone, makes it when missing, and starts the
# Wine server with the prefix's services, which run until `wine_stop`.
#
# Sets wine and wineserver (the programs; WINE and WINESERVER override them)
# and exports WINEPREFIX (default $TMPDIR/airlog-wineprefix) and WINEDEBUG.
# Holds descriptor 9 (the lock) until the calling script ends; daemons that
# the script starts should get `9>&-`, or they would hold the lock after it.

wine=${WINE:-$(command -v wine64 || echo /usr/lib/wine/wine64)}
wineserver=${WINESERVER:-$(command -v wineserver || echo /usr/lib/wine/wineserver64)}
export WINEPREFIX=${WINEPREFIX:-${TMPDIR:-/tmp}/airlog-wineprefix}
export WINEDEBUG=${WINEDEBUG:--all}

# One user of the prefix at a time: the COM ports linked into it are the
# caller's while it runs.
mkdir -p "$(dirname "$WINEPREFIX")"
exec 9>"$WINEPREFIX.lock"
if ! flock -w 900 9; then
    echo "the Wine prefix $WINEPREFIX stays busy" >&2
    exit 1
fi

if [[ ! -f "$WINEPREFIX/system.reg" ]]; then
    echo "Making the Wine prefix $WINEPREFIX (about 20 s)"
    timeout 300 "$wine" wineboot -i </dev/null >/dev/null 2>&1 9>&- || true
fi

# The first Wine program to start brings up the server and the services, and
# the services keep that program's standard output and error open for as long
# as they run: ctest would wait for a test's output pipe until the server
# ended (some 3 s per test), and a program in a terminal would leave the
# services on that terminal. So they start here, with no output, and stay
# until the caller is done; should it never say so, the server ends after
# five idle minutes. None of these may hold the caller up for good.
timeout 60 "$wineserver" -k >/dev/null 2>&1 9>&- || true
timeout 60 "$wineserver" -p300 </dev/null >/dev/null 2>&1 9>&-
timeout 300 "$wine" wineboot </dev/null >/dev/null 2>&1 9>&-

wine_stop() {
    timeout 60 "$wineserver" -k >/dev/null 2>&1 || true
}
