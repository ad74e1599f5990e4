/*
 * Builds one HTML page that holds its styles, scripts and data, so that it can draw the chart
 * without loading anything. render_page writes the legend and then, for each log, its records as
 * base64 arrays inside a JSON element. Beside the full records go thinned copies and the places
 * where the line breaks, both as indices into the records in the order given, so that order must
 * stay the same throughout. The zone's offsets are worked out here too and travel as a short list,
 * which lets stamps stay plain instants in the data.
 */
#include "plot/html_page.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <system_error>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <optional>

#include "plot/page_assets.hpp"
#include "plot/svg_writer.hpp"

namespace airlog::plot {
namespace {

constexpr int kLevelFactor = 4;        // each coarser copy's stretch over the one before it
constexpr int kFinestStretch = 16;     // the finest copy's stretch, in usual spacings
constexpr double kValueScale = 1e4;    // the log's four decimals

/// Appends `value` as little-endian bytes.
template <typename T>
void append_bytes(std::string& out, T value) {
    unsigned char bytes[sizeof(T)];
    std::memcpy(bytes, &value, sizeof(T));
    // The page's data has one byte order whatever machine writes it, so a big-endian host turns
    // the bytes round.
    if constexpr (std::endian::native == std::endian::big) std::reverse(std::begin(bytes), std::end(bytes));
    out.append(reinterpret_cast<const char*>(bytes), sizeof(T));
}

/// Adds the kept records of one stretch: its first and last (by index) and
/// its lowest and highest (the earliest of equal ones), ascending.
void keep_stretch(const std::vector<Record>& records, std::size_t begin, std::size_t end,
                  std::vector<std::uint32_t>& kept) {
    std::size_t low = begin;
    std::size_t high = begin;
    for (std::size_t i = begin + 1; i < end; ++i) {
        if (records[i].mean < records[low].mean) low = i;
        if (records[i].mean > records[high].mean) high = i;
    }
    // The lowest may come after the highest, and picks may coincide. Sorted and made unique, begin
    // 10, low 17, high 12 and last 19 give 10, 12, 17, 19, while a stretch of one record gives a
    // single index. The stretch must not be empty, or end - 1 would lie before it.
    std::array<std::size_t, 4> picked{begin, low, high, end - 1};
    std::sort(picked.begin(), picked.end());
    const auto last = std::unique(picked.begin(), picked.end());
    for (auto at = picked.begin(); at != last; ++at) kept.push_back(static_cast<std::uint32_t>(*at));
}

// Thins the records to at most four for each stretch of `width` seconds, counted from the first
// record: with width 160, records 0 and 150 s after it share stretch 0 and one at 160 s opens
// stretch 1. Needs at least one record and a width above zero.
std::vector<std::uint32_t> level_of(const std::vector<Record>& records, Seconds width) {
    std::vector<std::uint32_t> kept;
    const Seconds origin = records.front().time;
    std::size_t begin = 0;
    Seconds stretch = 0;
    for (std::size_t i = 0; i < records.size(); ++i) {
        // Rounded down, because a record may be earlier than the first one: 5 s before it falls in
        // stretch -1, not in stretch 0.
        const Seconds key = floor_div(records[i].time - origin, width);
        // A step back in time closes the stretch even when the key stays the same, so the records
        // on both sides of the step are kept and every stretch runs forward in time.
        if (i > 0 && (key != stretch || records[i].time < records[i - 1].time)) {
            keep_stretch(records, begin, i, kept);
            begin = i;
        }
        stretch = key;
    }
    // The loop closes a stretch only on meeting the next one, so the last is still open here.
    keep_stretch(records, begin, records.size(), kept);
    return kept;
}

/// True when every value is a whole number of ten-thousandths that fits 32
/// bits, so that it can be carried exactly as one.
bool values_scale(const std::vector<Record>& records) {
    constexpr double kLimit = static_cast<double>(std::numeric_limits<std::int32_t>::max());
    return std::all_of(records.begin(), records.end(), [](const Record& r) {
        // The value must come back as the very same double: 412.3456 travels as 4123456. A NaN
        // fails the comparison, and a single failing value sends the whole log as doubles.
        const double scaled = std::nearbyint(r.mean * kValueScale);
        return std::abs(scaled) <= kLimit && scaled / kValueScale == r.mean;
    });
}

bool spacings_fit(const std::vector<Record>& records) {
    // Steps are checked in both directions, as time may go back; the limit is about 68 years.
    constexpr Seconds kLimit = std::numeric_limits<std::int32_t>::max();
    for (std::size_t i = 1; i < records.size(); ++i) {
        const Seconds a = records[i - 1].time;
        const Seconds b = records[i].time;
        // Stamps lie within ±2^38 s of 1970 (years 0 to 9999): no overflow.
        if (b - a > kLimit || a - b > kLimit) return false;
    }
    return true;
}

void append_number(std::string& out, double value) {
    char text[32];
    // Gives the shortest text that reads back as the same number, whatever the locale. It may use
    // an exponent, as in 1e+05, which JSON allows.
    const auto result = std::to_chars(text, text + sizeof text, value);
    out.append(text, result.ptr);
}

/// A list of whole numbers as JSON.
template <typename Numbers>
void append_list(std::string& out, const Numbers& numbers) {
    out += '[';
    bool first = true;
    for (const auto number : numbers) {
        if (!first) out += ',';
        first = false;
        out += std::to_string(number);
    }
    out += ']';
}

/// One log as JSON: its dash pattern, its off-scale records' instants, and
/// its records. Numbers and base64 only, so that nothing in it can end the
/// script element that holds it.
void append_series_data(std::string& out, const ChartSeries& series, std::size_t index,
                        const std::vector<Record>& records) {
    const Seconds median = series.digest.median_spacing();
    out += "{\"n\":" + std::to_string(records.size());
    // Turns a pattern such as "6 3" into the list [6,3]; a solid line gets no dash key at all.
    if (*dash_of(index) != '\0') {
        std::vector<int> dash;
        for (std::string_view pattern = dash_of(index); !pattern.empty();) {
            int length = 0;
            const auto [end, error] = std::from_chars(pattern.data(), pattern.data() + pattern.size(), length);
            // from_chars does not advance on text that is no number, so without this exit the loop
            // would never end.
            if (error != std::errc{}) break;
            dash.push_back(length);
            pattern.remove_prefix(static_cast<std::size_t>(end - pattern.data()));
            while (!pattern.empty() && pattern.front() == ' ') pattern.remove_prefix(1);
        }
        out += ",\"dash\":";
        append_list(out, dash);
    }
    if (series.off_scale.count() > 0) {
        out += ",\"off\":";
        append_list(out, series.off_scale.times());
    }
    // A log without records ends here: the code below reads the first record.
    if (records.empty()) {
        out += '}';
        return;
    }
    out += ",\"t0\":" + std::to_string(records.front().time);
    std::string bytes;
    if (spacings_fit(records)) {
        // Spacings as 32-bit numbers: half the size of whole stamps.
        bytes.reserve(records.size() * 4);
        // Starting from the first stamp makes the first spacing 0, so there is one entry for each
        // record: 1000, 1010, 1025 become t0 1000 and 0, 10, 15. A step back gives a negative
        // entry.
        Seconds previous = records.front().time;
        for (const Record& r : records) {
            append_bytes(bytes, static_cast<std::int32_t>(r.time - previous));
            previous = r.time;
        }
        out += ",\"dt\":\"" + base64(bytes) + '"';
    } else {
        bytes.reserve(records.size() * 8);
        // A double holds whole numbers exactly up to 2^53, far beyond any stamp's size.
        for (const Record& r : records) append_bytes(bytes, static_cast<double>(r.time));
        out += ",\"t\":\"" + base64(bytes) + '"';
    }
    // The stamps are already in the output as base64, so the buffer can serve again for the
    // values.
    bytes.clear();
    // The key tells the reader how to decode: v4 holds 32-bit integers to be divided by 10000, v
    // holds 64-bit doubles.
    if (values_scale(records)) {
        for (const Record& r : records)
            append_bytes(bytes, static_cast<std::int32_t>(std::nearbyint(r.mean * kValueScale)));
        out += ",\"v4\":\"" + base64(bytes) + '"';
    } else {
        for (const Record& r : records) append_bytes(bytes, r.mean);
        out += ",\"v\":\"" + base64(bytes) + '"';
    }
    auto indices = [&](const std::vector<std::uint32_t>& list) {
        std::string raw;
        raw.reserve(list.size() * 4);
        for (std::uint32_t i : list) append_bytes(raw, i);
        return '"' + base64(raw) + '"';
    };
    out += ",\"breaks\":" + indices(run_starts(records, median));
    out += ",\"levels\":[";
    bool first = true;
    for (const PageLevel& level : page_levels(records, median)) {
        if (!first) out += ',';
        first = false;
        out += "{\"w\":";
        append_number(out, static_cast<double>(level.width));
        out += ",\"i\":" + indices(level.indices) + '}';
    }
    out += "]}";
}

}  // namespace

// Makes ever coarser copies of a long log, finest first. With a median spacing of 10 s the widths
// tried are 160, 640, 2560 and so on, until a copy is down to kCoarsestPoints or the width nears
// the whole span. A short log gets none.
std::vector<PageLevel> page_levels(const std::vector<Record>& records, Seconds median_spacing) {
    std::vector<PageLevel> levels;
    if (records.size() <= kCoarsestPoints) return levels;
    // The first and last records need not be the earliest and latest, so the span is searched for.
    Seconds first = records.front().time;
    Seconds last = first;
    for (const Record& r : records) {
        first = std::min(first, r.time);
        last = std::max(last, r.time);
    }
    const Seconds span = last - first;
    std::size_t previous = records.size();
    // The lower bound of 1 covers a median of 0, which would otherwise make level_of divide by
    // zero.
    for (Seconds width = std::max<Seconds>(1, kFinestStretch * median_spacing);; width *= kLevelFactor) {
        std::vector<std::uint32_t> kept = level_of(records, width);
        // A copy is worth its bytes only if it has at most three quarters of the records of the
        // last one accepted. After 1000 records, one of 800 is dropped and the next is still
        // measured against 1000.
        if (kept.size() * 4 <= previous * 3) {
            // The size has to be read before the move empties the vector.
            previous = kept.size();
            levels.push_back({width, std::move(kept)});
            if (previous <= kCoarsestPoints) break;
        }
        // A stretch wider than the whole span keeps no fewer records.
        if (width > span / kLevelFactor) break;
    }
    return levels;
}

// Lists each record at which a new run begins, after a step back in time or a gap of more than
// kGapFactor median spacings. Record 0 is left out, and a median of 0 turns the gap test off.
std::vector<std::uint32_t> run_starts(const std::vector<Record>& records, Seconds median_spacing) {
    std::vector<std::uint32_t> starts;
    for (std::size_t i = 1; i < records.size(); ++i) {
        const Seconds step = records[i].time - records[i - 1].time;
        if (step < 0 || (median_spacing > 0 && step > SeriesDigest::kGapFactor * median_spacing))
            starts.push_back(static_cast<std::uint32_t>(i));
    }
    return starts;
}

// Gives pairs of an instant and the seconds to add from then on for local time, 3600 for a zone
// one hour ahead of UTC. Each pair holds until the next; without records the list is empty.
std::vector<std::pair<Seconds, Seconds>> zone_offsets(const std::vector<std::vector<Record>>& records,
                                                      const LocalTime& clock) {
    const auto offset = [&clock](Seconds instant) { return clock.to_local(instant) - instant; };
    // Keyed by instant, so changes found in several logs merge and come out in time order.
    std::map<Seconds, Seconds> changes;
    std::optional<Seconds> earliest;
    for (const std::vector<Record>& log : records) {
        for (std::size_t i = 0; i < log.size(); ++i) {
            if (!earliest || log[i].time < *earliest) earliest = log[i].time;
            if (i == 0) continue;
            // A day at a time, so that no change between two records far
            // apart is missed (and the axis labels a long gap right).
            const Seconds low = std::min(log[i - 1].time, log[i].time);
            const Seconds high = std::max(log[i - 1].time, log[i].time);
            // Carried from one day to the next, which saves asking the clock twice for the same
            // instant.
            Seconds before = offset(low);
            for (Seconds from = low; from < high;) {
                const Seconds to = std::min(high, from + kDay);
                const Seconds after = offset(to);
                if (after != before) {
                    Seconds a = from, b = to;  // the offset changes in (a, b]
                    // Halves the interval while a keeps the old offset and b has another, so b
                    // ends on the first second of the change. A day of 86400 s takes at most 17
                    // rounds.
                    while (b - a > 1) {
                        const Seconds middle = a + (b - a) / 2;
                        (offset(middle) == before ? a : b) = middle;
                    }
                    changes[b] = offset(b);
                }
                before = after;
                from = to;
            }
        }
    }
    std::vector<std::pair<Seconds, Seconds>> offsets;
    if (!earliest) return offsets;
    // The first pair starts at the earliest record, so every record has an offset in force.
    offsets.emplace_back(*earliest, offset(*earliest));
    for (const auto& [instant, value] : changes)
        if (instant > *earliest && value != offsets.back().second) offsets.emplace_back(instant, value);
    return offsets;
}

std::string base64(std::string_view bytes) {
    static constexpr char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    // Goes through unsigned char, since a negative char would spread its sign bits over the whole
    // group.
    auto byte = [&](std::size_t at) { return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at])); };
    // Three bytes make 24 bits, written as four digits of 6 bits: "Man" becomes "TWFu".
    for (; i + 3 <= bytes.size(); i += 3) {
        const std::uint32_t v = byte(i) << 16 | byte(i + 1) << 8 | byte(i + 2);
        out += kDigits[v >> 18];
        out += kDigits[v >> 12 & 63];
        out += kDigits[v >> 6 & 63];
        out += kDigits[v & 63];
    }
    // One or two bytes may be left over. They are filled up with zero bits and padded to four
    // characters: "M" becomes "TQ==".
    if (i + 1 == bytes.size()) {
        const std::uint32_t v = byte(i) << 16;
        out += kDigits[v >> 18];
        out += kDigits[v >> 12 & 63];
        out += "==";
    } else if (i + 2 == bytes.size()) {
        const std::uint32_t v = byte(i) << 16 | byte(i + 1) << 8;
        out += kDigits[v >> 18];
        out += kDigits[v >> 12 & 63];
        out += kDigits[v >> 6 & 63];
        out += '=';
    }
    return out;
}

