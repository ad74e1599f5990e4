#include "console/screen.hpp"

#include <algorithm>

#include "common/cp437.hpp"

namespace airlog::console {
namespace {

constexpr int kDefaultRows = 24;
constexpr int kDefaultCols = 80;
// The program never changes the colour it writes and clears with.
constexpr std::uint8_t kCurrentColour = 7;
constexpr char kBel = 7;
constexpr char kBs = 8;
constexpr char kLf = 10;
constexpr char kCr = 13;

std::size_t cell_count(int rows, int cols) { return static_cast<std::size_t>(rows) * static_cast<std::size_t>(cols); }

// Cells kept from the top left of `from` (rows x cols) in a grid of the new size.
std::vector<Cell> regrid(const std::vector<Cell>& from, int rows, int cols, int new_rows, int new_cols, Cell fill) {
    std::vector<Cell> next(cell_count(new_rows, new_cols), fill);
    const int keep_rows = std::min(rows, new_rows);
    const int keep_cols = std::min(cols, new_cols);
    for (int y = 0; y < keep_rows; ++y)
        std::copy_n(from.begin() + static_cast<std::ptrdiff_t>(y) * cols, keep_cols,
                    next.begin() + static_cast<std::ptrdiff_t>(y) * new_cols);
    return next;
}

}  // namespace

Screen::Screen(ConsolePlatform& platform)
    : platform_(platform),
      rows_(kDefaultRows),
      cols_(kDefaultCols),
      view_rows_(kDefaultRows),
      view_cols_(kDefaultCols),
      cells_(cell_count(kDefaultRows, kDefaultCols), kBlankCell),
      // Until the console is queried it is taken to show blanks.
      shown_(cells_),
      row_changed_(static_cast<std::size_t>(kDefaultRows), false) {}

Cell& Screen::at(int row, int col) { return cells_[static_cast<std::size_t>(row) * cols_ + col]; }

const Cell& Screen::cell(int row, int col) const {
    static constexpr Cell kOff = kBlankCell;
    if (row < 0 || row >= rows_ || col < 0 || col >= cols_) return kOff;
    return cells_[static_cast<std::size_t>(row) * cols_ + col];
}

void Screen::attach() {
    ScreenInfo info;
    if (!platform_.query_screen(info) || info.rows <= 0 || info.cols <= 0) {
        visible_ = false;
        return;
    }
    visible_ = true;
    info.cells.resize(cell_count(info.rows, info.cols), kUnknownCell);
    // The first reading sets the grid's size; a later one (after the error
    // stream went elsewhere) only ever grows it.
    const int rows = attached_ ? std::max(rows_, info.rows) : info.rows;
    const int cols = attached_ ? std::max(cols_, info.cols) : info.cols;
    if (!attached_) top_ = left_ = 0;
    attached_ = true;
    cells_ = regrid(cells_, rows_, cols_, rows, cols, kBlankCell);
    rows_ = rows;
    cols_ = cols;
    view_rows_ = info.rows;
    view_cols_ = info.cols;
    top_ = std::min(top_, rows_ - view_rows_);
    left_ = std::min(left_, cols_ - view_cols_);
    // A cell the console cannot read back keeps what the screen holds (blank
    // on a new screen) and is sent at the next update.
    for (int y = 0; y < view_rows_; ++y)
        for (int x = 0; x < view_cols_; ++x)
            if (const Cell& c = info.cells[cell_count(y, view_cols_) + static_cast<std::size_t>(x)]; c != kUnknownCell)
                at(top_ + y, left_ + x) = c;
    shown_ = std::move(info.cells);
    row_changed_.assign(static_cast<std::size_t>(rows_), true);
    cursor_row_ = info.cursor_row + top_;
    cursor_col_ = info.cursor_col + left_;
    shown_row_ = info.cursor_row;
    shown_col_ = info.cursor_col;
    shown_text_row_ = -1;
}

void Screen::resize(int rows, int cols) {
    rows = std::max(rows, 1);
    cols = std::max(cols, 1);
    const int grid_rows = std::max(rows_, rows);
    const int grid_cols = std::max(cols_, cols);
    if (grid_rows != rows_ || grid_cols != cols_) {
        cells_ = regrid(cells_, rows_, cols_, grid_rows, grid_cols, kBlankCell);
        rows_ = grid_rows;
        cols_ = grid_cols;
    }
    view_rows_ = rows;
    view_cols_ = cols;
    top_ = std::min(top_, rows_ - view_rows_);
    left_ = std::min(left_, cols_ - view_cols_);
    shown_.assign(cell_count(view_rows_, view_cols_), kUnknownCell);
    row_changed_.assign(static_cast<std::size_t>(rows_), true);
    // Where a resized console leaves its cursor, and in which form, is not known.
    shown_row_ = -1;
    shown_col_ = -1;
    shown_form_ = -1;
    shown_text_row_ = -1;
}

void Screen::keep_in_view(const Rect& region) {
    region_ = region;
    flush();
}

void Screen::follow_cursor() {
    region_ = Rect{};
    flush();
}

void Screen::refresh_if_resized() {
    int rows = 0;
    int cols = 0;
    if (!visible_ || !platform_.take_resize(rows, cols)) return;
    resize(rows, cols);
    flush();
}

void Screen::clear() {
    std::fill(cells_.begin(), cells_.end(), Cell{u' ', kCurrentColour});
    std::fill(row_changed_.begin(), row_changed_.end(), true);
    flush();
}

void Screen::cursor_move(int row, int col) {
    cursor_row_ = row;
    cursor_col_ = col;
    flush();
}

void Screen::write(std::string_view bytes) {
    refresh_if_resized();
    int y = std::min(cursor_row_, rows_ - 1);
    int x = std::min(cursor_col_, cols_ - 1);
    const int last_row = rows_ - 1;
    // Text wraps at the console's width; a cursor that a narrower console
    // left beyond it goes on along its row up to the grid's width, so that
    // what is typed there stays on one row.
    const int wrap_col = view_cols_ - 1;
    int last_col = x <= wrap_col ? wrap_col : cols_ - 1;

    // Characters are put into their cells as they are collected: no scroll
    // can come between the two within one display step.
    auto step = [&] {
        if (y > last_row) {
            scroll(y - last_row);
            y = last_row;
            x = 0;
        }
        cursor_row_ = y;
        cursor_col_ = x;
        display_step();
    };

    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const char b = bytes[i];
        switch (b) {
            case kBel:
                bell_pending_ = true;
                step();
                break;
            case kBs:
                if (x > 0 || y > 0) {
                    if (x > 0) {
                        --x;
                    } else {
                        --y;
                        x = last_col = wrap_col;
                    }
                    if (y >= 0 && x >= 0) {
                        at(y, x) = Cell{u' ', kCurrentColour};
                        row_changed_[static_cast<std::size_t>(y)] = true;
                    }
                }
                step();
                break;
            case kLf:
                x = 0;
                last_col = wrap_col;
                ++y;
                step();
                break;
            case kCr:
                x = 0;
                last_col = wrap_col;
                if (i + 1 < bytes.size() && bytes[i + 1] == kLf) {
                    ++y;
                    ++i;
                }
                step();
                break;
            default:
                if (y >= 0 && x >= 0) {
                    at(y, x) = Cell{cp437_to_unicode(static_cast<std::uint8_t>(b)), kCurrentColour};
                    row_changed_[static_cast<std::size_t>(y)] = true;
                }
                ++x;
                if (x > last_col) {
                    x = 0;
                    last_col = wrap_col;
                    ++y;
                    step();
                }
                break;
        }
    }
    step();
}

