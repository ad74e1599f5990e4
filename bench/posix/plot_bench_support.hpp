// What airlog-plot's benchmarks share: a generated log, a scratch folder,
// shell quoting and the best wall time of a command run several times.
#pragma once

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <ctime>

#include <sys/wait.h>

namespace airlog::bench {

using WallClock = std::chrono::steady_clock;

/// `text` quoted for the shell.
inline std::string quoted(const std::string& text) {
    std::string out = "'";
    for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

/// Writes a log of `records` records `spacing` seconds apart from the
/// instant `start`, stamped in UTC: a wave of `period` records with some
/// noise, four decimals, CR LF, as airlog writes them. False when it cannot.
inline bool write_generated_log(const std::filesystem::path& path, int records, std::time_t start, int spacing,
                                double period) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) return false;
    std::uint32_t noise = 12345;
    char line[64];
    bool ok = true;
    for (int i = 0; i < records && ok; ++i) {
        const std::time_t instant = start + static_cast<std::time_t>(i) * spacing;
        std::tm when{};
        gmtime_r(&instant, &when);
        noise = noise * 1103515245u + 12345u;
        const double mean = 6.8 + 0.3 * std::sin(i / period * 6.283185307) + (noise >> 16) % 200 / 10000.0;
        char stamp[32];
        std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &when);
        const int n = std::snprintf(line, sizeof line, "%s , %.4f\r\n", stamp, mean);
        ok = std::fwrite(line, 1, static_cast<std::size_t>(n), file) == static_cast<std::size_t>(n);
    }
    return std::fclose(file) == 0 && ok;
}

/// A new folder `name-<clock>` in `base` (the system's temporary directory
/// when empty); nothing, with a message, when it cannot be made.
inline std::optional<std::filesystem::path> scratch_folder(const std::filesystem::path& base, const std::string& name) {
    std::error_code error;
    const std::filesystem::path parent = base.empty() ? std::filesystem::temp_directory_path(error) : base;
    const std::filesystem::path dir = parent / (name + "-" + std::to_string(WallClock::now().time_since_epoch().count()));
    if (!std::filesystem::create_directories(dir, error)) {
        std::fprintf(stderr, "%s: cannot make %s: %s\n", name.c_str(), dir.c_str(), error.message().c_str());
        return std::nullopt;
    }
    return dir;
}

/// The best of `runs` wall times of a shell command, after one run to warm
/// up when `warm_up`; negative when the command fails.
inline double best_time(const std::string& command, int runs, bool warm_up) {
    if (warm_up && std::system(command.c_str()) != 0) return -1;
    double best = 1e30;
    for (int i = 0; i < runs; ++i) {
        const auto start = WallClock::now();
        const int status = std::system(command.c_str());
        const double seconds = std::chrono::duration<double>(WallClock::now() - start).count();
        if (status == -1 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
        best = std::min(best, seconds);
    }
    return best;
}

}  // namespace airlog::bench
