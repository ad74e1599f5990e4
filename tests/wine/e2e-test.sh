#!/usr/bin/env bash
# End-to-end test of the Windows program under Wine, in a real terminal: a
# tmux pane of 80 x 25 runs airlog.exe, whose console Wine draws onto the pane
# and whose keys it reads from it, so the pane shows what a console window
# would. Port 5 is the instrument simulator's pseudo-terminal, linked into
# the Wine prefix as COM5.
#
#   tests/wine/e2e-test.sh [WIN_BUILD_DIR] [NATIVE_BUILD_DIR]
#
# WIN_BUILD_DIR holds airlog.exe (default build-win), NATIVE_BUILD_DIR the
# simulator airlog-sim (default build). WINEPREFIX names the prefix (made when
# missing; default $TMPDIR/airlog-wineprefix); WINE names the Wine program.
# The prefix's COM5 is replaced while the test runs.
# Ends with the line "e2e: N passed, M failed" and a non-zero status when a
# case failed.
set -euo pipefail
# Columns are counted in characters, and the box is drawn in UTF-8.
export LC_ALL=C.UTF-8

root=$(cd "$(dirname "$0")/../.." && pwd)
win_build=$(cd "${1:-$root/build-win}" && pwd)
native_build=$(cd "${2:-$root/build}" && pwd)
exe=$win_build/airlog.exe
simulator=$native_build/airlog-sim
for f in "$exe" "$simulator"; do
    [[ -f "$f" ]] || { echo "missing: $f (build it first)" >&2; exit 1; }
done

# shellcheck source-path=SCRIPTDIR source=prefix.sh
. "$(dirname "$0")/prefix.sh"

port_link=$WINEPREFIX/dosdevices/com5
kBanner1="Acquisizione da seriale 9600,N,8,1 1800 dati positivi/negativi in 6 minuti"
kBanner2="Esegue la media a 4 decimali e accoda il dato sul file air-voltage.log"
kPortPrompt="Inserire il numero della porta seriale:"
kLogPrompt="Inserire 0 per accodare al vecchio Log, 1 per crearne uno nuovo:"
kSuffix="        ..... <ESC> Per uscire"

# ---- one case's surroundings: a working directory, a tmux server, the simulator

work=""
socket=""
sim_pid=""
failures=0

start_case() {
    work=$(mktemp -d "${TMPDIR:-/tmp}/airlog-wine-e2e-XXXXXX")
    socket="airlog-wine-e2e-$$-$RANDOM"
    sim_pid=""
    failures=0
}

end_case() {
    if [[ -n "$socket" ]]; then
        tmux -L "$socket" kill-server 2>/dev/null || true
    fi
    if [[ -n "$sim_pid" ]]; then
        kill "$sim_pid" 2>/dev/null || true
        wait "$sim_pid" 2>/dev/null || true
    fi
    rm -f "$port_link"
    [[ -n "$work" ]] && rm -rf "$work"
    work="" socket="" sim_pid=""
}
# A program that never ended goes with the Wine server.
trap 'end_case; wine_stop' EXIT

term() { tmux -u -L "$socket" "$@"; }

# Starts the program in a fresh pane, in the working directory; `redirect`
# is added to its command line. The pane keeps its exit status in the file
# "status".
start_program() {
    local redirect=${1:-}
    {
        printf 'cd %q\n' "$work"
        printf 'export WINEPREFIX=%q WINEDEBUG=%q LANG=C.UTF-8\n' "$WINEPREFIX" "$WINEDEBUG"
        printf '%q %q %s\n' "$wine" "$exe" "$redirect"
        printf 'echo $? > status\n'
        printf 'exec sleep 600\n'
    } >"$work/pane.sh"
    term -f /dev/null new-session -d -s t -x 80 -y 25 -c "$work" "exec /bin/sh $(printf %q "$work/pane.sh")" 9>&-
    term set-option -t t remain-on-exit on >/dev/null
    term set-option -t t status off >/dev/null
    term resize-window -t t -x 80 -y 25 >/dev/null
}

# The pane's rows, trailing blanks removed; `row N` gives row N (from 0).
screen() { term capture-pane -p -t t | sed 's/ *$//'; }
row() { screen | sed -n "$(($1 + 1))p"; }

dump() {
    echo "    screen:"
    screen | awk '{ printf "    %2d|%s\n", NR - 1, $0 }'
}

fail() {
    echo "    FAIL: $1"
    failures=$((failures + 1))
}

expect_eq() {
    local what=$1 expected=$2 actual=$3
    [[ "$actual" == "$expected" ]] && return 0
    fail "$what"
    printf '      expected: %q\n      actual:   %q\n' "$expected" "$actual"
}

# Waits up to `seconds` for a command to succeed.
wait_until() {
    local seconds=$1
    shift
    local end=$((SECONDS + seconds))
    while ! "$@"; do
        ((SECONDS < end)) || return 1
        sleep 0.2
    done
}

# Not grep -q: leaving early could fail the pipe under pipefail.
shows() { screen | grep -F -- "$1" >/dev/null; }
has_content() { [[ -s "$1" ]]; }

wait_for_text() {
    wait_until "$2" shows "$1" && return 0
    fail "timed out after $2 s waiting for: $1"
    dump
    return 1
}

# Waits for the program's end and puts its exit status in `status`.
status=""
wait_for_exit() {
    if ! wait_until "$1" has_content "$work/status"; then
        fail "the program did not end within $1 s"
        dump
        return 1
    fi
    status=$(tr -d '\n' <"$work/status")
}

