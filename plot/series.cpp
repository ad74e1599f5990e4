#include "plot/series.hpp"

#include <algorithm>
#include <bit>
#include <cmath>

namespace airlog::plot {
void Extremes::add(const Point& point) {
    if (point.time < first.time) first = point;
    if (point.time >= last.time) last = point;
    if (point.value < low.value) low = point;
    if (point.value > high.value) high = point;
}

void Extremes::merge(const Extremes& other) {
    if (other.first.time < first.time) first = other.first;
    if (other.last.time >= last.time) last = other.last;
    if (other.low.value < low.value) low = other.low;
    if (other.high.value > high.value) high = other.high;
}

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
        if (record.time > previous_time_) add_spacing(record.time - previous_time_);
    }
    previous_time_ = record.time;
    ++count_;
    const double sum = sum_ + record.mean;
    compensation_ += std::abs(sum_) >= std::abs(record.mean) ? (sum_ - sum) + record.mean : (record.mean - sum) + sum_;
    sum_ = sum;

    const Seconds key = floor_div(record.time - origin_, width_);
    if (recent_ != buckets_.end() && recent_->first == key) {
        recent_->second.add(point);
        return;
    }
    recent_ = buckets_.find(key);
    if (recent_ != buckets_.end()) {
        recent_->second.add(point);
        return;
    }
    recent_ = buckets_.emplace(key, Extremes(point)).first;
    // Buckets far apart may not pair up at once: halve until they fit.
    while (buckets_.size() > kMaxBuckets) halve_buckets();
}

void SeriesDigest::add_spacing(Seconds spacing) {
    constexpr int kSignificantBits = 10;
    const int bits = static_cast<int>(std::bit_width(static_cast<std::uint64_t>(spacing)));
    if (bits > kSignificantBits) {
        const int shift = bits - kSignificantBits;
        spacing = (spacing >> shift) << shift;
    }
    ++spacings_[spacing];
}

void SeriesDigest::halve_buckets() {
    std::map<Seconds, Extremes> merged;
    for (const auto& [key, extremes] : buckets_) {
        const auto [at, inserted] = merged.emplace(floor_div(key, 2), extremes);
        if (!inserted) at->second.merge(extremes);
    }
    buckets_.swap(merged);
    width_ *= 2;
    recent_ = buckets_.end();
}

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

std::vector<Run> SeriesDigest::runs() const {
    std::vector<Run> runs;
    const Seconds median = median_spacing();
    const Extremes* previous = nullptr;
    std::array<Point, 4> points;
    for (const auto& entry : buckets_) {
        const Extremes& bucket = entry.second;
        if (previous == nullptr || (median > 0 && bucket.first.time - previous->last.time > kGapFactor * median))
            runs.emplace_back();
        const std::size_t n = bucket.points(points);
        runs.back().insert(runs.back().end(), points.begin(), points.begin() + static_cast<std::ptrdiff_t>(n));
        previous = &bucket;
    }
    return runs;
}

}  // namespace airlog::plot
