#!/usr/bin/env bash
# End-to-end test of the Windows program under Wine, in a real terminal: a
# tmux pane of 80 x 25 runs airlog.exe, whose console Wine draws onto the pane
# and whose keys it reads from it, so the pane shows what a console window
# would. Each case's port (COM5, COM6, ...) is the instrument simulator's
# pseudo-terminal, linked into the Wine prefix. The cases run side by side,
# each with its own port, working directory and tmux server; the
# full-disk case mounts a small tmpfs, and is skipped where that is refused.
#
#   tests/wine/e2e-test.sh [WIN_BUILD_DIR] [NATIVE_BUILD_DIR]
#
# WIN_BUILD_DIR holds airlog.exe (default build-win), NATIVE_BUILD_DIR the
# simulator airlog-sim (default build). WINEPREFIX names the prefix (made when
# missing; default $TMPDIR/airlog-wineprefix); WINE names the Wine program.
# The prefix's COM4 to COM10 are replaced while the test runs.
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

kBanner1="Acquisizione da seriale 9600,N,8,1 1800 dati positivi/negativi in 6 minuti"
kBanner2="Esegue la media a 4 decimali e accoda il dato sul file air-voltage.log"
kPortPrompt="Inserire il numero della porta seriale:"
kLogPrompt="Inserire 0 per accodare al vecchio Log, 1 per crearne uno nuovo:"
kSuffix="        ..... <ESC> Per uscire"

# ---- one case's surroundings: a working directory, a tmux server, the simulator

work=""
socket=""
sim_pid=""
port=""
port_link=""
failures=0

start_case() {
    port=$1
    port_link=$WINEPREFIX/dosdevices/com$port
    work=$(mktemp -d "${TMPDIR:-/tmp}/airlog-wine-e2e-XXXXXX")
    socket="airlog-wine-e2e-$$-$port-$RANDOM"
    sim_pid=""
    failures=0
}

# Ends a process of this case and reaps it, by force when it does not end
# on its own within 3 s.
stop_process() {
    local pid=$1 _
    kill "$pid" 2>/dev/null || true
    for _ in $(seq 30); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -KILL "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
}

end_case() {
    if [[ -n "$socket" ]]; then
        timeout 10 tmux -L "$socket" kill-server 2>/dev/null || true
    fi
    [[ -n "$sim_pid" ]] && stop_process "$sim_pid"
    [[ -n "$port_link" ]] && rm -f "$port_link"
    if [[ -n "$work" ]]; then
        # A small disk mounted for the case goes first.
        [[ -d "$work/disk" ]] && mountpoint -q "$work/disk" && umount -l "$work/disk" 2>/dev/null
        rm -rf "$work"
    fi
    work="" socket="" sim_pid="" port_link=""
}

# No tmux command may hang the test: each has 10 s.
term() { timeout 10 tmux -u -L "$socket" "$@"; }

# Starts the program in a fresh pane, in the working directory; `redirect`
# is added to its command line. The pane keeps its exit status in the file
# "status" (`window` names another pane, and "status-<window>").
start_program() {
    local redirect=${1:-} window=${2:-t} directory=${3:-$work}
    local status_file=status
    [[ "$window" == t ]] || status_file=status-$window
    {
        printf 'cd %q\n' "$directory"
        printf 'export WINEPREFIX=%q WINEDEBUG=%q LANG=C.UTF-8\n' "$WINEPREFIX" "$WINEDEBUG"
        printf '%q %q %s\n' "$wine" "$exe" "$redirect"
        printf 'echo $? > %q\n' "$work/$status_file"
        printf 'exec sleep 600\n'
    } >"$work/pane-$window.sh"
    if [[ "$window" == t ]]; then
        term -f /dev/null new-session -d -s t -n t -x 80 -y 25 -c "$directory" \
            "exec /bin/sh $(printf %q "$work/pane-$window.sh")" 9>&-
        term set-option -t t remain-on-exit on >/dev/null
        term set-option -t t status off >/dev/null
    else
        term new-window -d -t t: -n "$window" -c "$directory" "exec /bin/sh $(printf %q "$work/pane-$window.sh")" 9>&-
    fi
    term resize-window -t "t:$window" -x 80 -y 25 >/dev/null 2>&1 || term resize-window -t t -x 80 -y 25 >/dev/null
}

# The pane's rows, trailing blanks removed; `row N` gives row N (from 0).
# `pane` names the window they are taken from.
pane=t
screen() { term capture-pane -p -t "t:$pane" | sed 's/ *$//'; }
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

