/*
 * Asks the operator a question and waits until a choice is made. On a screen with more than four
 * rows and four columns a Box works out its place in its constructor, then its run saves the cells
 * beneath, draws, waits and puts the cells back. On a smaller screen alert_text writes the
 * question as running text and leaves it there. Both forms read the same keyboard, match letters
 * through choice_by_letter, and give the choice counted from 1, or 0 for Esc.
 */
#include "console/alert_box.hpp"

#include <algorithm>
#include <cstddef>

namespace airlog::console {
namespace {

// Single-line frame, as code page 437 bytes.
constexpr char kFrameTopLeft = '\xDA';
constexpr char kFrameHorizontal = '\xC4';
constexpr char kFrameTopRight = '\xBF';
constexpr char kFrameVertical = '\xB3';
constexpr char kFrameBottomRight = '\xD9';
constexpr char kFrameBottomLeft = '\xC0';

constexpr char kLineBreak = ';';
// Below this size the box has no room for a frame and a button row.
constexpr int kSmallestBoxScreen = 4;

int length_of(std::string_view text) { return static_cast<int>(text.size()); }

// Breaks the message into lines no wider than `max_w`, preferring to break at
// a blank within the first `pref_w` columns and else at the first blank
// beyond them.
std::vector<std::string> break_lines(std::string_view message, int pref_w, int max_w) {
    std::vector<std::string> lines;
    std::string line;
    int b1 = -1;  // preferred break blank, an index into `line`
    int b2 = -1;  // late break blank
    // The blank itself is dropped. Both break positions are forgotten because they index the line
    // that was just cut. With a preferred width of 5, "aaa bbb" passes it at "aaa bb" and splits
    // at index 3 into "aaa" and "bb", which then grows to "bbb".
    auto split_at = [&](int blank) {
        std::string rest = line.substr(static_cast<std::size_t>(blank) + 1);
        line.resize(static_cast<std::size_t>(blank));
        lines.push_back(std::move(line));
        line = std::move(rest);
        b1 = b2 = -1;
    };
    for (std::size_t i = 0; i < message.size(); ++i) {
        const char c = message[i];
        if (c == kLineBreak) {
            lines.push_back(std::move(line));
            // The line was moved from, so it is emptied explicitly before it is used again.
            line.clear();
            b1 = b2 = -1;
            continue;
        }
        const int w = length_of(line);
        // A blank that opens the message is text, never a break point.
        if (c == ' ' && i > 0) {
            // The width before the append is the index the blank will get. Within the preferred
            // width the last blank wins; beyond it the first one does, which keeps the line as
            // near to the preferred width as it can be.
            if (w <= pref_w)
                b1 = w;
            else if (w <= max_w && b2 < 0)
                b2 = w;
        }
        line += c;
        if (length_of(line) > pref_w && b1 >= 0) {
            split_at(b1);
        } else if (length_of(line) > max_w) {
            if (b2 >= 0) {
                split_at(b2);
            } else {
                // A word with no usable blank is cut hard: the character that went over the limit
                // opens the next line.
                line.pop_back();
                lines.push_back(std::move(line));
                line.assign(1, c);
                b1 = b2 = -1;
            }
        }
    }
    // Pushed even when empty, so there is at least one line, and a message ending in ";" gets an
    // empty last one.
    lines.push_back(std::move(line));
    return lines;
}

bool same_character(int key, std::string_view choice) {
    // The cast below matters for bytes above 127, which would be negative where char is signed and
    // never equal a key. Case is folded for ASCII letters alone.
    if (choice.empty() || key <= 0 || key > 255) return false;
    auto fold = [](int c) { return c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c; };
    return fold(key) == fold(static_cast<unsigned char>(choice.front()));
}

// The choice whose first character is the key's, counted from 1; 0 for none.
int choice_by_letter(int key, const std::vector<std::string>& choices) {
    // When two choices begin with the same letter, the earlier one is taken.
    for (std::size_t i = 0; i < choices.size(); ++i)
        if (same_character(key, choices[i])) return static_cast<int>(i) + 1;
    return 0;
}

// The text form for screens too small for a box.
int alert_text(Console& console, std::string_view message, const std::vector<std::string>& choices) {
    Screen& screen = console.screen();
    std::string text;
    for (char c : message) {
        if (c == kLineBreak)
            text += "\r\n";
        else
            text += c;
    }
    text += " (";
    for (std::size_t i = 0; i < choices.size(); ++i) {
        if (i > 0) text += ", ";
        text += choices[i];
    }
    text += ") ";
    screen.write(text);
    for (;;) {
        const int key = console.keyboard().read_key(true, 0, Events::all);
        // The first choice is also the one a Box starts with selected.
        if (key == 0) return 1;
        if (key == key::kEsc) return 0;
        if (const int chosen = choice_by_letter(key, choices); chosen > 0) {
            screen.write(std::string(1, static_cast<char>(key)));
            return chosen;
        }
    }
}

// The layout is fixed on construction and does not follow a later change of screen size. The box
// keeps references to the screen, the keyboard and the caller's choices, so these must outlive it.
class Box {
public:
    Box(Console& console, std::string_view message, const std::vector<std::string>& choices)
        : screen_(console.screen()), keyboard_(console.keyboard()), choices_(choices) {
        const int rows = screen_.rows();
        const int cols = screen_.cols();
        // Four columns go to the frame and one blank inside it on either side. A screen of 80
        // columns gives lines of at most 76, preferably 57.
        const int max_w = cols - 4;
        const int pref_w = std::max(1, 3 * max_w / 4);
        lines_ = break_lines(message, pref_w, max_w);
        int wm = 0;
        for (const auto& line : lines_) wm = std::max(wm, length_of(line));
        // A single short line gets some air around it: 20 characters make the box 24 wide inside.
        if (lines_.size() == 1 && wm < pref_w) wm = std::min(wm + 4, pref_w);
        buttons_w_ = 0;
        // A button takes its label, a blank on both sides of it, and two columns of spacing.
        for (const auto& choice : choices_) buttons_w_ += length_of(choice) + 4;
        buttons_w_ = std::min(buttons_w_, max_w);
        width_ = std::max(wm, buttons_w_);
        // The four other rows are the two frame rows, a blank row and the button row. With 24 rows
        // and 3 lines the top is row 8, the text is on 9 to 11, the buttons on 13 and the bottom
        // on 14.
        const int shown_lines = std::min(static_cast<int>(lines_.size()), rows - 4);
        top_ = (rows - 4 - shown_lines) / 2;
        left_ = (cols - 4 - width_) / 2;
        bottom_ = top_ + shown_lines + 3;
        right_ = left_ + width_ + 3;
    }

