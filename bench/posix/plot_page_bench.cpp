// airlog-plot's page for ten years of one instrument: 1,460,000 records (one
// every 216 s), written as a page, then opened in headless Chromium. Shows
// the time airlog-plot takes to write the page, its peak memory and the
// page's size, then, for three loads of the page, the time from asking the
// browser for it to the chart drawn, the time the page's own script took to
// its first drawing, a zoom into one week and a step of the wheel there, and
// the script's heap. The files go to the system's temporary directory unless
// a directory is given as the first argument.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <system_error>

#include <sys/resource.h>

#include "plot_bench_support.hpp"

namespace {

namespace fs = std::filesystem;
using airlog::bench::best_time;
using airlog::bench::quoted;

constexpr int kRecords = 1'460'000;
constexpr int kSpacing = 216;  // seconds: ten years of records
constexpr int kRuns = 3;

// Loads the page kRuns times and prints a line of figures for each.
constexpr const char* kDrive = R"PY(
import sys, time
sys.path.insert(0, sys.argv[1])
from chromium import Browser
page = sys.argv[2]
with Browser(1000, 800) as browser:
    for run in range(int(sys.argv[3])):
        start = time.monotonic()
        browser.open(page)
        browser.wait("return window.airlogChart && window.airlogChart.view();", 30)
        opened = time.monotonic() - start
        figures = browser.run("""
const c = window.airlogChart, whole = c.view(), week = 7 * 86400;
const middle = (whole.start + whole.end) / 2;
let t = performance.now();
c.show(middle, middle + week);
const zoom = performance.now() - t;
t = performance.now();
c.show(middle + week / 20, middle + week - week / 20);
const step = performance.now() - t;
return [window.airlogFirstDrawn, zoom, step, performance.memory ? performance.memory.usedJSHeapSize / 1e6 : -1];""")
        messages = browser.console()
        print("  load %d: opened and drawn in %.2f s (the page's script drew first at %.0f ms); a week: %.0f ms;"
              " a wheel step there: %.0f ms; script heap %.0f MB%s" % ((run + 1, opened) + tuple(figures) +
              ("; console: %s" % messages if messages else "",)), flush=True)
)PY";

}  // namespace

int main(int argc, char** argv) {
    const std::string plot = (fs::path(AIRLOG_BINARY).parent_path() / "airlog-plot").string();
    std::error_code error;
    const fs::path base = argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path(error);
    const auto scratch = airlog::bench::scratch_folder(base, "airlog-page-bench");
    if (!scratch) return 1;
    const fs::path dir = *scratch;
    const fs::path log = dir / "air-voltage.log";
    const fs::path page = dir / "air-voltage.html";
    if (!airlog::bench::write_generated_log(log, kRecords, 1483228800, kSpacing, 400.0)) {
        std::fprintf(stderr, "plot_page_bench: cannot write %s\n", log.c_str());
        fs::remove_all(dir, error);
        return 1;
    }
    const double log_megabytes = static_cast<double>(fs::file_size(log, error)) / 1e6;
    const double plot_time = best_time(quoted(plot) + " --tz UTC -o " + quoted(page.string()) + " " +
                                       quoted(log.string()) + " >/dev/null", kRuns, false);
    if (plot_time < 0) {
        std::fprintf(stderr, "plot_page_bench: airlog-plot failed (is %s built?)\n", plot.c_str());
        fs::remove_all(dir, error);
        return 1;
    }
    std::printf("page, one log of %d records (ten years, %.1f MB) in %s:\n", kRecords, log_megabytes, base.c_str());
    // Every child waited for so far ran airlog-plot, or the shell that started it.
    rusage children{};
    getrusage(RUSAGE_CHILDREN, &children);
    std::printf("  airlog-plot writes it in %.2f s (best of %d), its peak memory %.0f MB; the page: %.1f MB\n",
                plot_time, kRuns, static_cast<double>(children.ru_maxrss) / 1024.0,
                static_cast<double>(fs::file_size(page, error)) / 1e6);
    std::fflush(stdout);

    const fs::path drive = dir / "drive.py";
    if (std::FILE* file = std::fopen(drive.c_str(), "wb")) {
        std::fputs(kDrive, file);
        std::fclose(file);
    }
    const int status = std::system(("timeout -k 10 240 /usr/bin/python3 " + quoted(drive.string()) + " " +
                                    quoted(std::string(AIRLOG_SOURCE_DIR) + "/tests/browser") + " " +
                                    quoted(page.string()) + " " + std::to_string(kRuns))
                                       .c_str());
    fs::remove_all(dir, error);
    if (status != 0) {
        std::fprintf(stderr, "plot_page_bench: the browser run failed (chromium, chromium-driver, python3-selenium?)\n");
        return 1;
    }
    return 0;
}