# Waits for the program's end and puts its exit status in `status`; `file`
# is where the pane keeps it.
status=""
wait_for_exit() {
    local file=${2:-status}
    if ! wait_until "$1" has_content "$work/$file"; then
        fail "the program did not end within $1 s"
        dump
        return 1
    fi
    status=$(tr -d '\n' <"$work/$file")
}

# Starts the simulator on its pseudo-terminal and links it as the case's
# port.
# Every reader here is airlog.exe, which purges the line once it has opened
# and set it up: the first line waits for that purge however long a busy
# machine makes it take, so that no reading is lost to it.
start_instrument() {
    "$simulator" --port "$port" --purge-wait-ms 120000 "$@" >"$work/sim.out" 2>&1 9>&- &
    sim_pid=$!
    if ! wait_until 10 grep -q "^AIRLOG_COM$port=" "$work/sim.out"; then
        fail "the simulator did not start: $(cat "$work/sim.out")"
        return 1
    fi
    local device
    device=$(sed -n "s/^AIRLOG_COM$port=//p" "$work/sim.out" | head -n 1)
    [[ "$device" == "$port_link" ]] || ln -sfn "$device" "$port_link"
}

# Answers the two questions: the case's port, and 0 (append) or 1 (new log).
answer() {
    wait_for_text "$kPortPrompt" "$kStartSeconds" || return 1
    type_keys -l "$port" || return 1
    # The typed port is echoed before Enter goes: a key that never reached
    # the program is told apart from an Enter that did not end the answer.
    wait_for_text "$kPortPrompt $port" 20 || return 1
    type_keys Enter || return 1
    wait_for_text "$kLogPrompt" 20 || return 1
    type_keys -l "$1" || return 1
    type_keys Enter
}

# Types into the pane; a tmux that could not is a failure of its own, not a
# key that the program lost.
type_keys() {
    term send-keys -t "t:$pane" "$@" && return 0
    fail "tmux did not type: $*"
    return 1
}

# The record lines on the screen, without the suffix, in order.
shown_records() { screen | sed -n "s/$kSuffix\$//p"; }
# The log's lines, without their CR LF; a last line without one ends in "!".
log_lines() { sed 's/\r$//; t; s/$/!/' "$1"; }

# Wine is already up (prefix.sh), but a loaded machine may be slow to start
# a program.
kStartSeconds=60

# ---- the cases

kRecordPattern='^[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} , '
# 1800 readings with a pause of at least 20 ms after each: 36 s at least.
kRecordSeconds=150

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

    term send-keys -t t -l "$port"
    term send-keys -t t Enter
    wait_for_text "$kLogPrompt" 20 || return 1
    expect_eq "row 5 with the answer" "$kPortPrompt $port" "$(row 5)"
    term send-keys -t t -l 1
    term send-keys -t t Enter
    wait_until 10 shows "$kLogPrompt 1" || fail "the second answer was not echoed"

    local started=$SECONDS
    wait_for_text "<ESC> Per uscire" "$kRecordSeconds" || return 1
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

case_answers_on_the_command_line() {
    start_instrument --rate 200 --value 8 || return 1
    printf 'earlier record\r\n' >"$work/air-voltage.log"
    start_program "--port 2+$((port - 2)) --log 0"
    wait_for_text "<ESC> Per uscire" "$kRecordSeconds" || return 1
    expect_eq "the first answer after its question" "$kPortPrompt 2+$((port - 2))" "$(row 5)"
    expect_eq "the second answer after its question" "$kLogPrompt 0" "$(row 6)"
    local shown
    shown=$(row 7)
    [[ "${shown%"$kSuffix"}" =~ $kRecordPattern'8.0000'$ ]] || { fail "record line on row 7"; printf '      actual: %q\n' "$shown"; }
    wait_until 10 grep -q "8.0000" "$work/air-voltage.log" || true
    expect_eq "answer 0 appended" "earlier record" "$(head -n 1 "$work/air-voltage.log" | tr -d '\r')"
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

case_dropout_resumes_with_an_exact_mean() {
    # 600 readings of 5, a line that the drop-out cuts in its middle, then
    # -4s: the mean of the record is (600 * 5 + 1200 * -4) / 1800 = -1
    # exactly. A reading lost or counted twice moves it by 0.005 at least,
    # the cut line's digits read or glued to the next line by far more, and
    # a record started again after the drop-out would read -4.
    {
        for _ in $(seq 600); do echo 5; done
        echo 8888888
        for _ in $(seq 1300); do echo -4; done
    } >"$work/readings"
    # The simulator keeps the prefix's link itself: gone while the device is,
    # then pointing at its new terminal.
    start_instrument --rate 200 --file "$work/readings" --drop-after 600 --drop-mid-line --drop-ms 2500 \
        --link "$port_link" || return 1
    start_program
    answer 1 || return 1

    wait_for_text "Porta seriale $port non risponde: dispositivo scollegato" 60 || return 1
    wait_for_text "Porta seriale $port di nuovo collegata" 30 || return 1
    wait_for_text "<ESC> Per uscire" "$kRecordSeconds" || return 1
    local lost_row back_row record_row
    lost_row=$(screen | grep -n -F "non risponde: dispositivo scollegato" | cut -d: -f1)
    back_row=$(screen | grep -n -F "di nuovo collegata" | cut -d: -f1)
    record_row=$(screen | grep -n -F "$kSuffix" | cut -d: -f1)
    expect_eq "each notice once, then the record" "1 1 1 ordered" \
        "$(wc -l <<<"$lost_row") $(wc -l <<<"$back_row") $(wc -l <<<"$record_row") $(
            ((lost_row < back_row && back_row < record_row)) && echo ordered)"
    local record
    record=$(shown_records)
    [[ "$record" =~ $kRecordPattern-1\.0000$ ]] || { fail "the record's mean"; printf '      actual: %q\n' "$record"; }
    wait_until 10 has_content "$work/air-voltage.log" || true
    expect_eq "air-voltage.log" "$record" "$(log_lines "$work/air-voltage.log")"

    term send-keys -t t Escape
    wait_for_exit 30 || return 1
    expect_eq "exit status after Esc" 0 "$status"
}

