#!/usr/bin/env bash
# airlog-plot.exe under Wine against build/airlog-plot on the same logs and
# the same command lines, in a folder named "Misure città" with names outside
# any ANSI code page (Greek, CJK, a character beyond 16 bits): each chart is
# the same, byte for byte, under the same name, and the messages name the
# files as they are, in a redirected stream and on a console. A failure in a
# console of the program's own waits for a key.
#
#   tests/wine/plot-test.sh [WIN_BUILD_DIR] [NATIVE_BUILD_DIR]
#
# WINEPREFIX names the prefix (made when missing; default
# $TMPDIR/airlog-wineprefix); WINE names the Wine program. Ends with the line
# "plot: N passed, M failed" and a non-zero status when a case failed.
set -euo pipefail
# Wine takes the Unix side's code page from the locale: UTF-8, so that the
# names given here reach the program as they are.
export LC_ALL=C.UTF-8 TZ=UTC

root=$(cd "$(dirname "$0")/../.." && pwd)
win_build=$(cd "${1:-$root/build-win}" && pwd)
native_build=$(cd "${2:-$root/build}" && pwd)
exe=$win_build/airlog-plot.exe
native=$native_build/airlog-plot
for f in "$exe" "$native"; do
    [[ -f "$f" ]] || { echo "missing: $f (build it first)" >&2; exit 1; }
done

# shellcheck source-path=SCRIPTDIR source=prefix.sh
. "$(dirname "$0")/prefix.sh"
work=$(mktemp -d "${TMPDIR:-/tmp}/airlog-wine-plot-XXXXXX")
trap 'wine_stop; rm -rf "$work"' EXIT

passed=0
failed=0
check() {  # check NAME COMMAND...: runs the command, counts its outcome
    local name=$1
    shift
    if "$@"; then
        echo "   ok: $name"
        passed=$((passed + 1))
    else
        echo "   FAIL: $name"
        failed=$((failed + 1))
    fi
}

folder="Misure città"
log="Μετρήσεις 📈.log"
mkdir -p "$work/linux/$folder" "$work/windows/$folder"
for side in linux windows; do
    printf '2026-12-20 10:00:00 , 1224.1478\r\n2026-12-20 10:06:00 , 1224.2001\r\n2026-12-20 10:12:00 , 1223.9\r\n' \
        >"$work/$side/$folder/$log"
    printf '2026-12-20 10:03:00 , 1225.5\r\n2026-12-20 10:09:00 , 1225.25\r\n' >"$work/$side/$folder/図 è.log"
done

# Runs one command line on both sides, each in its own copy of the folder;
# the standard output goes to out-<case>, the error stream to err-<case>.
run_both() {
    local name=$1
    shift
    (cd "$work/linux" && timeout 60 "$native" "$@" >"$work/out-linux-$name" 2>"$work/err-linux-$name") || true
    (cd "$work/windows" && timeout 120 "$wine" "$exe" "$@" </dev/null >"$work/out-windows-$name" \
        2>"$work/err-windows-$name" 9>&-) || true
}

same_charts() {  # same_charts NAME...: each chart is there on both sides and the same
    local chart ok=0
    for chart in "$@"; do
        if [[ ! -f "$work/linux/$chart" ]]; then
            echo "     build/airlog-plot wrote no $chart"
            ok=1
        elif [[ ! -f "$work/windows/$chart" ]]; then
            echo "     airlog-plot.exe wrote no $chart; it has: $(cd "$work/windows" && find . -name '*.svg' | tr '\n' ' ')"
            echo "     its errors: $(cat "$work/err-windows-$case")"
            ok=1
        elif ! cmp -s "$work/linux/$chart" "$work/windows/$chart"; then
            echo "     $chart differs:"
            diff <(tr '>' '\n' <"$work/linux/$chart") <(tr '>' '\n' <"$work/windows/$chart") | head -n 10 |
                sed 's/^/     /'
            ok=1
        fi
    done
    return $ok
}

same_messages() {  # the text stream's CR LF is the only difference
    local stream
    for stream in out err; do
        if ! diff <(cat "$work/$stream-linux-$case") <(tr -d '\r' <"$work/$stream-windows-$case") >/dev/null; then
            echo "     standard ${stream/err/error}: $(cat "$work/$stream-linux-$case") | $(cat "$work/$stream-windows-$case")"
            return 1
        fi
    done
}

case=beside
run_both $case "$folder/$log"
check "a chart beside a log of a folder named in Italian, the log in Greek" same_charts "$folder/Μετρήσεις 📈.svg"
check "  its message names it in UTF-8" same_messages

case=named
run_both $case -o "$folder/図 📈 è.svg" --title "Τάση — città" "$folder/$log" "$folder/図 è.log"
check "two logs, a title and a chart named in CJK" same_charts "$folder/図 📈 è.svg"
check "  its message names it in UTF-8" same_messages

case=piped
run_both $case -o - "$folder/$log"
same_output() { cmp "$work/out-linux-$case" "$work/out-windows-$case"; }
check "a chart sent to standard output keeps its bytes" same_output

case=refused
run_both $case -o "./$folder/$log" "$folder/$log"
check "the log itself, by another spelling, is refused" \
    grep -q "would replace the log $folder/$log" "$work/err-windows-$case"
check "  with the message Linux gives" same_messages

# On a console the names are written as UTF-16, which Wine shows on the
# terminal in UTF-8 (each 16-bit unit on its own, so a name beyond 16 bits
# cannot show there). The terminal comes from script(1).
console_shows_names() {
    local command shown
    command=$(printf 'cd %q && %q %q %q' "$work/windows" "$wine" "$exe" "$folder/図 è.log")
    shown=$(timeout 120 script -qec "$command" /dev/null </dev/null 9>&- | tr -d '\r' |
        sed 's/\x1b\[[0-9;?]*[A-Za-z]//g') || true
    if grep -qF "$folder/図 è.svg: 2 records" <<<"$shown" && ! grep -qF "Press a key" <<<"$shown"; then
        return 0
    fi
    echo "     the console showed: $shown"
    return 1
}
check "on a console the message shows the names as they are, and a chart written ends at once" \
    console_shows_names

# Dragged onto the program, a log gives it a console window of its own,
# which closes when it ends: a failure's message stays until a key. Under
# script(1) the console is the program's alone; the key comes 3 s later.
failure_waits_for_a_key() {
    local command shown started took
    command=$(printf 'cd %q && %q %q %q; echo "status $?"' "$work/windows" "$wine" "$exe" "not-there.log")
    started=$SECONDS
    shown=$( (sleep 3; printf x) | timeout 120 script -qec "$command" /dev/null 9>&- | tr -d '\r' |
        sed 's/\x1b\[[0-9;?]*[A-Za-z]//g') || true
    took=$((SECONDS - started))
    if grep -qF "Press a key to close the window" <<<"$shown" && grep -qF "no record in not-there.log" <<<"$shown" &&
        grep -qx "status 1" <<<"$shown" && ((took >= 3)); then
        return 0
    fi
    echo "     after $took s the console showed: $shown"
    return 1
}
check "a failure in a window of its own waits for a key" failure_waits_for_a_key

echo "plot: $passed passed, $failed failed"
((failed == 0))
