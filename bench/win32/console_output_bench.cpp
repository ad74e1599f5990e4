// What the screen sends the Windows console for its typical updates: a
// record line printed on a fresh row, one printed on the last row (the screen
// scrolls) and one echoed key. The real console layer is wrapped so that
// every WriteConsoleOutputW (write_cells) is counted with its cells; the
// cells that really changed are counted from the screen itself. Needs a
// console: under Wine, a terminal (tools/run-windows-bench runs it under
// script(1)).
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bench/win32/forwarding_console.hpp"
#include "console/console.hpp"
#include "console/console_platform.hpp"
#include "console/screen.hpp"

namespace {

using namespace airlog::console;
using WallClock = std::chrono::steady_clock;

/// Forwards every call to the system's console and counts the output.
class CountingConsole final : public airlog::bench::ForwardingConsole {
public:
    using ForwardingConsole::ForwardingConsole;

    struct Counts {
        long updates = 0;            ///< present calls: one per screen update
        long writes = 0;             ///< write_cells calls
        long cells = 0;              ///< cells sent by them
        long most_writes_per_update = 0;
        long cursor_calls = 0;       ///< cursor form and position changes
    };
    Counts counts;

    void write_cells(const Rect& rect, std::span<const Cell> cells) override {
        ++counts.writes;
        ++writes_this_update_;
        counts.cells += static_cast<long>(cells.size());
        ForwardingConsole::write_cells(rect, cells);
    }
    void set_cursor_form(int form) override {
        ++counts.cursor_calls;
        ForwardingConsole::set_cursor_form(form);
    }
    void set_cursor_position(int row, int col) override {
        ++counts.cursor_calls;
        ForwardingConsole::set_cursor_position(row, col);
    }
    void present() override {
        ++counts.updates;
        counts.most_writes_per_update = std::max(counts.most_writes_per_update, writes_this_update_);
        writes_this_update_ = 0;
        ForwardingConsole::present();
    }

private:
    long writes_this_update_ = 0;
};

// A record line as the acquisition shows it, with the Esc hint.
std::string record_line(int n) {
    return "2024-05-17 14:" + std::to_string(10 + n % 50) + ":22 , " + std::to_string(1000 + n) + ".4567" +
           "        ..... <ESC> Per uscire";
}

std::vector<Cell> snapshot(const Screen& screen) {
    std::vector<Cell> cells;
    cells.reserve(static_cast<std::size_t>(screen.rows()) * static_cast<std::size_t>(screen.cols()));
    for (int y = 0; y < screen.rows(); ++y)
        for (int x = 0; x < screen.cols(); ++x) cells.push_back(screen.cell(y, x));
    return cells;
}

long differing(const std::vector<Cell>& a, const std::vector<Cell>& b) {
    long n = 0;
    for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) n += a[i] != b[i] ? 1 : 0;
    return n;
}

/// Runs `operation` `times` times and prints its figures per operation.
void measure(const char* what, int times, Screen& screen, CountingConsole& counting,
             const std::function<void(int)>& operation) {
    counting.counts = {};
    long changed = 0;
    double elapsed = 0;
    for (int i = 0; i < times; ++i) {
        const std::vector<Cell> before = snapshot(screen);
        const auto start = WallClock::now();
        operation(i);
        elapsed += std::chrono::duration<double>(WallClock::now() - start).count();
        changed += differing(before, snapshot(screen));
    }
    const auto& c = counting.counts;
    const double n = times;
    std::printf("%s, %d times:\n", what, times);
    std::printf("  screen updates per operation: %.2f, write_cells (WriteConsoleOutputW) calls per operation: %.2f\n",
                static_cast<double>(c.updates) / n, static_cast<double>(c.writes) / n);
    std::printf("  write_cells calls per update: at most %ld (target at most 1: %s)\n", c.most_writes_per_update,
                c.most_writes_per_update <= 1 ? "met" : "NOT met");
    std::printf("  cells sent per write_cells: %.1f; per operation: %.1f sent, %.1f of them changed "
                "(target: the smallest rectangle around the changed cells)\n",
                c.writes > 0 ? static_cast<double>(c.cells) / static_cast<double>(c.writes) : 0.0,
                static_cast<double>(c.cells) / n, static_cast<double>(changed) / n);
    std::printf("  cursor calls per operation: %.2f; time per operation: %.0f us\n",
                static_cast<double>(c.cursor_calls) / n, elapsed * 1e6 / n);
}

}  // namespace

int main() {
    CountingConsole counting(make_console_platform());
    Console console(counting);
    if (console.start() != StartResult::ok) {
        std::fprintf(stderr,
                     "console_output_bench: no console for this process: run it on a terminal (under Wine: "
                     "tools/run-windows-bench)\n");
        return 1;
    }
    Screen& screen = console.screen();
    screen.clear();
    screen.cursor_move(0, 0);
    const int rows = screen.rows();
    std::printf("console screen: %d rows by %d columns (the console's buffer)\n", rows, screen.cols());

    // From row 1 down to the last row: no scroll yet.
    const int fresh = std::max(rows - 1, 1);
    measure("print_line of a record line on a fresh row", fresh, screen, counting,
            [&](int i) { screen.print_line(record_line(i)); });
    // The cursor is now on the last row: every line scrolls the screen.
    measure("print_line of a record line on the last row (the screen scrolls)", 20, screen, counting,
            [&](int i) { screen.print_line(record_line(fresh + i)); });
    screen.print_line("Numero della porta seriale: ");
    measure("key echo (one character at the cursor, as the answer editor writes it)", 20, screen, counting,
            [&](int i) { screen.write(std::string(1, static_cast<char>('0' + i % 10))); });

    console.end();
    return 0;
}
