/*
 * Checks the terminal output by playing it back. A Screen draws through TerminalConsole, which
 * passes the calls to a TerminalOutput and feeds the bytes it produces into TerminalGrid, a small
 * terminal emulator. expect_mirrors then compares the grid's cells, colours and cursor with what
 * the Screen holds, so these tests need no expected byte strings. Bytes wait in the output until
 * present, beep, set_mouse_reporting or end takes them. Sequences the grid does not know are
 * collected as errors and fail the comparison. The TerminalOutputBytes tests do without the grid
 * and compare exact bytes.
 */
#include "console/terminal_output.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "common/cp437.hpp"
#include "console/screen.hpp"

namespace airlog::console {
namespace {

// A small terminal that understands what the renderer sends (CUP, CUF, CUB,
// SGR colours, EL, cursor visibility and shape, mouse modes, CR, LF with
// scrolling at the bottom, BEL and UTF-8 text, with deferred wrap at the
// right edge) and records anything else as an error.
class TerminalGrid {
public:
    struct Cell {
        char32_t ch = U' ';
        int fg = -1;  // -1: the terminal's default; else ANSI 0 to 15
        int bg = -1;
    };

    // size() reads rows_ and cols_, which works because both are declared, and so initialised,
    // before cells_. A fill other than a blank makes cells that were not painted stand out.
    TerminalGrid(int rows, int cols, char32_t fill = U' ') : rows_(rows), cols_(cols), cells_(size(), Cell{fill}) {}

    // The parser's state is kept between calls, so a sequence or a UTF-8 character may be split
    // over two feeds.
    void feed(std::string_view bytes) {
        for (char c : bytes) byte(static_cast<unsigned char>(c));
    }

    // A window resize: cells kept from the top left.
    void resize(int rows, int cols) {
        // New cells start blank in the default colours. The copy reads the old cells through at(),
        // which uses the old cols_, so the members may change only after it.
        std::vector<Cell> next(static_cast<std::size_t>(rows * cols));
        for (int y = 0; y < std::min(rows, rows_); ++y)
            for (int x = 0; x < std::min(cols, cols_); ++x) next[static_cast<std::size_t>(y * cols + x)] = at(y, x);
        rows_ = rows;
        cols_ = cols;
        cells_ = std::move(next);
        // A cursor outside the smaller window moves to its edge: from row 5 to row 3 when six rows
        // become four.
        row_ = std::min(row_, rows - 1);
        col_ = std::min(col_, cols - 1);
        wrap_pending_ = false;
    }

    const Cell& at(int row, int col) const { return cells_[static_cast<std::size_t>(row * cols_ + col)]; }
    // Trailing blanks are cut, so a row of blanks gives an empty string. Colours do not show in
    // it.
    std::string row_text(int row) const {
        std::string out;
        for (int x = 0; x < cols_; ++x) append_utf8(out, at(row, x).ch);
        while (!out.empty() && out.back() == ' ') out.pop_back();
        return out;
    }

    int rows() const { return rows_; }
    int cols() const { return cols_; }
    int row() const { return row_; }
    int col() const { return col_; }
    bool cursor_visible = true;
    bool block_shape = false;
    // Stays set once a shape sequence has come, so a test can tell that none was sent even if the
    // shape ended up unchanged.
    bool shape_sequence_seen = false;
    std::set<int> modes;  // private modes set with CSI ? n h
    int bells = 0;
    // The colours the next character is written in. They are public so that a test can check they
    // are back at the default at the end.
    int fg = -1;
    int bg = -1;
    std::vector<std::string> scrollback;  // rows scrolled off the top, oldest first
    std::vector<std::string> errors;

private:
    // The one saved value of mode 1036, written by CSI ?1036s and read by CSI ?1036r.
    bool saved_alt_escape_ = false;
    std::size_t size() const { return static_cast<std::size_t>(rows_ * cols_); }
    Cell& cell(int row, int col) { return cells_[static_cast<std::size_t>(row * cols_ + col)]; }