case_silence_and_a_second_logger_refused() {
    # A few lines, 11 s of silence, then lines again.
    { for _ in $(seq 20); do echo 3; done; echo pause:11000; for _ in $(seq 3000); do echo 3; done; } \
        >"$work/readings"
    start_instrument --rate 200 --file "$work/readings" || return 1
    printf 'kept\r\n' >"$work/air-voltage.log"
    start_program
    answer 0 || return 1
    wait_for_text "Porta seriale $port: nessun dato da 10 secondi" 60 || return 1
    wait_for_text "Porta seriale $port: dati di nuovo in arrivo" 20 || return 1

    # A second one in the same folder, asked to start a new log on another
    # port, is refused before it touches either.
    start_program "2> errors-second" second
    pane=second
    local port_of_first=$port
    port=8
    answer 1 || { pane=t; port=$port_of_first; return 1; }
    local refusal="Un altro airlog registra già su air-voltage.log in questa cartella"
    wait_for_text "$refusal" 30 || { pane=t; port=$port_of_first; return 1; }
    expect_eq "the refusal, on one row" "$refusal" "$(row 7)"
    wait_for_exit 30 status-second || { pane=t; port=$port_of_first; return 1; }
    pane=t
    port=$port_of_first
    expect_eq "exit status of the second" 1 "$status"
    expect_eq "the log after the second" "kept" "$(log_lines "$work/air-voltage.log")"
    expect_eq "the silence told once" 1 "$(screen | grep -c -F "nessun dato da 10 secondi")"

    # The first was left alone: still running, it ends on Esc as ever.
    expect_eq "the first still running" "" "$(cat "$work/status" 2>/dev/null)"
    term send-keys -t t Escape
    wait_for_exit 30 || return 1
    expect_eq "exit status of the first after Esc" 0 "$status"
}

case_esc_while_the_instrument_is_silent() {
    # Twenty lines, then a minute of silence.
    { for _ in $(seq 20); do echo 5; done; echo pause:60000; } >"$work/readings"
    start_instrument --rate 200 --file "$work/readings" || return 1
    start_program
    answer 1 || return 1
    wait_until 10 shows "$kLogPrompt 1" || fail "the second answer was not echoed"
    # The lines are read by now (the simulator sends within 2 s of the
    # open): the program waits on the silent line.
    sleep 4
    local sent
    sent=$(date +%s%N)
    term send-keys -t t Escape
    wait_for_exit 30 || return 1
    echo "    ended $((($(date +%s%N) - sent) / 1000000)) ms after Esc, Wine's own end and a look every 0.2 s included"
    expect_eq "exit status after Esc" 0 "$status"
    expect_eq "the log, no record begun" "" "$(cat "$work/air-voltage.log" 2>/dev/null)"
}

