#include "plot/chart.hpp"

#include <algorithm>
#include <array>
#include <limits>

#include "plot/decimate.hpp"
#include "plot/svg_writer.hpp"
#include "plot/ticks.hpp"

namespace airlog::plot {
namespace {

constexpr const char* kColours[] = {"#1f5fbf", "#d2461e", "#2a8a3c", "#8e44ad", "#c9a100", "#0f8f8f",
                                    "#b0306a", "#5a5a5a"};
constexpr int kTitleBaseline = 30;
constexpr int kSummaryTop = 54;
constexpr int kSummaryLine = 34;  // a series' name, and its figures below it
constexpr int kPixelsPerTimeTick = 64;
constexpr int kValueDecimals = 4;  // as the log writes the means

std::string plural(std::uint64_t count, const char* one, const char* many) {
    return std::to_string(count) + ' ' + (count == 1 ? one : many);
}

/// A length of time as "24 h", "1 h 30 min", "3 d 4 h", "45 s".
std::string duration_text(Seconds length) {
    auto part = [](Seconds value, const char* unit) { return std::to_string(value) + " " + unit; };
    auto pair = [&](Seconds value, Seconds unit, const char* big, const char* small) {
        const Seconds rest = value % unit;
        return part(value / unit, big) + (rest > 0 ? " " + part(rest, small) : std::string());
    };
    if (length >= 2 * kDay) return pair(length / kHour, 24, "d", "h");
    if (length >= kHour) return pair(length / kMinute, 60, "h", "min");
    if (length >= kMinute) return pair(length, 60, "min", "s");
    return part(length, "s");
}

}  // namespace

std::string summary_of(const ChartSeries& series, const LocalTime& clock) {
    const SeriesDigest& digest = series.digest;
    const auto stamp = [&](Seconds instant) { return format_stamp(clock.to_local(instant)); };
    std::string text;
    if (!series.error.empty()) {
        text = "cannot be read (" + series.error + ")";
    } else if (digest.count() == 0) {
        text = "no record";
    } else {
        text = stamp(digest.first_time()) + " to " + stamp(digest.last_time()) + ", " +
               plural(digest.count(), "record", "records") +
               ", lowest " + format_value(digest.lowest(), kValueDecimals) +
               ", highest " + format_value(digest.highest(), kValueDecimals) +
               ", mean " + format_value(digest.mean(), kValueDecimals);
        const StepsBack& back = digest.steps_back();
        if (back.count > 0)
            text += ", stamps go back " + plural(back.count, "time", "times") +
                    (back.count > 1 ? ", the largest" : "") + " by " + duration_text(back.largest) + " at " +
                    stamp(back.at);
    }
    if (series.skipped > 0) text += " (" + plural(series.skipped, "line", "lines") + " skipped)";
    return text;
}

namespace {

/// The tooltip of a column: its points' stamps and values, a line each.
std::string tooltip(const Point* points, std::size_t count, const LocalTime& clock) {
    std::string text;
    for (std::size_t i = 0; i < count; ++i) {
        if (i > 0) text += '\n';
        text += format_stamp(clock.to_local(points[i].time)) + "  " + format_value(points[i].value, kValueDecimals);
    }
    return text;
}

class Frame {
public:
    Frame(const ChartLayout& layout, int top, Seconds start, Seconds end, const ValueAxis& values)
        : layout_(layout), top_(top), start_(start), end_(end), values_(values) {}

