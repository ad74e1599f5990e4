/*
 * Runs alert_box against a console kept in memory and checks what it draws, which choice it
 * returns and what it leaves behind. A Harness feeds one scripted record per idle wait and takes a
 * Shot of the display just before it, so shots[0] is the box as first drawn and shots[1] the box
 * after one key. Results count the choices from 1, and Esc gives 0. Some tests replace on_idle to
 * act while the box waits; in those the script and the shots are not used.
 */
#include "console/alert_box.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "console/console.hpp"
#include "common/cp437.hpp"
#include "support/recording_console.hpp"

namespace airlog::console {
namespace {

using testing::RecordingConsole;

InputRecord key_record(int code) {
    InputRecord r;
    r.kind = InputRecord::Kind::key;
    r.key = code;
    return r;
}

// A left-button press at a cell, as one console mouse record.
InputRecord click_at(int row, int col) {
    InputRecord r;
    r.kind = InputRecord::Kind::mouse;
    r.x = col;
    r.y = row;
    r.buttons = mouse::kLeftButton;
    return r;
}

// What a display showed at one moment, as rows of UTF-8 and colours.
struct Shot {
    int cols = 0;
    std::vector<Cell> cells;

    // Cells lie row by row, and there is no range check: column 80 of an 80-column shot would read
    // the start of the next row.
    const Cell& at(int row, int col) const { return cells[static_cast<std::size_t>(row * cols + col)]; }
    // The length counts cells, not bytes: a box-drawing glyph is one cell but three bytes of
    // UTF-8.
    std::string text(int row, int col, int length) const {
        std::string out;
        for (int x = col; x < col + length; ++x) append_utf8(out, at(row, x).ch);
        return out;
    }
    bool colour(int row, int col, int length, std::uint8_t attr) const {
        for (int x = col; x < col + length; ++x)
            if (at(row, x).attr != attr) return false;
        return true;
    }
};

// A started console whose input is handed over one record per wait, with a
// picture of the display taken at every wait, so a test sees the box as the
// operator does before each key.
struct Harness {
    // Declared before console, which is built from it: members are constructed in this order and
    // destroyed in reverse.
    RecordingConsole rc;
    Console console;
    std::deque<InputRecord> script;
    std::vector<Shot> shots;