    // One step of the parser. An escape sequence under way takes the byte first, then an
    // unfinished UTF-8 character; what remains is a control byte, plain text or the start of a new
    // character.
    void byte(unsigned char b) {
        if (state_ == State::escape) {
            if (b == '[') {
                state_ = State::csi;
                params_.clear();
            } else {
                errors.push_back("ESC " + std::string(1, static_cast<char>(b)));
                state_ = State::ground;
            }
            return;
        }
        if (state_ == State::csi) {
            // Digits, semicolons, the question mark and the blank all lie in this range, so the
            // blank of "2 q" is collected as well. The first byte outside it ends the sequence and
            // names the command.
            if (b >= 0x20 && b <= 0x3F) {
                params_ += static_cast<char>(b);
            } else {
                state_ = State::ground;
                control_sequence(static_cast<char>(b));
            }
            return;
        }
        if (utf8_left_ > 0) {
            if ((b & 0xC0) != 0x80) errors.push_back("bad UTF-8");
            // Each following byte adds six bits. For the left arrow, E2 86 90, code_ goes from 2
            // to 134 to 8592, which is U+2190, and put is called once the last byte is in.
            code_ = (code_ << 6) | (b & 0x3F);
            if (--utf8_left_ == 0) put(code_);
            return;
        }
        switch (b) {
            case 0x1B: state_ = State::escape; return;
            case '\r': col_ = 0; wrap_pending_ = false; return;
            // Moves down without changing the column; going to the start of a line takes a
            // carriage return too.
            case '\n': wrap_pending_ = false; line_feed(); return;
            case '\a': ++bells; return;
            default: break;
        }
        if (b < 0x20 || b == 0x7F) {
            errors.push_back("control byte " + std::to_string(b));
        } else if (b < 0x80) {
            put(b);
        } else if ((b & 0xE0) == 0xC0) {
            code_ = b & 0x1F;
            utf8_left_ = 1;
        } else if ((b & 0xF0) == 0xE0) {
            code_ = b & 0x0F;
            utf8_left_ = 2;
        } else {
            // Stray continuation bytes end here, and so do the lead bytes of four-byte characters:
            // the renderer is expected to send nothing beyond U+FFFF.
            errors.push_back("unexpected byte " + std::to_string(b));
        }
    }

    // A character in the last column leaves the cursor there and merely notes that a wrap is due;
    // the next character carries it out. In 12 columns the twelfth character stays on its row and
    // the thirteenth starts the next. Without this, filling the bottom right cell would scroll the
    // grid at once.
    void put(char32_t ch) {
        if (wrap_pending_) {
            wrap_pending_ = false;
            col_ = 0;
            line_feed();
        }
        cell(row_, col_) = Cell{ch, fg, bg};
        if (col_ == cols_ - 1)
            wrap_pending_ = true;
        else
            ++col_;
    }

    // Above the bottom row the cursor just moves down. On it the top row goes to the scrollback as
    // text, and a blank row in the current background comes in below, so a colour left switched on
    // would show.
    void line_feed() {
        if (row_ < rows_ - 1) {
            ++row_;
            return;
        }
        scrollback.push_back(row_text(0));
        cells_.erase(cells_.begin(), cells_.begin() + cols_);
        cells_.insert(cells_.end(), static_cast<std::size_t>(cols_), Cell{U' ', -1, bg});
    }

    std::vector<int> numbers() const {
        std::vector<int> out;
        std::string current;
        // The semicolon added at the end closes the last number. An empty field counts as 0, so
        // there is at least one entry and n[0] can be read without a check: "" gives 0, and "5;"
        // gives 5 and 0.
        for (char c : params_ + ";") {
            if (c == ';') {
                out.push_back(current.empty() ? 0 : std::stoi(current));
                current.clear();
            } else {
                current += c;
            }
        }
        return out;
    }