# Starts the simulator on its pseudo-terminal and links it as COM5.
start_instrument() {
    "$simulator" --port 5 "$@" >"$work/sim.out" 2>&1 9>&- &
    sim_pid=$!
    if ! wait_until 10 grep -q '^AIRLOG_COM5=' "$work/sim.out"; then
        fail "the simulator did not start: $(cat "$work/sim.out")"
        return 1
    fi
    local device
    device=$(sed -n 's/^AIRLOG_COM5=//p' "$work/sim.out")
    ln -sfn "$device" "$port_link"
}

# Wine is already up (prefix.sh), but a loaded machine may be slow to start
# a program.
kStartSeconds=60

# ---- the cases

case_record_then_esc() {
    # Three values whose mean has a repeating fraction; 1800 readings hold
    # 600 whole cycles, so the mean does not depend on where the cycle starts.
    printf '4\n-9\n0\n' >"$work/readings"
    start_instrument --rate 200 --file "$work/readings" || return 1
    printf 'earlier record\r\n' >"$work/air-voltage.log"
    start_program

    wait_for_text "$kPortPrompt" "$kStartSeconds" || return 1
    expect_eq "row 0" "" "$(row 0)"
    expect_eq "row 1" "$kBanner1" "$(row 1)"
    expect_eq "row 2" "" "$(row 2)"
    expect_eq "row 3" "$kBanner2" "$(row 3)"
    expect_eq "row 4" "" "$(row 4)"
    expect_eq "row 5" "$kPortPrompt" "$(row 5)"
    expect_eq "cursor after the first prompt" "5 40" "$(term display-message -p -t t '#{cursor_y} #{cursor_x}')"

    term send-keys -t t -l 5
    term send-keys -t t Enter
    wait_for_text "$kLogPrompt" 20 || return 1
    expect_eq "row 5 with the answer" "$kPortPrompt 5" "$(row 5)"
    term send-keys -t t -l 1
    term send-keys -t t Enter
    wait_until 10 shows "$kLogPrompt 1" || fail "the second answer was not echoed"

    # 1800 readings with a pause of at least 20 ms after each: 36 s at least.
    local started=$SECONDS
    wait_for_text "<ESC> Per uscire" 150 || return 1
    echo "    record shown after $((SECONDS - started)) s"
    local shown line
    shown=$(row 7)
    line=${shown%"$kSuffix"}
    expect_eq "suffix of the record on row 7" "$line$kSuffix" "$shown"
    if [[ "$line" =~ ^([0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2})\ ,\ -1\.6667$ ]]; then
        # The stamp is the local time of Wine's clock, which is this machine's.
        local stamp drift
        stamp=$(date -d "${BASH_REMATCH[1]}" +%s 2>/dev/null || echo 0)
        drift=$(($(date +%s) - stamp))
        ((drift >= -5 && drift <= 120)) || fail "record stamped ${BASH_REMATCH[1]}, $drift s from now"
    else
        fail "record line on row 7"
        printf '      actual: %q\n' "$shown"
    fi

    # Answer 1 emptied the old log; the record follows with CR LF.
    wait_until 10 has_content "$work/air-voltage.log" || true
    expect_eq "air-voltage.log" "$(printf '%s\r\n.' "$line")" "$(cat "$work/air-voltage.log"; printf .)"

    term send-keys -t t Escape
    wait_for_exit 30 || return 1
    expect_eq "exit status after Esc" 0 "$status"
}

# The columns `first` to `first + count - 1` of row `n`.
columns() {
    local text
    text=$(row "$1")
    printf '%s' "${text:$2:$3}"
}

case_variable_error_then_quit() {
    start_program "2> errors"
    wait_for_text "$kPortPrompt" "$kStartSeconds" || return 1
    term send-keys -t t -l COM3
    term send-keys -t t Enter
    local message="Error BASE/1003  Variable does not exist: COM3"
    wait_for_text "$message" 20 || return 1

    local rule
    rule=$(printf '─%.0s' $(seq 52))
    expect_eq "top of the box" "┌$rule┐" "$(columns 10 13 54)"
    expect_eq "message row" "│   $message   │" "$(columns 11 13 54)"
    expect_eq "buttons" " Quit    Retry " "$(columns 13 32 15)"
    expect_eq "bottom of the box" "└$rule┘" "$(columns 14 13 54)"
    # Quit is selected: blue, the rest of the box red.
    local coloured
    coloured=$(term capture-pane -p -e -t t | sed -n 14p)
    [[ "$coloured" == *"44m Quit "* && "$coloured" == *"41m"* ]] ||
        { fail "Quit is not drawn as the selected button"; printf '      actual: %q\n' "$coloured"; }

    term send-keys -t t Enter
    wait_for_exit 30 || return 1
    expect_eq "exit status after Quit" 1 "$status"
    expect_eq "error stream" "$(printf '\r\n%s\r\nCalled from MAIN(21)  .' "$message")" "$(cat "$work/errors"; printf .)"
    # The console is given back as it was under the box.
    local r
    for r in 10 11 12 13 14; do
        expect_eq "row $r after the end" "" "$(row "$r")"
    done
}

# ---- running them

passed=0
failed=0
run_case() {
    local name=$1 started=$SECONDS
    echo "-- $name"
    start_case
    "$2" || true
    if ((failures == 0)); then
        passed=$((passed + 1))
        echo "   passed ($((SECONDS - started)) s)"
    else
        failed=$((failed + 1))
        echo "   FAILED ($((SECONDS - started)) s)"
    fi
    end_case
}

run_case "dialogue, a whole record on the console and in the log, Esc" case_record_then_esc
run_case "COM3 at the first question: the alert box, Quit" case_variable_error_then_quit

echo "e2e: $passed passed, $failed failed"
((failed == 0))
