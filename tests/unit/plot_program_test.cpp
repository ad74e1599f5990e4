// The program as a whole, in process: its command line, where the chart goes,
// its exit statuses and messages, and the chart's size for long logs.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <limits>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "plot/chart.hpp"
#include "plot/program.hpp"

namespace airlog::plot {
namespace {

namespace fs = std::filesystem;

/// The chart's text as it reads, every tag a space: the legend's lines run
/// on wherever they were cut.
std::string text_of(const std::string& svg) {
    std::string text;
    bool in_tag = false;
    for (char c : svg) {
        // A bracket adds a space only if the text is not empty and does not already end in one, so
        // words on either side of several tags in a row end up one space apart. Runs of blanks
        // outside tags shrink in the same way.
        if (c == '<' || c == '>') {
            in_tag = c == '<';
            if (!text.empty() && text.back() != ' ') text += ' ';
        } else if (!in_tag && !(c == ' ' && !text.empty() && text.back() == ' ')) {
            text += c;
        }
    }
    return text;
}

ChartOptions titled(const std::string& title) {
    ChartOptions options;
    options.title = title;
    return options;
}

TEST(CommandLine, OptionsAndLogs) {
    // The rows fix these rules: with no log named, air-voltage.log is taken; after -- a name may
    // start with a dash; -o appears at most once and is not empty, while an empty title is
    // allowed; --last is refused beside both --from and --to; a window must not end before it
    // starts.
    struct Case {
        std::vector<std::string> arguments;
        bool valid;
        std::vector<std::string> logs = {};
        std::string output = {};
        // A null pointer means that no title was asked for, which is not the same as an empty one:
        // the row with an empty title expects the option to be present.
        const char* title = nullptr;
    } cases[] = {
        {{}, true, {"air-voltage.log"}},
        {{"a.log", "b/air-voltage.log"}, true, {"a.log", "b/air-voltage.log"}},
        {{"-o", "out.svg", "--title", "Lab 3", "a.log"}, true, {"a.log"}, "out.svg", "Lab 3"},
        {{"a.log", "--title", ""}, true, {"a.log"}, "", ""},
        {{"--", "-odd.log"}, true, {"-odd.log"}},
        {{"-o"}, false},
        {{"-o", ""}, false},
        {{"-o", "a.svg", "-o", "b.svg"}, false},
        {{"--title"}, false},
        {{"-x"}, false},
        {{"--width=3"}, false},
        {{"--tz", ""}, false},
        {{"--from", "2026-03-02", "--to", "2026-03-02 10:00", "--ylabel", "Tensione (V)"}, true, {"air-voltage.log"}},
        {{"--last", "7d", "--to", "2026-03-02T10:00:00"}, true, {"air-voltage.log"}},
        {{"--width", "1200", "--height", "600"}, true, {"air-voltage.log"}},
        {{"--from", "2026-03-02", "--to", "2026-03-01"}, false},
        {{"--last", "1d", "--from", "2026-03-01", "--to", "2026-03-02"}, false},
        {{"--from", "2026-02-30"}, false},
        {{"--from", "yesterday"}, false},
        {{"--last", "7"}, false},
        {{"--last", "7m"}, false},
        {{"--last", "-1d"}, false},
        {{"--width", "100"}, false},
        {{"--height", "6e2"}, false},
    };
    for (const Case& c : cases) {
        const CommandLine parsed = parse_command_line(c.arguments);
        const std::string shown = ::testing::PrintToString(c.arguments);
        ASSERT_EQ(parsed.options.has_value(), c.valid) << shown;
        if (!c.valid) {
            EXPECT_FALSE(parsed.error.empty()) << shown;
            continue;
        }
        EXPECT_EQ(parsed.options->logs, c.logs) << shown;
        EXPECT_EQ(parsed.options->output, c.output) << shown;
        EXPECT_EQ(parsed.options->title.has_value(), c.title != nullptr) << shown;
        if (c.title != nullptr && parsed.options->title) {
            EXPECT_EQ(*parsed.options->title, c.title) << shown;
        }
    }
    EXPECT_TRUE(parse_command_line({"--help"}).options->help);

    // The window is kept as civil fields, not as an instant, so the test converts it itself. A day
    // without a time means its first second for --from and its last for --to, which makes both
    // days count in full.
    const Options window = *parse_command_line({"--from", "2026-03-02", "--to", "2026-03-03"}).options;
    EXPECT_EQ(seconds_from_civil(*window.from), seconds_from_civil({2026, 3, 2, 0, 0, 0}));
    EXPECT_EQ(seconds_from_civil(*window.to), seconds_from_civil({2026, 3, 3, 23, 59, 59}));  // the day's end
    EXPECT_EQ(*parse_command_line({"--last", "2w"}).options->last, 14 * kDay);
}

TEST(CommandLine, TheChartGoesBesideTheFirstLog) {
    EXPECT_EQ(default_output("air-voltage.log"), "air-voltage.svg");
    EXPECT_EQ(fs::path(default_output("lab.3/air-voltage.log")), fs::path("lab.3/air-voltage.svg"));
    EXPECT_EQ(default_output("log"), "log.svg");
    // Both separators on every system, so that a command names the same chart
    // everywhere; a dot in a folder's name is no extension.
    const struct {
        const char* log;
        const char* chart;
    } cases[] = {
        {"C:\\Misure citt\u00e0\\air-voltage.log", "C:\\Misure citt\u00e0\\air-voltage.svg"},
        {"lab.3\\log", "lab.3\\log.svg"},
        {"lab.3/log", "lab.3/log.svg"},
        {"logs/.log", "logs/.log.svg"},
        {"a.b.log", "a.b.svg"},
    };
    // An extension is cut only when its dot stands after the last separator and is not the first
    // character of the name: lab.3\log and .log both get .svg appended, while a.b.log loses just
    // its last part.
    for (const auto& c : cases) EXPECT_EQ(default_output(c.log), c.chart) << c.log;
}

// Gives each test a folder of its own and runs the program inside the test's process, with its two
// streams captured as strings. GoogleTest builds a new fixture for each test, so files and
// messages do not pass from one to the next.
class Program : public ::testing::Test {
protected:
    Program() {
        const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
        dir_ = fs::temp_directory_path() / ("airlog-plot-test-" + std::to_string(now));
        fs::create_directories(dir_);
    }
    ~Program() override {
        // An exception leaving a destructor would end the whole run, so the removal reports into
        // an error code, which is ignored.
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }

    std::string path(const std::string& name) const { return (dir_ / name).string(); }
    void write(const std::string& name, const std::string& bytes) const {
        fs::create_directories((dir_ / name).parent_path());
        // Binary mode keeps CR LF and LF as given on every system. The temporary stream closes at
        // the end of the statement, so the bytes are in the file before the program opens it.
        std::ofstream(dir_ / name, std::ios::binary) << bytes;
    }
    std::string read(const std::string& name) const {
        std::ifstream in(dir_ / name, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }
    int run_with(const std::vector<std::string>& arguments) {
        out_.str("");
        err_.str("");
        // The stamps are checked as written: shown in UTC, read as UTC.
        std::vector<std::string> with_zone{"--tz", "UTC"};
        // The zone goes in front, where a -- among the arguments cannot turn it into the name of a
        // log.
        with_zone.insert(with_zone.end(), arguments.begin(), arguments.end());
        return run(with_zone, out_, err_);
    }

    fs::path dir_;
    std::ostringstream out_, err_;
};

// Three records and one off-scale line. The mean of 6.8583, 6.9001 and 6.7500 is 20.5084 / 3 =
// 6.83613, which the summary shows as 6.8361.
const std::string kLog = "2026-01-01 00:00:00 , 6.8583\r\n2026-01-01 00:06:00 , 6.9001\r\n"
                         "2026-01-01 00:12:00 , ******\r\n2026-01-01 00:18:00 , 6.7500\r\n";

std::size_t occurrences(const std::string& text, const std::string& what) {
    std::size_t count = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++count;
    return count;
}

TEST_F(Program, SeveralLogsGiveOneChartWithALineEach) {
    write("lab1/air-voltage.log", kLog);
    write("lab2/air-voltage.log", "2026-01-01 00:03:00 , 7.1\n2026-01-01 00:09:00 , 7.2\n");
    ASSERT_EQ(run_with({path("lab1/air-voltage.log"), path("lab2/air-voltage.log")}), kWritten) << err_.str();
    EXPECT_EQ(err_.str(), "");
    const std::string svg = read("lab1/air-voltage.svg");
    EXPECT_EQ(occurrences(svg, "class=\"series\""), 2u);
    EXPECT_EQ(occurrences(svg, "class=\"legend\""), 2u);
    const std::string text = text_of(svg);
    // The off-scale record is one of the skipped lines, not a further one, so the program's output
    // below still says 1 line skipped for 3 + 2 records.
    EXPECT_NE(text.find("3 records, lowest 6.7500, highest 6.9001, mean 6.8361 (1 line skipped, 1 of them off-scale "
                        "records)"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("2026-01-01 00:03:00 to 2026-01-01 00:09:00, 2 records"), std::string::npos);
    EXPECT_NE(svg.find("<title>2 logs</title>"), std::string::npos);
    // Each column names its log and says what its points are, on hovering.
    EXPECT_NE(svg.find("<title>" + path("lab1/air-voltage.log") + ": 1 record at 00:06, 6.9001</title>"),
              std::string::npos);
    // The asterisks' record is marked at the top edge.
    EXPECT_NE(svg.find(": off-scale record at 2026-01-01 00:12:00</title>"), std::string::npos);
    EXPECT_NE(out_.str().find("5 records, 1 line skipped"), std::string::npos);
}

TEST_F(Program, ExitStatusesAndMessages) {
    write("air-voltage.log", kLog);
    write("foreign.log", "not a log\r\nat all\r\n");
    write("empty.log", "");

    EXPECT_EQ(run_with({"--help"}), kWritten);
    EXPECT_EQ(out_.str(), usage());

    EXPECT_EQ(run_with({"--bogus"}), kBadUsage);
    EXPECT_EQ(err_.str(), "airlog-plot: unknown option --bogus\n" + usage());

    const struct {
        std::vector<std::string> arguments;
        const char* message;
    } failures[] = {
        {{path("missing.log")}, "cannot be read: "},
        {{path("foreign.log")}, "(2 lines skipped)"},
        {{path("empty.log"), path("missing.log")}, "no record in "},
        {{"-o", path("no-such-dir/x.svg"), path("air-voltage.log")}, "cannot write "},
        {{"-o", path("air-voltage.log"), path("air-voltage.log")}, "would replace the log"},
    };
    for (const auto& f : failures) {
        const std::string shown = ::testing::PrintToString(f.arguments);
        EXPECT_EQ(run_with(f.arguments), kFailed) << shown;
        const std::string err = err_.str();
        EXPECT_NE(err.find(f.message), std::string::npos) << shown << ": " << err;
        // The first newline is the last character, so the message is a single line; a bad command
        // line, by contrast, is followed by the usage text.
        EXPECT_EQ(err.find('\n'), err.size() - 1) << "one line: " << err;
    }
    EXPECT_EQ(read("air-voltage.log"), kLog);
    // empty.log was the first log of a failed run, so its chart would have been empty.svg: with no
    // record, no file is made.
    EXPECT_FALSE(fs::exists(dir_ / "empty.svg"));

    // A log that cannot be read beside one that can: the chart, and a warning.
    EXPECT_EQ(run_with({"-o", path("both.svg"), path("air-voltage.log"), path("missing.log")}), kWritten);
    EXPECT_NE(err_.str().find("missing.log cannot be read"), std::string::npos);
    EXPECT_NE(read("both.svg").find("cannot be read ("), std::string::npos);
}

// Names in UTF-8 reach their files on every system, scripts beyond any ANSI
// code page (Greek, and a character outside the 16-bit range) included.
TEST_F(Program, NamesInAnyScriptReachTheirFiles) {
    const std::u8string folder = u8"Misure citt\u00e0";
    const std::u8string log = u8"\u039c\u03b5\u03c4\u03c1\u03ae\u03c3\u03b5\u03b9\u03c2 \U0001F4C8.log";
    const std::u8string chart = u8"\u56f3 \u00e8.svg";
    const fs::path dir = dir_ / fs::path(folder);
    fs::create_directories(dir);
    std::ofstream(dir / fs::path(log), std::ios::binary) << kLog;
    auto utf8 = [](const fs::path& p) {
        const std::u8string text = p.u8string();
        // Copies the UTF-8 bytes one by one into the plain string that the command line takes;
        // path::string would go through the system's narrow encoding, which on Windows may be
        // unable to carry these names.
        return std::string(text.begin(), text.end());
    };
    const std::string log_name = utf8(dir / fs::path(log));

    ASSERT_EQ(run_with({log_name}), kWritten) << err_.str();
    const fs::path beside = dir / fs::path(log).replace_extension(".svg");
    ASSERT_TRUE(fs::exists(beside));
    std::ifstream in(beside, std::ios::binary);
    const std::string svg{std::istreambuf_iterator<char>(in), {}};
    EXPECT_NE(svg.find("<title>" + log_name + "</title>"), std::string::npos);
    EXPECT_EQ(out_.str(), utf8(beside) + ": 3 records, 1 line skipped\n");

    EXPECT_EQ(run_with({"-o", utf8(dir / fs::path(chart)), log_name}), kWritten) << err_.str();
    EXPECT_TRUE(fs::exists(dir / fs::path(chart)));
    // The same file by another spelling of its name is still the log.
    EXPECT_EQ(run_with({"-o", utf8(dir / "." / fs::path(log)), log_name}), kFailed);
    EXPECT_NE(err_.str().find("would replace the log"), std::string::npos) << err_.str();
}

std::size_t chart_size(int days) {
    std::vector<ChartSeries> series(1);
    series[0].name = "air-voltage.log";
    const Seconds start = seconds_from_civil({2020, 1, 1, 0, 0, 0});
    for (Seconds t = 0; t < days * kDay; t += 360) {
        // The sine swings over about 12 hours and the last term below climbs from 0 to 0.0324
        // within each hour, so neighbouring records differ and a pixel column has a real lowest
        // and highest to draw.
        const double wave = 0.3 * std::sin(static_cast<double>(t) / 7000.0);
        series[0].digest.add({start + t, 6.8 + wave + static_cast<double>(t % 3600) * 1e-5});
    }
    return render_chart(series, titled("air-voltage.log")).size();
}

/// A log of `days` days, a record every six minutes from 2026-03-01 00:00.
std::string days_of_records(int days) {
    std::string log;
    for (int i = 0; i < days * 240; ++i)
        log += format_stamp(seconds_from_civil({2026, 3, 1, 0, 0, 0}) + i * 360) + " , 6.8000\r\n";
    return log;
}

TEST_F(Program, TheWindowChoosesTheRecordsAndTheSummarySaysHowManyLieOutside) {
    write("air-voltage.log", days_of_records(10));
    // Both ends of a window are included, and --last counts back from the newest record or, given
    // --from, forward from there. Two days hold 2 * 240 + 1 = 481 records, which leaves 2400 - 481
    // = 1919 outside; 12 hours hold 121; up to 00:30 there are the six stamps from 00:00 on.
    const struct {
        std::vector<std::string> window;
        const char* summary;
        const char* outside;
        const char* told;
    } cases[] = {
        {{"--last", "2d"}, "2026-03-08 23:54:00 to 2026-03-10 23:54:00, 481 records", "1919", "481 records, 1919 outside"},
        {{"--from", "2026-03-09"}, "2026-03-09 00:00:00 to 2026-03-10 23:54:00, 480 records", "1920",
         "480 records, 1920 outside"},
        {{"--to", "2026-03-01 00:30"}, "2026-03-01 00:00:00 to 2026-03-01 00:30:00, 6 records", "2394",
         "6 records, 2394 outside"},
        {{"--from", "2026-03-05", "--last", "12h"}, "to 2026-03-05 12:00:00, 121 records", "2279",
         "121 records, 2279 outside"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> arguments = c.window;
        arguments.push_back(path("air-voltage.log"));
        const std::string shown = ::testing::PrintToString(c.window);
        ASSERT_EQ(run_with(arguments), kWritten) << shown << err_.str();
        const std::string text = text_of(read("air-voltage.svg"));
        EXPECT_NE(text.find(c.summary), std::string::npos) << shown;
        EXPECT_NE(text.find(std::string(c.outside) + " records outside the window"), std::string::npos) << shown;
        EXPECT_NE(out_.str().find(c.told), std::string::npos) << shown << ": " << out_.str();
    }
    // Over ten days each pixel column holds three records, and says so.
    ASSERT_EQ(run_with({path("air-voltage.log")}), kWritten);
    EXPECT_NE(read("air-voltage.svg")
                  .find("air-voltage.log: 3 records 2026-03-01 00:00 to 00:12, first 6.8, lowest 6.8, highest 6.8, "
                        "last 6.8</title>"),
              std::string::npos);
    EXPECT_EQ(run_with({"--from", "2027-01-01", path("air-voltage.log")}), kFailed);
    EXPECT_NE(err_.str().find("(2400 records outside the window)"), std::string::npos) << err_.str();
}

TEST_F(Program, StampsThatGoBackAreToldInTheSummary) {
    std::string log;
    const auto stretch = [&](CivilTime from, int records) {
        for (int i = 0; i < records; ++i) log += format_stamp(seconds_from_civil(from) + i * 360) + " , 6.8000\r\n";
    };
    stretch({2026, 3, 3, 9, 0, 0}, 11);   // to 10:00
    stretch({2026, 3, 2, 10, 0, 0}, 11);  // a day back
    stretch({2026, 3, 2, 10, 30, 0}, 5);  // half an hour back
    write("air-voltage.log", log);
    ASSERT_EQ(run_with({path("air-voltage.log")}), kWritten) << err_.str();
    // The step is measured between neighbouring records, from 03-03 10:00 to 03-02 10:00, hence 24
    // h and not the 23 h from the first record. The stamp named is the one after the step. The
    // second step, from 11:00 back to 10:30, only adds to the count.
    EXPECT_NE(text_of(read("air-voltage.svg")).find("stamps go back 2 times, the largest by 24 h at 2026-03-02 10:00:00"),
              std::string::npos);
}

TEST_F(Program, TheChartGoesToStandardOutputOrInPlaceOfTheOldOneInOneStep) {
    write("air-voltage.log", days_of_records(1));
    ASSERT_EQ(run_with({"-o", "-", path("air-voltage.log")}), kWritten) << err_.str();
    // rfind with position 0 looks at the very start only, so this tests a prefix. With the chart
    // on standard output the summary moves to the error stream, else it would end up inside the
    // SVG.
    EXPECT_EQ(out_.str().rfind("<?xml", 0), 0u);
    EXPECT_EQ(out_.str().substr(out_.str().size() - 7), "</svg>\n");
    EXPECT_EQ(err_.str(), "standard output: 240 records\n");

    write("chart.svg", "the old chart");
    ASSERT_EQ(run_with({"-o", path("chart.svg"), "--ylabel", "Tensione (V)", "--width", "1200", "--height", "500",
                        path("air-voltage.log")}),
              kWritten);
    const std::string svg = read("chart.svg");
    EXPECT_NE(svg.find(">Tensione (V)</text>"), std::string::npos);
    EXPECT_NE(svg.find("width=\"1200\" height=\"500\" viewBox=\"0 0 1200 500\""), std::string::npos);
    // Nothing is left beside it.
    std::vector<std::string> names;
    // A folder is listed in no set order, so the names are sorted first. The exact list shows that
    // no temporary file stayed behind, and that -o - wrote no air-voltage.svg.
    for (const auto& entry : fs::directory_iterator(dir_)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"air-voltage.log", "chart.svg"}));
}

TEST(Chart, TwentyFourLogsAreToldApartAndTheirLegendPacksIntoColumns) {
    std::vector<ChartSeries> series(24);
    for (std::size_t i = 0; i < series.size(); ++i) {
        series[i].name = "lab" + std::to_string(i + 1);
        for (int r = 0; r < 10; ++r) series[i].digest.add({1'767'225'600 + r * 360, static_cast<double>(i)});
    }
    const std::string svg = render_chart(series, titled("24 logs"));
    std::set<std::string> looks;
    std::set<std::string> legend_x;
    for (std::size_t at = svg.find("class=\"legend\""); at != std::string::npos; at = svg.find("class=\"legend\"", at + 1)) {
        const std::size_t path = svg.find("<path ", at);
        const std::size_t end = svg.find("/>", path);
        const std::string swatch = svg.substr(path, end - path);
        const std::size_t stroke = swatch.find("stroke=");
        // Only the part from stroke= on is compared: the coordinates before it depend on the
        // entry's place in the legend and would make equal looks seem distinct.
        looks.insert(swatch.substr(stroke));
        const std::size_t x = swatch.find("d=\"M") + 4;
        legend_x.insert(swatch.substr(x, swatch.find(' ', x) - x));
    }
    EXPECT_EQ(looks.size(), 24u);
    EXPECT_GE(legend_x.size(), 2u);
}

TEST(Chart, MeansNearTheLogsWidestShareAFactorInAMarginThatFitsThem) {
    std::vector<ChartSeries> series(1);
    series[0].name = "huge.log";
    for (int r = 0; r < 10; ++r) series[0].digest.add({1'767'225'600 + r * 360, 1e12 + r * 1e6});
    const std::string svg = render_chart(series, titled("huge"));
    // The literal is split after \x97 since a hexadecimal escape takes all the hex digits that
    // follow, and 10 would become part of it. The two bytes are the multiplication sign in UTF-8.
    EXPECT_NE(svg.find("\xC3\x97" "10<tspan dy=\"-5\" font-size=\"8\">12</tspan>"), std::string::npos);
    EXPECT_NE(svg.find(">1.000010</text>"), std::string::npos);
    // The frame starts right of the widest label.
    const std::size_t frame = svg.find("<rect x=\"");
    ASSERT_NE(frame, std::string::npos);
    // Nine characters are the length of the text searched for, and stoi stops at the first
    // character after the number.
    EXPECT_GE(std::stoi(svg.substr(frame + 9)), 24 + 8 * 6);
}

TEST(Chart, AYearAndTenYearsGiveChartsOfTheSameSize) {
    const std::size_t year = chart_size(365);
    // 3652 days hold 876,480 records against 87,600 in a year, ten times as many; the size has to
    // follow the chart's pixel columns rather than the records.
    const std::size_t decade = chart_size(3652);
    EXPECT_LT(decade, 1'000'000u);
    EXPECT_NEAR(static_cast<double>(decade), static_cast<double>(year), 0.1 * static_cast<double>(year));
}

TEST(Chart, MeansAtTheEndsOfTheDoubleRangeStillGiveCoordinates) {
    std::vector<ChartSeries> series(1);
    series[0].name = "extremes.log";
    // The difference of the two extreme means is beyond the largest double, so a scale worked out
    // as highest minus lowest would be infinite and the coordinates after it not numbers.
    const double most = std::numeric_limits<double>::max();
    Seconds time = 0;
    for (const double mean : {most, -most, 0.0}) series[0].digest.add({time += 360, mean});
    const std::string svg = render_chart(series, titled("extremes"));
    // These words are searched for in the whole chart, so neither the title nor the log's name may
    // contain them.
    EXPECT_EQ(svg.find("nan"), std::string::npos);
    EXPECT_EQ(svg.find("inf"), std::string::npos);
    // The line goes from the top of the plot to its bottom and back to the middle.
    const auto at = svg.find("<path d=\"M", svg.find("class=\"series\""));
    ASSERT_NE(at, std::string::npos);
    // Skips the ten characters up to and including the M. The stream then reads pairs of numbers
    // parted by blanks, and a letter or comma between them would fail the check below.
    std::istringstream path(svg.substr(at + 10));
    double x[3], y[3];
    for (int i = 0; i < 3; ++i) path >> x[i] >> y[i];
    ASSERT_TRUE(path) << svg.substr(at, 80);
    // y grows downwards in SVG, so the highest mean has the smallest y: top, then middle, then
    // bottom.
    EXPECT_LT(y[0], y[2]);
    EXPECT_LT(y[2], y[1]);
}

}  // namespace
}  // namespace airlog::plot
