// airlog-plot's command line and its run: read the logs, write the chart.
#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace airlog::plot {

struct Options {
    std::vector<std::string> logs;  // air-voltage.log when none is named
    std::string output;             // empty: beside the first log, as .svg
    std::optional<std::string> title;
    std::string zone;  // --tz: the time zone the stamps were written in; empty: the machine's
    bool help = false;
};

/// The options of a command line (without the program's name), or the
/// reason it is not one.
struct CommandLine {
    std::optional<Options> options;
    std::string error;
};
CommandLine parse_command_line(const std::vector<std::string>& arguments);

/// The usage text, ended by a line end.
std::string usage();

/// Where the chart of `log` goes by default: beside it, its extension
/// replaced by .svg.
std::string default_output(const std::string& log);

/// Exit statuses.
constexpr int kWritten = 0;
constexpr int kFailed = 1;     // no record could be read, or the chart could not be written
constexpr int kBadUsage = 2;

/// Runs the program: messages go to `out` and `err`; gives the exit status.
int run(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err);

}  // namespace airlog::plot
