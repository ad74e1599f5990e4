#!/usr/bin/env bash
# Under Wine: airlog.exe's --help, /?, --version and a bad command line, none
# of which touches the console or writes qz_out.log; and the script that
# makes airlog start at every sign-in, airlog-avvio-automatico.cmd, as the
# zip carries it: its --dry-run line, its checks of the port and the folder,
# a failure to make the shortcut reported as one (Wine has no PowerShell),
# and /rimuovi taking the shortcuts away.
#
#   tests/wine/autostart-test.sh [WIN_BUILD_DIR]
#
# Ends with the line "autostart: N passed, M failed" and a non-zero status
# when a check failed.
set -euo pipefail
export LC_ALL=C.UTF-8 TZ=UTC

root=$(cd "$(dirname "$0")/../.." && pwd)
win_build=$(cd "${1:-$root/build-win}" && pwd)
script=$win_build/package/airlog-avvio-automatico.cmd
for f in "$win_build/airlog.exe" "$script"; do
    [[ -f "$f" ]] || { echo "missing: $f (build it first)" >&2; exit 1; }
done

# shellcheck source-path=SCRIPTDIR source=prefix.sh
. "$(dirname "$0")/prefix.sh"

work=$(mktemp -d "${TMPDIR:-/tmp}/airlog-wine-autostart-XXXXXX")
trap 'wine_stop; rm -rf "$work"' EXIT
# The zip's folder: the program and the script side by side.
mkdir "$work/zip" "$work/log folder"
cp "$win_build/airlog.exe" "$script" "$work/zip/"

passed=0
failed=0
expect_eq() {
    local what=$1 expected=$2 actual=$3
    if [[ "$actual" == "$expected" ]]; then
        passed=$((passed + 1))
    else
        failed=$((failed + 1))
        echo "   FAIL: $what"
        printf '      expected: %q\n      actual:   %q\n' "$expected" "$actual"
    fi
}

# Runs a Windows command in the zip's folder; its output, CR LF made LF, in
# out and err, its exit status in status.
status=0
run() {
    status=0
    (cd "$work/zip" && timeout 60 "$wine" "$@" </dev/null >"$work/out" 2>"$work/err" 9>&-) || status=$?
    sed -i 's/\r$//' "$work/out" "$work/err"
}
out() { cat "$work/out"; }
err() { cat "$work/err"; }
first_line() { head -n 1 "$work/$1"; }

echo "-- airlog.exe: --help, /?, --version, a bad command line"
for help in --help "/?"; do
    run airlog.exe "$help"
    expect_eq "$help: status" 0 "$status"
    expect_eq "$help: the usage" "usage: airlog [--port ANSWER] [--log ANSWER]" "$(first_line out)"
    grep -q '^Exit status: 0' "$work/out" || { failed=$((failed + 1)); echo "   FAIL: $help: no exit statuses"; }
    expect_eq "$help: nothing on the error stream" "" "$(err)"
done
run airlog.exe --version
expect_eq "--version" "0 airlog 1" "$status $(out | cut -d. -f1)"
run airlog.exe --port
expect_eq "--port without its answer: status" 2 "$status"
expect_eq "--port without its answer: the message" "airlog: --port needs an answer" "$(first_line err)"
expect_eq "--port without its answer: then the usage" "usage: airlog [--port ANSWER] [--log ANSWER]" \
    "$(sed -n 2p "$work/err")"
expect_eq "--port without its answer: nothing on standard output" "" "$(out)"
expect_eq "qz_out.log written by none of them" "no" "$([[ -e "$work/zip/qz_out.log" ]] && echo yes || echo no)"

echo "-- airlog-avvio-automatico.cmd"
startup='C:\users\'"$(whoami)"'\AppData\Roaming\Microsoft\Windows\Start Menu\Programs\Startup'
startup_unix=$WINEPREFIX/drive_c/users/$(whoami)/AppData/Roaming/Microsoft/Windows/Start\ Menu/Programs/Startup
exe=$(cd "$work/zip" && "$wine" winepath -w "$work/zip/airlog.exe" 2>/dev/null 9>&- | tr -d '\r')
folder=$("$wine" winepath -w "$work/log folder" 2>/dev/null 9>&- | tr -d '\r')

