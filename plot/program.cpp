#include "plot/program.hpp"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>
#include <new>
#include <string_view>

#include "plot/chart.hpp"
#include "plot/file_system.hpp"
#include "plot/html_page.hpp"
#include "plot/log_reader.hpp"
#include "plot/time_zone.hpp"

namespace airlog::plot {
namespace {

constexpr const char* kName = "airlog-plot";
constexpr const char* kDefaultLog = "air-voltage.log";

/// Writes the whole text to the file; gives the reason when it cannot. A
/// chart cut short is removed again.
std::optional<std::string> write_file(const std::string& path, const std::string& text) {
    errno = 0;
    std::FILE* file = open_file(path, "wb");
    if (file == nullptr) return std::string(errno != 0 ? std::strerror(errno) : "cannot be created");
    const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
    const int write_error = errno;
    const bool closed = std::fclose(file) == 0;
    if (written && closed) return std::nullopt;
    const int error = write_error != 0 ? write_error : errno;
    remove_file(path);
    return std::string(error != 0 ? std::strerror(error) : "write error");
}

/// The most records of one log that a page carries.
constexpr std::size_t kMostPageRecords = std::numeric_limits<std::uint32_t>::max();

/// True when the output is to be a page rather than an SVG chart.
bool is_page(std::string_view output) {
    constexpr std::string_view kExtension = ".html";
    if (output.size() <= kExtension.size()) return false;
    const std::string_view extension = output.substr(output.size() - kExtension.size());
    const std::string_view before = output.substr(0, output.size() - kExtension.size());
    if (before.back() == '/' || before.back() == '\\') return false;  // a file named only ".html"
    return std::equal(extension.begin(), extension.end(), kExtension.begin(), kExtension.end(), [](char a, char b) {
        return std::tolower(static_cast<unsigned char>(a)) == b;
    });
}

}  // namespace

std::string usage() {
    return "usage: airlog-plot [-o OUT.svg] [--title TEXT] [--tz ZONE] [LOG ...]\n"
           "Draws airlog's logs (air-voltage.log when none is named) as one SVG chart,\n"
           "a line for each log, written to OUT.svg or beside the first log as .svg.\n"
           "  -o OUT.svg      where the chart goes; a name ending in .html gives a page\n"
           "                  that zooms down to every record\n"
           "  --title TEXT    the chart's title (default: the log's name)\n"
           "  --tz ZONE       the time zone of the stamps (default: the machine's, or TZ)\n"
           "  -h, --help      this text\n"
           "Exit status: 0 chart written, 1 no record read or chart not written, 2 bad command line.\n";
}

CommandLine parse_command_line(const std::vector<std::string>& arguments) {
    Options options;
    bool output_given = false;
    bool only_logs = false;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        if (only_logs || argument.empty() || argument[0] != '-') {
            options.logs.push_back(argument);
            continue;
        }
        auto value = [&](std::string& into) {
            if (i + 1 >= arguments.size()) return false;
            into = arguments[++i];
            return true;
        };
        if (argument == "--") {
            only_logs = true;
        } else if (argument == "--help" || argument == "-h") {
            options.help = true;
        } else if (argument == "-o") {
            if (output_given) return {std::nullopt, "-o given twice"};
            if (!value(options.output) || options.output.empty()) return {std::nullopt, "-o needs a file name"};
            output_given = true;
        } else if (argument == "--tz") {
            if (!value(options.zone) || options.zone.empty()) return {std::nullopt, "--tz needs a time zone"};
        } else if (argument == "--title") {
            std::string title;
            if (!value(title)) return {std::nullopt, "--title needs a text"};
            options.title = title;
        } else {
            return {std::nullopt, "unknown option " + argument};
        }
    }
    if (options.logs.empty()) options.logs.push_back(kDefaultLog);
    return {options, {}};
}

