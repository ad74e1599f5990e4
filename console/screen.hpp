// The text screen kept in memory and mirrored onto the console.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "console/console_platform.hpp"

namespace airlog::console {

/// A grid of cells with a cursor, written by `write` (acting on BEL, BS, LF
/// and CR, wrapping at the right edge and scrolling at the bottom) and
/// mirrored onto the console after every change: only the cells that differ
/// from what the console shows are sent, in one rectangle per update.
///
/// The grid never loses cells: it has at least the console's size at start
/// and grows when the console grows beyond it. The console shows a window of
/// the grid, of the console's own size, placed to keep the cursor (or a
/// region asked for, such as an alert box) in view. A console as large as the
/// grid shows all of it.
class Screen {
public:
    explicit Screen(ConsolePlatform& platform);

    /// Takes the console's size, cursor and visible cells (`query_screen`);
    /// when the query fails, keeps 24 by 80 and shows nothing from then on.
    void attach();
    /// Takes the console's new size after a resize: the grid grows to hold
    /// it (cells kept from the top left, new cells blank) and never shrinks;
    /// the window takes the new size, and it is all sent again.
    void resize(int rows, int cols);
    /// Checks the console for a resize and repaints when there was one.
    void refresh_if_resized();

    /// The grid's size.
    int rows() const { return rows_; }
    int cols() const { return cols_; }
    /// The window: the console's size and where its top left lies in the grid.
    int view_rows() const { return view_rows_; }
    int view_cols() const { return view_cols_; }
    int window_top() const { return top_; }
    int window_left() const { return left_; }
    /// While a region is kept in view the window shows it (as much of it as
    /// fits, its top left first) instead of following the cursor.
    void keep_in_view(const Rect& region);
    void follow_cursor();
    int cursor_row() const { return cursor_row_; }
    int cursor_col() const { return cursor_col_; }
    const Cell& cell(int row, int col) const;

    /// Every cell blank in colour 7; the cursor stays.
    void clear();
    /// Sets the cursor to exactly these values, not limited to the screen.
    void cursor_move(int row, int col);
    /// Writes code page 437 bytes at the cursor.
    void write(std::string_view bytes);
    /// A line break (CR LF), then the text.
    void print_line(std::string_view text);
    /// The text's characters from (row, col) rightwards up to the right edge,
    /// in the given colour; nothing when the position is off the screen. The
    /// cursor does not move.
    void put_text(int row, int col, std::uint8_t colour, std::string_view text);
    /// A copy of the cells of a rectangle, row by row.
    std::vector<Cell> save(int top, int left, int bottom, int right) const;
    /// Writes saved cells back, skipping positions off the screen.
    void restore(int top, int left, int bottom, int right, const std::vector<Cell>& block);

    void display_begin();
    void display_end();
    int display_batches() const { return batches_; }

    /// 0 hidden, 1 normal, 2 insert, 3 and 4 special; any other value is 1.
    void set_cursor_style(int style);
    int cursor_style() const { return style_; }

    /// Brings the console up to date unless a display batch is open.
    void flush();
    /// Brings the console up to date even while a batch is open.
    void flush_now();

private:
    Cell& at(int row, int col);
    void display_step();
    void scroll(int rows);
    void place_window();
    int lowest_text_row() const;

    ConsolePlatform& platform_;
    int rows_ = 24;
    int cols_ = 80;
    int view_rows_ = 24;
    int view_cols_ = 80;
    int top_ = 0;
    int left_ = 0;
    Rect region_;  // kept in view while not empty
    bool attached_ = false;
    std::vector<Cell> cells_;
    std::vector<Cell> shown_;  // what the console shows, view_rows_ by view_cols_
    std::vector<bool> row_changed_;
    bool visible_ = true;  // false when the console could not be queried
    int cursor_row_ = 0;
    int cursor_col_ = 0;
    int style_ = 1;
    int shown_form_ = 1;
    int shown_row_ = -1;
    int shown_col_ = -1;
    int shown_text_row_ = -1;
    int batches_ = 0;
    bool bell_pending_ = false;
};

}  // namespace airlog::console
