/*
 * Feeds a keyboard from a recording console whose input queue, idle hook and screen rows the tests
 * control, and checks what reaches the caller. Records wait in the console until poll() or a read
 * takes them, then come out of read_key() as codes or of ask_line() as an answer echoed on the
 * screen. A break is a process-wide flag, so the fixture clears it before and after each test. The
 * fixture's cancel handler counts its runs, keeps a copy of the routine stack and requests the
 * end, and the cancel tests check these together with the text returned.
 */
#include "console/keyboard.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "common/cp437.hpp"
#include "console/key_decoder.hpp"
#include "support/recording_console.hpp"

namespace airlog::console {
namespace {

using testing::RecordingConsole;
namespace k = key;

// x is the column and y the row, so a record at (5, 2) gives the position {2, 5}, row first.
// `buttons` is the state of all buttons at that moment, not the one that changed: a release is a
// record whose bit is gone.
InputRecord mouse_record(int x, int y, std::uint32_t buttons, std::uint32_t flags = 0) {
    InputRecord r;
    r.kind = InputRecord::Kind::mouse;
    r.x = x;
    r.y = y;
    r.buttons = buttons;
    r.flags = flags;
    return r;
}

InputRecord focus_record() {
    InputRecord r;
    r.kind = InputRecord::Kind::focus;
    return r;
}

/// A console of its own with a screen and keyboard on it, attached.
struct Desk {
    Desk() { screen.attach(); }
    // Declared first because the screen and the keyboard take it in their initializers, and
    // members are built in the order they are declared.
    RecordingConsole con;
    Screen screen{con};
    RoutineStack routines;
    Keyboard keyboard{con, screen, routines};
};

class KeyboardTest : public ::testing::Test {
protected:
    void SetUp() override {
        take_pending_break();  // the flag is process-wide
        screen.attach();
        // The stack is copied inside the handler because ask_line() has taken its own entry off
        // again by the time it returns.
        keyboard.set_cancel_handler([this] {
            ++cancels;
            at_cancel = routines.innermost_first();
            keyboard.request_end();
        });
    }
    // A test that sets the break and ends before a read takes it would otherwise cancel something
    // in the next test.
    void TearDown() override { take_pending_break(); }

    /// The screen row as shown, trailing blanks removed.
    std::string row(int r) const { return con.row_text(r); }

    /// Reads without waiting until nothing is left.
    std::vector<int> drain(Events wanted = Events::keys) {
        std::vector<int> out;
        // A 0 does not end the loop, since a record such as a key release gives no key though
        // others may follow it. 200 passes outnumber the keys any test queues before a drain, at
        // most 60.
        for (int i = 0; i < 200; ++i)
            if (int code = keyboard.read_key(false, 0, wanted); code != 0) out.push_back(code);
        return out;
    }

