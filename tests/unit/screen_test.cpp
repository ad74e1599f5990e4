/*
 * Drives Screen over a recording console and compares both what the console ends up showing and
 * the exact calls it was sent. Screen keeps its own grid of cells: attach() fills it from the
 * console, writes change it, and an update sends the block of changed cells, then the cursor, then
 * a present. Tests therefore clear the recorded calls after their set-up, so that the list holds
 * just the step under test. Later tests resize the console beneath the grid, and the last ones go
 * through Console, which starts and ends the whole and routes error text.
 */
#include "console/screen.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console/console.hpp"
#include "support/recording_console.hpp"

namespace airlog::console {
namespace {

using testing::RecordingConsole;

// A small console: 4 rows of 10 columns.
class ScreenTest : public ::testing::Test {
protected:
    ScreenTest() : con(4, 10), screen(con) {}

    void SetUp() override { screen.attach(); }

    std::vector<std::string> shown_rows() const {
        std::vector<std::string> rows;
        // The row count comes from the console and not from the grid, so after a resize this
        // returns the visible window. Rows come without their trailing blanks.
        for (int y = 0; y < con.rows; ++y) rows.push_back(con.row_text(y));
        return rows;
    }
    void fill(const std::vector<std::string>& rows) {
        // put_text leaves the cursor alone, so a test that fills the screen still starts at the
        // cursor position it had.
        for (int y = 0; y < static_cast<int>(rows.size()); ++y) screen.put_text(y, 0, 7, rows[static_cast<std::size_t>(y)]);
    }
    // What the console was sent from now on.
    void forget_calls() { con.calls.clear(); }

