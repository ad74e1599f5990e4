// airlog-plot's page in a real browser (headless Chromium through Selenium):
// it loads without a console message, draws its lines, shows every record of
// a week of a long log, names the record under the pointer, and answers the
// wheel, a drag, a pan, the legend and the button for the whole span.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <map>
#include <sstream>
#include <string>

#include "support/posix/tmux_session.hpp"

namespace airlog::testing {
namespace {

// Two logs with known contents are built in memory, turned into one page by the plot program, and
// compared with what a browser shows of that page. Each log is made together with a truth text, so
// the Python script in kDrive can check points, stamps and values against instants that never
// passed through the program. The script reports only through the lines it prints, which the test
// reads back into a map and holds against a fixed list of names. The order matters: the zone is
// set before a record is stamped, and the page exists before the browser starts.
const std::string kPlot = AIRLOG_PLOT_BINARY;

// Drives the page; prints `ok NAME` or `FAIL NAME: why` for each check.
constexpr const char* kDrive = R"PY(
import datetime, sys
sys.path.insert(0, sys.argv[1])
from chromium import Browser
from selenium.webdriver import ActionChains, Keys
from selenium.webdriver.common.actions.action_builder import ActionBuilder
from selenium.webdriver.common.actions.wheel_input import ScrollOrigin
from selenium.webdriver.common.by import By

page, logs = sys.argv[2], sys.argv[3:5]
EPOCH = datetime.datetime(1970, 1, 1)

def seconds(stamp):
    return int((datetime.datetime.strptime(stamp, "%Y-%m-%d %H:%M:%S") - EPOCH).total_seconds())

# What was written: each record's instant, its stamp and its value.
def records(truth):
    found = []
    for line in open(truth, encoding="utf-8"):
        instant, when, value = line.rstrip("\n").split("|")
        found.append((int(instant), value, when))
    return found

def check(name, ok, why=""):
    print(("ok " + name) if ok else ("FAIL %s: %s" % (name, why)), flush=True)

# The points the library holds for a log, within [start, end]: (stamp, value).
DRAWN = """
const [index, start, end] = arguments;
const c = window.airlogChart, g = c.graph(), columns = c.lanesOf(index), out = [];
for (let r = 0; r < g.numRows(); r++) {
  const x = g.getValue(r, 0) / 1000;
  if (x < start || x > end) continue;
  for (const col of columns) {
    const v = g.getValue(r, col + 1);
    if (v !== null && !Number.isNaN(v)) out.push([x, v]);
  }
}
return out;
"""
VIEW = "const v = window.airlogChart.view(); return v && [v.start, v.end, v.every];"

def drawn_pixels(browser, colour):
    return browser.run("""
const [r, g, b] = arguments[0];
let count = 0;
for (const canvas of document.querySelectorAll('#chart canvas')) {
  // A copy, read once: the page's own canvases are never read back.
  const copy = document.createElement('canvas');
  copy.width = canvas.width;
  copy.height = canvas.height;
  const context = copy.getContext('2d', {willReadFrequently: true});
  context.drawImage(canvas, 0, 0);
  const data = context.getImageData(0, 0, copy.width, copy.height).data;
  for (let i = 0; i < data.length; i += 4)
    if (data[i + 3] > 128 && Math.abs(data[i] - r) < 40 && Math.abs(data[i + 1] - g) < 40 && Math.abs(data[i + 2] - b) < 40) count++;
}
return count;""", colour)

def point_on_screen(browser, t, v):
    return browser.run("""
const [t, v] = arguments, g = window.airlogChart.graph();
const [x, y] = g.toDomCoords(t * 1000, v), box = document.getElementById('chart').getBoundingClientRect();
return [box.left + x, box.top + y];""", t, v)

def pointer_to(browser, x, y):
    actions = ActionBuilder(browser.driver)
    actions.pointer_action.move_to_location(int(round(x)), int(round(y)))
    actions.perform()

# The readout's text once it shows (empty when it does not within a while).
def readout(browser):
    script = "const r = document.getElementById('readout'); return r.hidden ? '' : r.textContent;"
    try:
        return browser.wait(script, 3)
    except TimeoutError:
        return ""

# The view once the script gives true for it, within a while; else as it is.
def view_when(browser, condition, *arguments):
    try:
        browser.wait("const v = window.airlogChart.view(); return (" + condition + ")(v, ...arguments);", 5, *arguments)
    except TimeoutError:
        pass
    return browser.run(VIEW)

# The view once the page has made its points for it, near [start, end].
def settled(browser, start, end):
    return browser.wait("""const [s, e] = arguments, v = window.airlogChart.view(), near = 0.02 * (e - s);
return v && Math.abs(v.start - s) < near && Math.abs(v.end - e) < near && [v.start, v.end];""", 10, start, end)

a, b = records(logs[0] + ".truth"), records(logs[1] + ".truth")
with Browser(1000, 800) as browser:
    browser.open(page)
    try:
        browser.wait("return window.airlogChart && window.airlogChart.view();")
    except TimeoutError:
        check("console", False, browser.console())
        sys.exit(1)
    messages = browser.console()
    check("console", not messages, messages)
    check("drawn", drawn_pixels(browser, (0x1f, 0x5f, 0xbf)) > 500 and drawn_pixels(browser, (0xd2, 0x46, 0x1e)) > 100,
          "too few pixels of the lines' colours")

