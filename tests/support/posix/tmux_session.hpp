// A real terminal for end-to-end tests: a detached tmux session on a private
// server, driven with send-keys and read with capture-pane.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace airlog::testing {

/// Runs a shell command and gives its standard output.
std::string run_command(const std::string& command);

/// Quotes a text for the shell.
std::string shell_quote(const std::string& text);

/// Whether the process is still a running tmux server: not ended (a zombie
/// waiting to be reaped has ended), and its number not taken by another
/// process since.
bool is_tmux_server(int pid);

class TmuxSession {
public:
    /// Starts `command` (run by /bin/sh in `directory`) in a pane of the size
    /// given, with LANG=C.UTF-8, TZ=UTC and no other locale variable set. The pane stays after the command ends, so its exit status can
    /// be read. With `keep_bytes`, every byte the pane is sent, from the
    /// first on, is kept in `directory`/pane.bytes (the command waits, 5 s at
    /// most, until they are).
    TmuxSession(const std::string& command, const std::filesystem::path& directory, int cols = 80, int rows = 25,
                bool keep_bytes = false);
    ~TmuxSession();
    TmuxSession(const TmuxSession&) = delete;
    TmuxSession& operator=(const TmuxSession&) = delete;

    /// Types the text as it is.
    void type(const std::string& text);
    /// Presses keys by their tmux names ("Enter", "Escape", "M-c", "Tab").
    void press(const std::string& keys);

    /// The pane's rows, trailing blanks removed.
    std::vector<std::string> screen();
    /// The pane's rows with their colour sequences.
    std::vector<std::string> screen_with_colours();
    /// The cursor's (row, column).
    std::pair<int, int> cursor();
    /// Resizes the window, as a user dragging the terminal's edge.
    void resize(int cols, int rows);
    /// The pane's terminal device, for stty -F.
    std::string tty();
    /// Every byte the pane was sent so far; empty unless kept.
    std::string bytes() const;

    /// Waits until the predicate holds for the screen; false on time-out.
    bool wait_for(const std::function<bool(const std::vector<std::string>&)>& predicate,
                  std::chrono::milliseconds timeout = std::chrono::seconds(10));
    /// Waits until some row contains the text.
    bool wait_for_text(const std::string& text, std::chrono::milliseconds timeout = std::chrono::seconds(10));

    /// The command's exit status once it has ended, waiting up to the
    /// time-out; nullopt while it still runs.
    std::optional<int> exit_status(std::chrono::milliseconds timeout = std::chrono::seconds(10));

    /// What the screen shows, for a failure message.
    std::string dump();

private:
    std::string tmux(const std::string& args);
    void end_with_this_process();

    std::string socket_;
    std::filesystem::path bytes_;  // empty unless the bytes are kept
    int server_ = -1;  // the server's process number
};

/// A fresh temporary directory, removed with its contents at the end.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::string read(const std::string& name) const;
    void write(const std::string& name, const std::string& bytes) const;

private:
    std::filesystem::path path_;
};

}  // namespace airlog::testing
