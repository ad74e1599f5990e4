#!/usr/bin/env bash
# Runs the tests of a Windows build under Wine, with what they need around
# them: an initialised Wine prefix, a pseudo-terminal pair joined as COM5 and
# COM15 for the serial tests, COM7 as a line that hangs up on request, and a
# pseudo-terminal as the console for the console tests. Extra arguments go to
# ctest.
#
#   tests/wine/run-unit-tests.sh [BUILD_DIR] [ctest arguments...]
#
# WINEPREFIX names the prefix to use (made when missing; default
# $TMPDIR/airlog-wineprefix); WINE names the Wine program.
set -euo pipefail

build_dir=${1:-build-win}
shift || true
# File names outside ASCII need a UTF-8 locale: Wine takes its Unix code
# page from it.
export LC_ALL=C.UTF-8
# shellcheck source-path=SCRIPTDIR source=prefix.sh
. "$(dirname "$0")/prefix.sh"
trap wine_stop EXIT

# shellcheck source-path=SCRIPTDIR source=com-pair.sh
. "$(dirname "$0")/com-pair.sh"

# A small file system of its own for the full-disk test, reached through
# Wine's Z: drive; without the right to mount, that test is skipped.
small_disk=$(mktemp -d "${TMPDIR:-/tmp}/airlog-small-disk-XXXXXX")
release_small_disk() {
    mountpoint -q "$small_disk" && umount "$small_disk" 2>/dev/null
    rmdir "$small_disk" 2>/dev/null || true
}
if mount -t tmpfs -o size=256k tmpfs "$small_disk" 2>/dev/null; then
    export AIRLOG_SMALL_DISK="Z:${small_disk//\//\\}"
else
    echo "no tmpfs could be mounted: the full-disk test is skipped"
fi

trap 'com_pair_stop; wine_stop; release_small_disk' EXIT
com_pair_start "$WINEPREFIX/dosdevices/com5" "$WINEPREFIX/dosdevices/com15" "$WINEPREFIX/dosdevices/com7"

# Wine gives a console only to a program on a terminal: script(1) makes one.
# Each test has 300 s unless the arguments say otherwise (a later --timeout
# wins): none may hold the run up for good.
command=$(printf '%q ' ctest --test-dir "$build_dir" --output-on-failure --timeout 300 "$@")
script -qec "$command" /dev/null </dev/null 9>&-
