// Resizes, and a stop and a continue, in a real terminal: what the screen
// holds survives, is shown again at once in every state, and what is typed
// afterwards lands where it shows.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "e2e/terminal_pane.hpp"

namespace airlog::testing {
namespace {

using namespace std::chrono_literals;

using TerminalResize = EndToEndTest;

TEST_F(TerminalResize, AnAnswerTypedAcrossResizesStaysWholeAndTheScreenComesBackAsItWas) {
    TerminalPane pane(program("C.UTF-8"), dir.path());
    ASSERT_TRUE(pane.wait_for_text("della porta seriale:")) << pane.dump();
    pane.type("12");
    ASSERT_TRUE(pane.wait_for_text(kPortPrompt + "12")) << pane.dump();
    const auto before = pane.rows();

    pane.resize(40, 10);
    // The row of the cursor is in view, its end with the answer.
    ASSERT_TRUE(pane.wait_for_text("seriale: 12")) << pane.dump();
    pane.type("3");
    ASSERT_TRUE(pane.wait_for_text("seriale: 123")) << pane.dump();
    EXPECT_EQ(pane.row(5), "rire il numero della porta seriale: 123");
    EXPECT_EQ(pane.cursor(), std::make_pair(5, 39));

    pane.resize(100, 30);
    ASSERT_TRUE(pane.wait_for_text(kPortPrompt + "123")) << pane.dump();
    pane.resize(80, 25);
    ASSERT_TRUE(pane.wait_for([&](const auto& rows) { return rows.size() == 25 && rows[5] == kPortPrompt + "123"; }))
        << pane.dump();
    auto rows = pane.rows();
    auto expected = before;
    expected[5] += "3";
    EXPECT_EQ(rows, expected) << pane.dump();
    EXPECT_EQ(pane.cursor(), std::make_pair(5, 43));

    // The answer is the whole of it: port 123 is tried.
    pane.press("Enter");
    ASSERT_TRUE(pane.wait_for_text("per crearne uno nuovo:")) << pane.dump();
    pane.type("0");
    pane.press("Enter");
    EXPECT_EQ(status(pane), 1) << pane.dump();
    EXPECT_TRUE(pane.wait_for_text("porta seriale 123")) << pane.dump();
}

TEST_F(TerminalResize, TheAlertBoxStaysInViewAndWhole) {
    TerminalPane pane(program("C.UTF-8"), dir.path());
    ASSERT_TRUE(pane.wait_for_text("della porta seriale:")) << pane.dump();
    pane.type("COM3");
    pane.press("Enter");
    ASSERT_TRUE(pane.wait_for_text("Variable does not exist: COM3")) << pane.dump();
    const auto with_box = pane.rows();
    ASSERT_EQ(with_box[10].find("┌"), 13u) << pane.dump();

    // 60 columns: the box (columns 13 to 66) moves in whole, frame to frame.
    pane.resize(60, 25);
    ASSERT_TRUE(pane.wait_for([](const auto& rows) {
        return rows.size() > 14 && rows[10].starts_with("      ┌") && rows[10].ends_with("┐") &&
               rows[14].ends_with("┘");
    })) << pane.dump();
    // 40 by 10: the box's top left, not nothing.
    pane.resize(40, 10);
    ASSERT_TRUE(pane.wait_for([](const auto& rows) {
        return rows.size() == 10 && rows[5].starts_with("┌") && rows[6].find("Error BASE/1003") != std::string::npos;
    })) << pane.dump();
    pane.resize(80, 25);
    ASSERT_TRUE(pane.wait_for([&](const auto& rows) { return rows == with_box; })) << pane.dump();

    pane.type("q");
    EXPECT_EQ(status(pane), 1) << pane.dump();
    const auto rows = pane.rows();
    EXPECT_EQ(rows[5], kPortPrompt + "COM3");
    for (int r = 10; r <= 14; ++r) EXPECT_EQ(rows[static_cast<std::size_t>(r)], "") << r;
}

TEST_F(TerminalResize, DuringTheAcquisitionAResizeIsShownAtOnceWhetherTheInstrumentSendsOrNot) {
    for (const char* pace : {"--rate 50 --value 4", "--rate 0.05 --value 4"}) {
        SCOPED_TRACE(pace);
        TempDir here;
        TerminalPane pane(program("C.UTF-8", instrument(pace)), here.path());
        answer(pane, "5", "1");
        ASSERT_TRUE(pane.wait_for_text(kLogPrompt + "1")) << pane.dump();
        ASSERT_TRUE(acquiring(here)) << pane.dump();
        const auto before = pane.rows();
        pane.resize(40, 10);
        ASSERT_TRUE(pane.wait_for([](const auto& rows) { return rows.size() == 10; })) << pane.dump();
        std::this_thread::sleep_for(300ms);
        pane.resize(80, 25);
        // Within one receive: at once while readings come, a second while
        // the instrument is silent.
        EXPECT_TRUE(pane.wait_for([&](const auto& rows) { return rows == before; }, 5s)) << pane.dump();
        pane.press("Escape");
        EXPECT_TRUE(pane.wait_for([&](auto&) { return !here.read("status").empty(); })) << pane.dump();
        EXPECT_EQ(here.read("status"), "0\n");
    }
}

TEST_F(TerminalResize, AfterAStopAndFgInBashTheModesAreRawAndTheScreenIsWhole) {
    // An interactive bash with job control; the job (a shell that runs the
    // program and keeps its status) is stopped as a whole, as by Ctrl+Z.
    TerminalPane pane(instrument("--rate 50 --value 4") + "PS1='$ ' exec bash --norc --noprofile -i", dir.path());
    ASSERT_TRUE(pane.wait_for_text("$")) << pane.dump();
    pane.type("LANG=C.UTF-8 sh -c 'echo $$ > pid; " + kBinary + "; echo $? > status'");
    pane.press("Enter");
    answer(pane, "5", "1");
    ASSERT_TRUE(pane.wait_for_text(kLogPrompt + "1")) << pane.dump();
    ASSERT_TRUE(acquiring(dir)) << pane.dump();
    const auto before = pane.rows();

    ASSERT_FALSE(dir.read("pid").empty()) << pane.dump();
    run_command("kill -TSTP -" + dir.read("pid"));
    ASSERT_TRUE(pane.wait_for_text("Stopped")) << pane.dump();
    pane.type("fg");
    pane.press("Enter");
    // bash writes the job's command line over the screen; the program draws
    // its own screen again and takes the terminal's modes back.
    EXPECT_TRUE(pane.wait_for([&](const auto& rows) { return rows == before; }, 5s)) << pane.dump();
    // The program takes the modes back as it draws, or within its watch
    // after the continue if the shell puts its own back later.
    std::string modes;
    EXPECT_TRUE(eventually([&] {
        modes = run_command("stty -a -F " + pane.tty());
        return modes.find("-icanon") != std::string::npos && modes.find("-echo ") != std::string::npos;
    })) << modes;
    pane.type("x");
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(pane.rows(), before) << "typed keys do not echo";

    pane.press("Escape");
    EXPECT_TRUE(pane.wait_for([&](auto&) { return !dir.read("status").empty(); })) << pane.dump();
    EXPECT_EQ(dir.read("status"), "0\n");
}

}  // namespace
}  // namespace airlog::testing