    RecordingConsole con;
    Screen screen{con};
    RoutineStack routines;
    Keyboard keyboard{con, screen, routines};
    // Runs of the cancel handler since SetUp().
    int cancels = 0;
    // The routine stack at the last cancel, innermost routine first.
    std::vector<Routine> at_cancel;
};

// Each case gets its own Desk, so no key or screen row carries over. In the erase case "abc" loses
// c, gains d to become "abd", loses two bytes to the two Lefts, and x makes it "ax".
TEST_F(KeyboardTest, AskLineEditsAndEchoes) {
    struct Case {
        const char* what;
        std::vector<int> keys;  // Enter is added
        std::string answer;
        std::string shown;  // UTF-8, after the prompt
    };
    // The euro sign has no byte in code page 437, so it arrives as the Unicode base plus its code
    // point. An answer holds bytes only, and the key is ignored.
    const int euro = KeyDecoder::kUnicodeKeyBase + 0x20AC;
    const std::vector<Case> cases = {
        {"Enter alone", {}, "", ""},
        {"typed text", {'C', 'O', 'M', '3'}, "COM3", "COM3"},
        {"Backspace and Left erase one byte each", {'a', 'b', 'c', k::kBackspace, 'd', k::kLeft, k::kLeft, 'x'}, "ax",
         "ax"},
        {"erase on an empty answer shows nothing", {k::kBackspace, k::kLeft, 'q'}, "q", "q"},
        {"keys that are ignored",
         {k::kEsc, k::kTab, k::kUp, k::kDown, k::kRight, k::kHome, k::kEnd, k::kInsert, k::kDelete, k::kF1,
          k::function_key(2), k::kF12, 3, k::kCtrlEnter, k::kAltA, k::kAltD, k::kShiftTab, k::kCtrlBackspace, euro,
          0, -5, 'z'},
         "z", "z"},
        {"e acute is the byte 130", {130, 'x'}, "\x82x", "\xc3\xa9x"},
    };
    for (const auto& c : cases) {
        Desk desk;
        RecordingConsole& rc = desk.con;
        Keyboard& kb = desk.keyboard;
        for (int code : c.keys) rc.press(code);
        rc.press(k::kEnter);
        EXPECT_EQ(kb.ask_line("Port? "), c.answer) << c.what;
        EXPECT_EQ(kb.last_answer(), c.answer) << c.what;
        // row_text() drops trailing blanks, so after an empty answer the prompt shows without its
        // last space.
        EXPECT_EQ(rc.row_text(1), c.shown.empty() ? "Port?" : "Port? " + c.shown) << c.what;
        // The cursor stays after the last shown character.
        EXPECT_EQ(rc.cursor_row, 1) << c.what;
        // 6 is the width of "Port? ". The answer counts one byte per cell, so the two bytes of
        // "\x82x" put the cursor at column 8, although the same text is three bytes long in UTF-8.
        EXPECT_EQ(rc.cursor_col, static_cast<int>(6 + c.answer.size())) << c.what;
    }
}

// Past 255 bytes the answer takes no more, but the echo goes on. Backspace still takes one from
// each: the answer goes from 255 to 254 bytes while the screen loses its 300th character, so the
// two differ from there on.
TEST_F(KeyboardTest, AnswerStopsAt255BytesButKeepsShowing) {
    // 300 characters after a 2-column prompt fill rows 1 to 3 and 62 cells of row 4.
    std::string typed;
    for (int i = 0; i < 300; ++i) typed += static_cast<char>('a' + i % 26);
    con.type(typed);
    con.press(k::kBackspace);
    con.press(k::kEnter);

    const std::string answer = keyboard.ask_line("? ");

    EXPECT_EQ(answer, typed.substr(0, 254));
    EXPECT_EQ(row(1), "? " + typed.substr(0, 78));
    // Row 4 starts at character 3 * 80 - 2 = 238. Of the 62 characters that reached it 61 stay,
    // and the cursor stands on the blanked cell, column 61.
    EXPECT_EQ(row(4), typed.substr(238, 61));  // the 300th cell blanked
    EXPECT_EQ(con.cursor_row, 4);
    EXPECT_EQ(con.cursor_col, 61);
}

// The typed run is the reference: a given answer must match it in returned text, screen rows and
// cursor. The 300 nines check that the 255-byte limit holds for given answers too.
TEST_F(KeyboardTest, GivenAnswerIsTheSameKeysTyped) {
    const std::vector<std::string> answers = {"5", " 2+3 ", "\x82'x'", std::string(300, '9'), ""};
    for (const auto& given : answers) {
        Desk typed;
        RecordingConsole& typed_con = typed.con;
        // Without the cast \x82 would become -126 where char is signed, and a negative code is
        // ignored.
        for (const char c : given) typed_con.press(static_cast<unsigned char>(c));
        typed_con.press(k::kEnter);
        const std::string typed_answer = typed.keyboard.ask_line("Port? ");

        Desk given_desk;
        RecordingConsole& given_con = given_desk.con;
        Keyboard& kb = given_desk.keyboard;
        given_con.type("7\r");  // keys typed meanwhile wait for the next question
        EXPECT_EQ(kb.ask_line("Port? ", given), typed_answer) << given;
        EXPECT_EQ(given_con.idles, 0) << "no wait for a key";
        for (int r = 0; r < 6; ++r) EXPECT_EQ(given_con.row_text(r), typed_con.row_text(r)) << given << " row " << r;
        EXPECT_EQ(std::make_pair(given_con.cursor_row, given_con.cursor_col),
                  std::make_pair(typed_con.cursor_row, typed_con.cursor_col));
        EXPECT_EQ(kb.ask_line("Log? "), "7");
    }
}

// A break that is already pending wins over an answer that is already there: the handler runs with
// ASK_LINE on the stack, and "5" is neither returned nor echoed.
TEST_F(KeyboardTest, BreakBeforeAGivenAnswerCancelsAtTheQuestion) {
    set_pending_break();
    EXPECT_EQ(keyboard.ask_line("Port? ", "5"), "");
    EXPECT_EQ(cancels, 1);
    // front() of an empty vector is undefined, so the test stops here if the handler did not run.
    ASSERT_FALSE(at_cancel.empty());
    EXPECT_EQ(at_cancel.front().name, "ASK_LINE");
    EXPECT_EQ(row(1), "Port?");
}

TEST_F(KeyboardTest, KeysTypedBeforeAQuestionAnswerIt) {
    // "7" stored by a poll; the rest still waits in the console.
    con.type("7");
    keyboard.poll();
    EXPECT_TRUE(con.input.empty());
    con.type("\r42\r");

    // The stored key comes before those still in the console, and the first Enter ends this
    // answer. "42" and its Enter stay for the next question.
    EXPECT_EQ(keyboard.ask_line("A? "), "7");
    EXPECT_EQ(keyboard.ask_line("B? "), "42");
    EXPECT_EQ(row(1), "A? 7");
    EXPECT_EQ(row(2), "B? 42");
    EXPECT_EQ(con.idles, 0);
}

TEST_F(KeyboardTest, AltCAtAQuestionCancelsWithTheTextSoFar) {
    // MAIN stays on the stack as long as this object lives, and statement(21) marks the place in
    // it. ask_line() puts its own entry above it, with no module and statement 0, so the handler
    // sees two entries.
    RoutineStack::Entered main(routines, "MAIN", kProgramModule);
    routines.statement(21);
    con.type("ab");
    con.press(k::kAltC);
    con.type("cd\r");

    EXPECT_EQ(keyboard.ask_line("Port? "), "ab");

    EXPECT_EQ(cancels, 1);
    EXPECT_TRUE(keyboard.end_requested());
    ASSERT_EQ(at_cancel.size(), 2u);
    EXPECT_EQ(at_cancel[0].name, "ASK_LINE");
    EXPECT_EQ(at_cancel[0].module, "");
    EXPECT_EQ(at_cancel[0].statement, 0);
    EXPECT_EQ(at_cancel[1].name, "MAIN");
    EXPECT_EQ(at_cancel[1].statement, 21);
    EXPECT_EQ(routines.innermost_first().size(), 1u);  // the answer input has left
    EXPECT_EQ(row(1), "Port? ab");
}

// The break comes in the third idle step, when "1" has been read already. No Enter is queued, so
// only the break can end this question.
TEST_F(KeyboardTest, PendingBreakWhileAQuestionWaitsCancels) {
    con.type("1");
    con.on_idle = [](RecordingConsole& rc) {
        if (rc.idles == 3) set_pending_break();
    };
    EXPECT_EQ(keyboard.ask_line("? "), "1");
    EXPECT_EQ(cancels, 1);
    EXPECT_EQ(at_cancel.front().name, "ASK_LINE");
}

// The end request is noticed before the first key is taken: the prompt is shown, but the waiting
// "abc" goes neither into the answer nor onto the screen.
TEST_F(KeyboardTest, EndRequestedBeforeAQuestionGivesTheEmptyText) {
    keyboard.request_end();
    con.type("abc\r");
    EXPECT_EQ(keyboard.ask_line("Port? "), "");
    EXPECT_EQ(row(1), "Port?");
    EXPECT_EQ(keyboard.last_answer(), "");
}

TEST_F(KeyboardTest, PendingBreakComesBeforeQueuedKeys) {
    con.type("x");
    set_pending_break();
    set_pending_break();  // breaks before the next read count as one
    keyboard.poll();
    EXPECT_EQ(cancels, 1);
    EXPECT_EQ(con.input.size(), 1u);  // the poll took the break alone
    EXPECT_EQ(drain(), std::vector<int>{'x'});
    EXPECT_EQ(cancels, 1);
}

TEST_F(KeyboardTest, OnlyBreakAndAltCCancel) {
    // Ctrl+C is an ordinary key, Alt+D is stored, and characters typed with
    // AltGr come as plain characters.
    for (int code : std::vector<int>{3, k::kAltD, '@', 'c', 'C'}) con.press(code);
    // One poll per key takes all five through the type-ahead, so a key wrongly treated as a cancel
    // would raise the count before any read.
    for (int i = 0; i < 5; ++i) keyboard.poll();
    EXPECT_EQ(drain(), (std::vector<int>{3, k::kAltD, '@', 'c', 'C'}));
    EXPECT_EQ(cancels, 0);
    EXPECT_FALSE(keyboard.end_requested());

    con.press(k::kAltC);
    keyboard.poll();
    EXPECT_EQ(cancels, 1);
    EXPECT_TRUE(drain().empty());  // not stored
}

// The oldest keys are kept. Codes 33 to 81 fill the 49 places, and 82 to 92, polled while it is
// full, are lost rather than left for later.
TEST_F(KeyboardTest, TypeAheadHoldsAtMost49Keys) {
    for (int i = 0; i < 60; ++i) con.press(33 + i);
    for (int i = 0; i < 60; ++i) keyboard.poll();
    std::vector<int> expected;
    for (int i = 0; i < 49; ++i) expected.push_back(33 + i);
    EXPECT_EQ(drain(), expected);

    // Room again once read.
    con.press('z');
    keyboard.poll();
    EXPECT_EQ(drain(), std::vector<int>{'z'});
}

// The first poll takes 32 of the 40 records and handles one. The next 31 polls work through that
// batch without touching the console, and the 33rd fetches the remaining 8. The drain then finds
// 33 stored keys and 7 records not yet handled.
TEST_F(KeyboardTest, ConsoleQueueTakes32RecordsAtATimeAndOnePerPoll) {
    for (int i = 0; i < 40; ++i) con.press('a');
    keyboard.poll();
    EXPECT_EQ(con.input.size(), 8u);
    for (int i = 0; i < 31; ++i) keyboard.poll();
    EXPECT_EQ(con.input.size(), 8u);
    keyboard.poll();
    EXPECT_EQ(con.input.size(), 0u);
    EXPECT_EQ(drain().size(), 40u);
}

TEST_F(KeyboardTest, RepeatCountHandsAKeyOutThatOften) {
    InputRecord r;
    r.kind = InputRecord::Kind::key;
    r.key = 'x';
    r.repeat = 3;
    con.input.push_back(r);
    con.input.push_back(InputRecord{});  // a record that gives nothing
    con.press(k::kAltC);
    // Three polls for the repeats, one for the empty record, then the cancel.
    for (int i = 0; i < 4; ++i) keyboard.poll();
    EXPECT_EQ(cancels, 0);
    keyboard.poll();
    EXPECT_EQ(cancels, 1);
    // Keys stored before a cancel survive it and can still be read, even after the end request.
    EXPECT_EQ(drain(), (std::vector<int>{'x', 'x', 'x'}));
}

TEST_F(KeyboardTest, MouseRecordsGiveEvents) {
    using namespace mouse;
    struct Case {
        const char* what;
        std::vector<InputRecord> records;
        std::vector<int> codes;
        std::pair<int, int> position;  // row, column afterwards
    };
    // Codes come from comparing a record with the state before it. With both buttons down, the
    // first record gives only the left press, and the same record again gives the right one. Wheel
    // records at (4, 4) leave the position at {0, 0}.
    const std::vector<Case> cases = {
        {"press at a new place: a move, then the press",
         {mouse_record(5, 2, kLeftButton), mouse_record(5, 2, 0)},
         {k::kMouseMove, k::kLeftDown, k::kLeftUp},
         {2, 5}},
        {"a plain move is examined once", {mouse_record(3, 1, 0, kMoved)}, {k::kMouseMove}, {1, 3}},
        {"consecutive moves share one slot",
         {mouse_record(1, 1, 0, kMoved), mouse_record(2, 1, 0, kMoved), mouse_record(3, 1, 0, kMoved)},
         {k::kMouseMove},
         {1, 3}},
        {"double click", {mouse_record(0, 0, kLeftButton, kDoubleClick)}, {k::kLeftDouble}, {0, 0}},
        {"right and second buttons",
         {mouse_record(0, 0, kRightButton), mouse_record(0, 0, 0), mouse_record(0, 0, kSecondButton, kDoubleClick),
          mouse_record(0, 0, 0)},
         {k::kRightDown, k::kRightUp, k::kSecondDouble, k::kSecondUp},
         {0, 0}},
        {"one change per record, left first",
         {mouse_record(0, 0, kLeftButton | kRightButton), mouse_record(0, 0, kLeftButton | kRightButton)},
         {k::kLeftDown, k::kRightDown},
         {0, 0}},
        {"wheel away, toward; sideways gives nothing",
         {mouse_record(4, 4, 0x00780000, kWheeled), mouse_record(4, 4, 0xFF880000, kWheeled),
          mouse_record(4, 4, 0x00780000, kHWheeled)},
         {k::kWheelAway, k::kWheelToward},
         {0, 0}},
    };
    for (const auto& c : cases) {
        // Button state and position last from record to record, so each case starts with a new
        // keyboard.
        RecordingConsole rc;
        Screen s(rc);
        RoutineStack rs;
        Keyboard kb(rc, s, rs);
        rc.input.assign(c.records.begin(), c.records.end());
        // All records are polled before the first read, so moves that follow each other can merge:
        // three of them come out as one code with the last position.
        for (int i = 0; i < 10; ++i) kb.poll();
        std::vector<int> got;
        for (int i = 0; i < 10; ++i)
            if (int code = kb.read_key(false, 0, Events::all); code != 0) got.push_back(code);
        EXPECT_EQ(got, c.codes) << c.what;
        EXPECT_EQ(kb.mouse_position(), c.position) << c.what;
    }
}

TEST_F(KeyboardTest, KeysOnlyReadsDropMouseAndFocus) {
    con.input.push_back(mouse_record(7, 3, mouse::kLeftButton));
    con.input.push_back(focus_record());
    con.press('k');
    EXPECT_EQ(keyboard.read_key(true, 0, Events::keys), 'k');
    EXPECT_EQ(con.count("mouse"), 0);
    // The dropped press still moves the known mouse position.
    EXPECT_EQ(keyboard.mouse_position(), (std::pair<int, int>{3, 7}));

    // All events: focus is still dropped.
    con.input.push_back(focus_record());
    con.input.push_back(mouse_record(8, 3, 0, mouse::kMoved));
    EXPECT_EQ(keyboard.read_key(true, 0, Events::all), k::kMouseMove);
}

TEST_F(KeyboardTest, WaitingForAllEventsAsksForMouseReports) {
    con.on_idle = [](RecordingConsole& rc) {
        EXPECT_TRUE(rc.mouse_reporting);
        if (rc.idles == 2) rc.input.push_back(mouse_record(1, 1, mouse::kLeftButton));
    };
    // The press is at a new place, so the move comes out first.
    EXPECT_EQ(keyboard.read_key(true, 0, Events::all), k::kMouseMove);
    EXPECT_FALSE(con.mouse_reporting);
    // Reporting is switched on once for the whole wait, not at each idle step, and is off again
    // when the read returns.
    EXPECT_EQ(con.count("mouse on"), 1);
}

TEST_F(KeyboardTest, ReadKeyWaitEnds) {
    using Clock = std::chrono::steady_clock;
    con.on_idle = [](RecordingConsole&) { std::this_thread::sleep_for(std::chrono::milliseconds(1)); };

    // No wait: one pass, no idle step.
    EXPECT_EQ(keyboard.read_key(false, 0, Events::keys), 0);
    EXPECT_EQ(con.idles, 0);

    // A time limit, in whole milliseconds.
    const auto start = Clock::now();
    // 0.0509 s is cut to 50 ms, so 50 ms is the most the check below may demand. There is no upper
    // bound, as a busy machine may take longer.
    EXPECT_EQ(keyboard.read_key(true, 0.0509, Events::keys), 0);
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(50));

