#!/usr/bin/env bash
# Runs the tests of a Windows build under Wine, with what they need around
# them: an initialised Wine prefix, a pseudo-terminal pair joined as COM5 and
# COM15 for the serial tests, and a pseudo-terminal as the console for the
# console tests. Extra arguments go to ctest.
#
#   tests/wine/run-unit-tests.sh [BUILD_DIR] [ctest arguments...]
#
# WINEPREFIX names the prefix to use (made when missing; default
# $TMPDIR/airlog-wineprefix); WINE names the Wine program.
set -euo pipefail

build_dir=${1:-build-win}
shift || true
wine=${WINE:-$(command -v wine64 || echo /usr/lib/wine/wine64)}
export WINEPREFIX=${WINEPREFIX:-${TMPDIR:-/tmp}/airlog-wineprefix}
export WINEDEBUG=${WINEDEBUG:--all}

if [[ ! -f "$WINEPREFIX/system.reg" ]]; then
    echo "Making the Wine prefix $WINEPREFIX (about 20 s)"
    "$wine" wineboot -i >/dev/null 2>&1
fi

port_link="$WINEPREFIX/dosdevices/com5"
peer_link="$WINEPREFIX/dosdevices/com15"
ready="$(mktemp)"
rm -f "$ready"

# Two pseudo-terminals whose masters are joined: what one slave sends, the
# other receives. The slaves are held open here too, so that a pair outlives
# the test programs that open and close it.
python3 - "$port_link" "$peer_link" "$ready" <<'PY' &
import os, pty, select, signal, sys, tty

links = sys.argv[1:3]
ready = sys.argv[3]
masters, slaves = [], []
for link in links:
    master, slave = pty.openpty()
    tty.setraw(slave)
    masters.append(master)
    slaves.append(slave)
    if os.path.lexists(link):
        os.unlink(link)
    os.symlink(os.ttyname(slave), link)

def stop(*_):
    for link in links:
        if os.path.islink(link):
            os.unlink(link)
    sys.exit(0)

signal.signal(signal.SIGTERM, stop)
signal.signal(signal.SIGINT, stop)
open(ready, "w").close()
other = {masters[0]: masters[1], masters[1]: masters[0]}
while True:
    readable, _, _ = select.select(masters, [], [])
    for fd in readable:
        try:
            data = os.read(fd, 4096)
        except OSError:
            continue
        if data:
            os.write(other[fd], data)
PY
relay=$!
trap 'kill "$relay" 2>/dev/null; wait "$relay" 2>/dev/null; rm -f "$ready"' EXIT

for _ in $(seq 50); do [[ -e "$ready" ]] && break; sleep 0.1; done
[[ -e "$ready" ]] || { echo "the pseudo-terminal relay did not start" >&2; exit 1; }

# Wine gives a console only to a program on a terminal: script(1) makes one.
command=$(printf '%q ' ctest --test-dir "$build_dir" --output-on-failure "$@")
script -qec "$command" /dev/null </dev/null
