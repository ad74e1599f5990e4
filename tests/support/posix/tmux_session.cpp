#include "support/posix/tmux_session.hpp"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <signal.h>
#include <unistd.h>

namespace airlog::testing {

std::string run_command(const std::string& command) {
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) throw std::runtime_error("cannot run: " + command);
    char buffer[4096];
    std::size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    pclose(pipe);
    return out;
}

std::string shell_quote(const std::string& text) {
    std::string out = "'";
    for (char c : text) {
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    return out + "'";
}

namespace {

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> rows;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        while (!line.empty() && line.back() == ' ') line.pop_back();
        rows.push_back(line);
    }
    return rows;
}

std::atomic<int> session_counter{0};

}  // namespace

bool is_tmux_server(int pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    const auto name = line.find('(');
    const auto state = line.rfind(") ");
    if (name == std::string::npos || state == std::string::npos || state + 2 >= line.size()) return false;
    return line.compare(name + 1, 4, "tmux") == 0 && line[state + 2] != 'Z';
}

TmuxSession::TmuxSession(const std::string& command, const std::filesystem::path& directory, int cols, int rows,
                         bool keep_bytes) {
    socket_ = "airlog-test-" + std::to_string(getpid()) + "-" + std::to_string(session_counter++);
    // The command waits for the byte record to be in place, so that it
    // holds every byte from the first on.
    const std::filesystem::path go = directory / "pane.go";
    // Every pane starts from the same settings whatever the environment the
    // tests run in (a bare machine has no locale at all, a desktop may
    // override a category): a UTF-8 character set, UTC, and the size only
    // from the pane itself. A test that checks another locale sets it in its
    // command.
    const std::string settled =
        "unset LC_ALL LC_CTYPE LC_COLLATE LC_MESSAGES LC_NUMERIC LC_TIME LANGUAGE COLUMNS LINES; "
        "export LANG=C.UTF-8 TZ=UTC; ";
    const std::string script =
        settled + (keep_bytes ? "n=0; while [ ! -e " + shell_quote(go.string()) +
                                    " ] && [ $n -lt 250 ]; do sleep 0.02; n=$((n+1)); done; " + command
                              : command);
    // A server of its own, so the tests never touch the user's sessions.
    tmux("-f /dev/null new-session -d -s t -x " + std::to_string(cols) + " -y " + std::to_string(rows) + " -c " +
         shell_quote(directory.string()) + " " + shell_quote("exec /bin/sh -c " + shell_quote(script)));
    tmux("set-option -t t remain-on-exit on");
    tmux("set-option -t t status off");
    if (keep_bytes) {
        bytes_ = directory / "pane.bytes";
        tmux("pipe-pane -t t -O " + shell_quote("cat >> " + shell_quote(bytes_.string())));
    }
    resize(cols, rows);
    server_ = std::atoi(tmux("display-message -p '#{pid}'").c_str());
    end_with_this_process();
    if (keep_bytes) std::ofstream(go).put('\n');
}

TmuxSession::~TmuxSession() {
    // Ending the server hangs up the pane's terminal, which ends what runs in
    // it. A server that does not end when asked is killed.
    tmux("kill-server");
    if (server_ <= 0) return;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (is_tmux_server(server_)) {
        if (std::chrono::steady_clock::now() >= deadline) {
            ::kill(server_, SIGKILL);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

void TmuxSession::end_with_this_process() {
    // A test process that is killed (by ctest's time limit, say) runs no
    // destructor: without this its server would stay, and what runs in the
    // pane with it. A program there that lost its instrument would go on
    // opening the instrument's device name, which the system soon gives to
    // another test's terminal, and read that terminal's keys or readings.
    // The watcher ends the server once this process is gone, and ends itself
    // with the server.
    if (server_ <= 0) return;
    const std::string self = std::to_string(getpid());
    const std::string server = std::to_string(server_);
    const std::string watch = "while kill -0 " + self + " 2>/dev/null && kill -0 " + server +
                              " 2>/dev/null; do sleep 1; done; kill -0 " + server +
                              " 2>/dev/null && timeout -k 5 30 tmux -L " + socket_ + " kill-server";
    run_command("setsid sh -c " + shell_quote(watch) + " </dev/null >/dev/null 2>&1 &");
}

std::string TmuxSession::tmux(const std::string& args) {
    // Bounded, as every wait of a test: a server too busy to answer makes a
    // failed command, not a test that never ends.
    return run_command("timeout -k 5 30 tmux -L " + socket_ + " " + args + " 2>/dev/null");
}

void TmuxSession::type(const std::string& text) { tmux("send-keys -t t -l " + shell_quote(text)); }

void TmuxSession::press(const std::string& keys) { tmux("send-keys -t t " + keys); }

std::vector<std::string> TmuxSession::screen() { return lines_of(tmux("capture-pane -p -t t")); }

std::vector<std::string> TmuxSession::screen_with_colours() { return lines_of(tmux("capture-pane -p -e -t t")); }

std::pair<int, int> TmuxSession::cursor() {
    std::istringstream in(tmux("display-message -p -t t '#{cursor_y} #{cursor_x}'"));
    int row = -1, col = -1;
    in >> row >> col;
    return {row, col};
}

void TmuxSession::resize(int cols, int rows) {
    tmux("resize-window -t t -x " + std::to_string(cols) + " -y " + std::to_string(rows));
}

std::string TmuxSession::tty() {
    std::string name = tmux("display-message -p -t t '#{pane_tty}'");
    while (!name.empty() && name.back() == '\n') name.pop_back();
    return name;
}

std::string TmuxSession::bytes() const {
    if (bytes_.empty()) return {};
    std::ifstream in(bytes_, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

bool TmuxSession::wait_for(const std::function<bool(const std::vector<std::string>&)>& predicate,
                           std::chrono::milliseconds timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    do {
        if (predicate(screen())) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    } while (std::chrono::steady_clock::now() < end);
    return predicate(screen());
}

bool TmuxSession::wait_for_text(const std::string& text, std::chrono::milliseconds timeout) {
    return wait_for(
        [&](const std::vector<std::string>& rows) {
            for (const auto& row : rows)
                if (row.find(text) != std::string::npos) return true;
            return false;
        },
        timeout);
}

std::optional<int> TmuxSession::exit_status(std::chrono::milliseconds timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        std::istringstream in(tmux("display-message -p -t t '#{pane_dead} #{pane_dead_status}'"));
        int dead = 0, status = -1;
        in >> dead >> status;
        if (dead == 1) return status;
        if (std::chrono::steady_clock::now() >= end) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

std::string TmuxSession::dump() {
    std::string out;
    int i = 0;
    for (const auto& row : screen()) out += std::to_string(i++) + "|" + row + "\n";
    return out;
}

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "airlog-test-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

std::string TempDir::read(const std::string& name) const {
    std::ifstream in(path_ / name, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void TempDir::write(const std::string& name, const std::string& bytes) const {
    std::ofstream out(path_ / name, std::ios::binary);
    out << bytes;
}

}  // namespace airlog::testing