case_full_disk_keeps_whole_lines_and_stores_the_waiting() {
    mkdir "$work/disk"
    if ! mount -t tmpfs -o size=64k tmpfs "$work/disk" 2>/dev/null; then
        echo "    skipped: no tmpfs could be mounted"
        rmdir "$work/disk"
        return 0
    fi
    # An old log of 4090 bytes of whole lines: its last page has room for 6
    # bytes, so a record is cut short, not refused outright. The rest of the
    # disk is filled up.
    {
        for _ in $(seq 255); do printf 'earlier record\r\n'; done
        printf 'earliest\r\n'
    } >"$work/disk/air-voltage.log"
    dd if=/dev/zero of="$work/disk/filler" bs=4096 2>/dev/null || true
    local before
    before=$(log_lines "$work/disk/air-voltage.log")
    printf '4\n-9\n0\n' >"$work/readings"
    start_instrument --rate 200 --file "$work/readings" || return 1
    start_program "" t "$work/disk"
    answer 0 || return 1

    wait_for_text "Attenzione: dato non salvato su air-voltage.log (" "$kRecordSeconds" || return 1
    local warning
    warning=$(screen | grep -F "Attenzione: dato non salvato")
    [[ "$warning" =~ \((.+)\)$ && "${BASH_REMATCH[1]}" =~ [Ss]pace|[Ff]ull ]] ||
        { fail "the warning gives the reason"; printf '      actual: %q\n' "$warning"; }
    expect_eq "the log holds only whole lines, as before" "$before" "$(log_lines "$work/disk/air-voltage.log")"

    rm -f "$work/disk/filler"
    wait_for_text "Salvati su air-voltage.log 1 dato in attesa" "$kRecordSeconds" || return 1
    local records
    records=$(shown_records)
    expect_eq "two records shown" 2 "$(grep -c . <<<"$records")"
    expect_eq "the log: the old lines, then every record in order" "$(printf '%s\n%s' "$before" "$records")" \
        "$(log_lines "$work/disk/air-voltage.log")"
    [[ "$(tail -n 1 <<<"$records")" =~ $kRecordPattern-1\.6667$ ]] || fail "the second record's mean"

    term send-keys -t t Escape
    wait_for_exit 30 || return 1
    expect_eq "exit status after Esc" 0 "$status"
}

# ---- running them

# Each case runs on its own port, in a subshell of its own, side by side
# with the others; what it prints is shown once it is over. A case that
# outlasts its deadline is ended and counts as failed.
kCaseSeconds=300
outputs=$(mktemp -d)
cases=()
case_pids=()
run_case() {
    local name=$1 function=$2 case_port=$3 out
    out="$outputs/${#cases[@]}"
    cases+=("$name")
    (
        trap 'end_case' EXIT
        trap 'exit 1' TERM
        started=$SECONDS
        echo "-- $name (COM$case_port)"
        start_case "$case_port"
        "$function" || true
        if ((failures == 0)); then
            echo "   passed ($((SECONDS - started)) s)"
        else
            echo "   FAILED ($((SECONDS - started)) s)"
        fi
    ) >"$out" 2>&1 9>&- &
    case_pids+=($!)
}
stop_cases() {
    local pid
    for pid in "${case_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
}
# A program that never ended goes with the Wine server.
trap 'stop_cases; wine_stop; rm -rf "$outputs"' EXIT

run_case "dialogue, a whole record on the console and in the log, Esc" case_record_then_esc 5
run_case "COM3 at the first question: the alert box, Quit" case_variable_error_then_quit 4
run_case "--port 2+6 --log 0 on the command line: the answers shown, a record appended" \
    case_answers_on_the_command_line 8
run_case "a drop-out in the middle of a record: notices, then the record's exact mean" \
    case_dropout_resumes_with_an_exact_mean 6
run_case "the silence notice; a second airlog in the same folder refused, the log untouched" \
    case_silence_and_a_second_logger_refused 7
run_case "Esc while the instrument is silent ends at once" case_esc_while_the_instrument_is_silent 10
run_case "a full disk: whole lines only, then the waiting record stored" \
    case_full_disk_keeps_whole_lines_and_stores_the_waiting 9

# The deadline of every case, then the results in the order of the cases.
deadline=$((SECONDS + kCaseSeconds))
for pid in "${case_pids[@]}"; do
    while kill -0 "$pid" 2>/dev/null && ((SECONDS < deadline)); do sleep 1; done
done
stop_cases
passed=0
failed=0
for i in "${!cases[@]}"; do
    wait "${case_pids[$i]}" 2>/dev/null || true
    cat "$outputs/$i"
    if grep -q '^   passed' "$outputs/$i"; then
        passed=$((passed + 1))
    else
        grep -q '^   FAILED' "$outputs/$i" || echo "   FAILED: did not finish within $kCaseSeconds s"
        failed=$((failed + 1))
    fi
done

echo "e2e: $passed passed, $failed failed"
((failed == 0))
