#!/usr/bin/env bash
# Makes docs/plot-example.svg, the chart that the README shows: two
# instruments' logs, generated here, drawn by airlog-plot. The logs are the
# same on every run, so the chart changes only when airlog-plot does.
#
#   docs/make-plot-example.sh [BUILD_DIR]     (default: build)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
[[ -x $build/airlog-plot ]] || { echo "no $build/airlog-plot: build it first (cmake --build $build)" >&2; exit 1; }
plot=$(cd "$build" && pwd)/airlog-plot
out=$(pwd)/docs/plot-example.svg
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Three days of records, one every six minutes, in each instrument's folder:
# a daily swing with a little noise, as airlog writes them (CR LF). The first
# instrument stops for ten hours on the second day, shows one spike, and has
# one mean too wide for its field (asterisks); the second runs throughout.
python3 - "$work" <<'PY'
import math, os, sys
from datetime import datetime, timedelta

work = sys.argv[1]
start = datetime(2026, 3, 2, 0, 0, 0)

def log(folder, base, swing, phase, outage=None, spike=None, stars=None):
    os.makedirs(os.path.join(work, folder))
    noise = 7
    with open(os.path.join(work, folder, "air-voltage.log"), "w", newline="") as f:
        for i in range(3 * 240):
            noise = (noise * 1103515245 + 12345) % 2**31
            stamp = start + timedelta(seconds=360 * i)
            if outage and outage[0] <= i < outage[1]:
                continue
            mean = base + swing * math.sin(2 * math.pi * (i / 240 + phase)) + (noise % 100 - 50) / 5000
            if i == spike:
                mean += 0.9
            value = "*******" if i == stars else "%.4f" % mean
            f.write("%s , %s\r\n" % (stamp.strftime("%Y-%m-%d %H:%M:%S"), value))

log("lab-a", 6.8, 0.25, 0.0, outage=(300, 400), spike=560, stars=100)
log("lab-b", 6.1, 0.15, 0.3)
PY

# Read in UTC, so that the chart is the same in every time zone.
(cd "$work" && "$plot" --tz UTC --title "Two instruments, three days" --ylabel "Tensione (V)" -o "$out" \
  lab-a/air-voltage.log lab-b/air-voltage.log)
