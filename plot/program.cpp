/*
 * Carries out one run of the command: it turns the arguments into options, reads the logs, builds
 * an SVG chart or an HTML page in memory and writes it out. The time zone and the window are
 * settled before the main reading, because each record is turned into an instant and tested
 * against the window as it streams past. With --last and neither end given, the logs are read once
 * more beforehand to find their latest instant. The output's name decides the form, and with it
 * whether the records themselves are kept or only a digest of them. Nothing is written to the
 * output before the whole chart is ready.
 */
#include "plot/program.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cerrno>
#include <cstdio>
#include <chrono>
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

/// Writes the whole text to an open file and closes it; gives the reason
/// when it cannot.
std::optional<std::string> write_and_close(std::FILE* file, const std::string& text) {
    errno = 0;
    const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
    // The write's errno is saved because fclose may change it. The file is closed even after a
    // failed write, and a failed close counts as a failure too, since buffered bytes may reach the
    // file only then.
    const int write_error = errno;
    const bool closed = std::fclose(file) == 0;
    if (written && closed) return std::nullopt;
    const int error = write_error != 0 ? write_error : errno;
    return std::string(error != 0 ? std::strerror(error) : "write error");
}

/// The most records of one log that a page carries.
constexpr std::size_t kMostPageRecords = std::numeric_limits<std::uint32_t>::max();

/// Writes the chart to `path`, never through a half-made file: into a new
/// file beside it, which then takes the place of the old one in one step, so
/// that a failure leaves what was there. A device or a pipe is written to as
/// it is, and nothing airlog-plot did not make is ever removed.
std::optional<std::string> write_file(const std::string& path, const std::string& text) {
    const std::string target = link_target(path);
    if (file_kind(target) == FileKind::other) {
        errno = 0;
        std::FILE* file = open_file(target, "wb");
        if (file == nullptr) return std::string(errno != 0 ? std::strerror(errno) : "cannot be opened");
        return write_and_close(file, text);
    }
    const std::size_t slash = target.find_last_of("/\\");
    // The folder keeps its last separator, so "out/a.svg" splits into "out/" and "a.svg". For a
    // bare name it is empty, and the temporary file lands in the current directory.
    const std::string folder = slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
    const std::string name = target.substr(folder.size());
    // A name of its own for each try: two charts written at once never share one.
    static std::uint64_t count = 0;
    const auto now = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    // For "out/a.svg" this gives a name such as "out/.a.svg.123457.tmp". It lies in the target's
    // own folder because a rename in one step needs both names on the same file system. The
    // counter tells apart the calls of one process, the clock those of different processes.
    const std::string temporary = folder + "." + name + "." + std::to_string(now % 1000000007 + ++count) + ".tmp";
    errno = 0;
    std::FILE* file = open_file(temporary, "wb");
    if (file == nullptr) return std::string(errno != 0 ? std::strerror(errno) : "cannot be created");
    if (auto error = write_and_close(file, text)) {
        remove_file(temporary);
        return error;
    }
    errno = 0;
    if (!replace_file(temporary, target)) {
        // Saved before remove_file, which may set errno itself and hide why the replacement
        // failed.
        const int error = errno;
        remove_file(temporary);
        return std::string(error != 0 ? std::strerror(error) : "cannot be replaced");
    }
    return std::nullopt;
}

/// True when the output is to be a page rather than an SVG chart.
bool is_page(std::string_view output) {
    constexpr std::string_view kExtension = ".html";
    // Being longer than the extension also means that `before` is not empty, as back() needs.
    if (output.size() <= kExtension.size()) return false;
    const std::string_view extension = output.substr(output.size() - kExtension.size());
    const std::string_view before = output.substr(0, output.size() - kExtension.size());
    if (before.back() == '/' || before.back() == '\\') return false;  // a file named only ".html"
    // Only the output's characters are lowered, kExtension being lower case already, so
    // "Chart.HTML" is a page as well. The cast matters because tolower is undefined for negative
    // values, which the bytes of a UTF-8 name can have as plain char.
    return std::equal(extension.begin(), extension.end(), kExtension.begin(), kExtension.end(), [](char a, char b) {
        return std::tolower(static_cast<unsigned char>(a)) == b;
    });
}

}  // namespace