    // A limit under 0.01 s is none: the key that comes later is read.
    con.idles = 0;
    // Thirty steps of at least 1 ms go well past the 5 ms asked for, so a read that took them as a
    // limit would return 0 before the key comes.
    con.on_idle = [](RecordingConsole& rc) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (rc.idles == 30) rc.press('k');
    };
    EXPECT_EQ(keyboard.read_key(true, 0.005, Events::keys), 'k');

    // An end request ends the wait.
    con.idles = 0;
    // The request made in the fifth step must end the wait before a sixth, hence the exact count
    // below.
    con.on_idle = [this](RecordingConsole& rc) {
        if (rc.idles == 5) keyboard.request_end();
    };
    EXPECT_EQ(keyboard.read_key(true, 0, Events::keys), 0);
    EXPECT_EQ(con.idles, 5);
}

TEST_F(KeyboardTest, RecordsReadAlreadyAreTakenBeforeAnyWait) {
    // A key release read in the same batch as the next key gives nothing;
    // the key behind it must not wait for the console to signal again.
    con.input.push_back(InputRecord{});
    con.press('k');
    keyboard.poll();  // takes the batch, hands out the release
    EXPECT_EQ(keyboard.read_key(true, 0, Events::keys), 'k');
    EXPECT_EQ(con.idles, 0);
}