    columns = browser.run("return [window.airlogChart.lanesOf(0), window.airlogChart.lanesOf(1)];")
    # In the shared column, what lies between the first stretch's end and
    # the third's start: nothing but a break.
    between = browser.run("""
const [from, to] = arguments, g = window.airlogChart.graph(), col = window.airlogChart.lanesOf(1)[0] + 1, out = [];
for (let r = 0; r < g.numRows(); r++) {
  const x = g.getValue(r, 0) / 1000, v = g.getValue(r, col);
  if (x > from && x < to && v !== null) out.push(Number.isNaN(v) ? 'break' : v);
}
return out;""", seconds("2026-03-05 23:54:00"), seconds("2026-03-08 00:00:00"))
    check("lanes share columns", columns == [[0], [1, 2]] and between == ["break"], (columns, between[:4]))
    whole = browser.run(VIEW)
    first = min(r[0] for r in a + b); last = max(r[0] for r in a + b)
    check("whole view", whole[0] == first and whole[1] == last and not whole[2], whole)
    points = browser.run(DRAWN, 0, first, last)
    width = browser.run("return window.airlogChart.graph().getArea().w;")
    spike = max(a, key=lambda r: float(r[1]))
    check("whole view thinned", len(points) <= 4 * width + 8, "%d points for %d columns" % (len(points), width))
    check("spike kept", any(abs(v - float(spike[1])) < 1e-9 for _, v in points), spike)

    # On the whole span, with the other log hidden, the spike's readout also
    # says what its pixel column stands for.
    other = browser.driver.find_elements(By.CSS_SELECTOR, "#legend .legend")[1]
    other.click()
    t, value, when = spike
    pointer_to(browser, *point_on_screen(browser, t, float(value)))
    shown = readout(browser)
    check("readout of a column", shown.startswith("%s %s %s" % (logs[0], when, value)) and
          " records " in shown and "highest %s" % value in shown, shown)
    other.click()

    # One week across the spring change (CET to CEST), by script: every
    # record of it, exactly, at its instant.
    week = (seconds("2026-03-25 23:00:00"), seconds("2026-04-01 22:00:00"))
    browser.run("window.airlogChart.show(arguments[0], arguments[1]);", *week)
    got = [(round(t), "%.4f" % v) for t, v in browser.run(DRAWN, 0, *week)]
    want = [(t, v) for t, v, _ in a if week[0] <= t <= week[1]]
    check("week records", got == want, "%d drawn, %d in the log; first %s / %s" % (len(got), len(want), got[:2], want[:2]))
    check("week every record", browser.run(VIEW)[2] is True, browser.run("return document.getElementById('window').textContent;"))
    label = browser.run("return document.getElementById('window').textContent;")
    check("week label", label.startswith("2026-03-26 00:00:00 to 2026-04-02 00:00:00"), label)

    # The readout under the pointer: the spike in that week, then a record of
    # the other log, whose values travel as doubles.
    t, value, when = spike
    pointer_to(browser, *point_on_screen(browser, t, float(value)))
    check("readout", readout(browser) == "%s %s %s" % (logs[0], when, value), readout(browser))

    # The legend: the first log off, its lines gone; the second fills the view.
    buttons = browser.driver.find_elements(By.CSS_SELECTOR, "#legend .legend")
    buttons[0].click()
    hidden = browser.run("return [document.querySelector('#legend .legend').getAttribute('aria-pressed'), window.airlogChart.graph().visibility()];")
    check("legend hides", hidden[0] == "false" and hidden[1][0] is False and drawn_pixels(browser, (0x1f, 0x5f, 0xbf)) == 0, hidden)
    near = [r for r in b if r[2] >= "2026-03-03 10:00:00"][:40]
    browser.run("window.airlogChart.show(arguments[0], arguments[1]);", near[0][0], near[-1][0])
    t, value, when = near[17]
    pointer_to(browser, *point_on_screen(browser, t, float(value)))
    check("readout of a double", readout(browser) == "%s %s %s" % (logs[1], when, value), readout(browser))
    buttons[0].click()
    check("legend shows", browser.run("return window.airlogChart.graph().visibility()[0];") is True, "")