std::string usage() {
    // The option names, the default log and the exit statuses are spelled out by hand, so a change
    // to parse_command_line, kDefaultLog or the statuses has to be repeated in this text.
    return "usage: airlog-plot [-o OUT] [--title TEXT] [--ylabel TEXT] [--tz ZONE]\n"
           "                   [--from STAMP] [--to STAMP] [--last LENGTH]\n"
           "                   [--width PIXELS] [--height PIXELS] [LOG ...]\n"
           "Draws airlog's logs (air-voltage.log when none is named) as one SVG chart,\n"
           "a line for each log, written to OUT.svg or beside the first log as .svg.\n"
           "  -o OUT          where the chart goes (OUT.svg); a name ending in .html gives\n"
           "                  a page that zooms down to every record; - is standard output\n"
           "  --title TEXT    the chart's title (default: the log's name)\n"
           "  --ylabel TEXT   the value axis' name, with its unit (default: mean)\n"
           "  --tz ZONE       the time zone of the stamps (default: the machine's, or TZ)\n"
           "  --from STAMP    the window's start, such as 2026-03-02 or \"2026-03-02 10:00\"\n"
           "  --to STAMP      the window's end (a date alone: the end of that day)\n"
           "  --last LENGTH   the window's length before its end (or the last record):\n"
           "                  12h, 7d, 2w\n"
           "  --width PIXELS, --height PIXELS\n"
           "                  the picture's size (default: 960 wide, as tall as it needs)\n"
           "  -h, --help      this text\n"
           "Exit status: 0 chart written, 1 no record read or chart not written,\n"
           "2 bad command line.\n";
}

// Goes through the arguments from left to right and returns at the first bad one, with an error
// text in place of options. Only -o is refused when repeated; for the other options that take a
// value, the last one given holds.
CommandLine parse_command_line(const std::vector<std::string>& arguments) {
    Options options;
    bool output_given = false;
    bool only_logs = false;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        // The test for an empty argument protects argument[0]; such an argument counts as a log's
        // name. After "--" a name like "-old.log" is a log too.
        if (only_logs || argument.empty() || argument[0] != '-') {
            options.logs.push_back(argument);
            continue;
        }
        // Takes the next argument whatever it looks like, so "-o -" works although the value
        // starts with a dash. The index moves on, but `argument` stays bound to the option itself,
        // which the error messages below rely on.
        auto value = [&](std::string& into) {
            if (i + 1 >= arguments.size()) return false;
            into = arguments[++i];
            return true;
        };
        if (argument == "--") {
            only_logs = true;
        } else if (argument == "--help" || argument == "-h") {
            // Parsing goes on, so a bad argument after --help still gives its error instead of the
            // help text.
            options.help = true;
        } else if (argument == "-o") {
            if (output_given) return {std::nullopt, "-o given twice"};
            // An empty name is refused because run() takes an empty output to mean that none was
            // given.
            if (!value(options.output) || options.output.empty()) return {std::nullopt, "-o needs a file name"};
            output_given = true;
        } else if (argument == "--tz") {
            if (!value(options.zone) || options.zone.empty()) return {std::nullopt, "--tz needs a time zone"};
        } else if (argument == "--title") {
            std::string title;
            if (!value(title)) return {std::nullopt, "--title needs a text"};
            options.title = title;
        } else if (argument == "--ylabel") {
            if (!value(options.value_label)) return {std::nullopt, "--ylabel needs a text"};
        } else if (argument == "--from" || argument == "--to") {
            std::string text;
            const bool to = argument == "--to";
            const auto stamp = value(text) ? parse_stamp(text, to) : std::nullopt;
            if (!stamp) return {std::nullopt, argument + " needs a stamp such as 2026-03-02 or \"2026-03-02 10:00\""};
            (to ? options.to : options.from) = stamp;
        } else if (argument == "--last") {
            std::string text;
            options.last = value(text) ? parse_length(text) : std::nullopt;
            if (!options.last) return {std::nullopt, "--last needs a length such as 12h, 7d or 2w"};
        } else if (argument == "--width" || argument == "--height") {
            std::string text;
            const bool width = argument == "--width";
            const int least = width ? 320 : 160;
            constexpr int kMost = 20000;
            int pixels = 0;
            // A missing value is turned into a failed conversion, so that the one test below
            // covers it. Comparing `end` refuses "800px", where from_chars stops after the 800
            // without an error.
            const auto [end, error] = value(text) ? std::from_chars(text.data(), text.data() + text.size(), pixels)
                                                  : std::from_chars_result{text.data(), std::errc::invalid_argument};
            if (error != std::errc{} || end != text.data() + text.size() || pixels < least || pixels > kMost)
                return {std::nullopt, argument + " needs a number of pixels from " + std::to_string(least) + " to " +
                                          std::to_string(kMost)};
            (width ? options.width : options.height) = pixels;
        } else {
            return {std::nullopt, "unknown option " + argument};
        }
    }
    if (options.logs.empty()) options.logs.push_back(kDefaultLog);
    if (options.last && options.from && options.to) return {std::nullopt, "--last goes with --from or --to, not both"};
    // The ends are compared as local stamps, for the zone is not looked up until run(). Equal ends
    // are let through.
    if (options.from && options.to && seconds_from_civil(*options.from) > seconds_from_civil(*options.to))
        return {std::nullopt, "--from is after --to"};
    return {options, {}};
}

