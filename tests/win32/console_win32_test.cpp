// The Windows console layer on the process's real console. It needs one:
// under Wine that means a terminal (tests/wine/run-unit-tests.sh gives the
// tests a pseudo-terminal); without it every test here is skipped.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <thread>
#include <vector>

#include "console/console_platform.hpp"
#include "console/keyboard.hpp"
#include "support/wine.hpp"

namespace airlog::console {
namespace {

using Kind = InputRecord::Kind;

// Starts the layer for each test and opens a second pair of handles on the same console. Through
// these the tests put in raw records and read cells and cursor straight from Windows, so the layer
// is not checked only against itself.
class Win32ConsoleTest : public ::testing::Test {
protected:
    // A skip or a failed assertion here keeps the test body from running, but GoogleTest still
    // calls TearDown.
    void SetUp() override {
        const StartResult started = platform_->start();
        if (started != StartResult::ok)
            GTEST_SKIP() << "no console for this process (start gave " << static_cast<int>(started)
                         << "): run it on a terminal, as tests/wine/run-unit-tests.sh does";
        // Opened after start(), so it refers to the screen buffer that is active by then. CONOUT$
        // reaches the console even when standard output is redirected, and reading cells back
        // needs the read right.
        output_ = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, 0, nullptr);
        input_ = CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                             OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(output_, INVALID_HANDLE_VALUE);
        ASSERT_NE(input_, INVALID_HANDLE_VALUE);
        // Drops records left by an earlier test or by the terminal, which would otherwise come out
        // ahead of the written ones.
        FlushConsoleInputBuffer(input_);
    }

    void TearDown() override {
        platform_->end();
        // After a skipped SetUp the handles still hold their starting value, and there is nothing
        // to close.
        if (output_ != INVALID_HANDLE_VALUE) CloseHandle(output_);
        if (input_ != INVALID_HANDLE_VALUE) CloseHandle(input_);
    }

    // Returns void because the ASSERT macros leave the function with a plain return. A failure
    // here ends only this helper, and the calling test goes on.
    void put_input(const std::vector<INPUT_RECORD>& records) {
        DWORD written = 0;
        ASSERT_TRUE(WriteConsoleInputW(input_, records.data(), static_cast<DWORD>(records.size()), &written));
        ASSERT_EQ(written, records.size());
        // As the keyboard does before it looks again: a look that found
        // nothing a moment ago may otherwise still stand.
        platform_->wait_for_input(100);
    }

    // Everything waiting, read through the layer as the keyboard reads it.
    std::vector<InputRecord> take_input() {
        std::vector<InputRecord> all;
        // Reads in batches until nothing waits; 40 records take one batch of 32 and one of 8. The
        // check for 0 ends the loop if has_input() reports something that the read does not
        // deliver.
        while (platform_->has_input()) {
            std::array<InputRecord, 32> batch;
            const std::size_t n = platform_->read_input(batch);
            if (n == 0) break;
            // Only the first n entries were filled by this read.
            all.insert(all.end(), batch.begin(), batch.begin() + static_cast<std::ptrdiff_t>(n));
        }
        return all;
    }

