// A log's digest: its summary figures, the gap rule, and the thinning of its
// points into buckets and then pixel columns.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "plot/decimate.hpp"
#include "plot/series.hpp"

namespace airlog::plot {
namespace {

constexpr Seconds kStart = 1'767'225'600;  // 2026-01-01 00:00:00
constexpr Seconds kSpacing = 360;          // a record every 1800 readings at five a second

/// A digest of records at the given offsets from kStart, all of value 1
/// unless `values` says otherwise.
SeriesDigest digest_of(const std::vector<Seconds>& offsets, const std::vector<double>& values = {}) {
    SeriesDigest digest;
    for (std::size_t i = 0; i < offsets.size(); ++i)
        digest.add({kStart + offsets[i], i < values.size() ? values[i] : 1.0});
    return digest;
}

/// Offsets of `count` records a usual spacing apart, from `from` on.
std::vector<Seconds> regular(Seconds from, int count, Seconds spacing = kSpacing) {
    std::vector<Seconds> offsets;
    for (int i = 0; i < count; ++i) offsets.push_back(from + i * spacing);
    return offsets;
}

std::vector<Seconds> joined(std::vector<Seconds> a, const std::vector<Seconds>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST(SeriesDigest, SummaryFigures) {
    const SeriesDigest digest = digest_of({720, 0, 360}, {2.5, -1.0, 4.0});
    EXPECT_EQ(digest.count(), 3u);
    EXPECT_EQ(digest.first_time(), kStart);
    EXPECT_EQ(digest.last_time(), kStart + 720);
    EXPECT_EQ(digest.lowest(), -1.0);
    EXPECT_EQ(digest.highest(), 4.0);
    EXPECT_DOUBLE_EQ(digest.mean(), 5.5 / 3);
}

TEST(SeriesDigest, TheMeanOfAMillionRecordsKeepsItsDigits) {
    SeriesDigest digest;
    for (int i = 0; i < 1'000'000; ++i) digest.add({kStart + i * kSpacing, i % 2 == 0 ? 6.8583 : 6.8584});
    EXPECT_NEAR(digest.mean(), 6.85835, 1e-12);
}

TEST(GapRule, BreaksTheLineWhereRecordsLieMoreThanThreeMedianSpacingsApart) {
    struct Case {
        const char* what;
        std::vector<Seconds> offsets;
        std::size_t runs;
    } cases[] = {
        {"regular", regular(0, 50), 1},
        {"three spacings apart is no gap", joined(regular(0, 20), regular(19 * kSpacing + 3 * kSpacing, 20)), 1},
        {"just over three is a gap", joined(regular(0, 20), regular(19 * kSpacing + 3 * kSpacing + 1, 20)), 2},
        {"two outages", joined(joined(regular(0, 20), regular(10 * kDay, 20)), regular(20 * kDay, 20)), 3},
        {"a slow instrument sets its own spacing", joined(regular(0, 20, kHour), regular(22 * kHour, 20, kHour)), 1},
        {"a lone record", {0}, 1},
        {"the same stamp twice", {0, 0}, 1},
    };
    for (const Case& c : cases) EXPECT_EQ(digest_of(c.offsets).runs().size(), c.runs) << c.what;

    const SeriesDigest outage = digest_of(joined(regular(0, 10), regular(kDay, 10)));
    EXPECT_EQ(outage.median_spacing(), kSpacing);
    const auto runs = outage.runs();
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[0].back().last.time, kStart + 9 * kSpacing);  // the line ends at the last record before the outage
    EXPECT_EQ(runs[1].front().first.time, kStart + kDay);          // and starts again at the first after it
}

TEST(SeriesDigest, TheBucketsStayBoundedHoweverLongTheLog) {
    SeriesDigest decade;
    for (Seconds t = 0; t < 3650 * kDay; t += kSpacing) decade.add({kStart + t, static_cast<double>(t % 7)});
    EXPECT_LE(decade.bucket_count(), SeriesDigest::kMaxBuckets);
    EXPECT_GT(decade.bucket_count(), SeriesDigest::kMaxBuckets / 2);
}

TEST(SeriesDigest, RecordsFarApartStillLeaveFewBuckets) {
    // Records about twelve days apart fill a bucket each until the width has
    // doubled twenty times: the count must not overshoot meanwhile.
    SeriesDigest digest;
    for (int i = 0; i < 5000; ++i) {
        digest.add({kStart + i * (Seconds{1} << 20), 1.0});
        ASSERT_LE(digest.bucket_count(), SeriesDigest::kMaxBuckets) << "after record " << i;
    }
}

TEST(Decimation, ASingleSpikeSurvivesAMillionRecords) {
    SeriesDigest digest;
    constexpr int kRecords = 1'000'000;
    constexpr int kSpike = 612'345;
    for (int i = 0; i < kRecords; ++i)
        digest.add({kStart + i * kSpacing, i == kSpike ? 9.5 : i == kSpike + 7 ? -3.0 : 6.8 + (i % 10) * 0.001});
    constexpr int kColumns = 800;
    const Seconds end = kStart + (kRecords - 1) * kSpacing;
    const auto lines = decimate(digest.runs(), kStart, end, kColumns);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].size(), static_cast<std::size_t>(kColumns));

    double highest = 0, lowest = 10;
    std::array<Point, 4> points;
    std::size_t total = 0;
    for (const Column& column : lines[0]) {
        const std::size_t n = column.extremes.points(points);
        total += n;
        for (std::size_t i = 0; i < n; ++i) {
            highest = std::max(highest, points[i].value);
            lowest = std::min(lowest, points[i].value);
            if (points[i].value == 9.5) {
                EXPECT_EQ(points[i].time, kStart + kSpike * kSpacing);
            }
        }
    }
    EXPECT_EQ(highest, 9.5);
    EXPECT_EQ(lowest, -3.0);
    EXPECT_LE(total, 4u * kColumns);
    // The line starts and ends at the first and last record.
    EXPECT_EQ(lines[0].front().extremes.first.time, kStart);
    EXPECT_EQ(lines[0].back().extremes.last.time, end);
}

TEST(Decimation, AGapWiderThanAColumnBreaksTheLineANarrowerOneDoesNot) {
    // A day of records, an outage, another day: 48 columns of an hour each.
    const auto day = regular(0, 240);
    const Seconds end = kStart + 4 * kDay;
    const auto wide = digest_of(joined(day, regular(3 * kDay, 240)));
    EXPECT_EQ(decimate(wide.runs(), kStart, end, 96).size(), 2u);
    // Twenty minutes missing inside a column of an hour: the break would not show.
    const auto narrow = digest_of(joined(regular(0, 5), regular(6 * kSpacing + 1200, 5)));
    ASSERT_EQ(narrow.runs().size(), 2u);
    EXPECT_EQ(decimate(narrow.runs(), kStart, kStart + 4 * kHour, 4).size(), 1u);
}

TEST(Decimation, ColumnsSpanTheTimesEvenly) {
    struct Case {
        Seconds time;
        int column;
    } cases[] = {{-5, 0}, {0, 0}, {99, 0}, {100, 1}, {999, 9}, {1000, 9}, {5000, 9}};
    for (const Case& c : cases) EXPECT_EQ(column_of(c.time, 0, 1000, 10), c.column) << c.time;
}

}  // namespace
}  // namespace airlog::plot
