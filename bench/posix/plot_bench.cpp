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
#include <sys/wait.h>

namespace {

namespace fs = std::filesystem;
using WallClock = std::chrono::steady_clock;

constexpr int kRecords = 1'000'000;
constexpr int kRuns = 5;

std::string quoted(const std::string& text) {
    std::string out = "'";
    for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

/// Writes the log: a record every six minutes from 2016-01-01, a daily wave
/// with some noise, four decimals, CR LF, as airlog writes them.
bool write_log(const fs::path& path) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) return false;
    std::uint32_t noise = 12345;
    char line[64];
    // Civil dates worked out day by day from 2016-01-01.
    int year = 2016, month = 1, day = 1;
    static constexpr int kLengths[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    bool ok = true;
    for (int i = 0; i < kRecords && ok; ++i) {
        const int second_of_day = i % 240 * 360;
        if (i > 0 && second_of_day == 0) {
            const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
            if (++day > kLengths[month - 1] + (month == 2 && leap ? 1 : 0)) {
                day = 1;
                if (++month > 12) {
                    month = 1;
                    ++year;
                }
            }
        }
        noise = noise * 1103515245u + 12345u;
        const double mean = 6.8 + 0.3 * std::sin(i / 240.0 * 6.283185307) + (noise >> 16) % 200 / 10000.0;
        const int n = std::snprintf(line, sizeof line, "%04d-%02d-%02d %02d:%02d:%02d , %.4f\r\n", year, month, day,
                                    second_of_day / 3600, second_of_day / 60 % 60, second_of_day % 60, mean);
        ok = std::fwrite(line, 1, static_cast<std::size_t>(n), file) == static_cast<std::size_t>(n);
    }
    return std::fclose(file) == 0 && ok;
}

/// The best of kRuns wall times of a shell command, after one run to warm
/// up; negative when the command fails.
double best_time(const std::string& command) {
    if (std::system(command.c_str()) != 0) return -1;
    double best = 1e30;
    for (int i = 0; i < kRuns; ++i) {
        const auto start = WallClock::now();
        const int status = std::system(command.c_str());
        const double seconds = std::chrono::duration<double>(WallClock::now() - start).count();
        if (status == -1 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
        best = std::min(best, seconds);
    }
    return best;
}

}  // namespace

int main(int argc, char** argv) {
    // airlog-plot is built beside airlog.
    const std::string plot = (fs::path(AIRLOG_BINARY).parent_path() / "airlog-plot").string();
    std::error_code error;
    const fs::path base = argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path(error);
    const fs::path dir = base / ("airlog-plot-bench-" + std::to_string(WallClock::now().time_since_epoch().count()));
    if (!fs::create_directories(dir, error)) {
        std::fprintf(stderr, "plot_bench: cannot make %s: %s\n", dir.c_str(), error.message().c_str());
        return 1;
    }
    const fs::path log = dir / "air-voltage.log";
    const fs::path chart = dir / "air-voltage.svg";
    if (!write_log(log)) {
        std::fprintf(stderr, "plot_bench: cannot write %s\n", log.c_str());
        fs::remove_all(dir, error);
        return 1;
    }
    const double megabytes = static_cast<double>(fs::file_size(log, error)) / 1e6;

    const double plot_time = best_time(quoted(plot) + " -o " + quoted(chart.string()) + " " + quoted(log.string()) +
                                       " >/dev/null");
    // Every child waited for so far ran airlog-plot, or the shell that started it.
    rusage children{};
    getrusage(RUSAGE_CHILDREN, &children);
    const double chart_kilobytes = static_cast<double>(fs::file_size(chart, error)) / 1e3;
    const double awk_time =
        best_time("awk -F' , ' '{ s += $2 } END { print s }' " + quoted(log.string()) + " >/dev/null");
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
