// One log's records, digested as they are read into what the chart needs: the
// summary figures, the usual spacing of the records, where their stamps go
// back, and their points thinned to a bounded number of time buckets. The
// memory it takes is bounded by kMaxBuckets, however long the log.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <vector>

#include "plot/civil_time.hpp"
#include "plot/log_reader.hpp"

namespace airlog::plot {

struct Point {
    Seconds time = 0;
    double value = 0;
    friend bool operator==(const Point&, const Point&) = default;
};

/// The earliest, lowest, highest and latest of a set of points, and how many
/// records they stand for: what is kept of a stretch of time so that the line
/// through it still shows its spikes.
struct Extremes {
    Point first, low, high, last;
    std::uint64_t records = 1;

    explicit Extremes(const Point& point) : first(point), low(point), high(point), last(point) {}
    void add(const Point& point);
    void merge(const Extremes& other);
    /// The distinct points among the four, in time order (one to four).
    std::size_t points(std::array<Point, 4>& out) const;
};

/// Buckets in time order between which the line is not broken.
using Run = std::vector<Extremes>;

/// Where the stamps of a log go back (a clock set back): how often, and the
/// largest step back, which is at the first record after it.
struct StepsBack {
    std::uint64_t count = 0;
    Seconds largest = 0;
    Seconds at = 0;
};

/// A log's records as they are read, in the order of the file, with their
/// stamps as instants. Where a stamp goes back from the one before, the line
/// is broken, and each stretch is drawn in file order.
/// The stretch of time a chart shows: the instants from `from` to `to`,
/// both included; an end not given is open.
struct Window {
    std::optional<Seconds> from, to;
    bool contains(Seconds instant) const { return (!from || instant >= *from) && (!to || instant <= *to); }
};

/// The instants of records whose mean did not fit the log's field (written
/// as asterisks), kept to a bounded precision: past kMaxMarks, instants are
/// rounded to coarser steps.
class OffScaleMarks {
public:
    static constexpr std::size_t kMaxMarks = 4096;
    void add(Seconds instant);
    std::uint64_t count() const { return count_; }
    /// The marks in time order (each the middle of its step).
    std::vector<Seconds> times() const;

private:
    std::uint64_t count_ = 0;
    Seconds step_ = 1;
    std::set<Seconds> keys_;
};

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
    const StepsBack& steps_back() const { return steps_back_; }

    /// The median of the spacings between records that follow each other in
    /// the log (to about a thousandth); 0 with fewer than two records.
    Seconds median_spacing() const;

    /// The kept buckets, in file order: a run ends where the stamps go back,
    /// and where two neighbouring records lie more than kGapFactor times the
    /// median spacing apart. Within a bucket the line is never cut: a bucket
    /// is far narrower than a pixel column.
    std::vector<Run> runs() const;

    std::size_t bucket_count() const { return buckets_; }
    Seconds bucket_width() const { return width_; }

private:
    struct Bucket {
        Seconds key;
        Extremes extremes;
    };
    /// Buckets of ascending keys: a stretch of the log whose stamps do not go back.
    using Stretch = std::vector<Bucket>;

    void add_spacing(Seconds spacing);
    void halve_buckets();
    void recount();

    std::uint64_t count_ = 0;
    Seconds first_time_ = 0;
    Seconds last_time_ = 0;
    double lowest_ = 0;
    double highest_ = 0;
    double sum_ = 0;
    double compensation_ = 0;  // what the plain sum lost, added back (Neumaier)
    StepsBack steps_back_;

    Seconds previous_time_ = 0;
    // Spacings to whole seconds below 1024 s and to ten significant bits above,
    // so that any log gives a few thousand keys at most.
    std::map<Seconds, std::uint64_t> spacings_;

    Seconds origin_ = 0;  // bucket k holds the times [origin + k * width, origin + (k + 1) * width)
    Seconds width_ = 1;
    std::vector<Stretch> stretches_;
    std::size_t buckets_ = 0;
};

}  // namespace airlog::plot