    # The wheel zooms in around the pointer, a drag across a range zooms to
    # it, Shift and a drag pans, and the button gives the whole span again.
    browser.run("window.airlogChart.whole();")
    chart = browser.driver.find_element(By.ID, "chart")
    before = browser.run(VIEW)
    ActionChains(browser.driver).scroll_from_origin(ScrollOrigin.from_element(chart), 0, -300).perform()
    after = view_when(browser, "(v, span) => v.end - v.start < 0.8 * span", before[1] - before[0])
    check("wheel", after[1] - after[0] < 0.8 * (before[1] - before[0]), (before, after))

    area = browser.run("const g = window.airlogChart.graph(), a = g.getArea(), box = document.getElementById('chart').getBoundingClientRect();"
                       "return [box.left + a.x, box.top + a.y, a.w, a.h];")
    x0, x1, y = area[0] + 0.3 * area[2], area[0] + 0.5 * area[2], area[1] + 0.5 * area[3]
    want = browser.run("const g = window.airlogChart.graph(), box = document.getElementById('chart').getBoundingClientRect();"
                       "return [g.toDataXCoord(arguments[0] - box.left) / 1000, g.toDataXCoord(arguments[1] - box.left) / 1000];", x0, x1)
    actions = ActionBuilder(browser.driver)
    actions.pointer_action.move_to_location(int(x0), int(y)).pointer_down()
    for k in range(1, 11):
        actions.pointer_action.move_to_location(int(x0 + (x1 - x0) * k / 10), int(y))
    actions.pointer_action.pointer_up()
    actions.perform()
    try:
        view = settled(browser, *want)
        span = want[1] - want[0]
        check("drag zoom", abs(view[0] - want[0]) < 0.02 * span and abs(view[1] - want[1]) < 0.02 * span, (view, want))
    except TimeoutError as e:
        check("drag zoom", False, e)

    before = browser.run(VIEW)
    ActionChains(browser.driver).key_down(Keys.SHIFT).perform()
    actions = ActionBuilder(browser.driver)
    actions.pointer_action.move_to_location(int(x1), int(y)).pointer_down()
    for k in range(1, 11):
        actions.pointer_action.move_to_location(int(x1 - 0.2 * area[2] * k / 10), int(y))
    actions.pointer_action.pointer_up()
    actions.perform()
    ActionChains(browser.driver).key_up(Keys.SHIFT).perform()
    try:
        span = before[1] - before[0]
        view = settled(browser, before[0] + 0.2 * span, before[1] + 0.2 * span)
        check("pan", abs((view[1] - view[0]) - span) < 0.01 * span and view[0] > before[0] + 0.1 * span, (before, view))
    except TimeoutError as e:
        check("pan", False, e)

    # The keyboard on the chart: + zooms in on the middle, an arrow pans.
    before = browser.run(VIEW)
    span = before[1] - before[0]
    chart.click()
    ActionChains(browser.driver).send_keys("+").perform()
    after = view_when(browser, "(v, span) => v.end - v.start < 0.75 * span", span)
    check("key zoom", abs((after[1] - after[0]) - span / 2) < 1 and abs(after[0] - (before[0] + span / 4)) < 1,
          (before, after))
    ActionChains(browser.driver).send_keys(Keys.ARROW_RIGHT).perform()
    moved = view_when(browser, "(v, start) => v.start > start", after[0])
    check("key pan", abs(moved[0] - (after[0] + span / 10)) < 1, (after, moved))

    browser.driver.find_element(By.ID, "whole").click()
    done = view_when(browser, "(v, start, end) => v.start === start && v.end === end", whole[0], whole[1])
    check("whole span button", done[:2] == whole[:2], done)
    messages = browser.console()
    check("console after", not messages, messages)
)PY";

// The zone of the logs: Central European Time, as a POSIX rule, so that no
// time zone database is needed.
constexpr const char* kZone = "CET-1CEST,M3.5.0,M10.5.0/3";

/// A log as airlog writes it, and beside it what it holds: a line
/// `instant|stamp|value` for each record.
struct Written {
    // The two grow together, record for record. The log has CRLF line ends, the truth plain LF,
    // because the script strips only the LF before it splits a line at the bars. Calls of add
    // append, so a later call with an earlier start puts a step back into the log's stamps.
    std::string log, truth;

