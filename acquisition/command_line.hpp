// The command line: the answers to the two questions, given in advance, and
// the help and version requests.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace airlog::acquisition {

/// Answers taken from the command line, as the operator would type them; a
/// question without one waits for the keyboard.
struct GivenAnswers {
    std::optional<std::string> port;
    std::optional<std::string> log;
};

struct CommandLine {
    enum class Action { run, help, version, bad_usage };
    Action action = Action::run;
    GivenAnswers answers;
    std::string error;  ///< what is wrong, for bad_usage
};

inline constexpr int kBadUsageStatus = 2;

/// The arguments after the program's name, as code page 437 texts.
CommandLine parse_command_line(const std::vector<std::string>& arguments);

/// The help text: the options, the environment, the files, the exit
/// statuses and where the manual is.
std::string usage_text();

/// "airlog <version>" and a line end.
std::string version_text();

}  // namespace airlog::acquisition
