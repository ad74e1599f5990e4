#include "plot/decimate.hpp"

#include <algorithm>

namespace airlog::plot {

int column_of(Seconds time, Seconds start, Seconds end, int columns) {
    if (time <= start) return 0;
    if (time >= end) return columns - 1;
    // In floating point: (time - start) * columns may not fit 64 bits for
    // stamps thousands of years apart.
    const double share = static_cast<double>(time - start) / static_cast<double>(end - start);
    return std::clamp(static_cast<int>(share * columns), 0, columns - 1);
}

std::vector<Polyline> decimate(const std::vector<Run>& runs, Seconds start, Seconds end, int columns) {
    std::vector<Polyline> lines;
    for (const Run& run : runs) {
        if (run.empty()) continue;
        const int first_column = column_of(run.front().first.time, start, end, columns);
        const bool carries_on = !lines.empty() && lines.back().back().index == first_column;
        if (!carries_on) lines.emplace_back();
        Polyline& line = lines.back();
        for (const Extremes& bucket : run) {
            // A bucket is far narrower than a column: it goes whole to the
            // column of its first record.
            const int index = column_of(bucket.first.time, start, end, columns);
            if (!line.empty() && line.back().index == index)
                line.back().extremes.merge(bucket);
            else
                line.push_back(Column{index, bucket});
        }
    }
    return lines;
}

}  // namespace airlog::plot