// Worked out on the name's bytes, both separators counted on every system,
// so that one command names the same chart everywhere.
std::string default_output(const std::string& log) {
    const std::size_t slash = log.find_last_of("/\\");
    const std::size_t start = slash == std::string::npos ? 0 : slash + 1;
    const std::string_view name = std::string_view(log).substr(start);
    const std::size_t dot = name.rfind('.');
    // A name whose only dot is its first character (".log"), and "..",
    // have no extension: .svg is added to them.
    const bool extension = dot != std::string_view::npos && dot > 0 && name != "..";
    return log.substr(0, extension ? start + dot : log.size()) + ".svg";
}

int run(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err) {
    const CommandLine command = parse_command_line(arguments);
    if (!command.options) {
        err << kName << ": " << command.error << '\n' << usage();
        return kBadUsage;
    }
    const Options& options = *command.options;
    if (options.help) {
        out << usage();
        return kWritten;
    }

    // A page carries every record; the SVG keeps only its digest.
    const std::string output = options.output.empty() ? default_output(options.logs.front()) : options.output;
    const bool page = is_page(output);
    std::vector<std::vector<Record>> page_records(page ? options.logs.size() : 0);
    bool page_too_big = false;  // more records than a page can carry, or than memory holds

    const ZoneLookup zone = system_zone(options.zone);
    if (!zone.rules) {
        err << kName << ": " << zone.error << '\n';
        return kBadUsage;
    }
    const LocalTime clock(*zone.rules);

    std::vector<ChartSeries> series(options.logs.size());
    std::uint64_t records = 0;
    std::uint64_t skipped = 0;
    for (std::size_t i = 0; i < options.logs.size(); ++i) {
        ChartSeries& s = series[i];
        s.name = options.logs[i];
        std::vector<Record>* kept = page ? &page_records[i] : nullptr;
        StampResolver stamps(clock);
        LogReader reader([&s, &stamps, kept, &page_too_big](const Record& record) {
            const Record instant{stamps.instant(record.time), record.mean};
            s.digest.add(instant);
            if (kept == nullptr || page_too_big) return;
            if (kept->size() >= kMostPageRecords) {
                page_too_big = true;
                return;
            }
            try {
                kept->push_back(instant);
            } catch (const std::bad_alloc&) {
                page_too_big = true;
            }
        });
        if (const auto error = read_log_file(s.name, reader)) s.error = *error;
        s.skipped = reader.skipped();
        records += s.digest.count();
        skipped += s.skipped;
    }
    if (records == 0) {
        std::string why;
        for (const ChartSeries& s : series) {
            if (!why.empty()) why += ", ";
            why += s.name;
            if (!s.error.empty())
                why += " (cannot be read: " + s.error + ")";
            else if (s.skipped > 0)
                why += " (" + std::to_string(s.skipped) + (s.skipped == 1 ? " line" : " lines") + " skipped)";
        }
        err << kName << ": no record in " << why << '\n';
        return kFailed;
    }

    for (const std::string& log : options.logs) {
        if (same_file(output, log)) {
            err << kName << ": the chart would replace the log " << log << "; name another file with -o\n";
            return kFailed;
        }
    }
    const std::string title =
        options.title ? *options.title
                      : options.logs.size() == 1 ? options.logs.front() : std::to_string(options.logs.size()) + " logs";
    std::string chart;
    if (page && !page_too_big) {
        try {
            chart = render_page(series, page_records, title, &clock);
        } catch (const std::bad_alloc&) {
            page_too_big = true;
        }
    } else if (!page) {
        chart = render_chart(series, {title, {}, &clock});
    }
    if (page_too_big) {
        err << kName << ": " << records << " records are too many for a page here; draw them as an .svg chart\n";
        return kFailed;
    }
    if (const auto error = write_file(output, chart)) {
        err << kName << ": cannot write " << output << ": " << *error << '\n';
        return kFailed;
    }
    for (const ChartSeries& s : series)
        if (!s.error.empty()) err << kName << ": " << s.name << " cannot be read: " << s.error << '\n';
    out << output << ": " << records << (records == 1 ? " record" : " records");
    if (skipped > 0) out << ", " << skipped << (skipped == 1 ? " line" : " lines") << " skipped";
    out << '\n';
    return kWritten;
}

}  // namespace airlog::plot