void Screen::print_line(std::string_view text) {
    write("\r\n");
    write(text);
}

void Screen::put_text(int row, int col, std::uint8_t colour, std::string_view text) {
    if (row >= 0 && row < rows_ && col >= 0 && col < cols_) {
        const std::size_t room = static_cast<std::size_t>(cols_ - col);
        const std::size_t n = std::min(room, text.size());
        for (std::size_t i = 0; i < n; ++i)
            at(row, col + static_cast<int>(i)) = Cell{cp437_to_unicode(static_cast<std::uint8_t>(text[i])), colour};
        if (n > 0) row_changed_[static_cast<std::size_t>(row)] = true;
    }
    flush();
}

std::vector<Cell> Screen::save(int top, int left, int bottom, int right) const {
    std::vector<Cell> block;
    if (bottom < top || right < left) return block;
    block.reserve(cell_count(bottom - top + 1, right - left + 1));
    for (int y = top; y <= bottom; ++y)
        for (int x = left; x <= right; ++x) block.push_back(cell(y, x));
    return block;
}

void Screen::restore(int top, int left, int bottom, int right, const std::vector<Cell>& block) {
    std::size_t i = 0;
    for (int y = top; y <= bottom && i < block.size(); ++y) {
        for (int x = left; x <= right && i < block.size(); ++x, ++i) {
            if (y < 0 || y >= rows_ || x < 0 || x >= cols_) continue;
            at(y, x) = block[i];
            row_changed_[static_cast<std::size_t>(y)] = true;
        }
    }
    flush();
}

void Screen::display_begin() { ++batches_; }

void Screen::display_end() {
    if (batches_ > 0) --batches_;
    flush();
}

void Screen::set_cursor_style(int style) {
    style_ = style >= 0 && style <= 4 ? style : 1;
    flush();
}

void Screen::flush() {
    if (batches_ == 0) flush_now();
}

