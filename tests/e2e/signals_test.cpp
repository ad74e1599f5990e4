// Signals that used to kill the program in the middle of what it was doing:
// a file-size limit reached by the log's write, an error stream whose reader
// has gone, and a stop asked for by SIGTSTP.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "e2e/instrument_pane.hpp"
#include "e2e/terminal_pane.hpp"

namespace airlog::testing {
namespace {

using namespace std::chrono_literals;

class Signals : public EndToEndTest {};

TEST_F(Signals, AFileSizeLimitLeavesTheLogWholeAndTheRecordWaits) {
    // Whole lines up to a few bytes short of the 512-byte limit that
    // `ulimit -f 1` sets in this shell: the next record goes in only in part.
    std::string earlier;
    while (earlier.size() + 16 <= 500) earlier += "earlier record\r\n";
    dir.write("air-voltage.log", earlier);
    TmuxSession term(with_instrument("--rate 200 --value 3", "ulimit -f 1; " + shell_quote(kBinary)), dir.path());
    answer(term, "5", "0");
    ASSERT_TRUE(term.wait_for_text("Attenzione: dato non salvato su air-voltage.log (File too large)", kRecordWait))
        << term.dump();
    EXPECT_EQ(dir.read("air-voltage.log"), earlier) << "no part of the record is left in the log";

    term.press("Escape");
    EXPECT_NE(status(term), 128 + 25) << term.dump();
    expect_modes_restored();
}

TEST_F(Signals, AClosedErrorStreamLetsTheCancelReportEndTheProgramTheOrderlyWay) {
    // Standard error is a pipe whose reader has ended already.
    TmuxSession term("stty -g > modes-before; (" + shell_quote(kBinary) +
                         " 2>&1 >/dev/tty; echo $? > status) | true; stty -g > modes-after; printf '$ after'; sleep 60",
                     dir.path());
    ASSERT_TRUE(term.wait_for_text("della porta seriale:")) << term.dump();
    term.press("M-c");
    EXPECT_EQ(status(term), 0) << term.dump();
    expect_modes_restored();
}

TEST_F(Signals, AStopGivesTheTerminalBackAndTheContinueTakesItOverAgain) {
    // A shell with job control that leaves the terminal's modes as the
    // stopped program left them: what the modes are while it is stopped is
    // the program's doing. `fg` continues it.
    TerminalPane pane("set -m; stty -g > modes-before; sh -c 'echo $$ > pid; exec " + kBinary +
                          "'; stty -g > modes-stopped; fg; echo $? > status; stty -g > modes-after; printf '$ after'; "
                          "sleep 60",
                      dir.path());
    ASSERT_TRUE(pane.wait_for_text("della porta seriale:")) << pane.dump();
    pane.type("COM3");
    pane.press("Enter");
    ASSERT_TRUE(pane.wait_for_text("Variable does not exist: COM3")) << pane.dump();
    const auto box = pane.rows();
    ASSERT_TRUE(eventually([&] { return !dir.read("pid").empty(); }));
    const std::size_t before_stop = pane.bytes().size();

    run_command("kill -TSTP " + dir.read("pid"));
    // The shell goes on once the program has stopped, and reads the modes.
    ASSERT_TRUE(eventually([&] { return !dir.read("modes-stopped").empty(); })) << pane.dump();
    EXPECT_EQ(dir.read("modes-stopped"), dir.read("modes-before"));

    // fg continues it: the box is drawn again and keys are raw again.
    ASSERT_TRUE(pane.wait_for([&](const auto& rows) { return rows == box; }, 5s)) << pane.dump();
    const std::string modes = run_command("stty -a -F " + pane.tty());
    EXPECT_NE(modes.find("-icanon"), std::string::npos) << modes;
    // The box's mouse reports were switched off and the Alt setting given
    // back at the stop, and both asked for again after it.
    const std::string since = pane.bytes().substr(before_stop);
    const auto mouse_off = since.find("\x1b[?1000l");
    const auto alt_back = since.find("\x1b[?1036r");
    ASSERT_NE(mouse_off, std::string::npos);
    ASSERT_NE(alt_back, std::string::npos);
    EXPECT_NE(since.find("\x1b[?1000h", mouse_off), std::string::npos);
    EXPECT_NE(since.find("\x1b[?1036s\x1b[?1036h", alt_back), std::string::npos);

    pane.press("Enter");  // Quit
    EXPECT_EQ(status(pane), 1) << pane.dump();
    expect_modes_restored();
}

TEST_F(Signals, AStopLongerThanTheSilenceNoticeIsNoSilence) {
    TmuxSession term(with_instrument("--rate 5 --value 2", shell_quote(kBinary) + " & echo $! > pid; wait $!"),
                     dir.path());
    answer(term, "5", "1");
    std::this_thread::sleep_for(2s);
    ASSERT_TRUE(eventually([&] { return !dir.read("pid").empty(); }));
    const std::string pid = dir.read("pid");
    run_command("kill -STOP " + pid);
    std::this_thread::sleep_for(12s);
    run_command("kill -CONT " + pid);
    EXPECT_FALSE(term.wait_for_text("nessun dato", 3s)) << term.dump();
    term.press("Escape");
    EXPECT_EQ(status(term), 0) << term.dump();
}

}  // namespace
}  // namespace airlog::testing