    /// Records every six minutes from the instant `start` (the wall-clock
    /// time of the process' zone on the stamps), `mean(i)` the i-th one's
    /// mean; those from `skip_from` to `skip_to` are left out.
    template <typename Mean>
    void add(std::time_t start, int count, Mean mean, int skip_from = -1, int skip_to = -1) {
        // The index keeps counting through the records left out, so those after the hole keep
        // their own instants and the log shows a real outage instead of closing up.
        for (int i = 0; i < count; ++i) {
            // The range is half-open: with 14400 and 15600 the records 14400 to 15599 are missing,
            // 1200 of them or five days. The defaults of -1 leave nothing out, as no index is
            // below -1.
            if (i >= skip_from && i < skip_to) continue;
            // Steps are taken in instants, not in wall-clock time. Across the spring change the
            // instants stay 360 s apart while the stamps go from 01:54:00 to 03:00:00.
            const std::time_t instant = start + i * 360;
            std::tm when{};
            // The zone comes from the process, so the test has to set TZ before it calls add;
            // otherwise the stamps would not be in the zone that is given to the plot program.
            localtime_r(&instant, &when);
            char stamp[32];
            // Zero-padded fields, the largest unit first, let the script compare stamps as plain
            // text when it looks for the records from 2026-03-03 10:00:00 on. The 19 characters
            // and the closing null fit in the 32.
            std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &when);
            // Made once and used as the same text in both places: the script compares texts with
            // four decimals, so a value formatted differently in the two would count as a
            // mismatch.
            const std::string value = mean(i);
            log += std::string(stamp) + " , " + value + "\r\n";
            // The instant is the one the stamp was made from, not one read back from the stamp.
            // The first record of the long log gives 1767571200|2026-01-05 01:00:00|6.8000, its
            // stamp an hour ahead of UTC.
            truth += std::to_string(instant) + "|" + stamp + "|" + value + "\n";
        }
    }
};

// Midnight UTC at the start of the given day, whatever TZ says. The script's own seconds() also
// counts without a zone, so the days given here and the bounds written there are on the same
// scale.
std::time_t utc(int year, int month, int day) {
    std::tm when{};
    // struct tm counts years from 1900 and months from 0 but days from 1: 2026, 1, 5 becomes 126,
    // 0, 5.
    when.tm_year = year - 1900;
    when.tm_mon = month - 1;
    when.tm_mday = day;
    // mktime would take the fields as local time and, with the logs' zone set, give an instant one
    // hour earlier in winter.
    return timegm(&when);
}

// Four decimals, as the script formats the points it gets from the page before it compares them
// with the truth.
std::string decimals(double value) {
    char text[40];
    std::snprintf(text, sizeof text, "%.4f", value);
    return text;
}