std::optional<CivilTime> parse_stamp(const std::string& text, bool end_of_day) {
    // The same fields as a record's stamp, which the record parser checks.
    std::string line = text;
    if (line.size() > 10 && line[10] == 'T') line[10] = ' ';
    // Missing parts are filled in by length: "2026-03-02T10:00" has had its T replaced, is 16 long
    // and gets ":00". Any other length is left as it is and fails below unless it is 19.
    if (line.size() == 10) line += end_of_day ? " 23:59:59" : " 00:00:00";
    else if (line.size() == 16) line += ":00";
    // A mean of 0 completes the record line. The length is tested as well because the parser
    // allows blanks before the comma, so a stamp with a space after it would otherwise pass.
    const auto record = parse_record(line + " , 0");
    if (line.size() != 19 || !record) return std::nullopt;
    return civil_from_seconds(record->time);
}

std::optional<Seconds> parse_length(const std::string& text) {
    if (text.size() < 2) return std::nullopt;
    const char unit = text.back();
    // A size of 0 marks an unknown unit. The condition below tests it first, so the division by
    // size is not reached with 0.
    const Seconds size = unit == 'h' ? kHour : unit == 'd' ? kDay : unit == 'w' ? 7 * kDay : 0;
    std::int64_t count = 0;
    const char* end = text.data() + text.size() - 1;
    // The unit is left out of the range, and the digits must fill all the rest: "1.5d" stops at
    // the point and is refused.
    const auto [at, error] = std::from_chars(text.data(), end, count);
    // Up to ten thousand years, so that the window's ends stay in range.
    if (size == 0 || error != std::errc{} || at != end || count <= 0 || count > 3'652'425 * kDay / size)
        return std::nullopt;
    // The limit on count is divided by the unit's size, so the product is at most 3,652,425 days
    // in any unit and cannot overflow. "2w" gives 2 * 7 * kDay.
    return count * size;
}

// Worked out on the name's bytes, both separators counted on every system,
// so that one command names the same chart everywhere.
std::string default_output(const std::string& log) {
    const std::size_t slash = log.find_last_of("/\\");
    const std::size_t start = slash == std::string::npos ? 0 : slash + 1;
    // The dot is looked for in the name alone, so one in a folder's name is no extension:
    // "logs.d/air" becomes "logs.d/air.svg".
    const std::string_view name = std::string_view(log).substr(start);
    const std::size_t dot = name.rfind('.');
    // A name whose only dot is its first character (".log"), and "..",
    // have no extension: .svg is added to them.
    const bool extension = dot != std::string_view::npos && dot > 0 && name != "..";
    // For "logs/air.log" start is 5 and dot is 3, so the first 8 characters, "logs/air", are kept
    // and ".svg" is added.
    return log.substr(0, extension ? start + dot : log.size()) + ".svg";
}

