/*
 * Thins a log, one record at a time, to what a chart can draw. SeriesDigest::add updates the
 * summary figures and the table of spacings, then puts the record into a time bucket that keeps
 * its extreme points; when the buckets pass their limit, halve_buckets doubles their width. runs()
 * cuts the buckets into lines, at gaps judged by the median spacing. Ties and breaks depend on
 * arrival order, so records have to be added in file order. OffScaleMarks works apart from this
 * and coarsens its instants by a similar halving.
 */
#include "plot/series.hpp"

#include <algorithm>
#include <bit>
#include <cmath>

namespace airlog::plot {
// On equal times `first` keeps the point added earliest and `last` takes the newest, so the bucket
// still begins and ends in file order.
void Extremes::add(const Point& point) {
    ++records;
    if (point.time < first.time) first = point;
    if (point.time >= last.time) last = point;
    if (point.value < low.value) low = point;
    if (point.value > high.value) high = point;
}

// `other` has to stand for later records of the file: on equal times its last point wins and its
// first one loses.
void Extremes::merge(const Extremes& other) {
    records += other.records;
    if (other.first.time < first.time) first = other.first;
    if (other.last.time >= last.time) last = other.last;
    if (other.low.value < low.value) low = other.low;
    if (other.high.value > high.value) high = other.high;
}

// The result says how many entries of `out` count; those past it are leftovers. A bucket of one
// record holds four equal points and gives 1.
std::size_t Extremes::points(std::array<Point, 4>& out) const {
    out = {first, low, high, last};
    std::stable_sort(out.begin(), out.end(), [](const Point& a, const Point& b) { return a.time < b.time; });
    return static_cast<std::size_t>(std::unique(out.begin(), out.end()) - out.begin());
}

void SeriesDigest::add(const Record& record) {
    const Point point{record.time, record.mean};
    if (count_ == 0) {
        first_time_ = last_time_ = record.time;
        lowest_ = highest_ = record.mean;
        origin_ = record.time;
    } else {
        first_time_ = std::min(first_time_, record.time);
        last_time_ = std::max(last_time_, record.time);
        lowest_ = std::min(lowest_, record.mean);
        highest_ = std::max(highest_, record.mean);
        // A stamp that repeats or goes back (a clock set back) says nothing
        // of the usual spacing.
        if (record.time > previous_time_) {
            add_spacing(record.time - previous_time_);
        } else if (record.time < previous_time_) {
            ++steps_back_.count;
            // Stamps have four-digit years: the difference cannot overflow.
            if (previous_time_ - record.time > steps_back_.largest) {
                steps_back_.largest = previous_time_ - record.time;
                steps_back_.at = record.time;
            }
        }
    }
    // Set for every record, so that after a step back the next spacing is measured from the new,
    // earlier stamp.
    previous_time_ = record.time;
    ++count_;
    const double sum = sum_ + record.mean;
    // The larger operand is the one that survives rounding, so the loss is taken from the smaller:
    // 1e16 + 1 stays 1e16, and (1e16 - 1e16) + 1 recovers the 1. This needs the old sum_, which is
    // replaced only afterwards.
    compensation_ += std::abs(sum_) >= std::abs(record.mean) ? (sum_ - sum) + record.mean : (record.mean - sum) + sum_;
    sum_ = sum;

    // With origin 1000 and width 4, time 1010 gets key 2, the bucket of 1008 to 1011. Stamps
    // before the first record get negative keys.
    const Seconds key = floor_div(record.time - origin_, width_);
    if (!stretches_.empty()) {
        Stretch& stretch = stretches_.back();
        // A step back that stays inside the current bucket is counted above but starts no new
        // stretch.
        if (stretch.back().key == key) {
            stretch.back().extremes.add(point);
            return;
        }
        if (stretch.back().key < key) {
            stretch.push_back(Bucket{key, Extremes(point)});
            ++buckets_;
        }
    }
    if (stretches_.empty() || stretches_.back().back().key > key) {
        stretches_.push_back(Stretch{Bucket{key, Extremes(point)}});
        ++buckets_;
    }
    while (buckets_ > kMaxBuckets) halve_buckets();
}

void SeriesDigest::add_spacing(Seconds spacing) {
    constexpr int kSignificantBits = 10;
    // 5003 takes 13 bits, so its lowest 3 are cleared and it is counted as 5000. The spacing has
    // to be positive, as a negative one would turn into a huge unsigned number.
    const int bits = static_cast<int>(std::bit_width(static_cast<std::uint64_t>(spacing)));
    if (bits > kSignificantBits) {
        const int shift = bits - kSignificantBits;
        spacing = (spacing >> shift) << shift;
    }
    ++spacings_[spacing];
}

void SeriesDigest::halve_buckets() {
    const std::size_t before = buckets_;
    std::vector<Stretch> merged;
    for (Stretch& stretch : stretches_) {
        for (Bucket& bucket : stretch) {
            // Keys 4 and 5 both become 2, which at the doubled width covers the same times, so the
            // origin can stay.
            bucket.key = floor_div(bucket.key, 2);
            // A stretch that now starts where the one before ends carries it on.
            if (!merged.empty() && merged.back().back().key == bucket.key)
                merged.back().back().extremes.merge(bucket.extremes);
            else if (&bucket != stretch.data() && merged.back().back().key < bucket.key)
                merged.back().push_back(bucket);
            else
                merged.push_back(Stretch{bucket});
        }
    }
    stretches_.swap(merged);
    width_ *= 2;
    recount();
    if (buckets_ < before) return;
    // Stamps that go back and forth at every record leave stretches that no
    // halving joins: past the limit they are drawn in time order instead.
    std::map<Seconds, Extremes> sorted;
    for (const Stretch& stretch : stretches_)
        for (const Bucket& bucket : stretch) {
            // emplace leaves an entry that exists as it is. Stretches come in file order, so
            // `other` in the merge is the later one.
            const auto [at, inserted] = sorted.emplace(bucket.key, bucket.extremes);
            if (!inserted) at->second.merge(bucket.extremes);
        }
    Stretch one;
    for (const auto& [key, extremes] : sorted) one.push_back(Bucket{key, extremes});
    stretches_.assign(1, std::move(one));
    recount();
}

void SeriesDigest::recount() {
    buckets_ = 0;
    for (const Stretch& stretch : stretches_) buckets_ += stretch.size();
}

// Walks the spacings in ascending order until half of them are passed: three of 60 and one of 3600
// give total 4, middle 2 and so 60. The result is also 0 when no stamp is later than the one
// before it.
Seconds SeriesDigest::median_spacing() const {
    std::uint64_t total = 0;
    for (const auto& entry : spacings_) total += entry.second;
    if (total == 0) return 0;
    const std::uint64_t middle = (total + 1) / 2;
    std::uint64_t seen = 0;
    for (const auto& [spacing, times] : spacings_) {
        seen += times;
        if (seen >= middle) return spacing;
    }
    return spacings_.rbegin()->first;
}

void OffScaleMarks::add(Seconds instant) {
    ++count_;
    keys_.insert(floor_div(instant, step_));
    while (keys_.size() > kMaxMarks) {
        std::set<Seconds> coarser;
        // Halving a key gives the key its instant would get at the doubled step, so old and new
        // marks stay comparable.
        for (Seconds key : keys_) coarser.insert(floor_div(key, 2));
        keys_.swap(coarser);
        step_ *= 2;
    }
}

std::vector<Seconds> OffScaleMarks::times() const {
    std::vector<Seconds> times;
    // Key 250 at step 4 stands for 1000 to 1003 and is marked at 1002; at step 1 the half is 0 and
    // the mark is exact.
    for (Seconds key : keys_) times.push_back(key * step_ + step_ / 2);
    return times;
}

std::vector<Run> SeriesDigest::runs() const {
    std::vector<Run> runs;
    const Seconds median = median_spacing();
    for (const Stretch& stretch : stretches_) {
        const Extremes* previous = nullptr;
        for (const Bucket& bucket : stretch) {
            const Extremes& e = bucket.extremes;
            // With a median of 60 a gap of 180 still joins and 181 breaks. A median of 0 gives no
            // measure, so only stretches break the line then.
            if (previous == nullptr || (median > 0 && e.first.time - previous->last.time > kGapFactor * median))
                runs.emplace_back();
            runs.back().push_back(e);
            previous = &e;
        }
    }
    return runs;
}

}  // namespace airlog::plot