    std::unique_ptr<ConsolePlatform> platform_ = make_console_platform();
    // CreateFileW reports failure with this value, not with null, so one test covers both unopened
    // and failed handles.
    HANDLE output_ = INVALID_HANDLE_VALUE;
    HANDLE input_ = INVALID_HANDLE_VALUE;
};

// Builds a raw key event, zeroed first. The namespace key has the same name, yet key::kLeft still
// finds it, because lookup before :: passes over functions.
INPUT_RECORD key(bool down, WORD vk, WORD scan, wchar_t ch, DWORD state, WORD repeat = 1) {
    INPUT_RECORD r{};
    r.EventType = KEY_EVENT;
    r.Event.KeyEvent.bKeyDown = down;
    r.Event.KeyEvent.wRepeatCount = repeat;
    r.Event.KeyEvent.wVirtualKeyCode = vk;
    r.Event.KeyEvent.wVirtualScanCode = scan;
    r.Event.KeyEvent.uChar.UnicodeChar = ch;
    r.Event.KeyEvent.dwControlKeyState = state;
    return r;
}

TEST_F(Win32ConsoleTest, InputRecordsComeBackAsKeyCodesOnePerRecord) {
    EXPECT_FALSE(platform_->has_input()) << "an empty console has nothing and does not block";

    // This variable hides nothing from mouse::kLeftButton below, since a name before :: is not
    // looked up among variables.
    INPUT_RECORD mouse{};
    mouse.EventType = MOUSE_EVENT;
    mouse.Event.MouseEvent.dwMousePosition = {12, 3};
    mouse.Event.MouseEvent.dwButtonState = FROM_LEFT_1ST_BUTTON_PRESSED;
    mouse.Event.MouseEvent.dwEventFlags = 0;
    INPUT_RECORD focus{};
    focus.EventType = FOCUS_EVENT;
    focus.Event.FocusEvent.bSetFocus = TRUE;

    // Ten records go in and each must come out as one entry, including those that give no key, so
    // got[i] below answers the i-th record written here.
    put_input({
        key(true, 'A', 30, L'a', 0),
        key(false, 'A', 30, L'a', 0),
        key(true, VK_MENU, 56, 0, LEFT_ALT_PRESSED),
        key(true, 'C', 46, L'c', LEFT_ALT_PRESSED),
        key(true, 'C', 46, L'c', RIGHT_ALT_PRESSED | LEFT_CTRL_PRESSED),
        key(true, VK_LEFT, 75, 0, ENHANCED_KEY, 3),
        key(true, 0xDE, 40, L'\u00E9', 0),
        key(true, 'C', 46, 3, LEFT_CTRL_PRESSED),
        mouse,
        focus,
    });

    const std::vector<InputRecord> all = take_input();
    // Wine's console host now and then hands out records of its own before
    // the written ones (window events, which give nothing), and a tail of
    // the written records a second time after them: the written sequence is
    // the one that starts at the first key record.
    const auto first = std::find_if(all.begin(), all.end(),
                                    [](const InputRecord& r) { return r.kind == Kind::key; });
    ASSERT_NE(first, all.end());
    for (auto it = all.begin(); it != first; ++it) EXPECT_EQ(it->kind, Kind::nothing);
    const std::vector<InputRecord> got(first, all.end());
    // At least ten, not exactly ten, because of the tail that may come a second time.
    ASSERT_GE(got.size(), 10u);
    EXPECT_EQ(got[0].kind, Kind::key);
    EXPECT_EQ(got[0].key, 'a');
    EXPECT_EQ(got[1].kind, Kind::nothing) << "a release still takes its poll";
    EXPECT_EQ(got[2].kind, Kind::nothing) << "Alt alone";
    EXPECT_EQ(got[3].key, key::kAltC);
    EXPECT_EQ(got[4].key, 'c') << "AltGr+C is a character";
    EXPECT_EQ(got[5].key, key::kLeft);
    EXPECT_EQ(got[5].repeat, 3);
    EXPECT_EQ(got[6].key, 130);
    EXPECT_EQ(got[7].key, 3) << "Ctrl+C is a key";
    EXPECT_EQ(got[8].kind, Kind::mouse);
    EXPECT_EQ(got[8].x, 12);
    EXPECT_EQ(got[8].y, 3);
    EXPECT_EQ(got[8].buttons, mouse::kLeftButton);
    EXPECT_EQ(got[9].kind, Kind::focus);
}

TEST_F(Win32ConsoleTest, MoreThanOneReadOfRecordsTakesThemInOrder) {
    std::vector<INPUT_RECORD> typed;
    // The characters run from 0 to 9 over and over, so record 32 carries '2' and record 39 carries
    // '9', the first and last of the rest after a full batch.
    for (int i = 0; i < 40; ++i) typed.push_back(key(true, 'X', 45, static_cast<wchar_t>(L'0' + i % 10), 0));
    put_input(typed);
    ASSERT_TRUE(platform_->has_input());
    std::array<InputRecord, 32> batch;
    ASSERT_EQ(platform_->read_input(batch), 32u) << "up to 32 at once";
    const std::vector<InputRecord> rest = take_input();
    ASSERT_GE(rest.size(), 8u);
    EXPECT_EQ(rest[0].key, '2');
    EXPECT_EQ(rest[7].key, '9');
}

TEST_F(Win32ConsoleTest, CellsWrittenAreShownAndReadBack) {
    ScreenInfo before;
    ASSERT_TRUE(platform_->query_screen(before));
    // The block written below reaches row 1 and column 4, so a smaller screen could not hold it.
    ASSERT_GE(before.rows, 2);
    ASSERT_GE(before.cols, 10);
    EXPECT_EQ(before.cells.size(), static_cast<std::size_t>(before.rows * before.cols));

    const std::array<Cell, 6> cells = {
        Cell{u'\u00E9', 0x1E}, Cell{u'\u25CB', 0x07}, Cell{u'x', 0x70},
        Cell{u'\u2502', 0x4F}, Cell{u' ', 0x07},      Cell{u'Z', 0x02},
    };
    // Top, left, bottom, right, with both ends included: rows 0 to 1 and columns 2 to 4 make the
    // six cells, given row by row.
    platform_->write_cells(Rect{0, 2, 1, 4}, cells);
    platform_->present();

    std::array<CHAR_INFO, 6> shown{};
    // SMALL_RECT puts left before top, so the same block reads 2, 0, 4, 1 here, and the buffer
    // size is 3 wide by 2 high.
    SMALL_RECT region{2, 0, 4, 1};
    ASSERT_TRUE(ReadConsoleOutputW(output_, shown.data(), {3, 2}, {0, 0}, &region));
    for (std::size_t i = 0; i < cells.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(static_cast<char16_t>(shown[i].Char.UnicodeChar), cells[i].ch);
        // The colours sit in the low byte; the console may keep other flags above it.
        EXPECT_EQ(shown[i].Attributes & 0xFF, cells[i].attr);
    }

    ScreenInfo after;
    ASSERT_TRUE(platform_->query_screen(after));
    const Cell& first = after.cells[static_cast<std::size_t>(0 * after.cols + 2)];
    // The cells lie row by row, so row 1, column 4 is at cols + 4, and that is the last of the six
    // written.
    const Cell& last = after.cells[static_cast<std::size_t>(1 * after.cols + 4)];
    EXPECT_EQ(first, cells[0]);
    EXPECT_EQ(last, cells[5]);
}

TEST_F(Win32ConsoleTest, CursorFormsAndPosition) {
    const struct {
        int form;
        DWORD size;
        BOOL visible;
    } forms[] = {{2, 50, TRUE}, {3, 99, TRUE}, {4, 66, TRUE}, {0, 13, FALSE}, {1, 13, TRUE}};
    // The size is the percentage of the cell that the cursor fills. Form 0 hides the cursor but
    // still sets a size, because Windows wants 1 to 100 even for a hidden one.
    for (const auto& f : forms) {
        SCOPED_TRACE(f.form);
        platform_->set_cursor_form(f.form);
        CONSOLE_CURSOR_INFO cursor{};
        ASSERT_TRUE(GetConsoleCursorInfo(output_, &cursor));
        EXPECT_EQ(cursor.dwSize, f.size);
        EXPECT_EQ(cursor.bVisible, f.visible);
    }

    // The layer takes row, then column; Windows names them Y and X.
    platform_->set_cursor_position(1, 5);
    CONSOLE_SCREEN_BUFFER_INFO info{};
    ASSERT_TRUE(GetConsoleScreenBufferInfo(output_, &info));
    EXPECT_EQ(info.dwCursorPosition.Y, 1);
    EXPECT_EQ(info.dwCursorPosition.X, 5);
    ScreenInfo screen;
    ASSERT_TRUE(platform_->query_screen(screen));
    EXPECT_EQ(screen.cursor_row, 1);
    EXPECT_EQ(screen.cursor_col, 5);
}

TEST_F(Win32ConsoleTest, BreakEventBecomesThePendingBreak) {
    // A break still pending from earlier would satisfy the loop below without the event, so it is
    // taken first.
    take_pending_break();
    // Group 0 sends the event to every process on this console, this one included.
    if (!GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, 0)) {
        // Read at once, before another call can replace the error code.
        const DWORD error = GetLastError();
        if (testing::running_under_wine())
            GTEST_SKIP() << "this Wine raises no console control event here (error " << error << ")";
        FAIL() << "GenerateConsoleCtrlEvent: " << error;
    }
    bool seen = false;
    // Windows runs control handlers on a separate thread, so the break may show up late; 100 looks
    // 20 ms apart allow about two seconds.
    for (int i = 0; i < 100 && !seen; ++i) {
        seen = take_pending_break();
        if (!seen) Sleep(20);
    }
    EXPECT_TRUE(seen);
    // The break also woke the program's thread: its wait ends at once.
    const DWORD start = GetTickCount();
    platform_->wait_for_input(5000);
    EXPECT_LT(GetTickCount() - start, 2000u);
}

