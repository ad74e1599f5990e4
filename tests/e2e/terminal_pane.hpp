// A tmux pane for the terminal tests: it can be resized, and what the program
// sends to it is kept byte for byte (pipe-pane), besides the shown rows.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "e2e/instrument_pane.hpp"
#include "support/posix/tmux_session.hpp"

namespace airlog::testing {

inline const std::string kPortPrompt = "Inserire il numero della porta seriale: ";
inline const std::string kLogPrompt = "Inserire 0 per accodare al vecchio Log, 1 per crearne uno nuovo: ";
/// What the pane's shell writes once the program has ended.
inline const std::string kAfter = "$ after";

/// Shell text that starts the instrument simulator on port 5 with
/// `options`, waits for its device and points AIRLOG_COM5 at it.
inline std::string instrument(const std::string& options) {
    return shell_quote(kSimulator) + " --port 5 " + kReaderPurges + " " + options +
           " > sim.out 2>&1 & n=0; while ! grep -qs '^AIRLOG_COM5=' sim.out && [ $n -lt 200 ]; do sleep 0.05; "
           "n=$((n+1)); done; export \"$(grep -m1 '^AIRLOG_COM5=' sim.out)\"; ";
}

/// Shell text that runs the program in the locale given (after `before`),
/// keeps its process number and exit status in the files pid and status,
/// then writes kAfter.
inline std::string program(const std::string& locale, const std::string& before = "") {
    return before + "export LANG=" + locale + "; " + shell_quote(kBinary) +
           " & echo $! > pid; wait $!; echo $? > status; printf '%s' '" + kAfter + "'; sleep 60";
}

/// A session whose bytes are kept from the first on.
class TerminalPane : public TmuxSession {
public:
    TerminalPane(const std::string& command, const std::filesystem::path& directory, int cols = 80, int rows = 25)
        : TmuxSession(command, directory, cols, rows, /*keep_bytes=*/true) {}

    std::vector<std::string> rows() { return screen(); }
    std::string row(std::size_t n) {
        const auto all = screen();
        return n < all.size() ? all[n] : std::string();
    }
};

}  // namespace airlog::testing
