/*
 * Draws logged series as one SVG chart, returned as a string. render_chart first merges the time
 * span and value range of the series that have records, then fixes the value axis, the left
 * margin, the legend and the plot height in that order, since each step needs the sizes found
 * before it. Frame then turns instants and values into pixels for the drawing functions, which
 * append to one shared SvgWriter, so the order of calls is also the order of painting. A series'
 * position in the list picks its colour and dash, which ties its legend entry, line and off-scale
 * ticks together. The summary text is built once as pieces, which summary_of joins into one string
 * and Legend wraps into lines.
 */
#include "plot/chart.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "plot/decimate.hpp"
#include "plot/svg_writer.hpp"
#include "plot/ticks.hpp"

namespace airlog::plot {
namespace {

constexpr const char* kColours[] = {"#1f5fbf", "#d2461e", "#2a8a3c", "#8e44ad", "#c9a100", "#0f8f8f",
                                    "#b0306a", "#5a5a5a"};
// After the colours, the dash patterns: 32 logs told apart.
constexpr const char* kDashes[] = {"", "7 4", "2 3", "9 3 2 3"};
constexpr int kTitleBaseline = 30;
// The baseline of the first name in the legend, not the upper edge of its letters.
constexpr int kSummaryTop = 54;
// Legend::draw writes the same distance as the literal dy "15"; the two must change together, or
// the lines drift from the height reserved for them.
constexpr int kSummaryLine = 15;       // a line of the summary
constexpr int kSummaryGap = 4;         // between entries
constexpr int kSwatch = 28;            // the legend's sample of the line
constexpr int kLegendColumn = 300;     // the narrowest column of a legend of many logs
// Used both to measure the value labels for the left margin and to draw them, so the margin
// follows a change of size.
constexpr int kValueFont = 11;
constexpr int kTimeLabelGap = 10;      // the least room between two time labels
constexpr int kValueDecimals = 4;      // as the log writes the means
constexpr int kLeastPlotHeight = 100;

// Zero takes the plural: "0 records", "1 record", "2 records".
std::string plural(std::uint64_t count, const char* one, const char* many) {
    return std::to_string(count) + ' ' + (count == 1 ? one : many);
}

/// A length of time as "24 h", "1 h 30 min", "3 d 4 h", "45 s".
std::string duration_text(Seconds length) {
    auto part = [](Seconds value, const char* unit) { return std::to_string(value) + " " + unit; };
    // `value` is counted in the small unit and `unit` says how many of those make a big one; a
    // rest of zero is left out, so 1440 minutes give "24 h" and not "24 h 0 min".
    auto pair = [&](Seconds value, Seconds unit, const char* big, const char* small) {
        const Seconds rest = value % unit;
        return part(value / unit, big) + (rest > 0 ? " " + part(rest, small) : std::string());
    };
    // At most two units are shown and what is finer is cut off, not rounded. 100000 s is below two
    // days, so it becomes 1666 minutes and then "27 h 46 min"; the last 40 s are dropped.
    if (length >= 2 * kDay) return pair(length / kHour, 24, "d", "h");
    if (length >= kHour) return pair(length / kMinute, 60, "h", "min");
    if (length >= kMinute) return pair(length, 60, "min", "s");
    return part(length, "s");
}

/// A mean as short as its digits allow, keeping one decimal: 6.8, 7.0, 6.8512.
std::string short_value(double value) {
    std::string text = format_value(value, kValueDecimals);
    const std::size_t point = text.find('.');
    if (point == std::string::npos) return text;
    // `end` stops two places after the point, which keeps the first decimal even when it is zero:
    // "7.0000" becomes "7.0" and "6.8500" becomes "6.85". Text without a point is returned before
    // this, so the zeros of a whole number are not stripped.
    std::size_t end = text.size();
    while (end > point + 2 && text[end - 1] == '0') --end;
    return text.substr(0, end);
}

/// About how wide a text is drawn in sans-serif at `size` pixels: rather
/// more than less, so that what is laid out by it does not touch.
double text_width(std::string_view text, double size) {
    // Summed in shares of the font size. "00:00:00" is six digits at 0.64 and two colons at 0.34,
    // 4.52 in all, or about 50 pixels at size 11. The first byte of a UTF-8 character falls
    // through to 0.68, so the whole character counts once.
    double width = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if ((c & 0xC0) == 0x80) continue;  // the rest of a UTF-8 character
        width += c >= '0' && c <= '9'                                ? 0.64
                 : c == ' ' || c == '.' || c == ',' || c == ':'        ? 0.34
                 : c == 'i' || c == 'l' || c == 'j'                    ? 0.28
                 : c == 'r' || c == 't' || c == 'f'                    ? 0.41
                 : c == '-' || c == '(' || c == ')'                    ? 0.39
                 : c >= 'a' && c <= 'z'                                ? 0.61
                 : c >= 'A' && c <= 'Z'                                ? 0.72
                                                                       : 0.68;
    }
    return width * size;
}

}  // namespace