    int run() {
        // The caller may have display batches open. They are all ended before the wait so that the
        // box is displayed, and as many are begun again on the way out, so the caller's own ends
        // still match.
        const int batches_on_entry = screen_.display_batches();
        if (batches_on_entry == 0) screen_.display_begin();
        const int cursor_row = screen_.cursor_row();
        const int cursor_col = screen_.cursor_col();
        const int cursor_style = screen_.cursor_style();
        screen_.set_cursor_style(0);
        std::vector<Cell> under = screen_.save(top_, left_, bottom_, right_);
        draw();
        // A console smaller than the screen shows the box rather than the cursor.
        screen_.keep_in_view(Rect{top_, left_, bottom_, right_});
        while (screen_.display_batches() > 0) screen_.display_end();

        const int result = wait_for_choice();

        screen_.display_begin();
        screen_.follow_cursor();
        // This must come before the restore, since it compares what the screen shows now and
        // corrects the saved cells.
        keep_what_was_written_over(under);
        screen_.restore(top_, left_, bottom_, right_, under);
        screen_.cursor_move(cursor_row, cursor_col);
        screen_.set_cursor_style(cursor_style);
        screen_.display_end();
        screen_.flush();
        for (int i = 0; i < batches_on_entry; ++i) screen_.display_begin();
        return result;
    }

private:
    // Text written over the box while it waited (a cancellation report) stays
    // when the box goes: only the cells that still show the box get back
    // what was under them.
    void keep_what_was_written_over(std::vector<Cell>& under) const {
        // Colour alone tells the box's cells apart, so whatever draw and draw_buttons put on the
        // screen has to use one of these two colours.
        const std::vector<Cell> now = screen_.save(top_, left_, bottom_, right_);
        for (std::size_t i = 0; i < under.size() && i < now.size(); ++i)
            if (now[i].attr != kAlertColour && now[i].attr != kSelectedColour) under[i] = now[i];
    }