# The user's Startup folder holds no shortcut of airlog's to begin with.
rm -f "$startup_unix"/airlog\ COM*.lnk
run cmd /c airlog-avvio-automatico.cmd 5 "$folder" --dry-run
expect_eq "--dry-run: status" 0 "$status"
expect_eq "--dry-run: the shortcut it would make" \
    "--dry-run, nulla e' stato fatto: il collegamento \"$startup\\airlog COM5.lnk\" avvierebbe \"$exe\" --port 5 --log 0 nella cartella \"$folder\"" \
    "$(out)"
run cmd /c airlog-avvio-automatico.cmd --dry-run 012
expect_eq "--dry-run first, the port's zeros gone, the current folder" \
    "0 --dry-run, nulla e' stato fatto: il collegamento \"$startup\\airlog COM12.lnk\" avvierebbe \"$exe\" --port 12 --log 0 nella cartella \"${exe%\\airlog.exe}\"" \
    "$status $(out)"

for port in 0 257 COM5 "5&echo injected" 2+3; do
    run cmd /c airlog-avvio-automatico.cmd "$port" --dry-run
    expect_eq "port $port: status" 2 "$status"
    expect_eq "port $port: the message" "airlog-avvio-automatico: la porta e' un numero da 1 a 256, non \"$port\"" \
        "$(first_line err)"
    expect_eq "port $port: nothing run, nothing on standard output" "" "$(out)"
done
run cmd /c airlog-avvio-automatico.cmd
expect_eq "no port" "2 airlog-avvio-automatico: manca il numero della porta" "$status $(first_line err)"
run cmd /c airlog-avvio-automatico.cmd 5 "$folder" more
expect_eq "an argument too many" "2 airlog-avvio-automatico: argomento di troppo: \"more\"" "$status $(first_line err)"
run cmd /c airlog-avvio-automatico.cmd /?
expect_eq "/?: status and first line" \
    "0 Fa ripartire airlog da solo dopo ogni riavvio di Windows, con un collegamento" "$status $(first_line out)"

run cmd /c airlog-avvio-automatico.cmd 5 'C:\cartella che non c'"'"'e'
expect_eq "a folder that does not exist" \
    "1 airlog-avvio-automatico: la cartella \"C:\\cartella che non c'e\" non esiste" "$status $(first_line err)"
# Without PowerShell the shortcut cannot be made: a failure, not a success.
run cmd /c airlog-avvio-automatico.cmd 5 "$folder"
expect_eq "no PowerShell: the failure" \
    "1 airlog-avvio-automatico: il collegamento \"$startup\\airlog COM5.lnk\" non e' stato creato" \
    "$status $(tail -n 1 "$work/err")"
expect_eq "no PowerShell: no success claimed" "" "$(grep '^Fatto' "$work/out" || true)"
expect_eq "no PowerShell: no shortcut left" "" "$(ls "$startup_unix" 2>/dev/null)"

# /rimuovi, with two shortcuts in the folder as the script names them.
mkdir -p "$startup_unix"
: >"$startup_unix/airlog COM5.lnk"
: >"$startup_unix/airlog COM7.lnk"
: >"$startup_unix/other.lnk"
run cmd /c airlog-avvio-automatico.cmd /rimuovi 5 --dry-run
expect_eq "/rimuovi 5 --dry-run" "0 --dry-run, nulla e' stato fatto: verrebbe tolto \"$startup\\airlog COM5.lnk\"" \
    "$status $(out)"
expect_eq "/rimuovi 5 --dry-run leaves it" yes "$([[ -e "$startup_unix/airlog COM5.lnk" ]] && echo yes || echo no)"
run cmd /c airlog-avvio-automatico.cmd /rimuovi 5
expect_eq "/rimuovi 5" "0 Tolto: \"$startup\\airlog COM5.lnk\"" "$status $(out)"
run cmd /c airlog-avvio-automatico.cmd /rimuovi
expect_eq "/rimuovi: the others of airlog" "0 Tolto: \"$startup\\airlog COM7.lnk\"" "$status $(out)"
expect_eq "/rimuovi leaves what is not airlog's" "other.lnk" "$(ls "$startup_unix")"
run cmd /c airlog-avvio-automatico.cmd /rimuovi
expect_eq "/rimuovi with none left" "0 Nessun collegamento di airlog da togliere in \"$startup\"" "$status $(out)"
rm -f "$startup_unix/other.lnk"

echo "autostart: $passed passed, $failed failed"
((failed == 0))