    double x(Seconds time) const {
        return layout_.left + static_cast<double>(time - start_) / static_cast<double>(end_ - start_) *
                                  layout_.plot_width();
    }
    double y(double value) const {
        // In halves, which cannot overflow even for means at the ends of the double range.
        const double share = (value / 2 - values_.low / 2) / (values_.high / 2 - values_.low / 2);
        return bottom() - share * layout_.plot_height;
    }
    int top() const { return top_; }
    int bottom() const { return top_ + layout_.plot_height; }

private:
    const ChartLayout& layout_;
    int top_;
    Seconds start_, end_;
    const ValueAxis& values_;
};

void draw_summary(SvgWriter& svg, const std::vector<ChartSeries>& series, const ChartLayout& layout,
                  const LocalTime& clock) {
    svg.open("g", {{"id", "summary"}, {"font-size", "12"}});
    for (std::size_t i = 0; i < series.size(); ++i) {
        const int baseline = kSummaryTop + static_cast<int>(i) * kSummaryLine;
        const bool drawn = series[i].digest.count() > 0;
        svg.open("g", {{"class", "legend"}});
        if (drawn) {
            const std::string y = std::to_string(baseline - 4);
            svg.empty("path", {{"d", "M" + std::to_string(layout.left) + " " + y + "h18"},
                               {"stroke", colour_of(i)},
                               {"stroke-width", "3"}});
        }
        svg.open("text", {{"x", std::to_string(layout.left + 24)},
                          {"y", std::to_string(baseline)},
                          {"fill", drawn ? "#222" : "#888"}});
        svg.element("tspan", {{"font-weight", "bold"}}, series[i].name);
        svg.element("tspan", {{"x", std::to_string(layout.left + 24)}, {"dy", "15"}}, summary_of(series[i], clock));
        svg.close();
        svg.close();
    }
    svg.close();
}

void draw_axes(SvgWriter& svg, const Frame& frame, const ChartLayout& layout, const TimeAxis& times,
               const ValueAxis& values) {
    const std::string left = std::to_string(layout.left);
    const std::string right = std::to_string(layout.left + layout.plot_width());
    const std::string top = std::to_string(frame.top());
    const std::string bottom = std::to_string(frame.bottom());

    std::string grid;
    for (const TimeTick& tick : times.ticks) grid += "M" + coordinate(frame.x(tick.time)) + " " + top + "V" + bottom;
    for (double value : values.ticks) grid += "M" + left + " " + coordinate(frame.y(value)) + "H" + right;
    svg.empty("path", {{"id", "grid"}, {"d", grid}, {"stroke", "#e2e2e2"}, {"fill", "none"}});
    svg.empty("rect", {{"x", left},
                       {"y", top},
                       {"width", std::to_string(layout.plot_width())},
                       {"height", std::to_string(layout.plot_height)},
                       {"fill", "none"},
                       {"stroke", "#999"}});

    svg.open("g", {{"id", "value-axis"}, {"font-size", "11"}, {"fill", "#444"}, {"text-anchor", "end"}});
    const std::string label_x = std::to_string(layout.left - 6);
    for (double value : values.ticks)
        svg.element("text", {{"x", label_x}, {"y", coordinate(frame.y(value) + 4)}}, format_value(value, values.decimals));
    svg.close();
    const std::string middle = std::to_string(-(frame.top() + frame.bottom()) / 2);
    svg.element("text", {{"transform", "rotate(-90)"}, {"x", middle}, {"y", "16"}, {"font-size", "11"},
                         {"fill", "#444"}, {"text-anchor", "middle"}},
                "mean");

    svg.open("g", {{"id", "time-axis"}, {"font-size", "11"}, {"fill", "#444"}, {"text-anchor", "middle"}});
    const std::string label_y = std::to_string(frame.bottom() + 16);
    const std::string context_y = std::to_string(frame.bottom() + 30);
    for (const TimeTick& tick : times.ticks) {
        const std::string x = coordinate(frame.x(tick.time));
        svg.element("text", {{"x", x}, {"y", label_y}}, tick.label);
        if (!tick.context.empty()) svg.element("text", {{"x", x}, {"y", context_y}}, tick.context);
    }
    svg.close();
}

void draw_series(SvgWriter& svg, const ChartSeries& series, std::size_t index, const std::vector<Polyline>& lines,
                 const Frame& frame) {
    std::string path;
    std::string dots;
    std::array<Point, 4> points;
    for (const Polyline& line : lines) {
        std::size_t drawn = 0;
        std::string part = "M";
        for (const Column& column : line) {
            const std::size_t n = column.extremes.points(points);
            for (std::size_t i = 0; i < n; ++i) {
                if (drawn++ > 0) part += ' ';
                part += coordinate(frame.x(points[i].time)) + " " + coordinate(frame.y(points[i].value));
            }
        }
        if (drawn > 1) {
            path += part;
        } else {
            // A lone record between two gaps: a dot, as a path of no length shows nothing.
            const Point& p = line.front().extremes.first;
            dots += "M" + coordinate(frame.x(p.time) - 2) + " " + coordinate(frame.y(p.value)) + "a2 2 0 1 0 4 0a2 2 0 1 0 -4 0";
        }
    }
    svg.open("g", {{"class", "series"}, {"stroke", colour_of(index)}, {"fill", "none"}});
    svg.element("title", {}, series.name);
    if (!path.empty())
        svg.empty("path", {{"d", path}, {"stroke-width", "1.5"}, {"stroke-linejoin", "round"}, {"stroke-linecap", "round"}});
    if (!dots.empty()) svg.empty("path", {{"class", "dots"}, {"d", dots}, {"fill", colour_of(index)}});
    svg.close();
}

/// Invisible strokes over each column of a line, each with its tooltip.
void draw_tooltips(SvgWriter& svg, const std::vector<Polyline>& lines, const Frame& frame, const ChartLayout& layout,
                   const LocalTime& clock) {
    std::size_t columns = 0;
    for (const Polyline& line : lines) columns += line.size();
    const double width = std::clamp(static_cast<double>(layout.plot_width()) / static_cast<double>(std::max<std::size_t>(columns, 1)), 1.0, 12.0);
    svg.open("g", {{"class", "points"}, {"stroke", "#000"}, {"stroke-opacity", "0"}, {"stroke-width", coordinate(width)}});
    std::array<Point, 4> points;
    for (const Polyline& line : lines) {
        for (const Column& column : line) {
            const std::size_t n = column.extremes.points(points);
            const Extremes& e = column.extremes;
            const double x = (frame.x(e.first.time) + frame.x(e.last.time)) / 2;
            svg.open("path", {{"d", "M" + coordinate(x) + " " + coordinate(frame.y(e.high.value) - 5) + "V" +
                                        coordinate(frame.y(e.low.value) + 5)}});
            svg.element("title", {}, tooltip(points.data(), n, clock));
            svg.close();
        }
    }
    svg.close();
}

/// The time ticks of [start, end]: on round times of the local calendar,
/// placed at their instants.
TimeAxis time_axis(Seconds start, Seconds end, int max_ticks, const LocalTime& clock) {
    const Seconds local_start = clock.to_local(start);
    const Seconds local_end = std::max(clock.to_local(end), local_start + 1);
    TimeAxis axis = choose_time_ticks(local_start, local_end, max_ticks);
    std::vector<TimeTick> placed;
    for (TimeTick& tick : axis.ticks) {
        tick.time = clock.to_instants(tick.time).earlier;
        if (tick.time >= start && tick.time <= end && (placed.empty() || tick.time > placed.back().time))
            placed.push_back(std::move(tick));
    }
    axis.ticks = std::move(placed);
    return axis;
}

}  // namespace

const char* colour_of(std::size_t index) { return kColours[index % std::size(kColours)]; }

const LocalTime& utc_clock() {
    static const FixedZone utc(0);
    static const LocalTime clock(utc);
    return clock;
}

std::string render_chart(const std::vector<ChartSeries>& series, const ChartOptions& options) {
    const LocalTime& clock = options.clock != nullptr ? *options.clock : utc_clock();
    const ChartLayout& layout = options.layout;
    const std::string& title = options.title;
    Seconds start = std::numeric_limits<Seconds>::max();
    Seconds end = std::numeric_limits<Seconds>::min();
    double lowest = std::numeric_limits<double>::max();
    double highest = std::numeric_limits<double>::lowest();
    for (const ChartSeries& s : series) {
        if (s.digest.count() == 0) continue;
        start = std::min(start, s.digest.first_time());
        end = std::max(end, s.digest.last_time());
        lowest = std::min(lowest, s.digest.lowest());
        highest = std::max(highest, s.digest.highest());
    }
    if (start > end) {  // nothing to draw: an empty frame around today's epoch
        start = end = 0;
        lowest = highest = 0;
    }
    if (start == end) {  // a single stamp: ten minutes around it
        start -= 5 * kMinute;
        end += 5 * kMinute;
    }
    const ValueAxis values = choose_value_ticks(lowest, highest);
    const TimeAxis times = time_axis(start, end, std::max(1, layout.plot_width() / kPixelsPerTimeTick), clock);

    const int lines_of_summary = std::max<int>(1, static_cast<int>(series.size()));
    const int top = kSummaryTop + (lines_of_summary - 1) * kSummaryLine + 30;
    const int height = top + layout.plot_height + 44;
    const Frame frame(layout, top, start, end, values);

    SvgWriter svg;
    const std::string width_text = std::to_string(layout.width);
    const std::string height_text = std::to_string(height);
    svg.open("svg", {{"xmlns", "http://www.w3.org/2000/svg"},
                     {"width", width_text},
                     {"height", height_text},
                     {"viewBox", "0 0 " + width_text + " " + height_text},
                     {"font-family", "sans-serif"}});
    svg.element("title", {}, title);
    svg.empty("rect", {{"width", width_text}, {"height", height_text}, {"fill", "#fff"}});
    svg.element("text", {{"x", std::to_string(layout.left)}, {"y", std::to_string(kTitleBaseline)}, {"font-size", "18"},
                         {"font-weight", "bold"}, {"fill", "#111"}},
                title);
    draw_summary(svg, series, layout, clock);
    draw_axes(svg, frame, layout, times, values);

    std::vector<std::vector<Polyline>> lines(series.size());
    for (std::size_t i = 0; i < series.size(); ++i) {
        if (series[i].digest.count() == 0) continue;
        lines[i] = decimate(series[i].digest.runs(), start, end, layout.plot_width());
        draw_series(svg, series[i], i, lines[i], frame);
    }
    // Over every line, so that each series' tooltips can be reached.
    for (std::size_t i = 0; i < series.size(); ++i)
        if (!lines[i].empty()) draw_tooltips(svg, lines[i], frame, layout, clock);
    return svg.finish();
}

}  // namespace airlog::plot
