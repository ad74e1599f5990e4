// The whole program in a real terminal, reading the instrument simulator on a
// pseudo-terminal: records on the console and in the log, Esc, the cancel
// keys, a port that cannot be opened, and the end on SIGTERM.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>

#include "e2e/instrument_pane.hpp"

namespace airlog::testing {
namespace {

using AcquisitionEndToEnd = EndToEndTest;

TEST_F(AcquisitionEndToEnd, WholeRecordOnTheConsoleAndInTheLogThenEsc) {
    dir.write("air-voltage.log", "earlier record\r\n");
    TmuxSession term(with_instrument("--rate 400 --value -3"), dir.path());
    answer(term, "5", "0");
    // 1800 readings, each followed by a pause of at least 20 ms.
    ASSERT_TRUE(term.wait_for_text("<ESC> Per uscire", kRecordWait)) << term.dump();
    const std::regex record(R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2} , -3\.0000)");
    const auto rows = term.screen();
    ASSERT_GE(rows.size(), 8u);
    const std::string shown = rows[7];
    ASSERT_GE(shown.size(), 30u) << term.dump();
    const std::string line = shown.substr(0, shown.size() - 30);
    EXPECT_TRUE(std::regex_match(line, record)) << shown;
    EXPECT_EQ(shown.substr(line.size()), kRecordSuffix);
    // Answer 0 keeps the old content; the record follows it with CR LF.
    const std::string logged = "earlier record\r\n" + line + "\r\n";
    EXPECT_EQ(log_once(logged), logged);

    term.press("Escape");
    EXPECT_EQ(status(term), 0) << term.dump();
    expect_modes_restored();
    // What the shell writes next starts on a fresh line below the record.
    EXPECT_TRUE(term.wait_for([](const auto& r) { return r.size() > 8 && r[8] == "$ after"; })) << term.dump();
}

TEST_F(AcquisitionEndToEnd, CancelDuringTheAcquisition) {
    TmuxSession term(with_instrument("--rate 50 --value 12", shell_quote(kBinary) + " 2> errors"), dir.path());
    answer(term, "5", "1");
    ASSERT_TRUE(acquiring(dir)) << term.dump();
    term.press("M-c");
    EXPECT_EQ(status(term), 0) << term.dump();
    EXPECT_EQ(dir.read("errors"), "\r\nCancelled at: LEGGEDASERIALE (77) in airlog\r\nMAIN (35) in airlog\r\n");
    EXPECT_EQ(dir.read("air-voltage.log"), "") << "no record for the unfinished cycle";
    expect_modes_restored();
}

TEST_F(AcquisitionEndToEnd, PortThatCannotBeOpened) {
    TmuxSession term("stty -g > modes-before; AIRLOG_COM3=/no/port " + shell_quote(kBinary) +
                         "; echo $? > status; stty -g > modes-after; sleep 60",
                     dir.path());
    answer(term, "3", "0");
    EXPECT_EQ(status(term), 1) << term.dump();
    EXPECT_EQ(term.screen()[7], "Impossibile aprire la porta seriale 3 (/no/port): No such file or directory");
    expect_modes_restored();
}

TEST_F(AcquisitionEndToEnd, TerminatedBySigtermRestoresTheTerminal) {
    // Started in the background so the pane's shell knows its process number.
    TmuxSession term(with_instrument("--rate 50 --value 1", shell_quote(kBinary) + " & echo $! > pid; wait $!"),
                     dir.path());
    answer(term, "5", "1");
    ASSERT_TRUE(acquiring(dir)) << term.dump();
    ASSERT_FALSE(dir.read("pid").empty());
    run_command("kill -TERM " + dir.read("pid"));
    EXPECT_EQ(status(term), 128 + 15) << term.dump();
    expect_modes_restored();
}

}  // namespace
}  // namespace airlog::testing
