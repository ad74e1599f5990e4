// What it costs to put each record on the disk: appends records to a log,
// once by the bare file operations (open, seek to the end, write, close)
// without a sync, and once through the log store as the acquisition does
// (open for appending, a look at the last byte, write, sync, close), and
// prints the time per record.
// The log lives in the system's temporary directory unless a directory is
// given as the first argument (use one on the disk that will hold the log).
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

#include "acquisition/log_store.hpp"
#include "link/file_access.hpp"

namespace {

namespace fs = std::filesystem;
using WallClock = std::chrono::steady_clock;

constexpr const char* kRecord = "2026-12-20 14:03:22 , 6.8583";

/// Appends `count` records by the bare file operations, without a sync;
/// gives the seconds per record, or a negative number when a record could
/// not be stored.
double unsynced(const std::string& log, int count) {
    const auto start = WallClock::now();
    for (int i = 0; i < count; ++i) {
        const airlog::link::FileHandle handle = airlog::link::file_open(log, 1, /*create_missing=*/true);
        if (handle == airlog::link::kNoFile) return -1;
        airlog::link::file_seek(handle, 0, 2);
        const bool stored = airlog::link::file_write(handle, std::string(kRecord) + "\r\n") == 30;
        airlog::link::file_close(handle);
        if (!stored) return -1;
    }
    return std::chrono::duration<double>(WallClock::now() - start).count() / count;
}

/// The same through the log store.
double stored(const std::string& log, int count) {
    airlog::acquisition::SystemLogFiles files;
    airlog::acquisition::LogStore store(files, log, 10);
    const auto start = WallClock::now();
    for (int i = 0; i < count; ++i)
        if (!store.append(kRecord).stored) return -1;
    return std::chrono::duration<double>(WallClock::now() - start).count() / count;
}

}  // namespace

int main(int argc, char** argv) {
    std::error_code error;
    const fs::path base = argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path(error);
    const fs::path dir = base / ("airlog-store-bench-" + std::to_string(WallClock::now().time_since_epoch().count()));
    if (!fs::create_directories(dir, error)) {
        std::fprintf(stderr, "log_store_bench: cannot make %s: %s\n", dir.string().c_str(), error.message().c_str());
        return 1;
    }
    constexpr int kRecords = 200;
    const std::string plain = (dir / "plain.log").string();
    const std::string synced = (dir / "synced.log").string();
    const double without = unsynced(plain, kRecords);
    const double with = stored(synced, kRecords);
    fs::remove_all(dir, error);
    if (without < 0 || with < 0) {
        std::fprintf(stderr, "log_store_bench: a record could not be stored in %s\n", dir.string().c_str());
        return 1;
    }
    std::printf("log store, %d records of 30 bytes in %s:\n", kRecords, base.string().c_str());
    std::printf("  without sync: %.1f us per record\n", without * 1e6);
    std::printf("  through the log store, synced before close: %.1f us per record (%.1f us more; one record "
                "every 360 s at the instrument's pace)\n",
                with * 1e6, (with - without) * 1e6);
    return 0;
}
