// airlog-plot against the plainest look at a log there is: on the same
// generated log of 1,000,000 records (eleven years of them), the time that
// airlog-plot takes to draw its chart, side by side with the time of an awk
// line that only adds up the means. Each runs once to warm the file cache and
// then five times; the best time of each is shown. Also shows the chart's
// size and the most memory airlog-plot took. The log goes to the system's
// temporary directory unless a directory is given as the first argument.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include <sys/resource.h>

#include "plot_bench_support.hpp"

namespace {

namespace fs = std::filesystem;
using airlog::bench::best_time;
using airlog::bench::quoted;

constexpr int kRecords = 1'000'000;
constexpr int kRuns = 5;

}  // namespace

int main(int argc, char** argv) {
    // airlog-plot is built beside airlog.
    const std::string plot = (fs::path(AIRLOG_BINARY).parent_path() / "airlog-plot").string();
    std::error_code error;
    const fs::path base = argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path(error);
    const auto scratch = airlog::bench::scratch_folder(base, "airlog-plot-bench");
    if (!scratch) return 1;
    const fs::path dir = *scratch;
    const fs::path log = dir / "air-voltage.log";
    const fs::path chart = dir / "air-voltage.svg";
    if (!airlog::bench::write_generated_log(log, kRecords, 1451606400, 360, 240.0)) {
        std::fprintf(stderr, "plot_bench: cannot write %s\n", log.c_str());
        fs::remove_all(dir, error);
        return 1;
    }
    const double megabytes = static_cast<double>(fs::file_size(log, error)) / 1e6;

    const double plot_time = best_time(quoted(plot) + " -o " + quoted(chart.string()) + " " + quoted(log.string()) +
                                       " >/dev/null", kRuns, true);
    // Every child waited for so far ran airlog-plot, or the shell that started it.
    rusage children{};
    getrusage(RUSAGE_CHILDREN, &children);
    const double chart_kilobytes = static_cast<double>(fs::file_size(chart, error)) / 1e3;
    const double awk_time =
        best_time("awk -F' , ' '{ s += $2 } END { print s }' " + quoted(log.string()) + " >/dev/null", kRuns, true);
    fs::remove_all(dir, error);
    if (plot_time < 0 || awk_time < 0) {
        std::fprintf(stderr, "plot_bench: %s failed (is %s built?)\n", plot_time < 0 ? "airlog-plot" : "awk",
                     plot.c_str());
        return 1;
    }

    std::printf("plot, one log of %d records (%.1f MB) in %s, best of %d runs:\n", kRecords, megabytes,
                base.c_str(), kRuns);
    std::printf("  airlog-plot: %.3f s   awk adding up the means: %.3f s   (airlog-plot takes %.2f of awk's time)\n",
                plot_time, awk_time, plot_time / awk_time);
    std::printf("  chart: %.0f kB; airlog-plot's peak memory: %.1f MB\n", chart_kilobytes,
                static_cast<double>(children.ru_maxrss) / 1024.0);
    return 0;
}