TEST_F(KeyboardTest, MousePlacesAreTakenFromTheConsoleIntoTheGrid) {
    con.resize_to(10, 40);
    // The console shows 10 by 40 cells of a larger grid, so the window moves just far enough to
    // hold the cursor: top 20 - 10 + 1 = 11, left 70 - 40 + 1 = 31. The mouse at console row 2,
    // column 3 is then at grid row 13, column 34.
    screen.cursor_move(20, 70);
    con.input.push_back(mouse_record(3, 2, 0, mouse::kMoved));
    EXPECT_EQ(keyboard.read_key(false, 0, Events::all), key::kMouseMove);
    EXPECT_EQ(keyboard.mouse_position(), std::make_pair(2 + screen.window_top(), 3 + screen.window_left()));
    EXPECT_EQ(screen.window_top(), 11);
    EXPECT_EQ(screen.window_left(), 31);
}

// No read or question runs here, so the poll alone has to pick up the new size.
TEST_F(KeyboardTest, EveryPollTakesAResize) {
    con.resize_to(30, 100);
    keyboard.poll();
    EXPECT_EQ(screen.view_rows(), 30);
    EXPECT_EQ(screen.cols(), 100);
}

// The size changes in the first idle step and the key comes in the second, so the resize has to be
// taken while the read is waiting.
TEST_F(KeyboardTest, WaitingReadFollowsAResize) {
    con.on_idle = [](RecordingConsole& rc) {
        if (rc.idles == 1) rc.resize_to(30, 100);
        if (rc.idles == 2) rc.press('k');
    };
    EXPECT_EQ(keyboard.read_key(true, 0, Events::keys), 'k');
    EXPECT_EQ(screen.rows(), 30);
    EXPECT_EQ(screen.cols(), 100);
}

}  // namespace
}  // namespace airlog::console
