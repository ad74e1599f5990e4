// airlog-plot as a user runs it: on generated logs, its chart must be
// well-formed XML with a line and a legend entry for each log, and a real
// renderer (rsvg-convert) must draw those lines, broken where a log stopped.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <sys/stat.h>

#include <ctime>
#include <fstream>

#include "support/posix/small_disk.hpp"
#include "support/posix/tmux_session.hpp"

namespace airlog::testing {
namespace {

namespace fs = std::filesystem;

const std::string kPlot = AIRLOG_PLOT_BINARY;

// Reads the chart: prints `series N`, a `legend` line per entry, and for each
// series colour the pixel columns of the plot where the renderer drew it, as
// `drawn R,G,B first last gap_start gap_end` (the widest run of columns
// without it between first and last). The PNG is decoded by hand: zlib and
// struct are all a plain python3 has.
constexpr const char* kInspect = R"PY(
import struct, sys, zlib
import xml.etree.ElementTree as ET

svg, png = sys.argv[1], sys.argv[2]
ns = {"s": "http://www.w3.org/2000/svg"}
root = ET.parse(svg).getroot()
series = root.findall(".//s:g[@class='series']", ns)
print("series", len(series))
colours = []
for g in series:
    c = g.get("stroke")
    colours.append(tuple(int(c[i:i + 2], 16) for i in (1, 3, 5)))
for entry in root.findall(".//s:g[@class='legend']", ns):
    parts = ["".join(t.itertext()) for t in entry.findall("s:text/s:tspan", ns)]
    # The name, then the summary's lines run on.
    print("legend", (parts[0] + ": " + " ".join(parts[1:])).replace("\n", " "))
frame = [r for r in root.findall("s:rect", ns) if r.get("stroke")][0]
left, top = float(frame.get("x")), float(frame.get("y"))
width, height = float(frame.get("width")), float(frame.get("height"))

data = open(png, "rb").read()
assert data[:8] == b"\x89PNG\r\n\x1a\n", "not a PNG"
at, idat = 8, b""
while at < len(data):
    length, kind = struct.unpack(">I4s", data[at:at + 8])
    body = data[at + 8:at + 8 + length]
    if kind == b"IHDR":
        w, h, depth, colour_type, _, _, interlace = struct.unpack(">IIBBBBB", body)
    elif kind == b"IDAT":
        idat += body
    at += 12 + length
assert depth == 8 and colour_type in (2, 6) and interlace == 0, "unexpected PNG format"
bpp = 4 if colour_type == 6 else 3
raw = zlib.decompress(idat)
stride = w * bpp
rows, previous, at = [], bytearray(stride), 0
for _ in range(h):
    kind, line = raw[at], bytearray(raw[at + 1:at + 1 + stride])
    at += 1 + stride
    for i in range(stride):
        a = line[i - bpp] if i >= bpp else 0
        b = previous[i]
        c = previous[i - bpp] if i >= bpp else 0
        if kind == 1: line[i] = (line[i] + a) & 255
        elif kind == 2: line[i] = (line[i] + b) & 255
        elif kind == 3: line[i] = (line[i] + (a + b) // 2) & 255
        elif kind == 4:
            p = a + b - c
            pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
            line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
    rows.append(line)
    previous = line

x0, x1 = int(left) + 2, int(left + width) - 2
y0, y1 = int(top) + 2, int(top + height) - 2
for colour in colours:
    columns = []
    for x in range(x0, x1):
        hit = False
        for y in range(y0, y1):
            px = rows[y][x * bpp:x * bpp + 3]
            if all(abs(px[k] - colour[k]) <= 40 for k in range(3)):
                hit = True
                break
        if hit: columns.append(x)
    if not columns:
        print("drawn %d,%d,%d none" % colour)
        continue
    gap = (columns[0], columns[0])
    for a, b in zip(columns, columns[1:]):
        if b - a > gap[1] - gap[0]: gap = (a, b)
    print("drawn %d,%d,%d %d %d %d %d" % (colour + (columns[0], columns[-1]) + gap))
)PY";

struct Drawn {
    int first = 0, last = 0, gap_start = 0, gap_end = 0;
    double gap_share() const { return double(gap_end - gap_start) / (last - first); }
    double gap_middle() const { return ((gap_start + gap_end) / 2.0 - first) / (last - first); }
};

struct Inspection {
    int series = -1;
    std::vector<std::string> legend;
    std::vector<Drawn> drawn;
    std::string output;
};

/// Records every six minutes over `days` days from 2026-03-02, but none in
/// [outage_from, outage_to) days; one record's mean is asterisks.
std::string generated_log(double days, double offset, double outage_from = -1, double outage_to = -1) {
    std::string log;
    char line[64];
    for (int i = 0; i * 360 <= days * 86400; ++i) {
        const double day = i * 360 / 86400.0;
        if (day >= outage_from && day < outage_to) continue;
        const int minutes = i * 6;
        const double mean = offset + 0.4 * std::sin(day * 2 * M_PI) + 0.01 * (i % 7);
        std::snprintf(line, sizeof line, "2026-03-%02d %02d:%02d:00 , %.4f\r\n", 2 + minutes / 1440,
                      minutes / 60 % 24, minutes % 60, mean);
        log += line;
        if (i == 100) log += "2026-03-02 10:06:00 , *******\r\n";
    }
    return log;
}

class PlotEndToEnd : public ::testing::Test {
protected:
    TempDir dir;