// Wraps after the eight colours, so any index is valid.
const char* colour_of(std::size_t index) { return kColours[index % std::size(kColours)]; }

// The dash changes once per full round of colours: index 10 has the third colour and the second
// dash, and index 32 looks like index 0 again. An empty string means a solid line, which callers
// test for by its first character.
const char* dash_of(std::size_t index) {
    return kDashes[index / std::size(kColours) % std::size(kDashes)];
}

namespace {

/// The summary of a series in the pieces that a line of the legend may end
/// after: all but the last are followed by a comma.
std::vector<std::string> summary_pieces(const ChartSeries& series, const LocalTime& clock) {
    const SeriesDigest& digest = series.digest;
    const auto stamp = [&](Seconds instant) { return format_stamp(clock.to_local(instant)); };
    std::vector<std::string> pieces;
    // An error hides the figures even if some records were read, whereas the drawing goes by the
    // record count alone. Each branch of this chain adds at least one piece, which the call of
    // pieces.back() below depends on.
    if (!series.error.empty()) {
        pieces.push_back("cannot be read (" + series.error + ")");
    } else if (digest.count() == 0) {
        pieces.push_back("no record");
    } else {
        pieces.push_back(stamp(digest.first_time()) + " to " + stamp(digest.last_time()));
        pieces.push_back(plural(digest.count(), "record", "records"));
        pieces.push_back("lowest " + format_value(digest.lowest(), kValueDecimals));
        pieces.push_back("highest " + format_value(digest.highest(), kValueDecimals));
        pieces.push_back("mean " + format_value(digest.mean(), kValueDecimals));
        const StepsBack& back = digest.steps_back();
        if (back.count > 0)
            pieces.push_back("stamps go back " + plural(back.count, "time", "times") +
                             (back.count > 1 ? ", the largest" : "") + " by " + duration_text(back.largest) + " at " +
                             stamp(back.at));
    }
    if (series.outside > 0) pieces.push_back(plural(series.outside, "record", "records") + " outside the window");
    if (series.skipped > 0) {
        // Gives, for instance, "mean 6.8512 (3 lines skipped, 2 of them off-scale records)". If
        // there is a piece about records outside the window, the bracket follows that one instead.
        std::string skipped = "(" + plural(series.skipped, "line", "lines") + " skipped";
        if (series.off_scale.count() > 0)
            skipped += ", " + std::to_string(series.off_scale.count()) + " of them off-scale records";
        // Not after a comma: it belongs to the piece before.
        pieces.back() += " " + skipped + ")";
    }
    return pieces;
}

}  // namespace

std::string summary_of(const ChartSeries& series, const LocalTime& clock) {
    std::string text;
    for (const std::string& piece : summary_pieces(series, clock)) text += (text.empty() ? "" : ", ") + piece;
    return text;
}

const LocalTime& utc_clock() {
    // Built on the first call and kept until the program ends, so the returned reference can be
    // stored. The zone is declared before the clock made from it and is therefore destroyed after
    // it.
    static const FixedZone utc(0);
    static const LocalTime clock(utc);
    return clock;
}

namespace {

/// What a column of a line stands for, as its tooltip says it.
class ColumnText {
public:
    // Keeps a reference to the clock, which must outlive this object.
    ColumnText(const LocalTime& clock, bool with_dates) : clock_(clock), with_dates_(with_dates) {}

