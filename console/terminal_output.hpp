// The bytes that draw the screen on a terminal that speaks ECMA-48 with the
// usual xterm extensions. Pure: it takes the screen's cells, cursor and scroll
// requests and produces bytes; a platform layer writes them out.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

#include "console/console_platform.hpp"

namespace airlog::console {

/// Renders screen updates as terminal bytes. It assumes a terminal with no
/// output post-processing (a line feed moves down only), deferred wrap at the
/// right edge and no scroll region, and tracks the terminal's cursor and
/// colours so that it moves the cursor and changes colours only when needed.
/// Colour 7 is drawn in the terminal's default colours; other attributes as
/// the 16 ANSI colours.
class TerminalOutput {
public:
    /// A terminal of `rows` by `cols` cells (at least 1 each).
    explicit TerminalOutput(int rows = 24, int cols = 80);

    /// A new terminal size. Where the terminal's cursor is counts as unknown.
    void set_size(int rows, int cols);
    int rows() const { return rows_; }
    int cols() const { return cols_; }

    /// Starts on a terminal in an unknown state: cursor place and colours
    /// unknown, the cursor shown.
    void begin();
    /// Takes a terminal over at the program's start: as `begin`, and asks it
    /// to send Esc before a key typed with Alt (its own setting saved first
    /// and given back by `finish`), so that Alt+C arrives as Esc c.
    void take_over();

    /// Characters are sent in UTF-8 (the default), or in a character set of
    /// one byte per character: the characters it has are sent as their bytes
    /// (ASCII stands for itself), every other as an ASCII stand-in (`+`, `-`
    /// and `|` for line drawing, `?` otherwise), so each cell stays one
    /// column wide.
    void use_utf8();
    void use_narrow_character_set(std::unordered_map<char32_t, char> bytes);

    /// The lowest row that shows text (-1 none): the end leaves the terminal
    /// below it.
    void set_text_bottom(int row) { text_bottom_ = row; }
    /// Draws a rectangle of cells, row by row, in their shown form. Cells
    /// outside the terminal are skipped.
    void write_cells(const Rect& rect, std::span<const Cell> cells);
    /// Scrolls the whole terminal up by `rows` rows; the new rows are blank in
    /// the default colours.
    void scroll_up(int rows);
    /// Cursor form: 0 hidden, 1 shown in the terminal's default shape, 2 to 4
    /// shown as a steady block.
    void set_cursor_form(int form);
    /// Where the cursor is to be once the update ends.
    void set_cursor_position(int row, int col);
    /// The last position given to `set_cursor_position` (0, 0 before any).
    int cursor_row() const { return want_row_; }
    int cursor_col() const { return want_col_; }
    /// Ends an update: puts the shown cursor where it is to be.
    void end_update();

    void bell();
    /// Mouse reports (press, release, drag, in the SGR form) on or off.
    void set_mouse_reporting(bool on);

    /// Leaves the terminal to the shell: the cursor at the start of the row
    /// below the cursor's row (the cursor's own row when it is at its start;
    /// below the row drawn last while the cursor is hidden, since a hidden
    /// cursor's place is not sent) or below the lowest text, whichever is
    /// lower, scrolling when that is past the last row; the
    /// cursor shown in its default shape, colours reset, mouse reports off and
    /// the Alt setting given back.
    void finish();

    /// The bytes produced since the last `take`.
    const std::string& pending() const { return out_; }
    std::string take();

    /// The bytes `finish` would send from wherever the terminal's cursor is
    /// (they place it absolutely), for an end that cannot wait for the next
    /// update, such as a signal handler's.
    std::string leave_sequence() const;

private:
    void move_to(int row, int col);
    void set_colour(std::uint8_t attr);
    void put_glyph(char16_t ch);
    void erase_to_end_of_line();
    int leave_row() const;
    bool cursor_known() const { return row_ >= 0 && col_ >= 0; }

    std::string out_;
    int rows_;
    int cols_;
    // The terminal's cursor; -1 when unknown (at start, after a resize, or
    // after writing into the last column, where terminals differ).
    int row_ = -1;
    int col_ = -1;
    int want_row_ = 0;
    int want_col_ = 0;
    int last_drawn_row_ = 0;
    bool cursor_shown_ = true;
    bool block_shape_ = false;
    int colour_ = -1;  // the attribute last sent; -1 unknown
    int text_bottom_ = -1;
    bool took_over_ = false;
    bool utf8_ = true;
    std::unordered_map<char32_t, char> narrow_;
};

}  // namespace airlog::console
