// The end of a console that closes with the program: its last words wait for
// a key; a console that outlives the program ends at once.
#include "console/console.hpp"

#include <gtest/gtest.h>

#include "console/keyboard.hpp"
#include "support/recording_console.hpp"

namespace airlog::console {
namespace {

using testing::RecordingConsole;

constexpr const char* kCloseText = "Premere un tasto per chiudere la finestra";

// Each test starts with a started console, one line printed and the end already requested, so the
// test body only has to call end().
class ConsoleEndTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The pending break is kept outside the fixture, so one left by another test would leak
        // into this one. It is cleared before and after each test.
        take_pending_break();
        ASSERT_EQ(console.start(), StartResult::ok);
        console.keyboard().set_cancel_handler([this] { ++cancels; });
        console.screen().print_line("Impossibile aprire la porta seriale 3: Accesso negato");
        console.keyboard().request_end();
    }
    void TearDown() override { take_pending_break(); }

    // Must stay declared before console, which is built on it: members are constructed in this
    // order and destroyed in reverse.
    RecordingConsole con;
    Console console{con};
    int cancels = 0;
};

TEST_F(ConsoleEndTest, AWindowOfItsOwnKeepsTheLastWordsUntilAKey) {
    struct Case {
        const char* what;
        // A plain function pointer is enough because the lambdas in the table capture nothing.
        void (*strike)(RecordingConsole&);
    };
    const Case cases[] = {
        {"a letter", [](RecordingConsole& c) { c.press('q'); }},
        {"Esc", [](RecordingConsole& c) { c.press(key::kEsc); }},
        {"Alt+C, which cancels nothing now", [](RecordingConsole& c) { c.press(key::kAltC); }},
        {"a break", [](RecordingConsole&) { set_pending_break(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RecordingConsole own;
        own.own_window = true;
        Console window(own);
        ASSERT_EQ(window.start(), StartResult::ok);
        int cancelled = 0;
        window.keyboard().set_cancel_handler([&cancelled] { ++cancelled; });
        window.screen().print_line("Attenzione: 1 dato non salvato su air-voltage.log:");
        window.keyboard().request_end();
        // Typed while the program worked: these must not close the window.
        own.press(key::kEsc);
        own.type("xy");
        // Runs at each idle step of the wait inside end(). The console must still be open every
        // time, and the strike comes at the third step. An exact count of 3 afterwards shows both
        // that the earlier Esc, x and y did not cut the wait short and that a single strike ended
        // it.
        own.on_idle = [&c](RecordingConsole& rc) {
            EXPECT_FALSE(rc.ended);
            if (rc.idles == 3) c.strike(rc);
        };
        window.end();
        EXPECT_TRUE(own.ended);
        EXPECT_EQ(own.idles, 3);
        EXPECT_EQ(own.row_text(1), "Attenzione: 1 dato non salvato su air-voltage.log:");
        EXPECT_EQ(own.row_text(2), kCloseText);
        // Alt+C and the break serve only as the awaited key here: the cancel handler stays silent,
        // and the break is used up instead of being left pending.
        EXPECT_EQ(cancelled, 0);
        EXPECT_FALSE(pending_break());
    }
}

TEST_F(ConsoleEndTest, AConsoleThatOutlivesTheProgramEndsAtOnce) {
    con.press('q');
    // A copy taken before end(), so that the comparison shows nothing was added to the display.
    const auto shown = con.display;
    console.end();
    EXPECT_TRUE(con.ended);
    // No idle step means that end() never waited, so the queued q is not what let it finish.
    EXPECT_EQ(con.idles, 0);
    EXPECT_EQ(con.display, shown);
    EXPECT_EQ(con.row_text(2), "");
}

}  // namespace
}  // namespace airlog::console
