// One log's records, digested as they are read into what the chart needs: the
// summary figures, the usual spacing of the records, and their points thinned
// to a bounded number of time buckets. The memory it takes is bounded by
// kMaxBuckets, however long the log.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

#include "plot/civil_time.hpp"
#include "plot/log_reader.hpp"

namespace airlog::plot {

struct Point {
    Seconds time = 0;
    double value = 0;
    friend bool operator==(const Point&, const Point&) = default;
};

/// The earliest, lowest, highest and latest of a set of points: what is kept
/// of a stretch of time so that the line through it still shows its spikes.
struct Extremes {
    Point first, low, high, last;

    explicit Extremes(const Point& point) : first(point), low(point), high(point), last(point) {}
    void add(const Point& point);
    void merge(const Extremes& other);
    /// The distinct points among the four, in time order (one to four).
    std::size_t points(std::array<Point, 4>& out) const;
};

/// Points in time order between which the line is not broken.
using Run = std::vector<Point>;

class SeriesDigest {
public:
    /// At most this many buckets are kept; past it, neighbours are merged in
    /// pairs and the bucket width doubles.
    static constexpr std::size_t kMaxBuckets = 4096;
    /// Two neighbouring records more than this many times the median spacing
    /// apart break the line.
    static constexpr int kGapFactor = 3;

    void add(const Record& record);

    std::uint64_t count() const { return count_; }
    /// The summary figures; meaningful once count() > 0.
    Seconds first_time() const { return first_time_; }
    Seconds last_time() const { return last_time_; }
    double lowest() const { return lowest_; }
    double highest() const { return highest_; }
    double mean() const { return count_ > 0 ? (sum_ + compensation_) / static_cast<double>(count_) : 0.0; }

    /// The median of the spacings between records that follow each other in
    /// the log (to about a thousandth); 0 with fewer than two records.
    Seconds median_spacing() const;

    /// The kept points in time order, cut where two neighbouring records lie
    /// more than kGapFactor times the median spacing apart. Within a bucket
    /// the line is never cut: a bucket is far narrower than a pixel column.
    std::vector<Run> runs() const;

    std::size_t bucket_count() const { return buckets_.size(); }
    Seconds bucket_width() const { return width_; }

private:
    void add_spacing(Seconds spacing);
    void halve_buckets();

    std::uint64_t count_ = 0;
    Seconds first_time_ = 0;
    Seconds last_time_ = 0;
    double lowest_ = 0;
    double highest_ = 0;
    double sum_ = 0;
    double compensation_ = 0;  // what the plain sum lost, added back (Neumaier)

    Seconds previous_time_ = 0;
    // Spacings to whole seconds below 1024 s and to ten significant bits above,
    // so that any log gives a few thousand keys at most.
    std::map<Seconds, std::uint64_t> spacings_;

    Seconds origin_ = 0;  // bucket k holds the times [origin + k * width, origin + (k + 1) * width)
    Seconds width_ = 1;
    std::map<Seconds, Extremes> buckets_;
    std::map<Seconds, Extremes>::iterator recent_ = buckets_.end();  // records come in order: mostly the same bucket
};

}  // namespace airlog::plot
