# shellcheck shell=bash
# Sourced by the scripts that run Windows programs under Wine with a serial
# line. `com_pair_start LINK_A LINK_B` makes two pseudo-terminals whose
# masters are joined (what one slave sends, the other receives), links their
# slaves as LINK_A and LINK_B (COM ports of the Wine prefix, say) and returns
# once they are there; `com_pair_stop` ends the relay and removes the links.
# The slaves stay open in the relay, so that the pair outlives the programs
# that open and close it.

com_pair_start() {
    local ready
    ready=$(mktemp -u)
    python3 - "$1" "$2" "$ready" 9>&- <<'PY' &
import os, pty, select, signal, sys, tty

links = sys.argv[1:3]
ready = sys.argv[3]
masters = []
slaves = []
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
    com_pair_relay=$!
    for _ in $(seq 50); do [[ -e "$ready" ]] && break; sleep 0.1; done
    if [[ ! -e "$ready" ]]; then
        echo "the pseudo-terminal relay did not start" >&2
        return 1
    fi
    rm -f "$ready"
}

com_pair_stop() {
    [[ -n "${com_pair_relay:-}" ]] || return 0
    kill "$com_pair_relay" 2>/dev/null || true
    wait "$com_pair_relay" 2>/dev/null || true
    com_pair_relay=
}