    // The exact sequences are compared first, the general mode switch comes after them and the
    // numeric commands last. Cursor visibility has to be taken out before the mode switch, which
    // would report 25 as an unknown mode.
    void control_sequence(char final) {
        const std::string seq = params_ + final;
        if (seq == "?25h" || seq == "?25l") {
            cursor_visible = final == 'h';
            return;
        }
        if (seq == "0 q" || seq == "2 q") {
            shape_sequence_seen = true;
            block_shape = seq == "2 q";
            return;
        }
        if (seq == "?1036s") {
            // Saving and restoring apply to mode 1036 alone; another mode number with s or r is
            // reported as an error further down.
            saved_alt_escape_ = modes.contains(1036);
            return;
        }
        if (seq == "?1036r") {
            if (saved_alt_escape_) modes.insert(1036); else modes.erase(1036);
            return;
        }
        if (!params_.empty() && params_[0] == '?' && (final == 'h' || final == 'l')) {
            const int mode = std::stoi(params_.substr(1));
            if (mode != 1000 && mode != 1002 && mode != 1006 && mode != 1036) errors.push_back("mode " + seq);
            if (final == 'h')
                modes.insert(mode);
            else
                modes.erase(mode);
            return;
        }
        // From here on the parameters are digits and semicolons, which numbers() relies on when it
        // converts them.
        if (params_.find_first_not_of("0123456789;") != std::string::npos) {
            errors.push_back("CSI " + seq);
            return;
        }
        const std::vector<int> n = numbers();
        switch (final) {
            case 'H':
                // Positions count from 1 in the sequence and from 0 in the grid, and 0 or a
                // missing number means 1. CSI 4H therefore goes to row 3, column 0. Positions
                // beyond the edge are held at the edge.
                row_ = std::clamp((n[0] == 0 ? 1 : n[0]) - 1, 0, rows_ - 1);
                col_ = std::clamp((n.size() > 1 && n[1] != 0 ? n[1] : 1) - 1, 0, cols_ - 1);
                wrap_pending_ = false;
                return;
            case 'C':
            case 'D': {
                // A missing or zero count moves by one, and the cursor stops at the edge of its
                // row.
                const int by = n[0] == 0 ? 1 : n[0];
                col_ = std::clamp(col_ + (final == 'C' ? by : -by), 0, cols_ - 1);
                wrap_pending_ = false;
                return;
            }
            case 'K':
                if (n[0] != 0) errors.push_back("CSI " + seq);
                // Clears from the cursor to the right edge in the current background without
                // moving the cursor. A renderer that erases while a colour is on would leave a
                // coloured stripe, which expect_mirrors reports.
                for (int x = col_; x < cols_; ++x) cell(row_, x) = Cell{U' ', -1, bg};
                return;
            case 'm':
                // The numbers act one after the other, so a reset may be followed by colours in
                // the same sequence. 93 becomes 93 - 90 + 8 = 11, and an empty parameter list
                // arrives as 0, the reset.
                for (int v : n) {
                    if (v == 0) {
                        fg = bg = -1;
                    } else if (v >= 30 && v <= 37) {
                        fg = v - 30;
                    } else if (v >= 90 && v <= 97) {
                        fg = v - 90 + 8;
                    } else if (v >= 40 && v <= 47) {
                        bg = v - 40;
                    } else if (v >= 100 && v <= 107) {
                        bg = v - 100 + 8;
                    } else {
                        errors.push_back("SGR " + std::to_string(v));
                    }
                }
                return;
            default:
                errors.push_back("CSI " + seq);
        }
    }

    enum class State { ground, escape, csi };
    int rows_;
    int cols_;
    std::vector<Cell> cells_;
    int row_ = 0;
    int col_ = 0;
    // Set when the last column has just been written. Carriage return, line feed and cursor
    // movements cancel the wrap.
    bool wrap_pending_ = false;
    State state_ = State::ground;
    std::string params_;
    char32_t code_ = 0;
    int utf8_left_ = 0;
};

// The colours a console attribute is to show in, worked out by hand: colour 7
// in the terminal's defaults, others as ANSI colours (whose red and blue bits
// are the console's swapped).
struct Colours {
    int fg;
    int bg;
};
// The low half of an attribute is the text colour, the high half the background. In 0x93 the text
// is 3, blue and green, which is ANSI 6, and the background is 9, bright blue, which is ANSI 12.
// Black is the terminal's default just for attribute 7 as a whole. expect_mirrors looks attributes
// up with at(), which throws for one not listed, so a test that uses a new attribute has to add it
// here.
const std::map<std::uint8_t, Colours> kExpectedColours = {
    {0x07, {-1, -1}},  // light grey on black: the terminal's own colours
    {0x1F, {15, 4}},   // bright white on blue
    {0x4E, {11, 1}},   // yellow on red
    {0x70, {0, 7}},    // black on light grey
    {0x0C, {9, 0}},    // bright red on black
    {0x93, {6, 12}},   // cyan on bright blue
    {0x25, {5, 2}},    // magenta on green
};

// A console whose output goes through the renderer onto a TerminalGrid.
class TerminalConsole final : public ConsolePlatform {
public:
    // The grid starts full of '#', unlike a blank screen, so a first update that leaves out a cell
    // is noticed.
    TerminalConsole(int rows, int cols) : out(rows, cols), grid(rows, cols, U'#') { out.begin(); }

