#include "console/console.hpp"

namespace airlog::console {
namespace {

// The last line of a console window that closes with the program.
constexpr std::string_view kCloseWindowText = "Premere un tasto per chiudere la finestra";

}  // namespace

Console::Console(ConsolePlatform& platform)
    : platform_(platform), screen_(platform), keyboard_(platform, screen_, routines_) {}

StartResult Console::start() {
    if (started_) return StartResult::ok;
    const StartResult result = platform_.start();
    if (result != StartResult::ok) return result;
    // The screen starts at 24 by 80 (its constructed size) and then takes the
    // console's own size, cells and cursor.
    screen_.attach();
    stderr_console_ = platform_.stderr_is_console();
    started_ = true;
    screen_.set_cursor_style(1);
    return StartResult::ok;
}

void Console::end() {
    if (ended_) return;
    ended_ = true;
    if (!started_) return;
    // A window of the program's own would vanish with its last words: they
    // stay until the operator has read them.
    // Not when the window is closing or the system ends the program.
    if (outside_end_cause() == 0 && platform_.closes_with_program()) {
        screen_.print_line(kCloseWindowText);
        keyboard_.wait_for_closing_key();
    }
    screen_.flush_now();
    platform_.end();
}

void Console::error_write(std::string_view bytes) {
    if (bytes.empty()) return;
    if (!started_ || ended_) {
        platform_.write_stderr(bytes);
        return;
    }
    if (stderr_console_) {
        screen_.write(bytes);
        return;
    }
    screen_.flush_now();
    platform_.write_stderr(bytes);
    // Standard error may share the console after all (a redirection to the
    // same device): take the screen from the console again.
    screen_.attach();
}

}  // namespace airlog::console
