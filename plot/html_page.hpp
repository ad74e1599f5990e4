// The chart as one self-contained HTML page, for exploring long logs: the
// page carries every record and coarser copies of them, and redraws from the
// copy that suits each zoom, so that a week of a ten-year log shows every
// record of that week. It needs nothing beside it: its charting library, its
// script and its style are inside it, and it loads nothing from elsewhere.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "plot/chart.hpp"
#include "plot/log_reader.hpp"
#include "plot/time_zone.hpp"

namespace airlog::plot {

/// One coarser copy of a log: the records kept when the log is cut into
/// stretches of `width` seconds, each stretch giving its first, lowest,
/// highest and last record (as the SVG's pixel columns do). A stretch never
/// spans a place where the stamps go back. The records are named by their
/// index in the log, ascending.
struct PageLevel {
    Seconds width = 0;
    std::vector<std::uint32_t> indices;
};

/// The coarser copies of a log's records (in file order), finest first, each
/// with four times the stretch of the one before it: from 16 times the usual
/// spacing up to the first copy of at most kCoarsestPoints records. A copy
/// that would keep more than three quarters of the one before is left out.
/// None for a log of at most kCoarsestPoints records.
std::vector<PageLevel> page_levels(const std::vector<Record>& records, Seconds median_spacing);
constexpr std::size_t kCoarsestPoints = 16384;

/// The indices of the records that start a new line: where the stamps go
/// back, and after a gap of more than SeriesDigest::kGapFactor times the
/// usual spacing (as the SVG breaks its lines).
std::vector<std::uint32_t> run_starts(const std::vector<Record>& records, Seconds median_spacing);

/// Standard base64 (RFC 4648, with padding).
std::string base64(std::string_view bytes);

/// The offsets from UTC (seconds east) that `clock`'s zone has over the
/// records' instants, ascending: each pair is an instant and the offset in
/// force from then on, the first at the earliest record.
std::vector<std::pair<Seconds, Seconds>> zone_offsets(const std::vector<std::vector<Record>>& records,
                                                      const LocalTime& clock);

/// The whole page: `series` as for the SVG chart, and for each of them its
/// records (their stamps as instants) in file order. A page holds at most
/// 2^32 - 1 records a log. Of the options, the page takes the title, the
/// value axis' name, the clock, the window (the whole span it shows), the
/// width (of the page) and the height (of the chart).
std::string render_page(const std::vector<ChartSeries>& series, const std::vector<std::vector<Record>>& records,
                        const ChartOptions& options);

}  // namespace airlog::plot