    // Changes the grid at once, as a user resizing the window would. The output learns of it
    // later, when the screen asks through take_resize.
    void resize(int rows, int cols) {
        grid.resize(rows, cols);
        resized_ = true;
    }

    TerminalOutput out;
    TerminalGrid grid;

    StartResult start() override { return StartResult::ok; }
    bool query_screen(ScreenInfo& info) override {
        info.rows = out.rows();
        info.cols = out.cols();
        info.cursor_row = out.cursor_row();
        info.cursor_col = out.cursor_col();
        // The screen is told that the contents are unknown, so nothing it is given here says that
        // the '#' cells are already blank.
        info.cells.assign(static_cast<std::size_t>(info.rows * info.cols), kUnknownCell);
        return true;
    }
    // Reports a resize once and clears the note. The output gets the new size before the screen
    // does, so that whatever the screen writes next is laid out for the new width.
    bool take_resize(int& rows, int& cols) override {
        if (!resized_) return false;
        resized_ = false;
        rows = grid.rows();
        cols = grid.cols();
        out.set_size(rows, cols);
        return true;
    }
    bool stderr_is_console() override { return true; }
    bool scroll_up(int rows) override {
        out.scroll_up(rows);
        return true;
    }
    void write_cells(const Rect& rect, std::span<const console::Cell> cells) override { out.write_cells(rect, cells); }
    void set_text_bottom(int row) override { out.set_text_bottom(row); }
    void set_cursor_form(int form) override { out.set_cursor_form(form); }
    void set_cursor_position(int row, int col) override { out.set_cursor_position(row, col); }
    // The update is ended before the bytes are taken, so whatever ending it writes reaches the
    // grid together with the cells.
    void present() override {
        out.end_update();
        grid.feed(out.take());
    }
    void beep() override {
        out.bell();
        grid.feed(out.take());
    }
    void write_stderr(std::string_view) override {}
    bool has_input() override { return false; }
    std::size_t read_input(std::span<InputRecord>) override { return 0; }
    void idle() override {}
    void set_mouse_reporting(bool on) override {
        out.set_mouse_reporting(on);
        grid.feed(out.take());
    }
    void end() override {
        out.finish();
        grid.feed(out.take());
    }

private:
    bool resized_ = false;
};

// The terminal shows exactly what the screen holds, with the cursor where the
// screen has it (or hidden).
void expect_mirrors(const TerminalGrid& grid, const Screen& screen) {
    // Errors are checked first: after a sequence the grid did not understand, differing cells
    // would be a mere consequence.
    ASSERT_TRUE(grid.errors.empty()) << grid.errors.front();
    ASSERT_EQ(grid.rows(), screen.view_rows());
    ASSERT_EQ(grid.cols(), screen.view_cols());
    // The window may show a part of a larger screen, so grid positions are shifted by its top left
    // corner before cells and cursor are compared.
    const int top = screen.window_top();
    const int left = screen.window_left();
    for (int y = 0; y < grid.rows(); ++y) {
        for (int x = 0; x < grid.cols(); ++x) {
            const Cell& want = screen.cell(top + y, left + x);
            const TerminalGrid::Cell& got = grid.at(y, x);
            // The screen holds the character as written, the terminal gets the glyph it is
            // displayed with, so the screen's side is converted before the two are compared.
            ASSERT_EQ(got.ch, display_glyph(want.ch)) << "at " << y << "," << x << ": " << grid.row_text(y);
            const Colours& colours = kExpectedColours.at(want.attr);
            ASSERT_EQ(got.fg, colours.fg) << "at " << y << "," << x;
            ASSERT_EQ(got.bg, colours.bg) << "at " << y << "," << x;
        }
    }
    const int row = screen.cursor_row() - top;
    const int col = screen.cursor_col() - left;
    // The cursor must lie inside the screen and also inside the part the window shows; otherwise
    // it has to be hidden.
    const bool on_screen = screen.cursor_row() >= 0 && screen.cursor_row() < screen.rows() &&
                           screen.cursor_col() >= 0 && screen.cursor_col() < screen.cols() && row >= 0 &&
                           row < grid.rows() && col >= 0 && col < grid.cols();
    const bool shown = on_screen && screen.cursor_style() != 0;
    ASSERT_EQ(grid.cursor_visible, shown);
    // The position of a hidden cursor is left open, since the renderer may leave it wherever its
    // last output ended.
    if (shown) {
        ASSERT_EQ(grid.row(), row);
        ASSERT_EQ(grid.col(), col);
    }
}

class TerminalOutputTest : public ::testing::Test {
protected:
    // Attaches the screen, turns the cursor on and flushes, so every test of this fixture starts
    // from a terminal already painted once.
    TerminalOutputTest() : term(6, 12), screen(term) {
        screen.attach();
        screen.set_cursor_style(1);
        screen.flush();
    }
    // Declared before the screen, which is built on it.
    TerminalConsole term;
    Screen screen;
};

TEST_F(TerminalOutputTest, FirstUpdatePaintsTheWholeTerminal) {
    // The grid started full of '#'; the screen's blanks replace all of it.
    expect_mirrors(term.grid, screen);
    for (int y = 0; y < 6; ++y) EXPECT_EQ(term.grid.row_text(y), "");
}

TEST_F(TerminalOutputTest, ScreenOperationsShowAsTheScreenHoldsThem) {
    screen.clear();
    screen.cursor_move(0, 0);
    // The last line mixes a code page letter, a control code and a tab; print_line shows them as
    // glyphs, and the grid would reject a raw control code.
    for (const char* line : {"AIRLOG", "", "Porta?", "caf\x82 \x01\t|"}) {
        screen.print_line(line);
        expect_mirrors(term.grid, screen);
    }
    // Nine more lines do not fit six rows, so the comparison also runs after updates that scroll.
    for (int i = 0; i < 9; ++i) {
        screen.print_line("record " + std::to_string(i) + " ok");
        expect_mirrors(term.grid, screen);
    }
    screen.write("0123456789abcdefgh");  // wraps on the last row and scrolls
    expect_mirrors(term.grid, screen);
    // The grid reports a backspace byte as an error, so the screen's backspaces have to arrive as
    // cursor movements. The bell is passed on and counted.
    screen.write("\b\b\bxy\a");
    expect_mirrors(term.grid, screen);
    EXPECT_EQ(term.grid.bells, 1);

    // An alert box in colour over the text, then taken away again.
    screen.display_begin();
    // The corners are inclusive: rows 1 to 4 and columns 2 to 11, the ten columns of the box. The
    // copy is taken before the box is drawn, or restoring it would bring the box back.
    const std::vector<Cell> under = screen.save(1, 2, 4, 11);
    screen.set_cursor_style(0);
    screen.put_text(1, 2, 0x1F, "+--------+");
    screen.put_text(2, 2, 0x1F, "| Errore |");
    screen.put_text(3, 2, 0x4E, "|  Quit  |");
    screen.put_text(4, 2, 0x70, "+--------+");
    screen.display_end();
    expect_mirrors(term.grid, screen);
    screen.display_begin();
    screen.restore(1, 2, 4, 11, under);
    screen.set_cursor_style(1);
    screen.display_end();
    expect_mirrors(term.grid, screen);

    // Far outside the 6 by 12 window, so the cursor has to disappear. The print_line after it
    // starts from that position and has to bring the terminal back in step.
    screen.cursor_move(9, 40);
    expect_mirrors(term.grid, screen);
    screen.print_line("back");
    expect_mirrors(term.grid, screen);
}

TEST_F(TerminalOutputTest, ScrollingMovesTheTopRowsIntoTheScrollback) {
    screen.clear();
    screen.cursor_move(0, 0);
    // Each print_line breaks the line first and then writes. Eight lines therefore take rows 0 to
    // 8 with row 0 empty, nine rows in a window of six, and three leave at the top.
    for (int i = 0; i < 8; ++i) screen.print_line("line " + std::to_string(i));
    expect_mirrors(term.grid, screen);
    // Row 0 was left empty by the first line break; the terminal scrolled
    // rather than repainting, so what left the top is in its scrollback.
    EXPECT_EQ(term.grid.scrollback, (std::vector<std::string>{"", "line 0", "line 1"}));
}

TEST_F(TerminalOutputTest, ColoursMapToAnsiAndColourSevenToTheDefaults) {
    // One column for each attribute, so the samples stand side by side, and going from one to the
    // next also tests the change from any colour to its neighbour's.
    int col = 0;
    for (const auto& [attr, colours] : kExpectedColours) {
        SCOPED_TRACE(static_cast<int>(attr));
        screen.put_text(0, col, attr, "x");
        EXPECT_EQ(term.grid.at(0, col).fg, colours.fg);
        EXPECT_EQ(term.grid.at(0, col).bg, colours.bg);
        ++col;
    }
    // Blanks erased next to coloured cells take the default colours.
    screen.put_text(1, 0, 0x1F, "blue");
    screen.put_text(1, 0, 7, "    ");
    expect_mirrors(term.grid, screen);
}

TEST_F(TerminalOutputTest, CursorShapeIsOnlySentWhenAShapedFormIsUsed) {
    // Styles 0 and 1 differ in visibility alone. They and the move out of the window must not send
    // a shape, so a user's own cursor shape is left as it is.
    for (int style : {0, 1, 0, 1}) screen.set_cursor_style(style);
    screen.cursor_move(7, 0);
    screen.cursor_move(1, 1);
    EXPECT_FALSE(term.grid.shape_sequence_seen);
    expect_mirrors(term.grid, screen);

    screen.set_cursor_style(2);
    EXPECT_TRUE(term.grid.block_shape);
    screen.set_cursor_style(4);
    EXPECT_TRUE(term.grid.block_shape);
    // Once a shape has been sent, going back to style 1 has to undo it with a sequence of its own.
    screen.set_cursor_style(1);
    EXPECT_FALSE(term.grid.block_shape);
    expect_mirrors(term.grid, screen);
}

TEST_F(TerminalOutputTest, MouseReportingIsSwitchedOnAndOff) {
    term.set_mouse_reporting(true);
    // The whole set is compared, so a further mode left on would fail the test too.
    EXPECT_EQ(term.grid.modes, (std::set<int>{1000, 1002, 1006}));
    term.set_mouse_reporting(false);
    EXPECT_TRUE(term.grid.modes.empty());
    EXPECT_TRUE(term.grid.errors.empty());
}

TEST_F(TerminalOutputTest, CharactersATerminalWouldActOnAreShownAsSafeSymbols) {
    // Written straight to the output without a Screen, so these values reach the renderer as they
    // are.
    const std::vector<Cell> cells = {{u'\uFFFF', 7}, {u'\x85', 7}, {u'\x1B', 7}, {static_cast<char16_t>(0xD800), 7}, {u'z', 7}};
    // The order is top, left, bottom, right, both ends inclusive: five cells in row 2, columns 3
    // to 7.
    term.out.write_cells(Rect{2, 3, 2, 7}, cells);
    term.out.set_cursor_position(2, 8);
    term.present();
    ASSERT_TRUE(term.grid.errors.empty()) << term.grid.errors.front();
    // The noncharacter, the control code 0x85 and the lone surrogate each become a question mark,
    // and the escape code becomes the left arrow. Each takes one column, so "z" stays in column 7.
    EXPECT_EQ(term.grid.row_text(2), "   ??\u2190?z");
    EXPECT_EQ(term.grid.col(), 8);
}

TEST_F(TerminalOutputTest, ResizeRepaintsAtTheNewSize) {
    for (int i = 0; i < 7; ++i) screen.print_line("row " + std::to_string(i) + " of text");
    // First wider and shorter than the 6 by 12 at the start, then narrower and taller, so both
    // directions are repainted.
    term.resize(4, 20);
    screen.refresh_if_resized();
    expect_mirrors(term.grid, screen);
    term.resize(8, 7);
    screen.refresh_if_resized();
    screen.print_line("after");
    expect_mirrors(term.grid, screen);
}

TEST(TerminalOutputBytes, TakingOverAsksForEscBeforeAltAndTheEndGivesTheSettingBack) {
    TerminalOutput out(5, 20);
    out.take_over();
    // The setting is saved before it is switched on. The other way round, the restore at the end
    // would bring back the program's own setting instead of the user's.
    EXPECT_EQ(out.take(), "\x1b[?25h\x1b[?1036s\x1b[?1036h");
    out.set_cursor_position(1, 3);
    out.end_update();
    // Throws away the bytes of the cursor movement, so the later comparisons start empty.
    out.take();
    // The leave sequence places the cursor absolutely, below the text.
    out.set_text_bottom(2);
    EXPECT_EQ(out.leave_sequence(), "\x1b[m\x1b[4H\x1b[?25h\x1b[?1006l\x1b[?1002l\x1b[?1000l\x1b[?1036r");
    // Row 4 is the last of five, so there is no free row below the text. The cursor goes to that
    // row, sent as 5, and a line break scrolls. With the text ending in row 2 it could go straight
    // to row 3, sent as 4.
    out.set_text_bottom(4);
    EXPECT_EQ(out.leave_sequence(), "\x1b[m\x1b[5H\r\n\x1b[?25h\x1b[?1006l\x1b[?1002l\x1b[?1000l\x1b[?1036r");
    out.finish();
    const std::string end = out.take();
    // The last eight bytes are the whole restore sequence, so nothing may follow it.
    EXPECT_EQ(end.substr(end.size() - 8), "\x1b[?1036r");

    // A terminal only begun (after a stop, say) is not asked again.
    TerminalOutput plain(5, 20);
    plain.begin();
    plain.finish();
    EXPECT_EQ(plain.take().find("1036"), std::string::npos);
}

TEST(TerminalOutputBytes, ANarrowCharacterSetGetsItsBytesOrOneColumnStandIns) {
    // A frame, é and a shade, in a set that has é only (as byte 0xE9).
    const std::string text = "\xDA\xC4\xBF\xB3\xC0\xD9\xC3\x82\xB1" "A\x01";
    // The text above is split into two literals because the A after \xB1 would otherwise be read
    // as another hexadecimal digit.
    std::vector<Cell> cells;
    for (char c : text) cells.push_back(Cell{cp437_to_unicode(static_cast<std::uint8_t>(c)), 7});
    TerminalOutput out(2, 20);
    out.begin();
    out.use_narrow_character_set({{U'\u00E9', '\xE9'}});
    out.write_cells(Rect{0, 0, 0, 10}, cells);
    // Eleven cells give eleven bytes after the sequences. Corners and tees become plus signs and
    // the lines a dash or a bar; the shade and the smiley have no likeness and become question
    // marks. With one byte per cell the columns stay aligned.
    EXPECT_EQ(out.take(), "\x1b[?25h\x1b[H\x1b[m+-+|+++\xE9?A?");
    out.use_utf8();
    out.write_cells(Rect{1, 0, 1, 0}, std::span(cells).first(1));
    // The same corner now goes out as UTF-8. The colour has not changed, so it is not sent again,
    // and a line break is enough to reach the next row.
    EXPECT_EQ(out.take(), "\r\n\u250C");
}

TEST_F(TerminalOutputTest, EndLeavesTheCursorOnAFreshLineBelowTheOutput) {
    struct Case {
        const char* name;
        int lines;       // lines printed after a clear
        int style;       // the cursor style at the end
        int move_to;     // a row the cursor is moved to at the end, or -1
        int prompt_row;  // where the shell's prompt will start
        std::size_t scrolled;
        const char* then = "";  // written last
    };
    const Case cases[] = {
        {"room below", 2, 1, -1, 3, 0},
        {"on the last row", 5, 1, -1, 5, 1},
        {"cursor moved up: still below the text", 4, 1, 1, 5, 0},
        {"a report that ends its last line: right below it", 2, 1, -1, 3, 0, "\r\n"},
        {"hidden cursor: below the last text", 2, 0, -1, 3, 0},
        {"hidden cursor on the last row", 5, 0, -1, 5, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TerminalConsole t(6, 12);
        Screen s(t);
        s.attach();
        s.clear();
        s.cursor_move(0, 0);
        // Mouse reporting, a colour and a cursor shape are switched on here, so that the checks at
        // the end have something the ending must have undone.
        t.set_mouse_reporting(true);
        s.put_text(0, 0, 0x1F, "blue");
        s.set_cursor_style(3);
        s.set_cursor_style(c.style);
        // The first break leaves row 0 to "blue", so line i lands on row i + 1. Two lines end on
        // row 2 and the prompt goes to row 3. Five end on row 5, the last, so the ending has to
        // scroll by one and the prompt takes row 5.
        for (int i = 0; i < c.lines; ++i) s.print_line("line " + std::to_string(i));
        // Moves up into the text: the prompt must go by the lowest row written, not by where the
        // cursor happens to be.
        if (c.move_to >= 0) s.cursor_move(c.move_to, 3);
        s.write(c.then);
        // Counted just before the ending, so that scrolling caused by the printing does not mix
        // with the scrolling under test.
        const std::size_t scrolled_before = t.grid.scrollback.size();
        t.end();
        ASSERT_TRUE(t.grid.errors.empty()) << t.grid.errors.front();
        EXPECT_EQ(t.grid.row(), c.prompt_row);
        EXPECT_EQ(t.grid.col(), 0);
        EXPECT_EQ(t.grid.scrollback.size() - scrolled_before, c.scrolled);
        EXPECT_EQ(t.grid.row_text(c.prompt_row), "");
        // What the program wrote stays.
        EXPECT_EQ(t.grid.row_text(c.lines - static_cast<int>(c.scrolled)), "line " + std::to_string(c.lines - 1));
        EXPECT_TRUE(t.grid.cursor_visible);
        EXPECT_FALSE(t.grid.block_shape);
        EXPECT_TRUE(t.grid.modes.empty());
        EXPECT_EQ(t.grid.fg, -1);
        EXPECT_EQ(t.grid.bg, -1);
    }
}

// Many screen operations in a pseudo-random order: after each one the
// terminal must show what the screen holds.
TEST_F(TerminalOutputTest, RandomOperationsKeepTheTerminalInStep) {
    std::uint32_t seed = 12345;
    auto next = [&](std::uint32_t n) {
        seed = seed * 1103515245u + 12345u;
        // The low bits of such a generator repeat after short periods, so they are shifted out
        // before the remainder is taken. The result runs from 0 to n - 1.
        return (seed >> 8) % n;
    };
    // The length of 15 takes in the literal's closing zero, so a zero byte is among the characters
    // drawn.
    const std::string alphabet = std::string("abc XYZ09\t\x82\xDB\x01\x7f", 15);
    const std::string controls = "\r\n\b\a";
    // Each of these has to be listed in kExpectedColours, where the comparison looks it up.
    const std::uint8_t colours[] = {0x07, 0x1F, 0x4E, 0x70};
    auto text = [&](bool with_controls) {
        std::string s;
        // From 0 to 19 characters, so some texts are empty and some are longer than the widest
        // window and have to wrap or be cut.
        const std::uint32_t length = next(20);
        for (std::uint32_t i = 0; i < length; ++i) {
            if (with_controls && next(6) == 0)
                s += controls[next(static_cast<std::uint32_t>(controls.size()))];
            else
                s += alphabet[next(static_cast<std::uint32_t>(alphabet.size()))];
        }
        return s;
    };
    for (int step = 0; step < 3000; ++step) {
        const std::uint32_t op = next(10);
        // From -1 to 7, and the column from -1 to 14, so positions beyond every edge of a 6 by 12
        // window come up as well.
        const int row = static_cast<int>(next(9)) - 1;
        const int col = static_cast<int>(next(16)) - 1;
        switch (op) {
            case 0: case 1: case 2: screen.print_line(text(false)); break;
            case 3: case 4: screen.write(text(true)); break;
            case 5: screen.put_text(row, col, colours[next(4)], text(false)); break;
            case 6: screen.cursor_move(row, col); break;
            case 7: screen.set_cursor_style(static_cast<int>(next(6))); break;
            case 8:
                if (next(4) == 0) screen.clear();
                // Sizes around the first one (6 by 12), so that the window
                // is now smaller than the grid, now all of it.
                if (next(3) == 0) {
                    // From 3 to 7 rows and 6 to 14 columns. The refresh follows at once because
                    // the screen learns the new size there, and the comparison expects both sizes
                    // to agree.
                    term.resize(3 + static_cast<int>(next(5)), 6 + static_cast<int>(next(9)));
                    screen.refresh_if_resized();
                }
                break;
            case 9: {
                screen.display_begin();
                // Rows 1 to 3, columns 1 to 8. The write that follows may scroll before the saved
                // cells are put back, and half the time they are not put back at all. The terminal
                // is compared after display_end.
                const std::vector<Cell> under = screen.save(1, 1, 3, 8);
                screen.put_text(2, 1, colours[next(4)], text(false));
                screen.write(text(true));
                if (next(2) == 0) screen.restore(1, 1, 3, 8, under);
                screen.display_end();
                break;
            }
        }
        SCOPED_TRACE("step " + std::to_string(step));
        expect_mirrors(term.grid, screen);
        // A failed ASSERT in expect_mirrors leaves that function but not this loop. Stopping here
        // reports the first step that went wrong and not the many that follow from it.
        if (HasFatalFailure()) return;
    }
}

}  // namespace
}  // namespace airlog::console