TEST_F(Win32ConsoleTest, AWaitSleepsUntilAKeyOrItsLimit) {
    take_input();
    DWORD start = GetTickCount();
    platform_->wait_for_input(300);
    // The tick count moves in steps of some 10 to 16 ms, so 50 ms are allowed below the limit.
    // Unsigned subtraction stays right even if the count wraps in between.
    EXPECT_GE(GetTickCount() - start, 250u) << "nothing to read: the limit ends the wait";

    // Writes the key while the main thread is already waiting. A failed write needs no check here:
    // the wait would then run its full 5000 ms and miss the bound below.
    std::thread typist([this] {
        Sleep(150);
        const INPUT_RECORD typed = key(true, 'A', 30, L'a', 0);
        DWORD written = 0;
        WriteConsoleInputW(input_, &typed, 1, &written);
    });
    start = GetTickCount();
    platform_->wait_for_input(5000);
    const DWORD took = GetTickCount() - start;
    // Joined before the checks, as destroying a thread that is still joinable ends the program.
    typist.join();
    EXPECT_LT(took, 2000u) << "a key ends the wait";
    EXPECT_TRUE(platform_->has_input());
}

// Uses no fixture, because the modes and the cursor must be set before start() sees them.
TEST(Win32ConsoleModes, TheConsoleIsGivenBackAsItWasFound) {
    const HANDLE input = CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                     nullptr, OPEN_EXISTING, 0, nullptr);
    const HANDLE output = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                      nullptr, OPEN_EXISTING, 0, nullptr);
    if (input == INVALID_HANDLE_VALUE || output == INVALID_HANDLE_VALUE)
        GTEST_SKIP() << "no console for this process: run it on a terminal, as tests/wine/run-unit-tests.sh does";
    // A line-reading shell's mode, unlike the one the layer sets, so that giving it back is a
    // visible change.
    constexpr DWORD kShellMode = ENABLE_PROCESSED_INPUT | ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT;
    ASSERT_TRUE(SetConsoleMode(input, kShellMode));
    const CONSOLE_CURSOR_INFO shell_cursor{25, TRUE};
    ASSERT_TRUE(SetConsoleCursorInfo(output, &shell_cursor));
    DWORD output_mode = 0;
    ASSERT_TRUE(GetConsoleMode(output, &output_mode));

    auto platform = make_console_platform();
    ASSERT_EQ(platform->start(), StartResult::ok);
    DWORD mode = 0;
    ASSERT_TRUE(GetConsoleMode(input, &mode));
    // Without processed input, Ctrl+C arrives as a key record instead of raising a control event.
    EXPECT_EQ(mode, static_cast<DWORD>(ENABLE_MOUSE_INPUT)) << "keys as records while the program runs";
    // Hides the cursor, so end() has a real change to undo.
    platform->set_cursor_form(0);
    platform->end();

    ASSERT_TRUE(GetConsoleMode(input, &mode));
    EXPECT_EQ(mode, kShellMode);
    ASSERT_TRUE(GetConsoleMode(output, &mode));
    // Compared with the mode found at the start, since this test sets none of its own for the
    // output.
    EXPECT_EQ(mode, output_mode);
    CONSOLE_CURSOR_INFO cursor{};
    ASSERT_TRUE(GetConsoleCursorInfo(output, &cursor));
    EXPECT_EQ(cursor.dwSize, 25u);
    EXPECT_TRUE(cursor.bVisible);
    CloseHandle(input);
    CloseHandle(output);
}

// end() must be harmless before any start() and when called twice; the fixture relies on the first
// whenever start() fails.
TEST(Win32ConsoleEnd, EndWithoutStartDoesNothing) {
    auto platform = make_console_platform();
    platform->end();
    platform->end();
}

}  // namespace
}  // namespace airlog::console
