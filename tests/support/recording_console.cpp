/*
 * Plays a console in memory: drawing calls change display and add a line to calls, so that a test
 * can check both the picture and the order of the calls. Input runs the other way: type and press
 * queue key records, and read_input hands them out in order. While a caller waits, each idle call
 * counts one step and lets on_idle queue more. A resize changes display at once but is reported
 * later, through take_resize.
 */
#include "support/recording_console.hpp"

#include <algorithm>
#include <stdexcept>

#include "common/cp437.hpp"

namespace airlog::testing {

using console::Cell;
using console::InputRecord;

RecordingConsole::RecordingConsole(int r, int c)
    : rows(r), cols(c), display(static_cast<std::size_t>(r * c), console::kBlankCell) {}

void RecordingConsole::resize_to(int new_rows, int new_cols) {
    std::vector<Cell> next(static_cast<std::size_t>(new_rows * new_cols), console::kBlankCell);
    // Keeps the top left part that both sizes share. at() indexes with the old cols, so the copy
    // must be done before cols changes.
    for (int y = 0; y < std::min(rows, new_rows); ++y)
        for (int x = 0; x < std::min(cols, new_cols); ++x) next[y * new_cols + x] = at(y, x);
    display = std::move(next);
    rows = new_rows;
    cols = new_cols;
    resize_pending_ = true;
}

std::string RecordingConsole::row_text(int row) const {
    std::string out;
    for (int x = 0; x < cols; ++x) append_utf8(out, at(row, x).ch);
    while (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
}

void RecordingConsole::type(std::string_view text) {
    // Without the cast a byte from 128 up would give a negative key code where char is signed.
    for (char c : text) press(static_cast<unsigned char>(c));
}

void RecordingConsole::press(int key_code) {
    InputRecord r;
    r.kind = InputRecord::Kind::key;
    r.key = key_code;
    input.push_back(r);
}

// Matches the start of a line, so "scroll 1" also counts "scroll 10".
int RecordingConsole::count(std::string_view prefix) const {
    return static_cast<int>(std::count_if(calls.begin(), calls.end(),
                                          [&](const std::string& c) { return c.starts_with(prefix); }));
}

console::StartResult RecordingConsole::start() { return start_result; }

bool RecordingConsole::query_screen(console::ScreenInfo& info) {
    if (!queryable) return false;
    info.rows = rows;
    info.cols = cols;
    info.cursor_row = initial_cursor_row;
    info.cursor_col = initial_cursor_col;
    info.cells = initial.empty() ? display : initial;
    // The display takes over the start cells, so that later updates are replayed on what the
    // caller was told.
    if (!initial.empty()) display = initial;
    return true;
}

bool RecordingConsole::take_resize(int& new_rows, int& new_cols) {
    if (!resize_pending_) return false;
    // Reported once: two resizes before a call give one report, with the last size.
    resize_pending_ = false;
    new_rows = rows;
    new_cols = cols;
    return true;
}

bool RecordingConsole::stderr_is_console() { return stderr_console; }

bool RecordingConsole::scroll_up(int n) {
    if (!can_scroll) return false;
    calls.push_back("scroll " + std::to_string(n));
    // Works in place from the top down, so row y + n is read before it is overwritten. With 25
    // rows and n = 1, row 24 becomes blank.
    for (int y = 0; y < rows; ++y)
        for (int x = 0; x < cols; ++x)
            display[y * cols + x] = y + n < rows ? at(y + n, x) : console::kBlankCell;
    return true;
}

void RecordingConsole::write_cells(const console::Rect& rect, std::span<const Cell> cells) {
    calls.push_back("cells " + std::to_string(rect.top) + "," + std::to_string(rect.left) + "-" +
                    std::to_string(rect.bottom) + "," + std::to_string(rect.right));
    // Counts the cells outside the display too, so that those inside stay lined up with their
    // source when the rectangle is clipped.
    std::size_t i = 0;
    for (int y = rect.top; y <= rect.bottom; ++y)
        for (int x = rect.left; x <= rect.right; ++x, ++i)
            if (y >= 0 && y < rows && x >= 0 && x < cols && i < cells.size()) display[y * cols + x] = cells[i];
}

void RecordingConsole::set_cursor_form(int form) {
    calls.push_back("form " + std::to_string(form));
    cursor_form = form;
}

void RecordingConsole::set_cursor_position(int row, int col) {
    calls.push_back("cursor " + std::to_string(row) + "," + std::to_string(col));
    cursor_row = row;
    cursor_col = col;
}

void RecordingConsole::present() { calls.push_back("present"); }
void RecordingConsole::beep() { calls.push_back("beep"); }

void RecordingConsole::write_stderr(std::string_view bytes) {
    calls.push_back("stderr " + std::string(bytes));
    stderr_bytes += bytes;
}

bool RecordingConsole::has_input() { return !input.empty(); }

std::size_t RecordingConsole::read_input(std::span<InputRecord> out) {
    std::size_t n = 0;
    // Records that do not fit in out stay queued for the next call.
    while (n < out.size() && !input.empty()) {
        out[n++] = input.front();
        input.pop_front();
    }
    return n;
}

void RecordingConsole::idle() {
    // A wait that nothing ends would hang the test: fail it instead.
    if (++idles > 100000) throw std::runtime_error("a read waited with no input to come");
    if (on_idle) on_idle(*this);
}

void RecordingConsole::set_mouse_reporting(bool on) {
    calls.push_back(on ? "mouse on" : "mouse off");
    mouse_reporting = on;
}

void RecordingConsole::end() { ended = true; }

}  // namespace airlog::testing
