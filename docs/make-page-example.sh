#!/usr/bin/env bash
# Makes docs/page-example.png, the picture of airlog-plot's page that the
# README shows: a year of two instruments' logs, generated here, written as a
# page, opened in headless Chromium, zoomed into one week, with the pointer
# on a record. The logs are the same on every run.
#
#   docs/make-page-example.sh [BUILD_DIR]     (default: build)
#
# Needs chromium, chromium-driver and python3-selenium (tools/run-tests
# installs them).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
[[ -x $build/airlog-plot ]] || { echo "no $build/airlog-plot: build it first (cmake --build $build)" >&2; exit 1; }
plot=$(cd "$build" && pwd)/airlog-plot
browser=$(pwd)/tests/browser
out=$(pwd)/docs/page-example.png
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# A year of records, one every six minutes, in each instrument's folder: a
# daily swing, a slow drift over the seasons and a little noise. The first
# instrument stops for two days in the spring.
/usr/bin/python3 - "$work" <<'PY'
import math, os, sys
from datetime import datetime, timedelta

work = sys.argv[1]
start = datetime(2026, 1, 1)

def log(folder, base, swing, drift, outage=None):
    os.makedirs(os.path.join(work, folder))
    noise = 11
    with open(os.path.join(work, folder, "air-voltage.log"), "w", newline="") as f:
        for i in range(365 * 240):
            noise = (noise * 1103515245 + 12345) % 2**31
            if outage and outage[0] <= i < outage[1]:
                continue
            day = i / 240
            mean = (base + drift * math.sin(2 * math.pi * day / 365) + swing * math.sin(2 * math.pi * day)
                    + (noise % 100 - 50) / 4000)
            f.write("%s , %.4f\r\n" % ((start + timedelta(seconds=360 * i)).strftime("%Y-%m-%d %H:%M:%S"), mean))

log("lab-a", 6.8, 0.25, 0.4, outage=(100 * 240, 102 * 240))
log("lab-b", 6.1, 0.15, 0.2)
PY

(cd "$work" && "$plot" --tz UTC --title "Two instruments, a year" --ylabel "Tensione (V)" -o page.html lab-a/air-voltage.log lab-b/air-voltage.log)

TZ=UTC timeout -k 10 120 /usr/bin/python3 - "$browser" "$work/page.html" "$out" <<'PY'
import sys, time
sys.path.insert(0, sys.argv[1])
from chromium import Browser
from selenium.webdriver.common.actions.action_builder import ActionBuilder

with Browser(1000, 800) as browser:
    browser.open(sys.argv[2])
    browser.wait("return window.airlogChart && window.airlogChart.view();")
    # The week of 2026-05-04, and the pointer on a record of lab-a there.
    week = 1777852800
    browser.run("window.airlogChart.show(arguments[0], arguments[0] + 7 * 86400);", week)
    x, y = browser.run("""
const g = window.airlogChart.graph(), box = document.getElementById('chart').getBoundingClientRect();
const col = window.airlogChart.lanesOf(0)[0] + 1, area = g.getArea();
for (let r = 0; r < g.numRows(); r++) {
  const v = g.getValue(r, col), x = g.toDomXCoord(g.getValue(r, 0));
  if (v !== null && x > area.x + 0.55 * area.w) return [box.left + x, box.top + g.toDomYCoord(v)];
}""")
    actions = ActionBuilder(browser.driver)
    actions.pointer_action.move_to_location(int(round(x)), int(round(y)))
    actions.perform()
    browser.wait("return !document.getElementById('readout').hidden;")
    time.sleep(0.2)
    browser.driver.save_screenshot(sys.argv[3])
PY
echo "made $out"
