// A console that keeps what it was sent, for tests of the screen, keyboard,
// alert box and reports: the cells on display, the cursor, the order of the
// calls, the error stream and scripted input records.
#pragma once

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "console/console_platform.hpp"

namespace airlog::testing {

class RecordingConsole : public console::ConsolePlatform {
public:
    RecordingConsole(int rows = 25, int cols = 80);

    // What the display shows, replayed from the updates.
    int rows = 25;
    int cols = 80;
    std::vector<console::Cell> display;
    int cursor_form = 1;
    int cursor_row = 0;
    int cursor_col = 0;

    /// One line per call: "cells T,L-B,R", "scroll N", "form F", "cursor R,C",
    /// "present", "beep", "stderr <bytes>", "mouse on", "mouse off", "idle".
    std::vector<std::string> calls;
    std::string stderr_bytes;

    // Behaviour.
    console::StartResult start_result = console::StartResult::ok;
    bool queryable = true;
    bool stderr_console = true;
    bool can_scroll = false;
    /// What `closes_with_program` says: a window of the program's own.
    bool own_window = false;
    /// Cells the console shows at start (empty: blanks, all readable).
    std::vector<console::Cell> initial;
    int initial_cursor_row = 0;
    int initial_cursor_col = 0;

    /// Records the console hands out, in order; `has_input` is true while any wait.
    std::deque<console::InputRecord> input;
    /// Called at every idle step, so a test can type while a read waits.
    std::function<void(RecordingConsole&)> on_idle;
    int idles = 0;
    bool mouse_reporting = false;
    bool ended = false;

    /// A resize to report at the next `take_resize`.
    void resize_to(int new_rows, int new_cols);

    // Reading the display.
    const console::Cell& at(int row, int col) const { return display[row * cols + col]; }
    /// The row's glyphs as UTF-8, trailing blanks removed.
    std::string row_text(int row) const;
    /// Key records for a code page 437 text, one key each.
    void type(std::string_view text);
    void press(int key_code);
    /// Number of calls starting with `prefix`.
    int count(std::string_view prefix) const;

    // ConsolePlatform
    console::StartResult start() override;
    bool query_screen(console::ScreenInfo& info) override;
    bool take_resize(int& new_rows, int& new_cols) override;
    bool stderr_is_console() override;
    bool scroll_up(int n) override;
    void write_cells(const console::Rect& rect, std::span<const console::Cell> cells) override;
    void set_cursor_form(int form) override;
    void set_cursor_position(int row, int col) override;
    void present() override;
    void beep() override;
    void write_stderr(std::string_view bytes) override;
    bool has_input() override;
    std::size_t read_input(std::span<console::InputRecord> out) override;
    void idle() override;
    void set_mouse_reporting(bool on) override;
    bool closes_with_program() override { return own_window; }
    void end() override;

private:
    bool resize_pending_ = false;
};

}  // namespace airlog::testing