// A bad command line or time zone gives kBadUsage, and later failures give kFailed. A log that
// cannot be read does not fail the run by itself: as long as some record was read, the chart is
// drawn and the error told afterwards.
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
    const bool to_standard_output = output == "-";
    const bool page = !to_standard_output && is_page(output);
    // Left empty for an SVG chart; the reading loop takes an element of it only when a page is
    // wanted.
    std::vector<std::vector<Record>> page_records(page ? options.logs.size() : 0);
    bool page_too_big = false;  // more records than a page can carry, or than memory holds

    const ZoneLookup zone = system_zone(options.zone);
    if (!zone.rules) {
        err << kName << ": " << zone.error << '\n';
        return kBadUsage;
    }
    const LocalTime clock(*zone.rules);

    // The window's ends as instants: a repeated hour's first pass at the
    // start, its second at the end.
    Window window;
    if (options.from) window.from = clock.to_instants(seconds_from_civil(*options.from)).earlier;
    if (options.to) window.to = clock.to_instants(seconds_from_civil(*options.to)).later;
    // At most one end is set here, since parse_command_line refuses --last together with both. The
    // length is added to or taken from an instant, so a day is kDay seconds even across a clock
    // change.
    if (options.last) {
        if (window.from) {
            window.to = *window.from + *options.last;
        } else if (window.to) {
            window.from = *window.to - *options.last;
        } else {
            // The last stretch of time the logs cover: up to their latest record.
            std::optional<Seconds> latest;
            for (const std::string& log : options.logs) {
                StampResolver stamps(clock);
                LogReader reader([&](const Record& record) {
                    const Seconds instant = stamps.instant(record.time);
                    if (!latest || instant > *latest) latest = instant;
                });
                // The result is not needed: a log that fails here adds no more instants, and the
                // main reading below keeps its error for the messages.
                read_log_file(log, reader);
            }
            // With no record at all the window keeps both ends unset.
            if (latest) window = {*latest - *options.last, *latest};
        }
    }

    // Sized once before the loop, so the references that the sinks hold into it stay valid while a
    // log is read.
    std::vector<ChartSeries> series(options.logs.size());
    std::uint64_t records = 0;
    std::uint64_t skipped = 0;
    std::uint64_t outside = 0;
    for (std::size_t i = 0; i < options.logs.size(); ++i) {
        ChartSeries& s = series[i];
        s.name = options.logs[i];
        std::vector<Record>* kept = page ? &page_records[i] : nullptr;
        // One resolver for each log, shared by both sinks, so it meets the stamps of records and
        // of off-scale lines in file order. They reach it before the window is tested, those
        // outside included.
        StampResolver stamps(clock);
        LogReader reader([&s, &stamps, &window, kept, &page_too_big](const Record& record) {
            const Record instant{stamps.instant(record.time), record.mean};
            if (!window.contains(instant.time)) {
                ++s.outside;
                return;
            }
            // The digest goes on counting after a page has run out of room, so the message about
            // too many records can give their full number.
            s.digest.add(instant);
            if (kept == nullptr || page_too_big) return;
            if (kept->size() >= kMostPageRecords) {
                page_too_big = true;
                return;
            }
            // Caught here so that the reading goes on. A failed push_back leaves the vector as it
            // was, and the flag keeps later records from trying again.
            try {
                kept->push_back(instant);
            } catch (const std::bad_alloc&) {
                page_too_big = true;
            }
        });
        reader.on_off_scale([&s, &stamps, &window](Seconds stamp) {
            const Seconds instant = stamps.instant(stamp);
            // An off-scale stamp outside the window is dropped without adding to `outside`; its
            // line is among the skipped ones in either case.
            if (window.contains(instant)) s.off_scale.add(instant);
        });
        // An error and records can go together: what was read before a failure has already reached
        // the digest and stays in the chart.
        if (const auto error = read_log_file(s.name, reader)) s.error = *error;
        s.skipped = reader.skipped();
        records += s.digest.count();
        skipped += s.skipped;
        outside += s.outside;
    }
    // Each log is named with the first reason that applies: a read error, then records outside the
    // window, then skipped lines. An empty log gets its name alone.
    if (records == 0) {
        std::string why;
        for (const ChartSeries& s : series) {
            if (!why.empty()) why += ", ";
            why += s.name;
            if (!s.error.empty())
                why += " (cannot be read: " + s.error + ")";
            else if (s.outside > 0)
                why += " (" + std::to_string(s.outside) + (s.outside == 1 ? " record" : " records") +
                       " outside the window)";
            else if (s.skipped > 0)
                why += " (" + std::to_string(s.skipped) + (s.skipped == 1 ? " line" : " lines") + " skipped)";
        }
        err << kName << ": no record in " << why << '\n';
        return kFailed;
    }

    // Every log is compared, since -o may name any of them, and this comes before the first write.
    // Standard output is exempt, "-" being no file name there.
    for (const std::string& log : options.logs) {
        if (!to_standard_output && same_file(output, log)) {
            err << kName << ": the chart would replace the log " << log << "; name another file with -o\n";
            return kFailed;
        }
    }
    // An empty --title is still a given one and is kept; only a missing option falls back to the
    // log's name or to a count such as "3 logs".
    const std::string title =
        options.title ? *options.title
                      : options.logs.size() == 1 ? options.logs.front() : std::to_string(options.logs.size()) + " logs";
    ChartOptions chart_options;
    chart_options.title = title;
    chart_options.value_label = options.value_label;
    chart_options.clock = &clock;
    chart_options.window = window;
    // Assigned only when given, so that the layout's own default width stays otherwise.
    if (options.width) chart_options.layout.width = *options.width;
    chart_options.height = options.height;
    std::string chart;
    // A page that ran out of room during the reading is not rendered. Rendering takes memory of
    // its own and can run out too, so both cases end in the same message below.
    if (page && !page_too_big) {
        try {
            chart = render_page(series, page_records, chart_options);
        } catch (const std::bad_alloc&) {
            page_too_big = true;
        }
    } else if (!page) {
        chart = render_chart(series, chart_options);
    }
    if (page_too_big) {
        err << kName << ": " << records << " records are too many for a page here; draw them as an .svg chart\n";
        return kFailed;
    }
    if (to_standard_output) {
        out.write(chart.data(), static_cast<std::streamsize>(chart.size()));
        // Flushed before the stream is tested, because a failure of buffered output may show only
        // then.
        out.flush();
        if (!out) {
            err << kName << ": cannot write the chart to standard output\n";
            return kFailed;
        }
    } else if (const auto error = write_file(output, chart)) {
        err << kName << ": cannot write " << output << ": " << *error << '\n';
        return kFailed;
    }
    // Told only once the chart has been written; the status stays kWritten.
    for (const ChartSeries& s : series)
        if (!s.error.empty()) err << kName << ": " << s.name << " cannot be read: " << s.error << '\n';
    // With the chart on standard output, what was written is told on the error stream.
    std::ostream& told = to_standard_output ? err : out;
    // Gives a line such as "air.svg: 1200 records, 30 outside the window, 1 line skipped", where
    // the last two parts appear only when their count is not 0.
    told << (to_standard_output ? std::string("standard output") : output) << ": " << records
         << (records == 1 ? " record" : " records");
    if (outside > 0) told << ", " << outside << " outside the window";
    if (skipped > 0) told << ", " << skipped << (skipped == 1 ? " line" : " lines") << " skipped";
    told << '\n';
    return kWritten;
}

}  // namespace airlog::plot
