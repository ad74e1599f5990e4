// The whole program in a real terminal, reading the instrument simulator on a
// pseudo-terminal: records on the console and in the log, Esc, the cancel
// keys, a port that cannot be opened, and the end on SIGTERM.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>

#include "support/posix/tmux_session.hpp"

namespace airlog::testing {
namespace {

const std::string kBinary = AIRLOG_BINARY;
const std::string kSimulator = AIRLOG_SIM_BINARY;

/// A pane script: starts the simulator, points port 5 at it, then runs the
/// program (`run` is the shell text that starts it) between two readings of
/// the terminal's modes, and keeps its exit status.
std::string with_instrument(const std::string& simulator_options, const std::string& run = "") {
    return shell_quote(kSimulator) + " --port 5 " + simulator_options + " > sim.out 2>&1 & sim=$!; " +
           "while ! grep -q '^AIRLOG_COM5=' sim.out; do sleep 0.05; done; " +
           "export \"$(grep '^AIRLOG_COM5=' sim.out)\"; " +
           "stty -g > modes-before; " + (run.empty() ? shell_quote(kBinary) : run) +
           "; echo $? > status; printf '%s' '$ after'; stty -g > modes-after; kill $sim; sleep 60";
}

class AcquisitionEndToEnd : public ::testing::Test {
protected:
    TempDir dir;

    void answer(TmuxSession& term, const std::string& port, const std::string& log) {
        ASSERT_TRUE(term.wait_for_text("della porta seriale:")) << term.dump();
        term.type(port);
        term.press("Enter");
        ASSERT_TRUE(term.wait_for_text("per crearne uno nuovo:")) << term.dump();
        term.type(log);
        term.press("Enter");
    }

    int status(TmuxSession& term) {
        EXPECT_TRUE(term.wait_for([&](auto&) { return !dir.read("status").empty(); })) << term.dump();
        return std::atoi(dir.read("status").c_str());
    }

    void expect_modes_restored() {
        ASSERT_FALSE(dir.read("modes-after").empty());
        EXPECT_EQ(dir.read("modes-before"), dir.read("modes-after"));
    }
};

TEST_F(AcquisitionEndToEnd, WholeRecordOnTheConsoleAndInTheLogThenEsc) {
    dir.write("air-voltage.log", "earlier record\r\n");
    TmuxSession term(with_instrument("--rate 400 --value -3"), dir.path());
    answer(term, "5", "0");
    // 1800 readings, each followed by a pause of at least 20 ms.
    ASSERT_TRUE(term.wait_for_text("<ESC> Per uscire", std::chrono::seconds(90))) << term.dump();
    const std::regex record(R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2} , -3\.0000)");
    const auto rows = term.screen();
    ASSERT_GE(rows.size(), 8u);
    const std::string shown = rows[7];
    ASSERT_GE(shown.size(), 30u) << term.dump();
    const std::string line = shown.substr(0, shown.size() - 30);
    EXPECT_TRUE(std::regex_match(line, record)) << shown;
    EXPECT_EQ(shown.substr(line.size()), "        ..... <ESC> Per uscire");
    // Answer 0 keeps the old content; the record follows it with CR LF.
    EXPECT_EQ(dir.read("air-voltage.log"), "earlier record\r\n" + line + "\r\n");

    term.press("Escape");
    EXPECT_EQ(status(term), 0) << term.dump();
    expect_modes_restored();
    // What the shell writes next starts on a fresh line below the record.
    EXPECT_TRUE(term.wait_for([](const auto& r) { return r.size() > 8 && r[8] == "$ after"; })) << term.dump();
}

TEST_F(AcquisitionEndToEnd, CancelDuringTheAcquisition) {
    TmuxSession term(with_instrument("--rate 50 --value 12", shell_quote(kBinary) + " 2> errors"), dir.path());
    answer(term, "5", "1");
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    term.press("M-c");
    EXPECT_EQ(status(term), 0) << term.dump();
    EXPECT_EQ(dir.read("errors"), "\r\nCancelled at: LEGGEDASERIALE (77) in airlog\r\nMAIN (35) in airlog\r\n");
    EXPECT_EQ(dir.read("air-voltage.log"), "") << "no record for the unfinished cycle";
    expect_modes_restored();
}

TEST_F(AcquisitionEndToEnd, PortThatCannotBeOpened) {
    TmuxSession term("stty -g > modes-before; AIRLOG_COM3=/nonexistent/port " + shell_quote(kBinary) +
                         "; echo $? > status; stty -g > modes-after; sleep 60",
                     dir.path());
    answer(term, "3", "0");
    EXPECT_EQ(status(term), 1) << term.dump();
    EXPECT_EQ(term.screen()[7], "Impossibile aprire la porta seriale 3: No such file or directory");
    expect_modes_restored();
}

TEST_F(AcquisitionEndToEnd, TerminatedBySigtermRestoresTheTerminal) {
    // Started in the background so the pane's shell knows its process number.
    TmuxSession term(with_instrument("--rate 50 --value 1", shell_quote(kBinary) + " & echo $! > pid; wait $!"),
                     dir.path());
    answer(term, "5", "1");
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    ASSERT_FALSE(dir.read("pid").empty());
    run_command("kill -TERM " + dir.read("pid"));
    EXPECT_EQ(status(term), 128 + 15) << term.dump();
    expect_modes_restored();
}

}  // namespace
}  // namespace airlog::testing