TEST(PlotPage, InABrowser) {
    ASSERT_FALSE(run_command("command -v chromium && command -v chromedriver && /usr/bin/python3 -c 'import selenium' && echo found")
                     .empty())
        << "chromium, chromium-driver or python3-selenium is missing (tools/run-tests installs them)";
    TempDir dir;
    // The script's checks run in one browser session and build on each other: the drag starts from
    // the view the wheel left, the pan from the dragged one, the keys from the panned one. A check
    // moved or added in between changes what the following ones start from.
    dir.write("drive.py", kDrive);
    setenv("TZ", kZone, 1);
    // localtime_r need not look at TZ by itself, so the new zone is made known here, before the
    // first record is stamped.
    tzset();
    // 120 days with five days missing and one spike, across the spring
    // change: more records than the page draws at once, so it carries
    // coarser copies too.
    Written a;
    // 28800 places less the 1200 of the hole, 2026-03-06 to 2026-03-11 in UTC, leave 27600
    // records. That is far above the limit the script sets for the whole view, four points per
    // pixel column and eight more: 3608 for a plot 900 pixels wide.
    a.add(utc(2026, 1, 5), 120 * 240, [](int i) {
        // Day 84 is 2026-03-30, and 37 records later it is 03:42 UTC, stamped 05:42:00 in summer
        // time. That lies inside the week the script opens, which looks for the spike there again.
        // The text is wrapped in std::string because both returns of the lambda must have the same
        // type.
        if (i == 84 * 240 + 37) return std::string("9.9999");
        // A daily wave with a small ripple on it, between 6.4 and 7.3, so the spike is the single
        // highest record and the script can find it as the maximum. The product stays in int:
        // 28799 * 7919 is 228059281.
        return decimals(6.8 + 0.4 * std::sin(i * 2 * M_PI / 240) + 0.001 * (i * 7919 % 101));
    }, 60 * 240, 65 * 240);
    // Twelve days of values too large for ten-thousandths in 32 bits, the
    // clock set back by a day after the fifth, and a name to escape.
    Written b;
    // In ten-thousandths 250000 is 2500000000, above the 2147483647 a signed 32-bit number holds.
    // The last record is at 2026-03-05 23:54 UTC, the lower bound the script uses when it looks
    // for the break.
    b.add(utc(2026, 3, 1), 5 * 240, [](int i) { return decimals(250000 + 0.37 * (i % 613)); });
    // Starts while the first stretch still has a day to run, so 240 instants have two values and
    // need a second column. It also runs on past the start of the third stretch, which therefore
    // can share only the first one's column; the script expects columns 1 and 2 for this log.
    b.add(utc(2026, 3, 5), 5 * 240, [](int i) { return decimals(250100 + 0.41 * (i % 577)); });
    // And back again, after the first stretch: that stretch and this one
    // share a column of the chart's data, unjoined.
    b.add(utc(2026, 3, 8), 2 * 240, [](int i) { return decimals(250200 + 0.29 * (i % 311)); });
    // The blank, the ampersand and the angle brackets mean something to the shell and partly to
    // HTML, so the name is quoted in each command. The script expects it unchanged in the readout.
    const std::string other = "lab b & <c>.log";
    dir.write("air-voltage.log", a.log);
    // The script finds the truth by adding .truth to the log's name, so the two names must keep
    // this form.
    dir.write("air-voltage.log.truth", a.truth);
    dir.write(other, b.log);
    dir.write(other + ".truth", b.truth);

    // Run inside the directory so that the logs go by their bare names, which the readout must
    // show and the script is given too. Their order counts: the script takes log 0 for the long
    // one and log 1 for the other.
    const std::string out = run_command("cd " + shell_quote(dir.path()) + " && timeout 60 " + shell_quote(kPlot) +
                                        " --tz " + shell_quote(kZone) + " -o page.html air-voltage.log " +
                                        shell_quote(other) + " 2>&1");
    // 27600 records of the first log and 1200 + 1200 + 480 of the second. Any change to the calls
    // of add changes this sum.
    ASSERT_NE(out.find("page.html: 30480 records"), std::string::npos) << out;

    // The script runs nine hours ahead of UTC, in neither the logs' zone nor UTC, while the stamps
    // it expects are the logs' own; a page that used the local zone for them would fail the label
    // and the readouts. After 180 s the script is ended, and killed 10 s later if it is still
    // there.
    const std::string result = run_command(
        "cd " + shell_quote(dir.path()) + " && TZ=JST-9 LANG=C.UTF-8 timeout -k 10 180 /usr/bin/python3 drive.py " +
        shell_quote(std::string(AIRLOG_SOURCE_DIR) + "/tests/browser") + " page.html air-voltage.log " + shell_quote(other) +
        " 2>&1");
    // Each check's name with the reason it failed; an empty reason means it passed.
    std::map<std::string, std::string> checks;
    std::istringstream lines(result);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.rfind("ok ", 0) == 0) checks[line.substr(3)] = "";
        // A reason that runs over several lines keeps only its first one here. The rest is still
        // in result.
        if (line.rfind("FAIL ", 0) == 0) {
            const auto colon = line.find(':');
            // The name lies between the five characters of the prefix and the first colon, so a
            // check's name must not contain a colon. What follows the colon starts with the blank
            // the script prints, so even a failure without a reason is not empty and cannot pass
            // for a success.
            checks[line.substr(5, colon - 5)] = line.substr(colon + 1);
        }
    }
    // Only the names listed here are looked at: a check added to the script has to be added here
    // as well, or its failure goes unnoticed.
    for (const char* name : {"console", "drawn", "lanes share columns", "whole view", "whole view thinned", "spike kept", "week records",
                             "readout of a column", "week every record", "week label", "readout", "legend hides", "readout of a double",
                             "legend shows", "wheel", "drag zoom", "pan", "key zoom", "key pan", "whole span button", "console after"}) {
        // Looked up with find, since the index operator would insert an empty reason for a missing
        // name, and that reads as passed.
        const auto found = checks.find(name);
        // A check is missing when the script ended before it, as it does when the page never gives
        // a view. The whole output is shown then, with any Python traceback in it.
        if (found == checks.end())
            ADD_FAILURE() << name << ": not checked\n" << result;
        else
            EXPECT_EQ(found->second, "") << name;
    }
}

}  // namespace
}  // namespace airlog::testing
