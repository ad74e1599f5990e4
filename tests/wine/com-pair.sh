# shellcheck shell=bash
# Sourced by the scripts that run Windows programs under Wine with a serial
# line. `com_pair_start LINK_A LINK_B [LINK_C]` makes two pseudo-terminals
# whose masters are joined (what one slave sends, the other receives), links
# their slaves as LINK_A and LINK_B (COM ports of the Wine prefix, say) and
# returns once they are there; `com_pair_stop` ends the relay and removes the
# links. The slaves stay open in the relay, so that the pair outlives the
# programs that open and close it.
#
# LINK_C, when given, is a line that hangs up on request: what is sent to it
# comes back, except the line "hang up", on which its pseudo-terminal is
# closed (so the program's device is gone as an unplugged adapter's is) and,
# 300 ms later, a new one is linked as LINK_C in its place.
#
# The relay never blocks: bytes that a side does not read wait in the relay
# (up to 1 MB a side, then they are dropped), and it ends by itself once the
# script that started it has gone.

com_pair_start() {
    local ready
    ready=$(mktemp -u)
    python3 - "$ready" "$$" "$@" 9>&- <<'PY' &
import errno, fcntl, os, pty, select, signal, sys, time, tty

ready, parent = sys.argv[1], int(sys.argv[2])
links = sys.argv[3:]
kMaxPending = 1 << 20
kHangUp = b"hang up\n"


def new_line(link):
    """A raw pseudo-terminal whose slave is linked as `link`, atomically."""
    master, slave = pty.openpty()
    tty.setraw(slave)
    flags = fcntl.fcntl(master, fcntl.F_GETFL)
    fcntl.fcntl(master, fcntl.F_SETFL, flags | os.O_NONBLOCK)
    temporary = link + ".new"
    if os.path.lexists(temporary):
        os.unlink(temporary)
    os.symlink(os.ttyname(slave), temporary)
    os.rename(temporary, link)
    return master, slave


lines = [new_line(link) for link in links]
masters = [master for master, _ in lines]
# Where each master's bytes go: the pair to each other, the third to itself.
peer = {0: 1, 1: 0, 2: 2}
pending = [bytearray() for _ in masters]
heard = bytearray()  # the third line's bytes since its last line end
reopen_at = None


def stop(*_):
    for link in links:
        if os.path.islink(link):
            os.unlink(link)
    sys.exit(0)


signal.signal(signal.SIGTERM, stop)
signal.signal(signal.SIGINT, stop)
signal.signal(signal.SIGHUP, stop)
open(ready, "w").close()

while True:
    if os.getppid() != parent:
        stop()
    if reopen_at is not None and time.monotonic() >= reopen_at:
        masters[2], slave = new_line(links[2])
        lines[2] = (masters[2], slave)
        reopen_at = None
    open_ones = [i for i, fd in enumerate(masters) if fd is not None]
    readable = [masters[i] for i in open_ones]
    writable = [masters[i] for i in open_ones if pending[i]]
    r, w, _ = select.select(readable, writable, [], 0.1)
    for i in open_ones:
        fd = masters[i]
        if fd in w:
            try:
                del pending[i][: os.write(fd, pending[i])]
            except OSError as e:
                if e.errno not in (errno.EAGAIN, errno.EIO):
                    raise
        if fd not in r:
            continue
        try:
            data = os.read(fd, 4096)
        except OSError:
            continue
        if i == 2:
            heard += data
            if kHangUp in heard:
                os.close(masters[2])
                os.close(lines[2][1])
                masters[2] = None
                heard.clear()
                pending[2].clear()
                reopen_at = time.monotonic() + 0.3
                continue
            del heard[: heard.rfind(b"\n") + 1]
        target = pending[peer[i]]
        if len(target) + len(data) <= kMaxPending:
            target += data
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
    # It ends at once on the signal; should it not, it is not waited for.
    local _
    for _ in $(seq 30); do kill -0 "$com_pair_relay" 2>/dev/null || break; sleep 0.1; done
    kill -KILL "$com_pair_relay" 2>/dev/null || true
    wait "$com_pair_relay" 2>/dev/null || true
    com_pair_relay=
}