    // Declared before the screen, which is built on it: the console is constructed first and
    // destroyed last.
    RecordingConsole con;
    Screen screen;
};

struct WriteCase {
    const char* name;
    std::vector<std::string> before;
    // Where the cursor is put before the write. It may lie outside the 4 by 10 screen.
    int row;
    int col;
    std::string bytes;
    std::vector<std::string> after;
    int cursor_row;
    int cursor_col;
};

TEST_F(ScreenTest, WriteActsOnControlCharactersWrapsAndScrolls) {
    // With all four rows in use, a scroll shows as r0 disappearing and the others moving up by
    // one.
    const std::vector<std::string> full = {"r0", "r1", "r2", "r3"};
    // A row that fills up wraps at once, not at the next character: ten digits on the last row
    // already scroll and leave the cursor at 3,0. A cursor off the screen is first brought to the
    // nearest cell, so 1,40 becomes 1,9, where x is written and y wraps to 2,0. The case with a
    // zero byte passes its length, as the string would otherwise end there.
    const WriteCase cases[] = {
        {"plain text", {}, 0, 0, "abc", {"abc", "", "", ""}, 0, 3},
        {"backspace mid-row blanks the cell", {}, 0, 0, "ab\b", {"a", "", "", ""}, 0, 1},
        {"backspace at column 0 goes to the row above", {"0123456789"}, 1, 0, "\b", {"012345678", "", "", ""}, 0, 9},
        {"backspace at the origin does nothing", {"abc"}, 0, 0, "\b", {"abc", "", "", ""}, 0, 0},
        {"text as wide as the screen ends on the next row", {}, 0, 0, "0123456789", {"0123456789", "", "", ""}, 1, 0},
        {"a longer text wraps", {}, 0, 0, "0123456789xy", {"0123456789", "xy", "", ""}, 1, 2},
        {"line break on the last row scrolls", full, 3, 2, "\r\nX", {"r1", "r2", "r3", "X"}, 3, 1},
        {"wrap on the last row scrolls", full, 3, 0, "0123456789", {"r1", "r2", "0123456789", ""}, 3, 0},
        {"line feed alone also goes to column 0", {}, 0, 0, "ab\ncd", {"ab", "cd", "", ""}, 1, 2},
        {"carriage return alone stays on the row", {"abcdef"}, 0, 4, "\rXY", {"XYcdef", "", "", ""}, 0, 2},
        {"CR CR LF is one return and one line break", {}, 0, 0, "a\r\r\nb", {"a", "b", "", ""}, 1, 1},
        {"tab takes one cell as a symbol", {}, 0, 0, "a\tb", {"a\u25CBb", "", "", ""}, 0, 3},
        {"byte 130 is e acute", {}, 0, 0, "caf\x82", {"caf\u00E9", "", "", ""}, 0, 4},
        {"other control codes show as symbols", {}, 0, 0, std::string("\x01\x7f\x00z", 4), {"\u263A\u2302 z", "", "", ""}, 0, 4},
        {"bell takes no cell", {}, 0, 0, "a\ab", {"ab", "", "", ""}, 0, 2},
        {"a cursor below the screen writes on the last row", full, 9, 1, "x", {"r0", "r1", "r2", "rx"}, 3, 2},
        {"a cursor right of the screen writes in the last column", {}, 1, 40, "xy", {"", "         x", "y", ""}, 2, 1},
        {"an empty write still brings a far cursor back", {}, 7, 70, "", {"", "", "", ""}, 3, 9},
    };
    for (const WriteCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own console and screen, since text or a cursor left by the case
        // before would change the result.
        RecordingConsole fresh(4, 10);
        Screen s(fresh);
        s.attach();
        for (int y = 0; y < static_cast<int>(c.before.size()); ++y) s.put_text(y, 0, 7, c.before[static_cast<std::size_t>(y)]);
        s.cursor_move(c.row, c.col);
        s.write(c.bytes);
        for (int y = 0; y < 4; ++y) EXPECT_EQ(fresh.row_text(y), c.after[static_cast<std::size_t>(y)]) << "row " << y;
        EXPECT_EQ(s.cursor_row(), c.cursor_row);
        EXPECT_EQ(s.cursor_col(), c.cursor_col);
        // The cursor shows in its normal form after each write, also in the cases that placed it
        // off the screen, where it is hidden.
        EXPECT_EQ(fresh.cursor_form, 1);
        EXPECT_EQ(fresh.cursor_row, c.cursor_row);
        EXPECT_EQ(fresh.cursor_col, c.cursor_col);
    }
}

TEST_F(ScreenTest, BellSoundsAfterTheTextBeforeItIsShown) {
    forget_calls();
    screen.write("ab\acd");
    // The bell splits the write in two. The first half is sent and presented with its cursor
    // before the beep, and only then are c and d put on the screen.
    const std::vector<std::string> expected = {"cells 0,0-0,1", "cursor 0,2", "present", "beep",
                                               "cells 0,2-0,3", "cursor 0,4", "present"};
    EXPECT_EQ(con.calls, expected);
}

TEST_F(ScreenTest, PrintLineStartsOnAFreshRow) {
    screen.write("abc");
    // print_line breaks the line before its text and not after it, so an empty text just moves
    // from 0,3 to 1,0.
    screen.print_line("");
    EXPECT_EQ(screen.cursor_row(), 1);
    EXPECT_EQ(screen.cursor_col(), 0);
    EXPECT_EQ(shown_rows(), (std::vector<std::string>{"abc", "", "", ""}));

    // A full-width line leaves the cursor on the next row, so the next line
    // leaves that row empty.
    screen.clear();
    screen.cursor_move(0, 0);
    // From row 0 the digits go to row 1 and fill it, which wraps the cursor to row 2. The next
    // call breaks the line once more and writes its x on row 3.
    screen.print_line("0123456789");
    screen.print_line("x");
    EXPECT_EQ(shown_rows(), (std::vector<std::string>{"", "0123456789", "", "x"}));
}

TEST_F(ScreenTest, UpdateSendsOnlyChangedCellsInOneRectangle) {
    fill({"aaaaaaaaaa", "bbbbbbbbbb", "cccccccccc"});
    forget_calls();

    screen.display_begin();
    // The changes at 0,7 and 2,2 span rows 0 to 2 and columns 2 to 7, and that one block is sent.
    // Unchanged cells inside it go along.
    screen.put_text(0, 7, 7, "X");
    screen.put_text(2, 2, 7, "Y");
    screen.put_text(1, 4, 7, "b");  // same as shown: not a change
    screen.display_end();
    EXPECT_EQ(con.count("cells"), 1);
    EXPECT_EQ(con.calls.front(), "cells 0,2-2,7");
    EXPECT_EQ(shown_rows(), (std::vector<std::string>{"aaaaaaaXaa", "bbbbbbbbbb", "ccYccccccc", ""}));

    // Writing what is already shown sends no cells; the cursor did not move.
    forget_calls();
    screen.put_text(0, 0, 7, "aaa");
    // The present still goes out when no cell has changed, so a count of presents tells how many
    // updates ran and not how many changed something.
    EXPECT_EQ(con.count("cells"), 0);
    EXPECT_EQ(con.count("cursor"), 0);
    EXPECT_EQ(con.count("present"), 1);

    // Colours count as a change.
    screen.put_text(1, 0, 0x1F, "b");
    EXPECT_EQ(con.calls.back(), "present");
    EXPECT_EQ(con.at(1, 0), (Cell{u'b', 0x1F}));
}

TEST_F(ScreenTest, CursorBeyondTheScreenIsHiddenAndComesBackOnWrite) {
    screen.cursor_move(2, 3);
    forget_calls();
    // Row 4 is the first one below the screen. Hiding sends the form alone, with no position,
    // because there is no cell on the console to point at.
    screen.cursor_move(4, 3);
    EXPECT_EQ(con.calls, (std::vector<std::string>{"form 0", "present"}));
    screen.cursor_move(-1, 0);
    EXPECT_EQ(con.count("form"), 1);  // still hidden: not sent again

    // The write pulls the cursor from 7,2 up to 3,2, keeping its column, and shows it again. The z
    // goes there and the cursor ends at 3,3.
    screen.cursor_move(7, 2);
    screen.write("z");
    EXPECT_EQ(con.cursor_form, 1);
    EXPECT_EQ(con.at(3, 2).ch, u'z');
    EXPECT_EQ(screen.cursor_row(), 3);
    EXPECT_EQ(con.cursor_row, 3);
    EXPECT_EQ(con.cursor_col, 3);
}

TEST_F(ScreenTest, CursorStyleIsSentOnlyWhenItChanges) {
    forget_calls();
    // Style 1 is what attach() leaves, so setting it again has nothing to send.
    screen.set_cursor_style(1);
    EXPECT_EQ(con.count("form"), 0);
    screen.set_cursor_style(3);
    EXPECT_EQ(con.cursor_form, 3);
    screen.set_cursor_style(9);  // out of range: normal
    EXPECT_EQ(screen.cursor_style(), 1);
    EXPECT_EQ(con.cursor_form, 1);
    screen.set_cursor_style(0);
    EXPECT_EQ(con.cursor_form, 0);
    // A hidden cursor's moves are not sent; the place is sent once it shows.
    forget_calls();
    screen.cursor_move(3, 3);
    EXPECT_EQ(con.count("cursor"), 0);
    forget_calls();
    screen.set_cursor_style(4);
    EXPECT_EQ(con.calls, (std::vector<std::string>{"form 4", "cursor 3,3", "present"}));
}

TEST_F(ScreenTest, ClearKeepsTheCursor) {
    screen.write("abc\r\ndef");
    // Clearing blanks the cells without homing the cursor: it stays at 1,3, where the second line
    // ended, and the next write would start there.
    screen.clear();
    EXPECT_EQ(shown_rows(), (std::vector<std::string>{"", "", "", ""}));
    EXPECT_EQ(screen.cursor_row(), 1);
    EXPECT_EQ(screen.cursor_col(), 3);
}

TEST_F(ScreenTest, PutTextStopsAtTheEdgeAndIgnoresPositionsOffTheScreen) {
    // Three columns are left from column 7 on, so abc is shown and def is dropped instead of
    // wrapping. The calls after it start just outside the screen and do nothing at all, and none
    // of the four moves the cursor.
    screen.put_text(1, 7, 0x4E, "abcdef");
    screen.put_text(-1, 0, 7, "zz");
    screen.put_text(0, 10, 7, "zz");
    screen.put_text(4, 0, 7, "zz");
    EXPECT_EQ(shown_rows(), (std::vector<std::string>{"", "       abc", "", ""}));
    EXPECT_EQ(con.at(1, 9), (Cell{u'c', 0x4E}));
    EXPECT_EQ(screen.cursor_row(), 0);
    EXPECT_EQ(screen.cursor_col(), 0);
}

TEST_F(ScreenTest, SaveAndRestoreGiveBackARectangle) {
    fill({"0123456789", "abcdefghij", "ABCDEFGHIJ"});
    // The block keeps the full size asked for, 2 rows by 4 columns, although columns 10 and 11 do
    // not exist. Row 1, column 9 is thus at index 1 * 4 + 1 = 5, and restore() can use the same
    // rectangle to place the cells.
    const std::vector<Cell> block = screen.save(0, 8, 1, 11);  // partly off the right edge
    ASSERT_EQ(block.size(), 8u);
    EXPECT_EQ(block[0].ch, u'8');
    EXPECT_EQ(block[5].ch, u'j');

    screen.put_text(0, 6, 0x70, "####");
    screen.put_text(1, 6, 0x70, "####");
    // Columns 8 and 9 get their old text and colour back, while the # signs in columns 6 and 7 lie
    // outside the rectangle and stay.
    screen.restore(0, 8, 1, 11, block);
    EXPECT_EQ(shown_rows(), (std::vector<std::string>{"012345##89", "abcdef##ij", "ABCDEFGHIJ", ""}));
    EXPECT_EQ(con.at(0, 8), (Cell{u'8', 7}));

    // A block shorter than its rectangle, or one placed off the screen, is
    // taken as far as it goes.
    screen.restore(3, -2, 3, 3, std::vector<Cell>(3, Cell{u'!', 7}));
    // The three cells belong to columns -2, -1 and 0, so just the third lands on the screen. The
    // rest of the rectangle has no cells and is left as it was.
    EXPECT_EQ(con.row_text(3), "!");
    // The bottom row lies above the top row, which makes an empty rectangle and not an error.
    EXPECT_TRUE(screen.save(2, 5, 1, 5).empty());
}

TEST_F(ScreenTest, BatchesHoldUpdatesUntilTheLastEnds) {
    forget_calls();
    // Batches nest: the first display_end() below brings the count from 2 to 1 and sends nothing.
    screen.display_begin();
    screen.display_begin();
    screen.write("ab");
    // The clear wipes ab before it was ever shown but leaves the cursor at column 2, so cd lands
    // in columns 2 and 3. The update compares the final grid with the console and sends those two
    // cells alone.
    screen.clear();
    screen.write("cd");
    screen.display_end();
    EXPECT_EQ(con.calls, std::vector<std::string>{});
    screen.display_end();
    EXPECT_EQ(con.calls, (std::vector<std::string>{"cells 0,2-0,3", "cursor 0,4", "present"}));
    EXPECT_EQ(con.row_text(0), "  cd");

    // Ending more than were begun stays at 0.
    screen.display_end();
    EXPECT_EQ(screen.display_batches(), 0);
    // A count that had dropped below 0 would unbalance the next batch. At 0 this write is shown at
    // once.
    screen.write("e");
    EXPECT_EQ(con.row_text(0), "  cde");

    // flush_now updates even inside a batch.
    screen.display_begin();
    screen.write("f");
    screen.flush_now();
    EXPECT_EQ(con.row_text(0), "  cdef");
}

TEST_F(ScreenTest, ScrollUsesTheConsoleWhenItCanScroll) {
    for (bool can_scroll : {false, true}) {
        SCOPED_TRACE(can_scroll ? "console scrolls" : "cells rewritten");
        RecordingConsole c(4, 10);
        c.can_scroll = can_scroll;
        Screen s(c);
        s.attach();
        for (int y = 0; y < 4; ++y) s.put_text(y, 0, 7, "row " + std::to_string(y));
        // The cursor is on the last row, so the line break in print_line() has to scroll.
        s.cursor_move(3, 5);
        c.calls.clear();
        s.print_line("new");
        EXPECT_EQ(c.row_text(0), "row 1");
        EXPECT_EQ(c.row_text(2), "row 3");
        EXPECT_EQ(c.row_text(3), "new");
        if (can_scroll) {
            // Only the new text is sent after the scroll.
            EXPECT_EQ(c.calls, (std::vector<std::string>{"scroll 1", "cursor 3,0", "present", "present",
                                                         "cells 3,0-3,2", "cursor 3,3", "present"}));
        } else {
            // Without console scrolling, rows 0 to 2 differ just in the digit in column 4, but row
            // 3 changes from column 0 on, so the block reaches from 0,0 to 3,4.
            EXPECT_EQ(c.count("scroll"), 0);
            EXPECT_EQ(c.calls.front(), "cells 0,0-3,4");  // every row changed: the whole block is sent
        }
    }
}

TEST_F(ScreenTest, AttachTakesWhatTheConsoleShows) {
    RecordingConsole c(3, 6);
    // 18 is 3 rows of 6 columns, stored row by row. Index 1 is row 0, column 1, and the loop below
    // marks row 2, which starts at index 12, as unreadable.
    c.initial.assign(18, kBlankCell);
    c.initial[1] = Cell{u'h', 0x1F};
    c.initial[2] = Cell{u'\u25CB', 7};
    for (int x = 0; x < 6; ++x) c.initial[static_cast<std::size_t>(12 + x)] = kUnknownCell;
    c.initial_cursor_row = 1;
    c.initial_cursor_col = 4;
    Screen s(c);
    s.attach();
    EXPECT_EQ(s.rows(), 3);
    EXPECT_EQ(s.cols(), 6);
    EXPECT_EQ(s.cell(0, 1), (Cell{u'h', 0x1F}));
    // An unreadable cell counts as blank in the grid but is still remembered as not shown, which
    // is why the first update sends that row.
    EXPECT_EQ(s.cell(2, 0), kBlankCell);
    EXPECT_EQ(s.cursor_row(), 1);
    EXPECT_EQ(s.cursor_col(), 4);

    // The first update sends the cells that could not be read, and nothing
    // else: the cursor is where the console has it.
    s.flush();
    EXPECT_EQ(c.calls, (std::vector<std::string>{"cells 2,0-2,5", "present"}));
    EXPECT_EQ(c.at(2, 3), kBlankCell);
}

TEST_F(ScreenTest, AConsoleThatCannotBeQueriedShowsNothing) {
    RecordingConsole c(4, 10);
    // With no size to ask for, the grid falls back to 24 by 80. Writes and scrolls still change
    // it, as the h in row 23 shows, but no cells, cursor or scroll calls go out even though this
    // console could scroll. The bell alone gets through.
    c.queryable = false;
    c.can_scroll = true;
    Screen s(c);
    s.attach();
    EXPECT_EQ(s.rows(), 24);
    EXPECT_EQ(s.cols(), 80);
    s.clear();
    s.cursor_move(23, 0);
    s.print_line("hidden");
    s.set_cursor_style(2);
    EXPECT_EQ(c.calls, std::vector<std::string>{});
    EXPECT_EQ(s.cell(23, 0).ch, u'h');
    s.write("\a");
    EXPECT_EQ(c.calls, std::vector<std::string>{"beep"});
}

TEST_F(ScreenTest, AResizeShowsAWindowOfAGridThatNeverShrinks) {
    fill({"0123456789", "abcdefghij", "ABCDEFGHIJ", "klmnopqrst"});
    screen.cursor_move(3, 9);
    forget_calls();
    // The cursor at 3,9 must stay visible in 3 rows by 5 columns, so the window starts at row 1,
    // column 5. On the console the cursor is then at 3 - 1 = 2 and 9 - 5 = 4.
    con.resize_to(3, 5);
    screen.refresh_if_resized();
    EXPECT_EQ(screen.rows(), 4);
    EXPECT_EQ(screen.cols(), 10);
    // The window keeps the cursor in view: the bottom right of the grid.
    EXPECT_EQ(con.calls, (std::vector<std::string>{"cells 0,0-2,4", "form 1", "cursor 2,4", "present"}));
    EXPECT_EQ(shown_rows(), (std::vector<std::string>{"fghij", "FGHIJ", "pqrst"}));

    forget_calls();
    // Larger than the grid in both directions, so the grid grows to 5 by 12 with blank cells. The
    // cells outside the earlier window were kept, and the old text comes back whole.
    con.resize_to(5, 12);
    screen.refresh_if_resized();
    EXPECT_EQ(screen.rows(), 5);
    EXPECT_EQ(screen.cols(), 12);
    EXPECT_EQ(con.calls.front(), "cells 0,0-4,11");
    EXPECT_EQ(shown_rows(), (std::vector<std::string>{"0123456789", "abcdefghij", "ABCDEFGHIJ", "klmnopqrst", ""}));
    EXPECT_EQ(con.cursor_row, 3);
    EXPECT_EQ(con.cursor_col, 9);

    // Back at the first size it shows what it showed before.
    con.resize_to(4, 10);
    screen.refresh_if_resized();
    EXPECT_EQ(shown_rows(), (std::vector<std::string>{"0123456789", "abcdefghij", "ABCDEFGHIJ", "klmnopqrst"}));

    // Without a resize nothing happens.
    forget_calls();
    screen.refresh_if_resized();
    EXPECT_TRUE(con.calls.empty());
}

TEST(ScreenWindowTest, AnAnswerTypedAcrossAShrinkStaysWholeAndInView) {
    RecordingConsole con(25, 80);
    Screen screen(con);
    screen.attach();
    // The prompt is 40 characters long, so the answer begins in column 40 of row 5, just past the
    // edge of the 40-column console used next.
    const std::string prompt = "Inserire il numero della porta seriale: ";
    screen.cursor_move(4, 0);
    screen.print_line(prompt);
    screen.write("12");
    con.resize_to(10, 40);
    screen.refresh_if_resized();
    // The cursor moves to column 43 and the window follows to start at column 4, which hides the
    // first four letters of the prompt. The text is not wrapped, because the cursor was already
    // beyond the narrower width.
    screen.write("3");
    EXPECT_EQ(con.row_text(5), "rire il numero della porta seriale: 123");
    EXPECT_EQ(con.cursor_row, 5);
    EXPECT_EQ(con.cursor_col, 39);

    // Text that starts within the narrower console wraps at its width.
    screen.print_line(std::string(45, 'w'));
    // 40 of the 45 letters fill row 6 and the other five go to row 7, leaving the cursor at column
    // 5.
    EXPECT_EQ(screen.cursor_row(), 7);
    EXPECT_EQ(screen.cursor_col(), 5);
    EXPECT_EQ(con.row_text(6), std::string(40, 'w'));

    con.resize_to(25, 80);
    screen.refresh_if_resized();
    // The grid kept the line in one piece during the shrink, so the wider console shows the prompt
    // and the answer on one row again.
    EXPECT_EQ(con.row_text(5), prompt + "123");
    EXPECT_EQ(con.row_text(7), "wwwww");
    EXPECT_EQ(con.cursor_row, 7);
    EXPECT_EQ(con.cursor_col, 5);
}

TEST(ScreenWindowTest, AShorterConsoleFollowsTheCursorDownAndScrollingHappensAtTheGridsBottom) {
    RecordingConsole con(6, 10);
    con.can_scroll = true;
    Screen screen(con);
    screen.attach();
    con.resize_to(3, 10);
    screen.refresh_if_resized();
    for (int i = 0; i < 8; ++i) screen.print_line("line " + std::to_string(i));
    // The grid's six rows hold the last six lines; the console its last three.
    EXPECT_EQ(screen.cell(0, 5).ch, u'2');
    EXPECT_EQ(screen.window_top(), 3);
    EXPECT_EQ(con.row_text(0), "line 5");
    EXPECT_EQ(con.row_text(2), "line 7");
    EXPECT_EQ(con.cursor_row, 2);
    // Once the window shows the grid's bottom, the console scrolls itself.
    EXPECT_GE(con.count("scroll"), 1);

    // Moving the cursor is enough to bring the window back up to the grid's first row, without any
    // write.
    screen.cursor_move(0, 0);
    EXPECT_EQ(screen.window_top(), 0);
    EXPECT_EQ(con.row_text(0), "line 2");
}

// The console as a whole.

TEST(ConsoleTest, StartTakesTheConsoleAndShowsTheCursor) {
    RecordingConsole con(5, 20);
    // One cell for each place on a 5 by 20 console, none of them readable, so the start has to
    // paint the full screen.
    con.initial.assign(100, kUnknownCell);
    con.initial_cursor_row = 2;
    Console console(con);
    ASSERT_EQ(console.start(), StartResult::ok);
    EXPECT_EQ(console.screen().rows(), 5);
    EXPECT_EQ(console.screen().cursor_row(), 2);
    EXPECT_EQ(console.screen().cursor_style(), 1);
    // The unreadable cells were painted.
    EXPECT_EQ(con.calls, (std::vector<std::string>{"cells 0,0-4,19", "present"}));
    EXPECT_EQ(con.at(4, 19), kBlankCell);

    // The batch is left open on purpose: end() has to show the pending text all the same. The
    // second end() does nothing, so there are two presents, one from the start and one from the
    // first end().
    console.screen().display_begin();
    console.screen().write("bye");
    console.end();
    console.end();
    EXPECT_TRUE(con.ended);
    EXPECT_EQ(con.row_text(2), "bye");
    EXPECT_EQ(con.count("present"), 2);
}

TEST(ConsoleTest, AFailedStartIsReturnedAndLeavesTheScreenAlone) {
    for (StartResult failure : {StartResult::no_console, StartResult::no_output, StartResult::no_input}) {
        RecordingConsole con(5, 20);
        con.start_result = failure;
        Console console(con);
        EXPECT_EQ(console.start(), failure);
        // The screen keeps its fallback size and can still be asked for it after a failed start.
        EXPECT_EQ(console.screen().rows(), 24);
        EXPECT_TRUE(con.calls.empty());
        // With no console to draw on, the text goes straight to the standard error stream,
        // whatever the recording console says about where that stream leads.
        console.error_write("Can't allocate console");
        EXPECT_EQ(con.stderr_bytes, "Can't allocate console");
        // A console that was never taken must not be given back, so ending it here leaves the
        // recording console untouched.
        console.end();
        EXPECT_FALSE(con.ended);
    }
}

TEST(ConsoleTest, ErrorWriteFollowsWhereStandardErrorGoes) {
    {
        SCOPED_TRACE("standard error is the console");
        RecordingConsole con(5, 20);
        Console console(con);
        ASSERT_EQ(console.start(), StartResult::ok);
        console.error_write("");
        // The text is drawn by the screen like any other write, so CR LF moves to the next row and
        // the bell sounds. Nothing goes to the stream, or the text would appear twice.
        console.error_write("err\r\nline\a");
        EXPECT_EQ(con.row_text(0), "err");
        EXPECT_EQ(con.row_text(1), "line");
        EXPECT_EQ(con.count("beep"), 1);
        EXPECT_TRUE(con.stderr_bytes.empty());
    }
    {
        SCOPED_TRACE("standard error elsewhere");
        RecordingConsole con(5, 20);
        con.stderr_console = false;
        Console console(con);
        ASSERT_EQ(console.start(), StartResult::ok);
        // The open batch holds back the text, and error_write() has to send it all the same before
        // it writes the report.
        console.screen().display_begin();
        console.screen().write("shown first");
        con.calls.clear();
        console.error_write("report\r\n");
        // The console is brought up to date before the report goes out.
        ASSERT_GE(con.calls.size(), 2u);
        EXPECT_EQ(con.calls[0], "cells 0,0-0,10");
        EXPECT_EQ(con.calls.back(), "stderr report\r\n");
        EXPECT_EQ(con.stderr_bytes, "report\r\n");
        // The report went to the stream alone: row 0 holds just the earlier text and row 1 stays
        // empty.
        EXPECT_EQ(con.row_text(0), "shown first");
        EXPECT_EQ(con.row_text(1), "");
    }
}

}  // namespace
}  // namespace airlog::console
