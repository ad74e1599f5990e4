// Thinning a series to its pixel columns: each column keeps the first, lowest,
// highest and last of the points that fall in it, so a chart of any number of
// records has at most four points a column and a lone spike still shows.
#pragma once

#include <array>
#include <cstddef>
#include <vector>

#include "plot/series.hpp"

namespace airlog::plot {

struct Column {
    int index = 0;  // 0 to columns - 1, left to right
    Extremes extremes;
};

/// Neighbouring columns joined by the line.
using Polyline = std::vector<Column>;

/// Maps the runs' buckets onto `columns` columns of equal width spanning the
/// times [start, end] (start < end; buckets outside go to the edge columns).
/// Each run gives its own polylines, except that a run starting in the column
/// where the one before ended carries it on: a gap narrower than a column
/// would not show.
std::vector<Polyline> decimate(const std::vector<Run>& runs, Seconds start, Seconds end, int columns);

/// The column of a time.
int column_of(Seconds time, Seconds start, Seconds end, int columns);

}  // namespace airlog::plot
