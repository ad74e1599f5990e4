#include "console/terminal_output.hpp"

#include <algorithm>

#include "common/cp437.hpp"

namespace airlog::console {
namespace {

// Every escape sequence the renderer sends.
constexpr std::string_view kCsi = "\x1b[";
constexpr std::string_view kSgrDefault = "\x1b[m";
constexpr std::string_view kEraseToEndOfLine = "\x1b[K";
constexpr std::string_view kCursorHide = "\x1b[?25l";
constexpr std::string_view kCursorShow = "\x1b[?25h";
constexpr std::string_view kCursorShapeDefault = "\x1b[0 q";
constexpr std::string_view kCursorShapeSteadyBlock = "\x1b[2 q";
// Button press and release, drag motion, and the SGR report form.
constexpr std::string_view kMouseOn = "\x1b[?1000h\x1b[?1002h\x1b[?1006h";
constexpr std::string_view kMouseOff = "\x1b[?1006l\x1b[?1002l\x1b[?1000l";
// Esc before a key typed with Alt (rather than the key's character with its
// eighth bit set), with the terminal's own setting saved and given back.
constexpr std::string_view kAltSendsEscape = "\x1b[?1036s\x1b[?1036h";
constexpr std::string_view kAltSettingBack = "\x1b[?1036r";
constexpr char kCr = '\r';
constexpr char kLf = '\n';
constexpr char kBel = '\a';

constexpr std::uint8_t kDefaultColour = 7;

// Below this many trailing blanks, the blanks are as short as erasing.
constexpr int kEraseThreshold = 4;

void append_number(std::string& out, int n) { out += std::to_string(n); }

// CUP, with 1-based row and column; the defaults of 1 are left out.
std::string cursor_position(int row, int col) {
    std::string s(kCsi);
    if (row != 0 || col != 0) append_number(s, row + 1);
    if (col != 0) {
        s += ';';
        append_number(s, col + 1);
    }
    s += 'H';
    return s;
}

// CUF (forward) or CUB (back) by `n` columns.
std::string cursor_horizontal(int n) {
    std::string s(kCsi);
    const int distance = n < 0 ? -n : n;
    if (distance != 1) append_number(s, distance);
    s += n < 0 ? 'D' : 'C';
    return s;
}

// The console's colours have blue in bit 0 and red in bit 2; ANSI's the reverse.
int ansi_colour(int console_colour) {
    return ((console_colour & 1) << 2) | (console_colour & 2) | ((console_colour & 4) >> 2);
}

// SGR for a console attribute other than 7. After our own SGRs the terminal
// has nothing set but the two colours, so both colours define it fully; from
// an unknown state other attributes are reset first.
std::string colour_sequence(std::uint8_t attr, bool reset_first) {
    const int fg = attr & 0x0F;
    const int bg = attr >> 4;
    std::string s(kCsi);
    if (reset_first) s += "0;";
    append_number(s, (fg & 8 ? 90 : 30) + ansi_colour(fg & 7));
    s += ';';
    append_number(s, (bg & 8 ? 100 : 40) + ansi_colour(bg & 7));
    s += 'm';
    return s;
}

// A character that is safe to send as one narrow cell: control codes as their
// symbols, and C1 controls, surrogates and non-characters as '?', since any of
// them would throw the cursor tracking off.
char32_t printable(char16_t ch) {
    const char16_t glyph = display_glyph(ch);
    if ((glyph >= 0x80 && glyph < 0xA0) || (glyph >= 0xD800 && glyph < 0xE000) || glyph >= 0xFFFE) return U'?';
    return glyph;
}

// An ASCII character that shows what a line-drawing character looks like.
char line_stand_in(char32_t ch) {
    switch (ch) {
        case U'\u2500': case U'\u2501': case U'\u2504': case U'\u2505': case U'\u2508': case U'\u2509':
        case U'\u254C': case U'\u254D': case U'\u2550': case U'\u2574': case U'\u2576': case U'\u2578':
        case U'\u257A': case U'\u257C': case U'\u257E':
            return '-';
        case U'\u2502': case U'\u2503': case U'\u2506': case U'\u2507': case U'\u250A': case U'\u250B':
        case U'\u254E': case U'\u254F': case U'\u2551': case U'\u2575': case U'\u2577': case U'\u2579':
        case U'\u257B': case U'\u257D': case U'\u257F':
            return '|';
        default:
            return '+';
    }
}

bool is_default_blank(const Cell& cell) { return cell.ch == u' ' && cell.attr == kDefaultColour; }

}  // namespace

TerminalOutput::TerminalOutput(int rows, int cols) : rows_(std::max(rows, 1)), cols_(std::max(cols, 1)) {}

void TerminalOutput::set_size(int rows, int cols) {
    rows_ = std::max(rows, 1);
    cols_ = std::max(cols, 1);
    row_ = -1;
    col_ = -1;
}

void TerminalOutput::begin() {
    row_ = -1;
    col_ = -1;
    colour_ = -1;
    out_ += kCursorShow;
    cursor_shown_ = true;
}

void TerminalOutput::take_over() {
    begin();
    out_ += kAltSendsEscape;
    took_over_ = true;
}

void TerminalOutput::use_utf8() {
    utf8_ = true;
    narrow_.clear();
}

void TerminalOutput::use_narrow_character_set(std::unordered_map<char32_t, char> bytes) {
    utf8_ = false;
    narrow_ = std::move(bytes);
}

void TerminalOutput::write_cells(const Rect& rect, std::span<const Cell> cells) {
    if (rect.empty()) return;
    const int width = rect.width();
    const int left = std::max(rect.left, 0);
    const int right = std::min(rect.right, cols_ - 1);
    for (int y = std::max(rect.top, 0); y <= std::min(rect.bottom, rows_ - 1); ++y) {
        const std::size_t base = static_cast<std::size_t>(y - rect.top) * width;
        if (left > right || base + static_cast<std::size_t>(right - rect.left) >= cells.size()) break;
        auto cell_at = [&](int x) -> const Cell& { return cells[base + static_cast<std::size_t>(x - rect.left)]; };

        // Trailing default blanks that reach the right edge are erased rather
        // than written.
        int end = right + 1;
        if (right == cols_ - 1) {
            int blank_from = end;
            while (blank_from > left && is_default_blank(cell_at(blank_from - 1))) --blank_from;
            if (end - blank_from >= kEraseThreshold) end = blank_from;
        }

        move_to(y, left);
        for (int x = left; x < end; ++x) {
            const Cell& c = cell_at(x);
            set_colour(c.attr);
            put_glyph(c.ch);
        }
        if (end <= right) erase_to_end_of_line();
        last_drawn_row_ = y;
    }
}

void TerminalOutput::scroll_up(int rows) {
    rows = std::clamp(rows, 0, rows_);
    if (rows == 0) return;
    // The new rows take the current background: draw them in the default one.
    set_colour(kDefaultColour);
    if (row_ != rows_ - 1 || !cursor_known()) move_to(rows_ - 1, 0);
    out_.append(static_cast<std::size_t>(rows), kLf);
    last_drawn_row_ = rows_ - 1;
}

void TerminalOutput::set_cursor_form(int form) {
    if (form == 0) {
        if (cursor_shown_) out_ += kCursorHide;
        cursor_shown_ = false;
        return;
    }
    const bool block = form >= 2;
    // Only a form that asks for a shape sends the shape sequence, so a terminal
    // without it never sees it unless the program uses such a form.
    if (block != block_shape_) out_ += block ? kCursorShapeSteadyBlock : kCursorShapeDefault;
    block_shape_ = block;
    if (!cursor_shown_) out_ += kCursorShow;
    cursor_shown_ = true;
}

void TerminalOutput::set_cursor_position(int row, int col) {
    want_row_ = row;
    want_col_ = col;
}

void TerminalOutput::end_update() {
    if (!cursor_shown_) return;
    if (want_row_ < 0 || want_row_ >= rows_ || want_col_ < 0 || want_col_ >= cols_) return;
    move_to(want_row_, want_col_);
}

void TerminalOutput::bell() { out_ += kBel; }

void TerminalOutput::set_mouse_reporting(bool on) {
    out_ += on ? kMouseOn : kMouseOff;
}

// The row where the shell is to go on: the cursor's row, or the next one when
// the cursor is not at the start of a row (below the row drawn last while the
// cursor is hidden, since a hidden cursor's place is not sent), and in any
// case below the lowest text. It may be one past the last row.
int TerminalOutput::leave_row() const {
    const int row = cursor_shown_ ? want_row_ + (want_col_ > 0 ? 1 : 0) : last_drawn_row_ + 1;
    return std::clamp(std::max(row, text_bottom_ + 1), 0, rows_);
}

void TerminalOutput::finish() {
    const int row = leave_row();
    out_ += kSgrDefault;
    colour_ = kDefaultColour;
    if (row < rows_) {
        move_to(row, 0);
    } else {
        if (row_ != rows_ - 1 || !cursor_known()) move_to(rows_ - 1, 0);
        out_ += kCr;
        out_ += kLf;
        col_ = 0;
    }
    if (block_shape_) out_ += kCursorShapeDefault;
    block_shape_ = false;
    out_ += kCursorShow;
    cursor_shown_ = true;
    out_ += kMouseOff;
    if (took_over_) out_ += kAltSettingBack;
    took_over_ = false;
}

std::string TerminalOutput::leave_sequence() const {
    const int row = leave_row();
    std::string out(kSgrDefault);
    if (row < rows_) {
        out += cursor_position(row, 0);
    } else {
        out += cursor_position(rows_ - 1, 0);
        out += kCr;
        out += kLf;
    }
    if (block_shape_) out += kCursorShapeDefault;
    out += kCursorShow;
    out += kMouseOff;
    if (took_over_) out += kAltSettingBack;
    return out;
}

std::string TerminalOutput::take() {
    std::string bytes;
    bytes.swap(out_);
    return bytes;
}

void TerminalOutput::move_to(int row, int col) {
    if (row_ == row && col_ == col) return;
    std::string best = cursor_position(row, col);
    if (cursor_known()) {
        std::string relative;
        if (row == row_) {
            relative = col == 0 ? std::string(1, kCr) : cursor_horizontal(col - col_);
        } else if (row == row_ + 1 && col == col_) {
            relative = std::string(1, kLf);  // not on the last row, so no scroll
        } else if (row == row_ + 1 && col == 0) {
            relative = {kCr, kLf};
        }
        if (!relative.empty() && relative.size() < best.size()) best = std::move(relative);
    }
    out_ += best;
    row_ = row;
    col_ = col;
}

void TerminalOutput::set_colour(std::uint8_t attr) {
    if (colour_ == attr) return;
    if (attr == kDefaultColour)
        out_ += kSgrDefault;
    else
        out_ += colour_sequence(attr, colour_ < 0);
    colour_ = attr;
}

void TerminalOutput::put_glyph(char16_t ch) {
    const char32_t glyph = printable(ch);
    if (utf8_) {
        append_utf8(out_, glyph);
    } else if (glyph >= 0x20 && glyph < 0x7F) {
        out_ += static_cast<char>(glyph);
    } else if (const auto found = narrow_.find(glyph); found != narrow_.end()) {
        out_ += found->second;
    } else {
        out_ += glyph >= 0x2500 && glyph < 0x2580 ? line_stand_in(glyph) : '?';
    }
    if (++col_ >= cols_) {
        // In the last column terminals wait to wrap; where the cursor then
        // counts as being differs between them.
        row_ = -1;
        col_ = -1;
    }
}

void TerminalOutput::erase_to_end_of_line() {
    set_colour(kDefaultColour);
    out_ += kEraseToEndOfLine;
}

}  // namespace airlog::console
