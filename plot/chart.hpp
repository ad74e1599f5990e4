// The chart: every log's means against time as a line, broken at gaps, over a
// grid with time and value ticks, under a title and a summary of each log
// that also serves as the legend. Each pixel column of a line carries a
// tooltip with its points' time stamps and values.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "plot/series.hpp"
#include "plot/time_zone.hpp"

namespace airlog::plot {

struct ChartSeries {
    std::string name;  // the log as it was named
    SeriesDigest digest;
    std::uint64_t skipped = 0;  // lines that were not records (off-scale records among them)
    std::uint64_t outside = 0;  // records outside the window
    OffScaleMarks off_scale;    // in the window
    std::string error;          // why the log could not be read; empty when it was
};

struct ChartLayout {
    int width = 960;
    int left = 72;  // room for the value labels
    int right = 24;
    int plot_height = 380;
    int plot_width() const { return width - left - right; }
};

struct ChartOptions {
    std::string title;
    ChartLayout layout;
    std::string value_label = "mean";  // the value axis' name, with its unit
    /// The whole picture's height; none: what the plot's height gives.
    std::optional<int> height;
    /// The zone in which stamps are shown; null: as UTC.
    const LocalTime* clock = nullptr;
    /// The time the chart spans: the window's ends where given, else the records'.
    Window window;
};

/// The colour of the series at `index` in the chart.
const char* colour_of(std::size_t index);
/// The dash pattern of the series at `index` (SVG's stroke-dasharray; empty
/// for a solid line): after the colours, the patterns tell logs apart.
const char* dash_of(std::size_t index);

/// Logs that a legend lists one below the other; more go into columns.
constexpr std::size_t kLegendOneColumn = 4;

/// The whole SVG document. Series without records are named in the summary
/// only; at least one series should have records.
std::string render_chart(const std::vector<ChartSeries>& series, const ChartOptions& options);

/// What the summary (the legend) says of a series after its name.
std::string summary_of(const ChartSeries& series, const LocalTime& clock);

/// Stamps shown as UTC: the clock of a chart drawn without one.
const LocalTime& utc_clock();

}  // namespace airlog::plot
