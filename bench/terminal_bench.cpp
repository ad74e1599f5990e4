// Bytes a terminal is sent for the screen's typical updates: the record line
// printed on a full screen that scrolls, one echoed key, and a repaint of the
// whole screen. The screen is drawn by the terminal renderer over a console
// that counts the bytes instead of writing them to a terminal.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>

#include "console/screen.hpp"
#include "console/terminal_output.hpp"

namespace {

using namespace airlog::console;

constexpr int kRows = 25;
constexpr int kCols = 80;

class CountingTerminal final : public ConsolePlatform {
public:
    CountingTerminal() : out_(kRows, kCols) { out_.begin(); }

    std::size_t bytes = 0;

    StartResult start() override { return StartResult::ok; }
    bool query_screen(ScreenInfo& info) override {
        info.rows = kRows;
        info.cols = kCols;
        info.cells.assign(static_cast<std::size_t>(kRows * kCols), kUnknownCell);
        return true;
    }
    bool take_resize(int&, int&) override { return false; }
    bool stderr_is_console() override { return true; }
    bool scroll_up(int rows) override {
        out_.scroll_up(rows);
        return true;
    }
    void write_cells(const Rect& rect, std::span<const Cell> cells) override { out_.write_cells(rect, cells); }
    void set_cursor_form(int form) override { out_.set_cursor_form(form); }
    void set_cursor_position(int row, int col) override { out_.set_cursor_position(row, col); }
    void present() override {
        out_.end_update();
        bytes += out_.take().size();
    }
    void beep() override {
        out_.bell();
        bytes += out_.take().size();
    }
    void write_stderr(std::string_view) override {}
    bool has_input() override { return false; }
    std::size_t read_input(std::span<InputRecord>) override { return 0; }
    void idle() override {}
    void set_mouse_reporting(bool) override {}
    void end() override {}

private:
    TerminalOutput out_;
};

// A record line as the acquisition shows it, 63 characters long.
std::string record_line(int n) {
    std::string line = "2026-12-20 02:25:46 ,          " + std::to_string(1000 + n) + ".4567 - premere Esc per finire";
    line.resize(63, ' ');
    line[62] = '.';
    return line;
}

}  // namespace

int main() {
    CountingTerminal term;
    Screen screen(term);
    screen.attach();
    screen.set_cursor_style(1);
    screen.clear();
    screen.cursor_move(0, 0);
    // Fill the screen so every further line scrolls it.
    for (int i = 0; i < kRows + 5; ++i) screen.print_line(record_line(i));

    constexpr int kLines = 2000;
    std::size_t total = 0;
    std::size_t worst = 0;
    const auto started = std::chrono::steady_clock::now();
    for (int i = 0; i < kLines; ++i) {
        term.bytes = 0;
        screen.print_line(record_line(i));
        total += term.bytes;
        worst = std::max(worst, term.bytes);
    }
    const auto elapsed = std::chrono::steady_clock::now() - started;
    const double line_bytes = static_cast<double>(record_line(0).size());
    const double mean = static_cast<double>(total) / kLines;

    term.bytes = 0;
    screen.write("x");
    const std::size_t echo = term.bytes;

    term.bytes = 0;
    screen.resize(kRows, kCols);  // everything counts as unknown: a whole repaint
    screen.flush();
    const std::size_t repaint = term.bytes;

    std::printf("screen %dx%d, print_line of a %.0f-character line on a full screen that scrolls:\n", kRows, kCols,
                line_bytes);
    std::printf("  bytes per line: mean %.1f, worst %zu\n", mean, worst);
    std::printf("  ratio to the line's own bytes: mean %.3f, worst %.3f (target at most 1.3: %s)\n", mean / line_bytes,
                static_cast<double>(worst) / line_bytes, static_cast<double>(worst) / line_bytes <= 1.3 ? "met" : "NOT met");
    std::printf("  time per line: %.0f ns\n",
                static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count()) / kLines);
    std::printf("one echoed key: %zu bytes\n", echo);
    std::printf("whole repaint of the full screen: %zu bytes\n", repaint);
    return 0;
}