    explicit Harness(int rows = 25, int cols = 80) : rc(rows, cols), console(rc) {
        console.start();
        // The callback keeps the address of this object, so a Harness must stay where it was
        // built.
        rc.on_idle = [this](RecordingConsole& r) {
            // With the script used up no shot is taken and no input comes, so a box that goes on
            // waiting runs into the idle limit of RecordingConsole and the test fails there.
            if (script.empty()) return;
            // Taken before the record is queued, so the picture cannot show that record's effect
            // yet.
            shots.push_back(Shot{r.cols, r.display});
            r.input.push_back(script.front());
            script.pop_front();
        };
    }
    Harness& then(int code) {
        script.push_back(key_record(code));
        return *this;
    }
    Harness& then(InputRecord record) {
        script.push_back(record);
        return *this;
    }
    int run(std::string_view message, const std::vector<std::string>& choices) {
        return alert_box(console, message, choices);
    }
};

const std::vector<std::string> kQuitRetry = {"Quit", "Retry"};
constexpr std::string_view kCom3 = "Error BASE/1003  Variable does not exist: COM3";

// Repeats a whole string, since one line-drawing glyph is several bytes and std::string(n, c)
// repeats a single char.
std::string repeated(std::string_view piece, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += piece;
    return out;
}

TEST(AlertBox, WorkedExampleOn25By80) {
    Harness h;
    // Tab moves the selection from Quit to Retry and Enter takes it, hence the result 2 and one
    // shot for each key.
    h.then(key::kTab).then(key::kEnter);
    EXPECT_EQ(h.run(kCom3, kQuitRetry), 2);
    ASSERT_EQ(h.shots.size(), 2u);
    const Shot& box = h.shots[0];

    // The message has 46 characters and the box is 54 wide, centred from column (80 - 54) / 2 = 13
    // to 66. Its five rows start at (25 - 5) / 2 = 10.
    EXPECT_EQ(box.text(10, 13, 54), "┌" + repeated("─", 52) + "┐");
    for (int row = 11; row <= 13; ++row) {
        EXPECT_EQ(box.text(row, 13, 1), "│") << row;
        EXPECT_EQ(box.text(row, 66, 1), "│") << row;
    }
    EXPECT_EQ(box.text(14, 13, 54), "└" + repeated("─", 52) + "┘");
    // Row 13 is let off here because the selected button has another colour; its parts are checked
    // one by one below.
    for (int row = 10; row <= 14; ++row) EXPECT_TRUE(box.colour(row, 13, 54, kAlertColour) || row == 13) << row;
    // Nothing outside the rectangle is touched.
    EXPECT_EQ(box.at(9, 13), kBlankCell);
    EXPECT_EQ(box.at(15, 66), kBlankCell);
    EXPECT_EQ(box.at(12, 12), kBlankCell);
    EXPECT_EQ(box.at(12, 67), kBlankCell);

    EXPECT_EQ(box.text(11, 16, 48), " " + std::string(kCom3) + " ");
    EXPECT_TRUE(box.colour(11, 14, 52, kAlertColour));
    EXPECT_EQ(box.text(12, 14, 52), std::string(52, ' '));

    // The buttons take 6 + 2 + 7 = 15 cells. The 52 cells inside the frame leave 37 over, 18 of
    // them on the left, so Quit's cell block starts at 14 + 18 = 32.
    EXPECT_EQ(box.text(13, 32, 6), " Quit ");
    EXPECT_TRUE(box.colour(13, 32, 6, kSelectedColour));
    EXPECT_EQ(box.text(13, 38, 2), "  ");
    EXPECT_TRUE(box.colour(13, 38, 2, kAlertColour));
    EXPECT_EQ(box.text(13, 40, 7), " Retry ");
    EXPECT_TRUE(box.colour(13, 40, 7, kAlertColour));
    EXPECT_TRUE(box.colour(13, 14, 18, kAlertColour));
    // The 20 cells from column 47 include the right border at 66.
    EXPECT_TRUE(box.colour(13, 47, 20, kAlertColour));

    // After Tab the selection has moved and reached the console.
    const Shot& moved = h.shots[1];
    EXPECT_TRUE(moved.colour(13, 32, 6, kAlertColour));
    EXPECT_TRUE(moved.colour(13, 40, 7, kSelectedColour));
}

struct LineCase {
    const char* name;
    std::string message;
    std::vector<std::string> choices;
    // The corners of the frame, all inclusive.
    int top, left, bottom, right;
    // Each shown line: its row, its first column, its text.
    std::vector<std::tuple<int, int, std::string>> lines;
};

// Holds no blank, so a case breaks just where its own blanks or the width allow. The letters
// repeat after 26, which makes a shifted piece show up as a mismatch.
std::string lettered(int length) {
    std::string out;
    for (int i = 0; i < length; ++i) out += static_cast<char>('a' + i % 26);
    return out;
}

// Replaces characters instead of inserting, so the length and the other positions, counted from 0,
// stay the same.
std::string with_blanks(std::string text, std::initializer_list<int> at) {
    for (int i : at) text[static_cast<std::size_t>(i)] = ' ';
    return text;
}

TEST(AlertBox, BreaksLinesAndSizesTheBox) {
    const std::string long_word = lettered(100);
    // Of the blanks at 10, 30, 53 and 60, the one at 53 is the last within positions 0 to 57. It
    // is dropped, which leaves lines of 53 and 16 characters.
    const std::string blanks = with_blanks(lettered(70), {10, 30, 53, 60});
    // Here the first 58 characters hold no blank, so the break comes at 60, not at 70: 60
    // characters, the blank dropped, then 29.
    const std::string late = with_blanks(lettered(90), {60, 70});
    // 80 characters whose one blank is the first. Breaking there would give an empty line, so the
    // text is cut at 76 and nothing is dropped, leaving 4 letters.
    const std::string opening_blank = " " + lettered(79);
    // The expected columns centre each line inside the frame. An odd cell goes to the left of a
    // message line: "one" in the ten cells from column 35 leaves 7, so it starts at 35 + 4 = 39.
    // The height is the number of lines plus 4: two lines give 6 rows, from 9 to 14.
    const std::vector<LineCase> cases = {
        {"no blanks: 76 + 24, all 80 columns", long_word, {"Quit"}, 9, 0, 14, 79,
         {{10, 2, long_word.substr(0, 76)}, {11, 28, long_word.substr(76)}}},
        {"last blank within the first 58 characters, dropped", blanks, {"Quit"}, 9, 11, 14, 67,
         {{10, 13, blanks.substr(0, 53)}, {11, 32, blanks.substr(54)}}},
        {"no blank within 58: the first blank up to 76, dropped", late, {"Quit"}, 9, 8, 14, 71,
         {{10, 10, late.substr(0, 60)}, {11, 26, late.substr(61)}}},
        {"a blank that opens the message is no break point", opening_blank, {"Quit"}, 9, 0, 14, 79,
         {{10, 2, opening_blank.substr(0, 76)}, {11, 38, opening_blank.substr(76)}}},
        {"one line of 10 with Quit: 18 by 5", "0123456789", {"Quit"}, 10, 31, 14, 48,
         {{11, 35, "0123456789"}}},
        {"empty message", "", {"Quit"}, 10, 34, 14, 45, {{13, 37, " Quit "}}},
        {"';' breaks lines, an empty one included", "one;;three", {"Quit"}, 9, 34, 15, 45,
         {{10, 39, "one"}, {11, 36, "        "}, {12, 38, "three"}, {14, 37, " Quit "}}},
        {"buttons wider than the message", "Hi", {"Quit", "Retry", "Default"}, 10, 24, 14, 55,
         {{11, 39, "Hi"}, {13, 27, " Quit    Retry    Default "}}},
    };
    for (const auto& c : cases) {
        Harness h;
        h.then(key::kEsc);
        EXPECT_EQ(h.run(c.message, c.choices), 0) << c.name;
        ASSERT_EQ(h.shots.size(), 1u) << c.name;
        const Shot& box = h.shots[0];
        EXPECT_EQ(box.text(c.top, c.left, 1), "┌") << c.name;
        EXPECT_EQ(box.text(c.bottom, c.right, 1), "┘") << c.name;
        // The cell above and the cell to the right are checked just where the screen has one, as
        // at() does not check its range.
        if (c.top > 0) {
            EXPECT_EQ(box.at(c.top - 1, c.left), kBlankCell) << c.name;
        }
        if (c.right < 79) {
            EXPECT_EQ(box.at(c.top, c.right + 1), kBlankCell) << c.name;
        }
        for (const auto& [row, col, text] : c.lines) {
            // The texts in the table are ASCII, so their size in bytes is also their width in
            // cells.
            EXPECT_EQ(box.text(row, col, static_cast<int>(text.size())), text) << c.name << " row " << row;
            EXPECT_EQ(box.text(row, col - 1, 1), " ") << c.name << " row " << row;
        }
    }
}

TEST(AlertBox, MessageTallerThanTheScreenTakesTheWholeHeight) {
    std::string message;
    // Thirty lines, L0 to L29, which with frame and buttons need more than the 25 rows there are.
    for (int i = 0; i < 30; ++i) message += (i ? ";L" : "L") + std::to_string(i);
    Harness h;
    h.then(key::kEnter);
    EXPECT_EQ(h.run(message, {"Quit"}), 1);
    const Shot& box = h.shots.at(0);
    EXPECT_EQ(box.text(0, 34, 1), "┌");
    EXPECT_EQ(box.text(24, 34, 1), "└");
    EXPECT_EQ(box.text(1, 39, 2), "L0");
    // Rows 0 and 24 are the frame and row 23 holds the button, which leaves rows 1 to 22 for L0 to
    // L21; the blank row above the button is given up.
    EXPECT_EQ(box.text(22, 39, 3), "L21");
    EXPECT_EQ(box.text(23, 37, 6), " Quit ");
    // A line too many, such as L22, must not show on the button row.
    for (int x = 1; x < 79; ++x) EXPECT_NE(box.text(23, x, 1), "L") << x;
}

TEST(AlertBox, Keys) {
    const std::vector<std::string> three = {"Quit", "Retry", "Default"};
    struct Case {
        std::vector<int> keys;
        int expected;
    };
    // Letters choose at once, in either case. Tab and the side arrows move the selection and wrap
    // round: three Tabs over three choices come back to 1, and Shift+Tab from the first goes to 3.
    // Up and Down leave it where it is. The codes 'R' + 256 and 'd' + 0x10000 would match a letter
    // if they were cut to their low byte.
    const std::vector<Case> cases = {
        {{'Q'}, 1},
        {{'q'}, 1},
        {{'R'}, 2},
        {{'r'}, 2},
        {{'d'}, 3},
        {{key::kEnter}, 1},
        {{key::kSpace}, 1},
        {{key::kEsc}, 0},
        {{key::kTab, key::kEnter}, 2},
        {{key::kRight, key::kRight, key::kSpace}, 3},
        {{key::kTab, key::kTab, key::kTab, key::kEnter}, 1},
        {{key::kShiftTab, key::kEnter}, 3},
        {{key::kLeft, key::kLeft, key::kEnter}, 2},
        {{key::kTab, key::kLeft, key::kEnter}, 1},
        {{key::kUp, key::kDown, key::kEnter}, 1},
        {{key::kTab, key::kUp, key::kDown, key::kEnter}, 2},
        {{'x', '1', key::kEnter}, 1},
        // Codes that stand for no character never match a first letter.
        {{'R' + 256, 'd' + 0x10000, -'R', key::kEnter}, 1},
        // Mouse moves, releases and other buttons are no choice.
        {{key::kMouseMove, key::kLeftUp, key::kRightDown, key::kLeftDouble, key::kEnter}, 1},
    };
    for (const auto& c : cases) {
        Harness h;
        for (int k : c.keys) h.then(k);
        EXPECT_EQ(h.run(kCom3, three), c.expected) << "case ending with key " << c.keys.back() << " after "
                                                   << c.keys.size() << " keys";
    }
}

TEST(AlertBox, MouseClicks) {
    // Worked example: Quit's text on columns 33-36, Retry's on 41-45, row 13.
    struct Case {
        // The cell clicked, in screen coordinates, and the result of alert_box.
        int row, col, expected;
    };
    // The blanks around a label belong to the button's coloured block but not to the part that
    // takes a click: column 32 is coloured for Quit, yet a click there chooses nothing.
    const std::vector<Case> cases = {
        {13, 33, 1}, {13, 36, 1}, {13, 41, 2}, {13, 45, 2},  // on the text
        {13, 32, 0}, {13, 37, 0}, {13, 40, 0}, {13, 46, 0},  // the blank before or after
        {13, 38, 0}, {12, 41, 0}, {14, 34, 0}, {11, 20, 0},  // between buttons, other rows
    };
    for (const auto& c : cases) {
        Harness h;
        // Esc follows the click, so a click that chooses nothing ends in 0 instead of a wait
        // without end.
        h.then(click_at(c.row, c.col)).then(key::kEsc);
        EXPECT_EQ(h.run(kCom3, kQuitRetry), c.expected) << c.row << "," << c.col;
    }
}

TEST(AlertBox, RemovalRestoresCellsCursorAndBatches) {
    Harness h;
    Screen& screen = h.console.screen();
    // Gives the rows their own length and colours that repeat after 8 rows, so cells put back in
    // the wrong place would differ. Under the box, rows 10 to 14 hold 70 down to 66 letters,
    // enough to cover nearly all of its columns 13 to 66.
    for (int row = 0; row < screen.rows(); ++row)
        screen.put_text(row, 0, static_cast<std::uint8_t>(0x10 * (row % 8) + 7), lettered(80 - row));
    screen.cursor_move(3, 7);
    screen.set_cursor_style(2);
    const std::vector<Cell> display_before = h.rc.display;
    // The screen's own cells are kept apart from the console's display, since either could be
    // restored without the other.
    const std::vector<Cell> cells_before = screen.save(0, 0, 24, 79);
    const int form_before = h.rc.cursor_form;

    // A batch open on entry is closed while the box waits and open again after.
    screen.display_begin();
    h.then(key::kTab).then(key::kEsc);
    EXPECT_EQ(h.run(kCom3, kQuitRetry), 0);
    ASSERT_EQ(h.shots.size(), 2u);
    // The message is on display while the box waits although the caller had a batch open.
    EXPECT_EQ(h.shots[0].text(11, 17, static_cast<int>(kCom3.size())), kCom3);
    EXPECT_EQ(screen.display_batches(), 1);
    // Closes the batch opened above before the display is compared with its earlier state.
    screen.display_end();

    EXPECT_EQ(h.rc.display, display_before);
    EXPECT_EQ(screen.save(0, 0, 24, 79), cells_before);
    EXPECT_EQ(screen.cursor_row(), 3);
    EXPECT_EQ(screen.cursor_col(), 7);
    EXPECT_EQ(screen.cursor_style(), 2);
    EXPECT_EQ(h.rc.cursor_form, form_before);
    EXPECT_EQ(h.rc.cursor_row, 3);
    EXPECT_EQ(h.rc.cursor_col, 7);
}

TEST(AlertBox, CursorHiddenWhileTheBoxWaits) {
    Harness h;
    // Stays -1 if the box never waits, which the check below would catch.
    int form_while_waiting = -1;
    h.rc.on_idle = [&](RecordingConsole& r) {
        form_while_waiting = r.cursor_form;
        r.press(key::kEnter);
    };
    EXPECT_EQ(h.run(kCom3, kQuitRetry), 1);
    EXPECT_EQ(form_while_waiting, 0);
    EXPECT_EQ(h.rc.cursor_form, 1);
}

TEST(AlertBox, EndRequestWhileWaitingGivesTheSelectedChoice) {
    Harness h;
    // The flag lives in the callback itself, which needs mutable to change it: the first wait gets
    // Tab, the next one the end request.
    h.rc.on_idle = [&, handed = false](RecordingConsole& r) mutable {
        if (!handed) {
            r.press(key::kTab);
            handed = true;
        } else {
            h.console.keyboard().request_end();
        }
    };
    // 2 shows that the moved selection counts: without the Tab it would be 1, and Esc would give
    // 0.
    EXPECT_EQ(h.run(kCom3, kQuitRetry), 2);
    EXPECT_EQ(h.rc.at(13, 40), kBlankCell);  // the box is gone
}

TEST(AlertBox, AConsoleSmallerThanTheScreenShowsTheBoxAndClicksLandOnIt) {
    Harness h;
    h.console.screen().cursor_move(5, 40);
    // The console shrinks to 10 by 40 before the box is drawn, while the box is still laid out for
    // 25 by 80.
    h.rc.resize_to(10, 40);
    // The box (rows 10 to 14, columns 13 to 66) is wider than the console:
    // its top left is in view. A click on Quit's text, in the console's
    // cells, chooses it.
    h.rc.on_idle = [&, clicked = false](RecordingConsole& r) mutable {
        if (clicked) return;
        // The frame's corner, screen cell (10, 13), shows at console cell (5, 0), so the view
        // starts at row 5 and column 13. The substring takes the three bytes of that one glyph.
        EXPECT_EQ(r.row_text(5).substr(0, 3), "┌");
        // Quit's Q is at screen cell (13, 33), thus at console row 13 - 5 = 8 and column 33 - 13 =
        // 20.
        EXPECT_EQ(r.at(8, 32 - 13 + 1).ch, u'Q');
        r.input.push_back(click_at(8, 32 - 13 + 1));
        clicked = true;
    };
    EXPECT_EQ(h.run(kCom3, kQuitRetry), 1);
    // Gone again, with the cursor in view where the window now stands.
    const Screen& screen = h.console.screen();
    for (int row = 0; row < 10; ++row) EXPECT_EQ(h.rc.row_text(row), "") << row;
    EXPECT_EQ(h.rc.cursor_form, 1);
    // The view may stand elsewhere once the box is gone, so the cursor's place is worked out from
    // the view as it is now.
    EXPECT_EQ(h.rc.cursor_row, 5 - screen.window_top());
    EXPECT_EQ(h.rc.cursor_col, 40 - screen.window_left());
}

TEST(AlertBox, TextWrittenOverTheBoxWhileItWaitsStays) {
    Harness h;
    // From row 9 the leading line break puts the first text line on row 10, the top row of the
    // box.
    h.console.screen().cursor_move(9, 0);
    h.rc.on_idle = [&](RecordingConsole&) {
        // As the cancellation report does: written at the cursor, then the end.
        h.console.screen().write("\r\nCancelled at: ALERT (0)\r\nMAIN (9) in airlog\r\n");
        h.console.keyboard().request_end();
    };
    EXPECT_EQ(h.run(kCom3, kQuitRetry), 1);
    // The text runs over the box's columns from 13 on. Had the removal put all the old cells back,
    // the row would read just "Cancelled at:".
    EXPECT_EQ(h.rc.row_text(10), "Cancelled at: ALERT (0)");
    EXPECT_EQ(h.rc.row_text(11), "MAIN (9) in airlog");
    // The rest of the box is gone.
    EXPECT_EQ(h.rc.row_text(12), "");
    // The box's top right corner, which the text did not reach, is blank again.
    EXPECT_EQ(h.rc.at(10, 66), kBlankCell);
}

TEST(AlertBox, SmallScreensUseTheTextForm) {
    struct Case {
        int rows, cols;
        std::vector<int> keys;
        int expected;
        std::string shown;  // the rows written, joined by '|'
    };
    // The message breaks at ';' and the choices follow in brackets. With 4 columns that line wraps
    // after every fourth cell, and the key's letter goes to a row of its own. A key that fits no
    // choice, 'x' here, is not shown, and neither is Esc.
    const std::vector<Case> cases = {
        {4, 80, {'x', 'r'}, 2, "A|B (Quit, Retry) r"},
        {25, 4, {'Q'}, 1, "A|B (Q|uit,| Ret|ry)|Q"},
        {3, 40, {key::kEsc}, 0, "A|B (Quit, Retry)"},
    };
    for (const auto& c : cases) {
        Harness h(c.rows, c.cols);
        for (int k : c.keys) h.then(k);
        EXPECT_EQ(h.run("A;B", kQuitRetry), c.expected) << c.rows << "x" << c.cols;
        std::string shown;
        for (int row = 0; row < c.rows; ++row) {
            const std::string text = h.rc.row_text(row);
            // Empty rows are left out, so the expected text does not depend on the height of the
            // screen.
            if (text.empty()) continue;
            if (!shown.empty()) shown += '|';
            shown += text;
        }
        EXPECT_EQ(shown, c.shown) << c.rows << "x" << c.cols;
    }

    Harness ended(4, 80);
    // The end is asked for before the box starts and no key is scripted, so the text form must
    // return by itself, with the first choice.
    ended.console.keyboard().request_end();
    EXPECT_EQ(ended.run("A", kQuitRetry), 1);
}

}  // namespace
}  // namespace airlog::console