    void draw() {
        const auto inner = static_cast<std::size_t>(width_ + 2);
        screen_.put_text(top_, left_, kAlertColour,
                         kFrameTopLeft + std::string(inner, kFrameHorizontal) + kFrameTopRight);
        const std::string middle = kFrameVertical + std::string(inner, ' ') + kFrameVertical;
        for (int row = top_ + 1; row < bottom_; ++row) screen_.put_text(row, left_, kAlertColour, middle);
        screen_.put_text(bottom_, left_, kAlertColour,
                         kFrameBottomLeft + std::string(inner, kFrameHorizontal) + kFrameBottomRight);

        // When the message is taller than the box, the row above the buttons
        // still takes one more line.
        int row = top_ + 1;
        for (const auto& full : lines_) {
            if (row >= bottom_ - 1) break;
            const std::string_view line =
                std::string_view(full).substr(0, static_cast<std::size_t>(width_));
            // The added 1 puts an odd blank on the left: 19 characters in a width of 24 get 3
            // blanks before and 2 after.
            screen_.put_text(row, left_ + 2 + (width_ + 1 - length_of(line)) / 2, kAlertColour, line);
            ++row;
        }
        draw_buttons();
    }

    int button_start(std::size_t index) const {
        // The group is centred with one column of its spacing ahead of the first button. With left
        // 26, width 24 and the choices "Yes" and "No" (13 columns), the buttons start at 34 and
        // 41.
        int col = left_ + 3 + (width_ - buttons_w_) / 2;
        for (std::size_t i = 0; i < index; ++i) col += length_of(choices_[i]) + 4;
        return col;
    }

    void draw_buttons() {
        // All buttons are redrawn, which also returns the one selected before to the plain colour.
        for (std::size_t i = 0; i < choices_.size(); ++i) {
            const bool selected = static_cast<int>(i) + 1 == selected_;
            screen_.put_text(bottom_ - 1, button_start(i), selected ? kSelectedColour : kAlertColour,
                             " " + choices_[i] + " ");
        }
    }

    void select(int choice) {
        selected_ = choice;
        screen_.display_begin();
        draw_buttons();
        screen_.display_end();
    }

    // The choice whose text lies under the pointer, counted from 1; 0 for none.
    int choice_under_mouse() const {
        const auto [row, col] = keyboard_.mouse_position();
        if (row != bottom_ - 1) return 0;
        for (std::size_t i = 0; i < choices_.size(); ++i) {
            // The blank before the label is skipped, so a click on a button's padding or between
            // buttons chooses nothing.
            const int first = button_start(i) + 1;
            if (col >= first && col < first + length_of(choices_[i])) return static_cast<int>(i) + 1;
        }
        return 0;
    }

    int wait_for_choice() {
        const int count = static_cast<int>(choices_.size());
        for (;;) {
            const int key = keyboard_.read_key(true, 0, Events::all);
            switch (key) {
                case 0:
                    // A wait with no time limit gives 0 only for an end request.
                    if (keyboard_.end_requested()) return selected_;
                    break;
                case key::kEsc:
                    return 0;
                case key::kEnter:
                case key::kSpace:
                    return selected_;
                case key::kRight:
                case key::kTab:
                    // The selection wraps round: of 3 choices, 2 leads to 3 and 3 leads to 1. The
                    // test on count avoids a division by zero.
                    if (count > 0) select(selected_ % count + 1);
                    break;
                case key::kLeft:
                case key::kShiftTab:
                    if (count > 0) select(selected_ == 1 ? count : selected_ - 1);
                    break;
                case key::kLeftDown:
                    if (const int chosen = choice_under_mouse(); chosen > 0) return chosen;
                    break;
                default:
                    if (const int chosen = choice_by_letter(key, choices_); chosen > 0) return chosen;
                    break;
            }
        }
    }

    Screen& screen_;
    Keyboard& keyboard_;
    const std::vector<std::string>& choices_;
    std::vector<std::string> lines_;
    // Columns the button row takes, spacing included, held to the widest line allowed.
    int buttons_w_ = 0;
    // Columns between the blanks inside the frame; the whole box is 4 wider.
    int width_ = 0;
    int top_ = 0;
    int left_ = 0;
    int bottom_ = 0;
    int right_ = 0;
    // Counted from 1 like the result, so Enter pressed at once gives the first choice.
    int selected_ = 1;
};

}  // namespace

int alert_box(Console& console, std::string_view message, const std::vector<std::string>& choices) {
    const Screen& screen = console.screen();
    // Past this test there are at least 5 rows and 5 columns, so the box has room for one line of
    // one character; its layout counts on that.
    if (screen.rows() <= kSmallestBoxScreen || screen.cols() <= kSmallestBoxScreen)
        return alert_text(console, message, choices);
    return Box(console, message, choices).run();
}

}  // namespace airlog::console
