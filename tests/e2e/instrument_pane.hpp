// What the end-to-end tests share: a pane that runs the program against the
// instrument simulator, the answers to the two questions, and the files the
// pane leaves behind.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "support/posix/tmux_session.hpp"

namespace airlog::testing {

inline const std::string kBinary = AIRLOG_BINARY;
inline const std::string kSimulator = AIRLOG_SIM_BINARY;

/// A record takes 1800 readings, each followed by a pause of at least 20 ms;
/// on a loaded machine the pauses run long.
inline constexpr std::chrono::seconds kRecordWait{150};

/// The simulator's options for a reader that is airlog: airlog purges the
/// line once it has opened the port, and the simulator sends from then on,
/// however long a busy machine takes to get there (its own default, a few
/// seconds, is for readers that purge nothing; lines sent before a late
/// purge would be thrown away, and the record's mean with them).
inline const std::string kReaderPurges = "--purge-wait-ms 120000";

/// What follows a record on the screen.
inline const std::string kRecordSuffix = "        ..... <ESC> Per uscire";

/// A pane script: starts the simulator (`simulator_options` after
/// --port 5), points port 5 at it with the first AIRLOG_COM5= line it
/// prints, then runs the program (`run` is the shell text that starts it)
/// between two readings of the terminal's modes, and keeps its exit status.
/// Its files (sim.out, modes-before, modes-after, status) go to the
/// directory `files`, by default the working directory.
inline std::string with_instrument(const std::string& simulator_options, const std::string& run = "",
                                   const std::string& files = ".") {
    const std::string at = shell_quote(files) + "/";
    return shell_quote(kSimulator) + " --port 5 " + kReaderPurges + " " + simulator_options + " > " + at + "sim.out 2>&1 & sim=$!; " +
           "n=0; while ! grep -qs '^AIRLOG_COM5=' " + at + "sim.out && [ $n -lt 200 ]; do sleep 0.05; n=$((n+1)); " +
           "done; export \"$(grep -m1 '^AIRLOG_COM5=' " + at + "sim.out)\"; stty -g > " + at + "modes-before; " +
           (run.empty() ? shell_quote(kBinary) : run) + "; echo $? > " + at + "status; printf '%s' '$ after'; " +
           "stty -g > " + at + "modes-after; kill $sim; sleep 60";
}

/// The records on the screen, in order, without their suffix.
inline std::vector<std::string> records_on(const std::vector<std::string>& rows) {
    std::vector<std::string> records;
    for (const auto& row : rows)
        if (row.ends_with(kRecordSuffix)) records.push_back(row.substr(0, row.size() - kRecordSuffix.size()));
    return records;
}

/// Whether the condition comes to hold within 10 s. What the program and
/// the pane script leave in files comes a moment after what the screen
/// shows: a record is shown before it is written to the log and synced, the
/// modes are read after the status is kept.
inline bool eventually(const std::function<bool()>& holds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!holds()) {
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

/// What `read` gives once it is `expected`, or after 10 s.
inline std::string once_settled(const std::function<std::string()>& read, const std::string& expected) {
    std::string got;
    eventually([&] { return (got = read()) == expected; });
    return got;
}

/// The device that the simulator's AIRLOG_COM5= line in `file` of `dir` names.
inline std::string instrument_device_in(const TempDir& dir, const std::string& file = "sim.out") {
    const std::string text = dir.read(file);
    const std::string key = "AIRLOG_COM5=";
    const auto at = text.find(key);
    if (at == std::string::npos) return {};
    const auto end = text.find('\n', at);
    return text.substr(at + key.size(), end == std::string::npos ? std::string::npos : end - at - key.size());
}

/// Whether some process holds the device open. The simulator does not hold
/// its own terminal's device, so for the instrument's device this is the
/// program, from the moment it has opened its port: the acquisition is
/// under way, and the next look at the keyboard is the reader's.
inline bool device_held(const std::string& device) {
    namespace fs = std::filesystem;
    if (device.empty()) return false;
    std::error_code error;
    for (fs::directory_iterator process("/proc", error), end; !error && process != end; process.increment(error)) {
        std::error_code unreadable;
        for (fs::directory_iterator fd(process->path() / "fd", unreadable); !unreadable && fd != end;
             fd.increment(unreadable)) {
            std::error_code gone;
            if (fs::read_symlink(fd->path(), gone) == device) return true;
        }
    }
    return false;
}

/// Waits (10 s at most) until the program has opened the port of the
/// simulator whose lines are in `dir`/sim.out.
inline bool acquiring(const TempDir& dir) {
    return eventually([&] { return device_held(instrument_device_in(dir)); });
}

class EndToEndTest : public ::testing::Test {
protected:
    TempDir dir;

    /// The device that the simulator's AIRLOG_COM5= line in `file` names.
    std::string instrument_device(const std::string& file = "sim.out") { return instrument_device_in(dir, file); }

    void answer(TmuxSession& term, const std::string& port, const std::string& log) {
        ASSERT_TRUE(term.wait_for_text("della porta seriale:")) << term.dump();
        term.type(port);
        term.press("Enter");
        ASSERT_TRUE(term.wait_for_text("per crearne uno nuovo:")) << term.dump();
        term.type(log);
        term.press("Enter");
    }

    /// The program's exit status, from the file the pane script writes.
    int status(TmuxSession& term, const std::string& file = "status") {
        EXPECT_TRUE(term.wait_for([&](auto&) { return !dir.read(file).empty(); })) << term.dump();
        return std::atoi(dir.read(file).c_str());
    }

    /// The log in the working directory once it reads `expected`.
    std::string log_once(const std::string& expected) {
        return once_settled([this] { return dir.read("air-voltage.log"); }, expected);
    }

    void expect_modes_restored() {
        ASSERT_TRUE(eventually([this] { return !dir.read("modes-after").empty(); }));
        EXPECT_EQ(dir.read("modes-before"), dir.read("modes-after"));
    }
};

}  // namespace airlog::testing