// The order of the parts matters: inline scripts run as the browser reaches them, so the page's
// elements, the chart library and the records all come before the page's own script.
std::string render_page(const std::vector<ChartSeries>& series, const std::vector<std::vector<Record>>& records,
                        const ChartOptions& options) {
    const LocalTime& local = options.clock != nullptr ? *options.clock : utc_clock();
    const std::string& title = options.title;
    std::string out;
    out += "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
           "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
           // The page works from its own content alone: the browser is told
           // to load nothing, so that it never asks for anything either.
           "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; "
           "script-src 'unsafe-inline'; style-src 'unsafe-inline'; img-src data:\">\n"
           "<title>";
    append_escaped(out, title);
    out += "</title>\n<style>\n";
    out += assets::chart_library_style;
    out += "\n</style>\n<style>\n";
    out += assets::page_style;
    out += "\n</style>\n</head>\n<body>\n<main id=\"page\" style=\"max-width: " + std::to_string(options.layout.width) +
           "px\">\n<h1 id=\"title\">";
    append_escaped(out, title);
    out += series.size() > kLegendOneColumn ? "</h1>\n<ul id=\"legend\" class=\"columns\">\n" : "</h1>\n<ul id=\"legend\">\n";
    for (std::size_t i = 0; i < series.size(); ++i) {
        // `records` runs parallel to `series` but may be shorter. A log without records keeps its
        // legend entry, with the button disabled.
        const bool drawn = i < records.size() && !records[i].empty();
        out += "<li><button type=\"button\" class=\"legend\" data-series=\"" + std::to_string(i) +
               "\" style=\"--colour: " + colour_of(i) + "\"";
        out += drawn ? " aria-pressed=\"true\" title=\"Show or hide this log\">" : " disabled>";
        out += "<span class=\"swatch\"></span><span class=\"name\">";
        append_escaped(out, series[i].name);
        out += "</span><span class=\"summary\">";
        append_escaped(out, summary_of(series[i], local));
        out += "</span></button></li>\n";
    }
    out += "</ul>\n"
           "<div id=\"tools\"><button type=\"button\" id=\"whole\">Whole span</button>"
           "<span id=\"window\"></span>"
           "<span id=\"hint\">Drag across a range or turn the wheel to zoom; Shift and drag to pan; "
           "double-click for the whole span. On the chart, + and - zoom, the arrows pan, Home shows it "
           "all.</span></div>\n"
           "<div id=\"frame\" tabindex=\"0\" aria-label=\"The chart\"><div id=\"chart\" data-ylabel=\"";
    append_escaped(out, options.value_label);
    out += '"';
    if (options.height) out += " style=\"height: " + std::to_string(*options.height) + "px\"";
    out += "></div><div id=\"readout\" role=\"status\" hidden></div></div>\n"
           "<noscript>The chart needs JavaScript; the legend above sums up each log.</noscript>\n"
           "</main>\n<script>\n";
    out += assets::chart_library;
    out += "\n</script>\n<script type=\"application/json\" id=\"records\">{\"series\":[";
    // Every series gets an entry, even an empty one, so that its position matches the data-series
    // number of its button.
    for (std::size_t i = 0; i < series.size(); ++i) {
        if (i > 0) out += ',';
        // A named empty vector lets the choice below bind to a reference instead of copying the
        // records.
        static const std::vector<Record> kNone;
        append_series_data(out, series[i], i, i < records.size() ? records[i] : kNone);
    }
    // The window's ends where given: the whole span the page shows.
    const auto end = [](const std::optional<Seconds>& at) { return at ? std::to_string(*at) : std::string("null"); };
    out += "],\"window\":[" + end(options.window.from) + ',' + end(options.window.to) + "],\"zone\":[";
    for (const auto& [instant, offset] : zone_offsets(records, local)) {
        // Each pair ends in a closing bracket, so an opening one at the end means that this is the
        // first pair.
        if (out.back() != '[') out += ',';
        out += '[' + std::to_string(instant) + ',' + std::to_string(offset) + ']';
    }
    out += "]}</script>\n<script>\n";
    out += assets::page_script;
    out += "\n</script>\n</body>\n</html>\n";
    return out;
}

}  // namespace airlog::plot
