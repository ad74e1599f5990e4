// A tmux pane for the terminal tests: it can be resized, and what the program
// sends to it is kept byte for byte (pipe-pane), besides the shown rows.
// A server of its own, ended (and killed if need be) with the object.
#pragma once

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/posix/tmux_session.hpp"

namespace airlog::testing {

inline const std::string kAirlog = AIRLOG_BINARY;
inline const std::string kInstrument = AIRLOG_SIM_BINARY;
inline const std::string kPortPrompt = "Inserire il numero della porta seriale: ";
inline const std::string kLogPrompt = "Inserire 0 per accodare al vecchio Log, 1 per crearne uno nuovo: ";
/// What the pane's shell writes once the program has ended.
inline const std::string kAfter = "$ after";

/// Shell text that starts the instrument simulator on port 5 with
/// `options`, waits for its device and points AIRLOG_COM5 at it.
inline std::string instrument(const std::string& options) {
    return shell_quote(kInstrument) + " --port 5 " + options +
           " > sim.out 2>&1 & n=0; while ! grep -q '^AIRLOG_COM5=' sim.out && [ $n -lt 200 ]; do sleep 0.05; "
           "n=$((n+1)); done; export \"$(grep -m1 '^AIRLOG_COM5=' sim.out)\"; ";
}

/// Shell text that runs the program in the locale given (after `before`),
/// keeps its process number and exit status in the files pid and status,
/// then writes kAfter.
inline std::string program(const std::string& locale, const std::string& before = "") {
    return before + "export LANG=" + locale + "; " + shell_quote(kAirlog) +
           " & echo $! > pid; wait $!; echo $? > status; printf '%s' '" + kAfter + "'; sleep 60";
}

class TerminalPane {
public:
    /// Runs `command` with /bin/sh in `directory`, in a pane of cols x rows;
    /// the bytes the pane receives go to `directory`/pane.bytes, from the
    /// first on: the command waits (5 s at most) until they are kept.
    TerminalPane(const std::string& command, const std::filesystem::path& directory, int cols = 80, int rows = 25)
        : socket_("airlog-pane-" + std::to_string(::getpid()) + "-" + std::to_string(counter()++)),
          bytes_(directory / "pane.bytes") {
        const std::string go = shell_quote((directory / "pane.go").string());
        const std::string script = "n=0; while [ ! -e " + go + " ] && [ $n -lt 250 ]; do sleep 0.02; n=$((n+1)); done; " +
                                   command;
        tmux("-f /dev/null new-session -d -s p -x " + std::to_string(cols) + " -y " + std::to_string(rows) + " -c " +
             shell_quote(directory.string()) + " " + shell_quote("exec /bin/sh -c " + shell_quote(script)));
        tmux("set-option -t p remain-on-exit on \\; set-option -t p status off");
        tmux("pipe-pane -t p -O " + shell_quote("cat >> " + shell_quote(bytes_.string())));
        resize(cols, rows);
        server_ = std::atoi(tmux("display-message -p '#{pid}'").c_str());
        std::ofstream(directory / "pane.go").put('\n');
    }
    ~TerminalPane() {
        tmux("kill-server");
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (server_ > 0 && is_tmux_server(server_) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (server_ > 0 && is_tmux_server(server_)) ::kill(server_, SIGKILL);
    }
    TerminalPane(const TerminalPane&) = delete;
    TerminalPane& operator=(const TerminalPane&) = delete;

    void resize(int cols, int rows) {
        tmux("resize-window -t p -x " + std::to_string(cols) + " -y " + std::to_string(rows));
    }
    void type(const std::string& text) { tmux("send-keys -t p -l " + shell_quote(text)); }
    void press(const std::string& keys) { tmux("send-keys -t p " + keys); }

    /// The pane's rows, trailing blanks removed.
    std::vector<std::string> rows() {
        std::vector<std::string> out;
        std::istringstream in(tmux("capture-pane -p -t p"));
        for (std::string line; std::getline(in, line);) {
            while (!line.empty() && line.back() == ' ') line.pop_back();
            out.push_back(line);
        }
        return out;
    }
    std::string row(std::size_t n) {
        const auto all = rows();
        return n < all.size() ? all[n] : std::string();
    }
    std::pair<int, int> cursor() {
        std::istringstream in(tmux("display-message -p -t p '#{cursor_y} #{cursor_x}'"));
        int r = -1, c = -1;
        in >> r >> c;
        return {r, c};
    }
    /// The terminal device of the pane, for stty -F.
    std::string tty() {
        std::string name = tmux("display-message -p -t p '#{pane_tty}'");
        while (!name.empty() && name.back() == '\n') name.pop_back();
        return name;
    }
    /// Every byte the pane was sent so far.
    std::string bytes() const {
        std::ifstream in(bytes_, std::ios::binary);
        std::ostringstream out;
        out << in.rdbuf();
        return out.str();
    }

    bool wait_for(const std::function<bool(const std::vector<std::string>&)>& holds,
                  std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        for (;;) {
            if (holds(rows())) return true;
            if (std::chrono::steady_clock::now() >= deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
        }
    }
    bool wait_for_text(const std::string& text, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        return wait_for(
            [&](const auto& all) {
                for (const auto& r : all)
                    if (r.find(text) != std::string::npos) return true;
                return false;
            },
            limit);
    }
    std::string dump() {
        std::string out;
        int i = 0;
        for (const auto& r : rows()) out += std::to_string(i++) + "|" + r + "\n";
        return out;
    }

private:
    static int& counter() {
        static int n = 0;
        return n;
    }
    std::string tmux(const std::string& args) {
        return run_command("timeout -k 5 30 tmux -L " + socket_ + " " + args + " 2>/dev/null");
    }

    std::string socket_;
    std::filesystem::path bytes_;
    int server_ = -1;
};

}  // namespace airlog::testing
