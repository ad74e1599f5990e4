/*
 * Checks how a list of arguments turns into a CommandLine, and how a bad list is refused. Two
 * tables drive parse_command_line, one for accepted lists and one for refused ones, and compare
 * action, answers and error text. A last test looks for fixed phrases in the usage and version
 * texts.
 */
#include "acquisition/command_line.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace airlog::acquisition {
namespace {

using Action = CommandLine::Action;

TEST(ProgramCommandLine, Parses) {
    struct Case {
        std::vector<std::string> arguments;
        Action action;
        std::optional<std::string> port;
        std::optional<std::string> log;
    };
    // An option written without = takes the next argument whatever it looks like, so --port --log
    // gives port the text "--log" and leaves log unset. An empty answer is "" and not nullopt.
    // Answers are passed on as text, so 2+3 is not computed here.
    const std::vector<Case> cases = {
        {{}, Action::run, std::nullopt, std::nullopt},
        {{"--port", "5", "--log", "0"}, Action::run, "5", "0"},
        {{"--log", "1"}, Action::run, std::nullopt, "1"},
        {{"--port=2+3"}, Action::run, "2+3", std::nullopt},
        {{"--port", "-1"}, Action::run, "-1", std::nullopt},  // a value, not an option
        {{"--port", "--log"}, Action::run, "--log", std::nullopt},
        {{"--port", ""}, Action::run, "", std::nullopt},  // Enter alone
        {{"--port", "COM3"}, Action::run, "COM3", std::nullopt},
        {{"--port", "5", "--help"}, Action::help, "5", std::nullopt},
        {{"-h"}, Action::help, std::nullopt, std::nullopt},
        {{"/?"}, Action::help, std::nullopt, std::nullopt},
        {{"--version"}, Action::version, std::nullopt, std::nullopt},
        {{"--version", "--help"}, Action::help, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        const CommandLine command = parse_command_line(c.arguments);
        // front() on an empty vector is undefined, so the case with no arguments needs its own
        // label.
        const std::string what = c.arguments.empty() ? "(none)" : c.arguments.front();
        EXPECT_EQ(command.action, c.action) << what;
        EXPECT_EQ(command.answers.port, c.port) << what;
        EXPECT_EQ(command.answers.log, c.log) << what;
        EXPECT_EQ(command.error, "") << what;
    }
}

TEST(ProgramCommandLine, BadUsageSaysWhat) {
    // Arguments after --help are still checked: --help -x is refused because of -x. Both spellings
    // of an option count towards "given twice".
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"5"}, "unknown option 5"},
        {{"--porta", "5"}, "unknown option --porta"},
        {{"--help", "-x"}, "unknown option -x"},
        {{"--port"}, "--port needs an answer"},
        {{"--port", "5", "--log"}, "--log needs an answer"},
        {{"--port", "5", "--port=6"}, "--port given twice"},
        {{"--log", "0\r"}, "--log: an answer cannot hold control characters"},
        {{"--port", "5\t"}, "--port: an answer cannot hold control characters"},
    };
    for (const auto& [arguments, error] : cases) {
        const CommandLine command = parse_command_line(arguments);
        EXPECT_EQ(command.action, Action::bad_usage) << error;
        EXPECT_EQ(command.error, error);
        // Answers read before the fault are dropped too: in --port 5 --log the 5 was already
        // accepted, yet port must come back unset.
        EXPECT_FALSE(command.answers.port || command.answers.log) << error;
    }
}

TEST(ProgramCommandLine, UsageNamesEveryOptionAndTheStatuses) {
    const std::string usage = usage_text();
    for (const char* part : {"--port ANSWER", "--log ANSWER", "--help", "--version", "/?", "AIRLOG_COM<n>",
                             "air-voltage.log", "qz_out.log", "Exit status: 0", "2 bad command line", "man airlog"})
        EXPECT_NE(usage.find(part), std::string::npos) << part;
    // rfind with start position 0 can match only at the very beginning, so this is a prefix test.
    EXPECT_EQ(version_text().rfind("airlog ", 0), 0u);
}

}  // namespace
}  // namespace airlog::acquisition