void Screen::flush_now() {
    if (!visible_) return;
    place_window();

    // Cells are compared in the console's coordinates: the window's rows and
    // columns of the grid against what the console shows.
    Rect changed;  // empty
    for (int y = 0; y < view_rows_; ++y) {
        const auto row = static_cast<std::size_t>(top_ + y);
        if (!row_changed_[row]) continue;
        row_changed_[row] = false;
        const std::size_t base = cell_count(y, view_cols_);
        const std::size_t from = cell_count(top_ + y, cols_) + static_cast<std::size_t>(left_);
        for (int x = 0; x < view_cols_; ++x) {
            const Cell& c = cells_[from + static_cast<std::size_t>(x)];
            const Cell shown{display_glyph(c.ch), c.attr};
            if (shown_[base + x] == shown) continue;
            shown_[base + x] = shown;
            if (changed.empty()) {
                changed = Rect{y, x, y, x};
            } else {
                changed.top = std::min(changed.top, y);
                changed.left = std::min(changed.left, x);
                changed.bottom = std::max(changed.bottom, y);
                changed.right = std::max(changed.right, x);
            }
        }
    }
    if (!changed.empty()) {
        std::vector<Cell> block;
        block.reserve(cell_count(changed.height(), changed.width()));
        for (int y = changed.top; y <= changed.bottom; ++y) {
            const auto row = shown_.begin() + static_cast<std::ptrdiff_t>(y) * view_cols_;
            block.insert(block.end(), row + changed.left, row + changed.right + 1);
        }
        platform_.write_cells(changed, block);
        const int text_row = lowest_text_row();
        if (text_row != shown_text_row_) {
            platform_.set_text_bottom(text_row);
            shown_text_row_ = text_row;
        }
    }

    const int row = cursor_row_ - top_;
    const int col = cursor_col_ - left_;
    const bool on_screen = cursor_row_ >= 0 && cursor_row_ < rows_ && cursor_col_ >= 0 && cursor_col_ < cols_ &&
                           row >= 0 && row < view_rows_ && col >= 0 && col < view_cols_;
    const int form = on_screen ? style_ : 0;
    if (form != shown_form_) {
        platform_.set_cursor_form(form);
        shown_form_ = form;
    }
    if (form != 0 && (row != shown_row_ || col != shown_col_)) {
        platform_.set_cursor_position(row, col);
        shown_row_ = row;
        shown_col_ = col;
    }
    platform_.present();
}

// Keeps the window's place unless what is to be in view lies outside it;
// then it moves just far enough, or, for a region larger than the window, to
// the region's top left.
void Screen::place_window() {
    Rect want = region_;
    if (want.empty()) {
        const int row = std::clamp(cursor_row_, 0, rows_ - 1);
        const int col = std::clamp(cursor_col_, 0, cols_ - 1);
        want = Rect{row, col, row, col};
    }
    auto place = [](int origin, int size, int extent, int first, int last) {
        if (last - first + 1 > size)
            origin = first;
        else if (first < origin)
            origin = first;
        else if (last > origin + size - 1)
            origin = last - size + 1;
        return std::clamp(origin, 0, extent - size);
    };
    const int top = place(top_, view_rows_, rows_, want.top, want.bottom);
    const int left = place(left_, view_cols_, cols_, want.left, want.right);
    if (top == top_ && left == left_) return;
    top_ = top;
    left_ = left;
    std::fill(row_changed_.begin(), row_changed_.end(), true);
}

// The console's row of the lowest cell in the window that is not a blank in
// colour 7; -1 when the window is all blank.
int Screen::lowest_text_row() const {
    for (int y = view_rows_ - 1; y >= 0; --y) {
        const auto from = cells_.begin() + static_cast<std::ptrdiff_t>(cell_count(top_ + y, cols_) + static_cast<std::size_t>(left_));
        if (std::any_of(from, from + view_cols_, [](const Cell& c) { return c != kBlankCell; })) return y;
    }
    return -1;
}

void Screen::display_step() {
    flush();
    if (bell_pending_) {
        bell_pending_ = false;
        platform_.beep();
    }
}

void Screen::scroll(int rows) {
    rows = std::min(rows, rows_);
    const auto shift = static_cast<std::ptrdiff_t>(rows) * cols_;
    std::move(cells_.begin() + shift, cells_.end(), cells_.begin());
    std::fill(cells_.end() - shift, cells_.end(), Cell{u' ', kCurrentColour});
    std::fill(row_changed_.begin(), row_changed_.end(), true);
    // When the window shows the grid's bottom and the console scrolls itself,
    // what it shows moves the same way, so only the cells that really changed
    // are sent afterwards.
    if (visible_ && top_ + view_rows_ == rows_) {
        const int moved = std::min(rows, view_rows_);
        if (!platform_.scroll_up(moved)) return;
        const auto shown_shift = static_cast<std::ptrdiff_t>(moved) * view_cols_;
        std::move(shown_.begin() + shown_shift, shown_.end(), shown_.begin());
        std::fill(shown_.end() - shown_shift, shown_.end(), kBlankCell);
    }
}

}  // namespace airlog::console
