// airlog-plot's command line and its run: read the logs, write the chart.
#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "plot/civil_time.hpp"

namespace airlog::plot {

struct Options {
    std::vector<std::string> logs;  // air-voltage.log when none is named
    std::string output;             // empty: beside the first log, as .svg
    std::optional<std::string> title;
    std::string zone;  // --tz: the time zone the stamps were written in; empty: the machine's
    // The time window: local times, and the length of --last.
    std::optional<CivilTime> from, to;
    std::optional<Seconds> last;
    std::string value_label = "mean";  // --ylabel
    std::optional<int> width, height;  // in pixels
    bool help = false;
};

/// A stamp of --from or --to: `yyyy-mm-dd`, with ` hh:mm` or ` hh:mm:ss` (or
/// a T for the space) after it. A date alone is its first second, or with
/// `end_of_day` its last.
std::optional<CivilTime> parse_stamp(const std::string& text, bool end_of_day);

/// A length of --last: a whole number followed by h, d or w.
std::optional<Seconds> parse_length(const std::string& text);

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