    std::string operator()(const std::string& name, const Extremes& e) const {
        const CivilTime first = civil_from_seconds(clock_.to_local(e.first.time));
        const CivilTime last = civil_from_seconds(clock_.to_local(e.last.time));
        // Seconds appear at both ends or at neither, so the two times of a range have the same
        // form; a column on whole minutes shows hours and minutes alone.
        const bool seconds = first.second != 0 || last.second != 0;
        const auto clock_text = [&](const CivilTime& t, bool date) {
            std::string text = date ? format_date(t) + " " : std::string();
            const std::string full = format_clock(t);
            return text + (seconds ? full : full.substr(0, 5));
        };
        if (e.records == 1) return name + ": 1 record at " + clock_text(first, with_dates_) + ", " + short_value(e.first.value);
        // The second date is dropped when both ends fall on one local day, as it would repeat the
        // first.
        const bool same_day = first.year == last.year && first.month == last.month && first.day == last.day;
        return name + ": " + std::to_string(e.records) + " records " + clock_text(first, with_dates_) + " to " +
               clock_text(last, with_dates_ && !same_day) + ", first " + short_value(e.first.value) + ", lowest " +
               short_value(e.low.value) + ", highest " + short_value(e.high.value) + ", last " +
               short_value(e.last.value);
    }

private:
    const LocalTime& clock_;
    bool with_dates_;
};

// Maps instants and values to pixels of the plot area. It refers to the layout and the value axis
// instead of copying them, so both must outlive it and stay unchanged while it is used. The end
// must be later than the start, or x() divides by zero.
class Frame {
public:
    Frame(const ChartLayout& layout, int top, Seconds start, Seconds end, const ValueAxis& values)
        : layout_(layout), top_(top), start_(start), end_(end), values_(values) {}

