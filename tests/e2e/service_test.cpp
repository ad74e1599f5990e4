// The service unit's command line, run as systemd runs it: the unit's
// environment, then its environment file, then ExecStart, on a terminal of
// its own (a pseudo-terminal here, a virtual console there), started again
// after it ends. The log goes on across the restart.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/instrument_pane.hpp"
#include "e2e/terminal_pane.hpp"

namespace airlog::testing {
namespace {

struct Unit {
    std::vector<std::string> environment;  // NAME=value, in order
    std::string exec_start;
};

Unit read_unit() {
    std::ifstream in(std::string(AIRLOG_SOURCE_DIR) + "/service/airlog@.service");
    Unit unit;
    std::string line;
    while (std::getline(in, line)) {
        if (line.starts_with("Environment=")) unit.environment.push_back(line.substr(12));
        if (line.starts_with("ExecStart=")) unit.exec_start = line.substr(10);
    }
    return unit;
}

/// ExecStart as shell text: the program built here, and each ${NAME} one
/// word, as systemd expands it.
std::string command_of(const Unit& unit) {
    std::string command = std::regex_replace(unit.exec_start, std::regex(R"(^/usr/bin/airlog\b)"), shell_quote(kBinary));
    return std::regex_replace(command, std::regex(R"(\$\{([A-Z0-9_]+)\})"), "\"$${$1}\"");
}

TEST(ServiceUnit, ItsCommandLineLogsAndGoesOnWithTheSameLogAfterARestart) {
    const Unit unit = read_unit();
    ASSERT_NE(unit.exec_start, "") << "no ExecStart in the unit";
    ASSERT_NE(unit.exec_start.find("--log 0"), std::string::npos) << unit.exec_start;
    TempDir dir;
    // The settings as an operator writes them, the device the simulator's.
    std::string script = instrument("--rate 400 --value 7") +
                         "printf 'AIRLOG_PORT=5\\nAIRLOG_COM5=%s\\nAIRLOG_TTY=8\\n' \"$AIRLOG_COM5\" > lab.conf; "
                         "unset AIRLOG_COM5 LANG; ";
    for (const auto& assignment : unit.environment) script += "export " + shell_quote(assignment) + "; ";
    // Two runs, as Restart=always makes them; the first is ended by SIGTERM,
    // as a stop or a shutdown ends it.
    script += "for run in 1 2; do (set -a; . ./lab.conf; set +a; exec " + command_of(unit) +
              ") & echo $! > pid; wait $!; echo $? >> statuses; done; printf '%s' '" + kAfter + "'; sleep 60";
    TerminalPane pane(script, dir.path());

    ASSERT_TRUE(pane.wait_for_text(kRecordSuffix, kRecordWait)) << pane.dump();
    EXPECT_EQ(pane.row(5), kPortPrompt + "5");
    EXPECT_EQ(pane.row(6), kLogPrompt + "0");
    const std::regex record(R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2} , 7\.0000)");
    const std::string first = records_on(pane.rows()).at(0);
    EXPECT_TRUE(std::regex_match(first, record)) << first;
    ASSERT_EQ(once_settled([&] { return dir.read("air-voltage.log"); }, first + "\r\n"), first + "\r\n");

    const std::string first_pid = dir.read("pid");
    run_command("kill -TERM " + first_pid);
    ASSERT_TRUE(eventually([&] { return !dir.read("statuses").empty() && dir.read("pid") != first_pid; }));
    EXPECT_EQ(dir.read("statuses"), "143\n");
    // The second run starts on a cleared screen and appends to the same log.
    ASSERT_TRUE(pane.wait_for([](const auto& rows) { return records_on(rows).empty() && rows.size() > 6 &&
                                                             rows[6] == kLogPrompt + "0"; }, std::chrono::seconds(20)))
        << pane.dump();
    ASSERT_TRUE(pane.wait_for([](const auto& rows) { return !records_on(rows).empty(); }, kRecordWait)) << pane.dump();
    const std::string second = records_on(pane.rows()).at(0);
    EXPECT_TRUE(std::regex_match(second, record)) << second;
    const std::string both = first + "\r\n" + second + "\r\n";
    EXPECT_EQ(once_settled([&] { return dir.read("air-voltage.log"); }, both), both);
    pane.press("Escape");
    EXPECT_TRUE(pane.wait_for_text(kAfter)) << pane.dump();
    EXPECT_EQ(dir.read("statuses"), "143\n0\n");
}

}  // namespace
}  // namespace airlog::testing