    void SetUp() override {
        ASSERT_FALSE(run_command("command -v rsvg-convert").empty())
            << "rsvg-convert is missing (Debian's librsvg2-bin; tools/run-tests installs it)";
        dir.write("inspect.py", kInspect);
    }

    /// Runs airlog-plot in the directory with the arguments (already quoted):
    /// its standard output, error and exit status.
    std::string plot(const std::string& arguments, int* status, std::string* err = nullptr) {
        const std::string out = run_command("cd " + shell_quote(dir.path()) + " && TZ=UTC timeout 60 " + shell_quote(kPlot) +
                                            " " + arguments + " 2>err; echo \"status=$?\"");
        const auto at = out.rfind("status=");
        *status = at == std::string::npos ? -1 : std::stoi(out.substr(at + 7));
        if (err != nullptr) *err = dir.read("err");
        return out.substr(0, at == std::string::npos ? out.size() : at);
    }

    Inspection inspect(const std::string& svg) {
        Inspection result;
        const std::string png = (dir.path() / "chart.png").string();
        const std::string q = shell_quote((dir.path() / svg).string());
        result.output = run_command("timeout 60 rsvg-convert -o " + shell_quote(png) + " " + q +
                                    " 2>&1 && timeout 120 python3 " + shell_quote((dir.path() / "inspect.py").string()) +
                                    " " + q + " " + shell_quote(png) + " 2>&1");
        std::istringstream lines(result.output);
        std::string line;
        while (std::getline(lines, line)) {
            std::istringstream words(line);
            std::string word;
            words >> word;
            if (word == "series") words >> result.series;
            if (word == "legend") result.legend.push_back(line.substr(7));
            if (word == "drawn") {
                Drawn d;
                std::string colour;
                words >> colour >> d.first >> d.last >> d.gap_start >> d.gap_end;
                if (words) result.drawn.push_back(d);
            }
        }
        return result;
    }
};

TEST_F(PlotEndToEnd, TwoLogsGiveAWellFormedChartWhoseLinesARendererDraws) {
    // Ten days with two days missing from the fifth on; beside it, nine days
    // without a gap, from a folder whose name would break unescaped markup.
    const std::string other = "lab <2> & 'più'";
    fs::create_directories(dir.path() / "lab1");
    fs::create_directories(dir.path() / other);
    dir.write("lab1/air-voltage.log", generated_log(10, 6.8, 4, 6));
    dir.write(other + "/air-voltage.log", generated_log(9, 5.5));

    int status = 0;
    std::string err;
    const std::string out =
        plot("--title 'Lab <1> & \"2\"' lab1/air-voltage.log " + shell_quote(other + "/air-voltage.log"), &status, &err);
    ASSERT_EQ(status, 0) << out << err;
    EXPECT_EQ(err, "");
    EXPECT_NE(out.find("lab1/air-voltage.svg: 4082 records, 2 lines skipped"), std::string::npos) << out;

    const Inspection chart = inspect("lab1/air-voltage.svg");
    ASSERT_EQ(chart.series, 2) << chart.output;
    ASSERT_EQ(chart.legend.size(), 2u) << chart.output;
    EXPECT_EQ(chart.legend[0].rfind("lab1/air-voltage.log: 2026-03-02 00:00:00 to 2026-03-12 00:00:00, 1921 records", 0),
              0u)
        << chart.legend[0];
    EXPECT_EQ(chart.legend[1].rfind(other + "/air-voltage.log: ", 0), 0u) << chart.legend[1];
    EXPECT_NE(chart.legend[1].find("(1 line skipped, 1 of them off-scale records)"), std::string::npos) << chart.legend[1];

    ASSERT_EQ(chart.drawn.size(), 2u) << chart.output;
    // The first line runs across the plot but for a fifth of it in the middle.
    const Drawn& first = chart.drawn[0];
    EXPECT_GT(first.last - first.first, 800) << chart.output;
    EXPECT_NEAR(first.gap_share(), 0.2, 0.02) << chart.output;
    EXPECT_NEAR(first.gap_middle(), 0.5, 0.02) << chart.output;
    // The second has no gap.
    const Drawn& second = chart.drawn[1];
    EXPECT_GT(second.last - second.first, 700) << chart.output;
    EXPECT_LT(second.gap_end - second.gap_start, 4) << chart.output;
}

TEST_F(PlotEndToEnd, StampsAcrossTheAutumnChangeAreReadInTheirTimeZone) {
    // A day of records written in Rome across the end of summer time: the
    // clock shows 02:00 to 02:54 twice.
    const std::int64_t change = 1'792'890'000;  // 2026-10-25 01:00:00 UTC
    std::string log;
    int records = 0;
    for (std::int64_t t = change - 15 * 3600; t <= change + 10 * 3600; t += 360, ++records) {
        const std::time_t local = static_cast<std::time_t>(t + (t < change ? 7200 : 3600));
        std::tm civil{};
        gmtime_r(&local, &civil);
        char line[64];
        std::strftime(line, sizeof line, "%Y-%m-%d %H:%M:%S , 6.8000\r\n", &civil);
        log += line;
    }
    dir.write("air-voltage.log", log);
    int status = 0;
    plot("--tz Europe/Rome", &status);
    ASSERT_EQ(status, 0);
    Inspection chart = inspect("air-voltage.svg");
    ASSERT_EQ(chart.legend.size(), 1u) << chart.output;
    EXPECT_NE(chart.legend[0].find("2026-10-24 12:00:00 to 2026-10-25 12:00:00, " + std::to_string(records) + " records"),
              std::string::npos)
        << chart.legend[0];
    EXPECT_EQ(chart.legend[0].find("go back"), std::string::npos) << chart.legend[0];
    ASSERT_EQ(chart.drawn.size(), 1u) << chart.output;
    EXPECT_LT(chart.drawn[0].gap_end - chart.drawn[0].gap_start, 4) << chart.output;

    // Read in the wrong zone, the repeated hour is a step back.
    plot("--tz UTC", &status);
    ASSERT_EQ(status, 0);
    chart = inspect("air-voltage.svg");
    ASSERT_EQ(chart.legend.size(), 1u) << chart.output;
    EXPECT_NE(chart.legend[0].find("stamps go back 1 time by 54 min at 2026-10-25 02:00:00"), std::string::npos)
        << chart.legend[0];
}

TEST_F(PlotEndToEnd, AFailedWriteLeavesWhatWasThere) {
    dir.write("air-voltage.log", generated_log(10, 6.8));
    int status = 0;
    std::string err;
    // A device is written to as it is, and is still there after the failure.
    plot("-o /dev/full", &status, &err);
    EXPECT_EQ(status, 1);
    EXPECT_NE(err.find("airlog-plot: cannot write /dev/full: "), std::string::npos) << err;
    struct stat device {};
    ASSERT_EQ(::stat("/dev/full", &device), 0);
    EXPECT_TRUE(S_ISCHR(device.st_mode));

    // A full disk leaves the old chart whole, and nothing beside it.
    SmallDisk disk(64 * 1024);
    if (!disk.mounted()) GTEST_SKIP() << disk.refusal();
    const std::string chart = disk.path() + "/chart.svg";
    std::ofstream(chart) << "the old chart";
    plot("-o " + shell_quote(chart), &status, &err);
    EXPECT_EQ(status, 1);
    EXPECT_NE(err.find("No space left on device"), std::string::npos) << err;
    std::ifstream in(chart);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "the old chart");
    std::size_t files = 0;
    for (const auto& entry : fs::directory_iterator(disk.path())) files += entry.is_regular_file() ? 1 : 0;
    EXPECT_EQ(files, 1u);
}

TEST_F(PlotEndToEnd, ExitStatusesOfTheProgram) {
    dir.write("air-voltage.log", generated_log(1, 6.8));
    struct Case {
        const char* arguments;
        int status;
        const char* out;   // expected in the standard output
        const char* err;   // expected in the error stream
    } cases[] = {
        {"", 0, "air-voltage.svg: 241 records", ""},
        {"--help", 0, "usage: airlog-plot", ""},
        {"missing.log", 1, "", "airlog-plot: no record in missing.log (cannot be read: No such file or directory)\n"},
        {"-o /proc/no/chart.svg", 1, "", "airlog-plot: cannot write /proc/no/chart.svg: "},
        {"--colour red", 2, "", "airlog-plot: unknown option --colour\nusage: airlog-plot"},
        {"-o", 2, "", "usage: airlog-plot"},
    };
    for (const Case& c : cases) {
        int status = 0;
        std::string err;
        const std::string out = plot(c.arguments, &status, &err);
        EXPECT_EQ(status, c.status) << c.arguments;
        EXPECT_NE(out.find(c.out), std::string::npos) << c.arguments << ": " << out;
        EXPECT_NE(err.find(c.err), std::string::npos) << c.arguments << ": " << err;
        if (*c.err == '\0') {
            EXPECT_EQ(err, "") << c.arguments;
        }
    }
    EXPECT_TRUE(fs::exists(dir.path() / "air-voltage.svg"));
}

}  // namespace
}  // namespace airlog::testing