    double x(Seconds time) const {
        // With the plot 900 wide from x = 60 and a span of 3600 s, an instant 900 s after the
        // start lies at 60 + 0.25 * 900 = 285. Instants outside the span are not clamped and land
        // outside the plot.
        return layout_.left + static_cast<double>(time - start_) / static_cast<double>(end_ - start_) *
                                  layout_.plot_width();
    }
    double y(double value) const {
        // In halves, which cannot overflow even for means at the ends of the double range.
        const double share = (value / 2 - values_.low / 2) / (values_.high / 2 - values_.low / 2);
        // Subtracted because y grows downwards in SVG. On an axis from 0 to 10, in a plot 300 high
        // whose bottom is at 400, 7.5 has the share 0.75 and lies at 175.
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

/// The legend: each series' name and summary, one below the other, or for
/// many logs in columns, each summary cut into lines that fit its column.
class Legend {
public:
    // Lays out everything before anything is drawn, because the plot's top depends on where the
    // legend ends.
    Legend(const std::vector<ChartSeries>& series, const ChartLayout& layout, const LocalTime& clock) {
        const int room = layout.width - layout.left - layout.right;
        // A room of 900 gives three columns of 300; a room under 300 would give none and is raised
        // to one. An empty list takes the first branch, which keeps clamp from getting an upper
        // bound below its lower one.
        columns_ = series.size() <= kLegendOneColumn ? 1 : std::clamp(room / kLegendColumn, 1, static_cast<int>(series.size()));
        column_width_ = room / columns_;
        // What is left of a column beside the line sample and its gap of 6; with several columns,
        // 12 more keep the text off the next one. A column of 300 leaves 254.
        const double text_room = column_width_ - kSwatch - 6 - (columns_ > 1 ? 12 : 0);
        int row_top = kSummaryTop;
        int row_height = 0;
        for (std::size_t i = 0; i < series.size(); ++i) {
            Entry entry;
            entry.lines = wrapped(summary_pieces(series[i], clock), text_room);
            const int column = static_cast<int>(i % static_cast<std::size_t>(columns_));
            // Entries fill the rows from left to right. A new row starts below the tallest entry
            // of the one before, so summaries of different lengths do not overlap.
            if (column == 0 && i > 0) {
                row_top += row_height;
                row_height = 0;
            }
            entry.x = layout.left + column * column_width_;
            entry.baseline = row_top;
            // One line for the name plus the wrapped ones: two summary lines take 15 * 3 + 4 = 49
            // pixels.
            row_height = std::max(row_height, kSummaryLine * (1 + static_cast<int>(entry.lines.size())) + kSummaryGap);
            entries_.push_back(std::move(entry));
        }
        // The last row was not yet added to row_top. The minimum equals an entry with one summary
        // line, so it matters only for an empty list, which still reserves 34 pixels.
        bottom_ = row_top + std::max(row_height, 2 * kSummaryLine + kSummaryGap);
    }

    /// Where the legend's last line ends.
    int bottom() const { return bottom_; }

    // `series` must be the list given to the constructor, in the same order, as the entries are
    // matched by index.
    void draw(SvgWriter& svg, const std::vector<ChartSeries>& series) const {
        svg.open("g", {{"id", "summary"}, {"font-size", "12"}});
        for (std::size_t i = 0; i < series.size(); ++i) {
            const Entry& entry = entries_[i];
            // A series without records has no line in the plot, so it gets no sample and grey
            // text; the text keeps its indent and stays aligned with the others.
            const bool drawn = series[i].digest.count() > 0;
            svg.open("g", {{"class", "legend"}});
            if (drawn) {
                const std::string y = std::to_string(entry.baseline - 4);
                svg.empty("path", {{"d", "M" + std::to_string(entry.x) + " " + y + "h" + std::to_string(kSwatch)},
                                   {"stroke", colour_of(i)},
                                   {"stroke-width", "3"},
                                   {"stroke-dasharray", *dash_of(i) != '\0' ? dash_of(i) : "none"}});
            }
            const std::string text_x = std::to_string(entry.x + kSwatch + 6);
            svg.open("text", {{"x", text_x}, {"y", std::to_string(entry.baseline)}, {"fill", drawn ? "#222" : "#888"}});
            svg.element("tspan", {{"font-weight", "bold"}}, series[i].name);
            // Setting x again returns to the left edge of the text, and dy moves down from the
            // line before, which makes these spans separate lines of one text element.
            for (const std::string& line : entry.lines) svg.element("tspan", {{"x", text_x}, {"dy", "15"}}, line);
            svg.close();
            svg.close();
        }
        svg.close();
    }

private:
    struct Entry {
        int x = 0;
        int baseline = 0;
        std::vector<std::string> lines;
    };

    /// The pieces joined by commas into lines of at most `width` pixels (a
    /// piece longer than a line keeps a line of its own).
    static std::vector<std::string> wrapped(const std::vector<std::string>& pieces, double width) {
        // Starts with one empty line, so back() is valid from the first piece on.
        std::vector<std::string> lines(1);
        for (std::size_t i = 0; i < pieces.size(); ++i) {
            const std::string piece = pieces[i] + (i + 1 < pieces.size() ? "," : "");
            // The 12 is the font size that draw() sets on the group. In 254 pixels, "lowest
            // 6.8512, highest 7.2500," takes about 188, and adding "mean 7.0000" would need about
            // 268, so that starts a new line. An empty line accepts a piece of any length, so an
            // overlong one leaves no blank line before it.
            if (!lines.back().empty() && text_width(lines.back() + " " + piece, 12) > width) lines.emplace_back();
            if (!lines.back().empty()) lines.back() += ' ';
            lines.back() += piece;
        }
        return lines;
    }

    int columns_ = 1;
    int column_width_ = 0;
    int bottom_ = 0;
    std::vector<Entry> entries_;
};

void draw_axes(SvgWriter& svg, const Frame& frame, const ChartLayout& layout, const TimeAxis& times,
               const ValueAxis& values, const ValueLabels& labels, const std::string& value_label) {
    const std::string left = std::to_string(layout.left);
    const std::string right = std::to_string(layout.left + layout.plot_width());
    const std::string top = std::to_string(frame.top());
    const std::string bottom = std::to_string(frame.bottom());

    // All grid lines share one path: each tick adds a move to one edge and a straight stroke to
    // the opposite one. The border is drawn afterwards and covers the lines that fall on it.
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

    svg.open("g", {{"id", "value-axis"}, {"font-size", std::to_string(kValueFont)}, {"fill", "#444"}, {"text-anchor", "end"}});
    const std::string label_x = std::to_string(layout.left - 6);
    // Labels and ticks are matched by index, so there must be a label for each tick. The 4 pixels
    // lower the baseline to put the digits level with their grid line.
    for (std::size_t i = 0; i < values.ticks.size(); ++i)
        svg.element("text", {{"x", label_x}, {"y", coordinate(frame.y(values.ticks[i]) + 4)}}, labels.labels[i]);
    if (labels.exponent != 0) {
        // The factor shared by the labels, above them.
        svg.open("text", {{"class", "factor"}, {"x", label_x}, {"y", std::to_string(frame.top() - 8)}});
        // The literal is in two parts because a hex escape takes in every hex digit that follows:
        // written as one, the "10" would become part of the multiplication sign's last byte.
        svg.text("\xC3\x97" "10");
        svg.element("tspan", {{"dy", "-5"}, {"font-size", "8"}}, std::to_string(labels.exponent));
        svg.close();
    }
    svg.close();
    // After the turn by -90 degrees, x runs up the page, so a point at height y has x = -y. A plot
    // from 100 to 400 gives -250, its middle, and the y of 16 becomes the distance from the left
    // edge.
    const std::string middle = std::to_string(-(frame.top() + frame.bottom()) / 2);
    svg.element("text", {{"id", "value-label"}, {"transform", "rotate(-90)"}, {"x", middle}, {"y", "16"},
                         {"font-size", std::to_string(kValueFont)}, {"fill", "#444"}, {"text-anchor", "middle"}},
                value_label);

    svg.open("g", {{"id", "time-axis"}, {"font-size", "11"}, {"fill", "#444"}, {"text-anchor", "middle"}});
    const std::string label_y = std::to_string(frame.bottom() + 16);
    const std::string context_y = std::to_string(frame.bottom() + 30);
    // Far enough left that the first context is always drawn.
    double context_end = -1e9;  // where the last date or year shown ends
    for (const TimeTick& tick : times.ticks) {
        const double x = frame.x(tick.time);
        svg.element("text", {{"x", coordinate(x)}, {"y", label_y}}, tick.label);
        if (tick.context.empty()) continue;
        const double half = text_width(tick.context, 11) / 2;
        // Contexts are centred on their ticks. One 60 wide at x = 285 ends at 315, so the next
        // must begin at 325 or later. Only the context is dropped; the tick's own label is already
        // drawn.
        if (x - half < context_end + kTimeLabelGap) continue;  // it would touch the one before
        svg.element("text", {{"x", coordinate(x)}, {"y", context_y}}, tick.context);
        context_end = x + half;
    }
    svg.close();
}

void draw_series(SvgWriter& svg, const ChartSeries& series, std::size_t index, const std::vector<Polyline>& lines,
                 const Frame& frame) {
    std::string path;
    std::string dots;
    std::array<Point, 4> points;
    // Each polyline begins with its own move, so the gap between two of them is not bridged by a
    // stroke.
    for (const Polyline& line : lines) {
        std::size_t drawn = 0;
        std::string part = "M";
        for (const Column& column : line) {
            // The array is reused for each column; only its first n points belong to this one.
            const std::size_t n = column.extremes.points(points);
            for (std::size_t i = 0; i < n; ++i) {
                // Further coordinate pairs after an "M" are implied line-to commands in SVG, so a
                // blank is enough between points.
                if (drawn++ > 0) part += ' ';
                part += coordinate(frame.x(points[i].time)) + " " + coordinate(frame.y(points[i].value));
            }
        }
        if (drawn > 1) {
            path += part;
        } else {
            // A lone record between two gaps: a dot, as a path of no length shows nothing.
            const Point& p = line.front().extremes.first;
            // Two half circles of radius 2, begun 2 pixels left of the record, close into a dot
            // centred on it.
            dots += "M" + coordinate(frame.x(p.time) - 2) + " " + coordinate(frame.y(p.value)) + "a2 2 0 1 0 4 0a2 2 0 1 0 -4 0";
        }
    }
    svg.open("g", {{"class", "series"}, {"stroke", colour_of(index)}, {"fill", "none"}});
    svg.element("title", {}, series.name);
    if (!path.empty()) {
        // Dashed lines go without round caps, which would lengthen each dash by half the stroke
        // width at both ends and shrink a gap of 3 to 1.5.
        if (*dash_of(index) != '\0')
            svg.empty("path", {{"d", path}, {"stroke-width", "1.5"}, {"stroke-linejoin", "round"},
                               {"stroke-dasharray", dash_of(index)}});
        else
            svg.empty("path", {{"d", path}, {"stroke-width", "1.5"}, {"stroke-linejoin", "round"}, {"stroke-linecap", "round"}});
    }
    if (!dots.empty()) svg.empty("path", {{"class", "dots"}, {"d", dots}, {"fill", colour_of(index)}});
    svg.close();
}

/// Records whose mean is asterisks: a short tick at the top edge at each
/// one's time, with its stamp as the tooltip.
void draw_off_scale(SvgWriter& svg, const ChartSeries& series, std::size_t index, const Frame& frame,
                    Seconds start, Seconds end, const LocalTime& clock) {
    // Independent of the digest, so a series whose records are all off-scale still shows its
    // ticks.
    const std::vector<Seconds> times = series.off_scale.times();
    if (times.empty()) return;
    svg.open("g", {{"class", "off-scale"}, {"stroke", colour_of(index)}, {"stroke-width", "1.5"}});
    std::string last_x;
    const std::string top = std::to_string(frame.top());
    for (Seconds time : times) {
        // Times outside the span are moved to the nearer edge. The rounded text is what gets
        // compared next, and only with the tick before it, so equal positions merge when they are
        // neighbours in the list; the tooltip then names the first of them.
        const std::string x = coordinate(frame.x(std::clamp(time, start, end)));
        if (x == last_x) continue;  // one tick a tenth of a pixel
        last_x = x;
        svg.open("path", {{"d", "M" + x + " " + top + "v7"}});
        svg.element("title", {}, series.name + ": off-scale record at " + format_stamp(clock.to_local(time)));
        svg.close();
    }
    svg.close();
}

/// Invisible strokes over each column of a line, each with its tooltip.
void draw_tooltips(SvgWriter& svg, const ChartSeries& series, const std::vector<Polyline>& lines, const Frame& frame,
                   const ChartLayout& layout, const ColumnText& describe) {
    std::size_t columns = 0;
    for (const Polyline& line : lines) columns += line.size();
    // Strokes are about as wide as the columns are apart: 300 columns over 900 pixels give 3. The
    // limits keep crowded columns at 1 and sparse ones at 12, and counting at least one column
    // avoids a division by zero.
    const double width = std::clamp(static_cast<double>(layout.plot_width()) / static_cast<double>(std::max<std::size_t>(columns, 1)), 1.0, 12.0);
    // Opacity 0 hides the strokes but still lets the pointer hit them; with a stroke of "none"
    // they would not react and no tooltip would appear.
    svg.open("g", {{"class", "points"}, {"stroke", "#000"}, {"stroke-opacity", "0"}, {"stroke-width", coordinate(width)}});
    for (const Polyline& line : lines) {
        for (const Column& column : line) {
            const Extremes& e = column.extremes;
            const double x = (frame.x(e.first.time) + frame.x(e.last.time)) / 2;
            // The 5 pixels beyond each extreme give a column whose values are all equal a target
            // 10 pixels tall instead of a path of no length.
            svg.open("path", {{"d", "M" + coordinate(x) + " " + coordinate(frame.y(e.high.value) - 5) + "V" +
                                        coordinate(frame.y(e.low.value) + 5)}});
            svg.element("title", {}, describe(series.name, e));
            svg.close();
        }
    }
    svg.close();
}

/// The time ticks of [start, end]: on round times of the local calendar,
/// placed at their instants, as many as fit the plot's width without their
/// labels touching.
TimeAxis time_axis(Seconds start, Seconds end, int plot_width, const LocalTime& clock) {
    const Seconds local_start = clock.to_local(start);
    // Clocks set back within the span can put the local end at or before the local start: half an
    // hour across a change of one hour ends 30 minutes "earlier". One second more than the start
    // keeps the range in order.
    const Seconds local_end = std::max(clock.to_local(end), local_start + 1);
    // The widest label ("14:30:05") and the gap beside it.
    const int room = static_cast<int>(std::ceil(text_width("00:00:00", 11))) + kTimeLabelGap;
    // The room for a label is 50 + 10 = 60 pixels, so a plot 900 wide asks for at most 15 ticks; a
    // very narrow one still asks for one.
    TimeAxis axis = choose_time_ticks(local_start, local_end, std::max(1, plot_width / room));
    std::vector<TimeTick> placed;
    for (TimeTick& tick : axis.ticks) {
        const Instants instants = clock.to_instants(tick.time);
        if (instants.count == 0) continue;  // a time the clocks skipped
        // A local time that occurs twice when clocks go back is placed at its first occurrence.
        tick.time = instants.earlier;
        // Back as instants, ticks may fall outside the span or no longer ascend; those are
        // dropped, so the ones kept rise strictly from left to right.
        if (tick.time >= start && tick.time <= end && (placed.empty() || tick.time > placed.back().time))
            placed.push_back(std::move(tick));
    }
    axis.ticks = std::move(placed);
    return axis;
}

}  // namespace

std::string render_chart(const std::vector<ChartSeries>& series, const ChartOptions& options) {
    const LocalTime& clock = options.clock != nullptr ? *options.clock : utc_clock();
    const std::string& title = options.title;
    // The limits start reversed, so the first series with records replaces all four. For doubles
    // the low end is lowest(), as min() is the smallest positive number.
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
    // True only if no series had a record, as the limits are then still reversed.
    if (start > end) {  // nothing to draw: an empty frame around today's epoch
        start = end = 0;
        lowest = highest = 0;
    }
    // The window, where it is given, is the span shown.
    if (options.window.from) start = *options.window.from;
    // Either end may be given alone; the other then stays as the data set it. The value range is
    // not narrowed to the window here.
    if (options.window.to) end = *options.window.to;
    if (start >= end) {  // a single stamp: ten minutes around it
        // Halved before adding, so the sum cannot overflow. Two odd numbers lose a second: a stamp
        // of 7 gives 6 and a span from -294 to 306, which still contains it.
        const Seconds middle = start / 2 + end / 2;
        start = middle - 5 * kMinute;
        end = middle + 5 * kMinute;
    }
    const ValueAxis values = choose_value_ticks(lowest, highest);
    const ValueLabels labels = value_labels(values);

    // The left margin fits the widest value label and the axis' name.
    ChartLayout layout = options.layout;
    double widest = 0;
    for (const std::string& label : labels.labels) widest = std::max(widest, text_width(label, kValueFont));
    // Room of 24 for the upright axis name and 10 beside the labels. "1000.5" measures 39 pixels
    // and gives 73; a single digit would give 42 and is raised to 48. This must come before the
    // legend, the time axis and the frame, which all work from the left margin.
    layout.left = std::max(48, 24 + static_cast<int>(std::ceil(widest)) + 10);

    const Legend legend(series, layout, clock);
    const int top = legend.bottom() + 12;
    constexpr int kBelow = 44;  // the time labels and their dates
    // The legend keeps its size and the plot takes the rest: with its top at 100, a height of 400
    // leaves 256. A height of 120 would leave less than nothing, so the plot gets 100 and the
    // picture grows to 244, more than was asked for.
    if (options.height) layout.plot_height = std::max(kLeastPlotHeight, *options.height - top - kBelow);
    const int height = top + layout.plot_height + kBelow;
    const TimeAxis times = time_axis(start, end, layout.plot_width(), clock);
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
    // Painted before the rest, as later elements cover earlier ones; without it the background
    // would be transparent.
    svg.empty("rect", {{"width", width_text}, {"height", height_text}, {"fill", "#fff"}});
    svg.element("text", {{"x", std::to_string(layout.left)}, {"y", std::to_string(kTitleBaseline)}, {"font-size", "18"},
                         {"font-weight", "bold"}, {"fill", "#111"}},
                title);
    legend.draw(svg, series);
    draw_axes(svg, frame, layout, times, values, labels, options.value_label);

    const CivilTime first_day = civil_from_seconds(clock.to_local(start));
    const CivilTime last_day = civil_from_seconds(clock.to_local(end));
    // Tooltips carry dates only if the span shown touches more than one local day.
    const ColumnText describe(clock, format_date(first_day) != format_date(last_day));
    // Kept by series index for the tooltip pass further down, so the decimation runs once per
    // series. A series without records leaves its slot empty and is passed over there.
    std::vector<std::vector<Polyline>> lines(series.size());
    for (std::size_t i = 0; i < series.size(); ++i) {
        if (series[i].digest.count() == 0) continue;
        lines[i] = decimate(series[i].digest.runs(), start, end, layout.plot_width());
        draw_series(svg, series[i], i, lines[i], frame);
    }
    // Runs for every series, including those skipped above for having no records.
    for (std::size_t i = 0; i < series.size(); ++i) draw_off_scale(svg, series[i], i, frame, start, end, clock);
    // Over every line, so that each series' tooltips can be reached.
    for (std::size_t i = 0; i < series.size(); ++i)
        if (!lines[i].empty()) draw_tooltips(svg, series[i], lines[i], frame, layout, describe);
    return svg.finish();
}

}  // namespace airlog::plot
