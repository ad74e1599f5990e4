// Local stamps and instants: the conversion both ways across the changes of
// daylight-saving time, and a log's stamps read in file order, on a zone with
// the rules of central Europe in 2026 (an hour east of UTC, two from
// 2026-03-29 01:00 UTC to 2026-10-25 01:00 UTC).
#include <gtest/gtest.h>

#include <vector>

#include "plot/series.hpp"
#include "plot/time_zone.hpp"

namespace airlog::plot {
namespace {

class Europe2026 final : public ZoneRules {
public:
    Seconds offset_at(Seconds instant) const override {
        ++look_ups;
        return instant >= kSummer && instant < kWinter ? 2 * kHour : kHour;
    }
    static constexpr Seconds kSummer = 1'774'746'000;  // 2026-03-29 01:00:00 UTC
    static constexpr Seconds kWinter = 1'792'890'000;  // 2026-10-25 01:00:00 UTC
    mutable int look_ups = 0;
};

Seconds local(int month, int day, int hour, int minute) { return seconds_from_civil({2026, month, day, hour, minute, 0}); }

TEST(LocalTime, InstantsOfLocalTimes) {
    const Europe2026 zone;
    const LocalTime clock(zone);
    struct Case {
        const char* what;
        Seconds local;
        int count;
        Seconds earlier_offset;  // local - earlier
        Seconds later_offset;
    } cases[] = {
        {"winter", local(1, 15, 12, 0), 1, kHour, kHour},
        {"summer", local(7, 1, 12, 0), 1, 2 * kHour, 2 * kHour},
        {"just before the spring change", local(3, 29, 1, 59), 1, kHour, kHour},
        {"the skipped hour, read with winter's offset", local(3, 29, 2, 30), 0, kHour, kHour},
        {"just after the spring change", local(3, 29, 3, 0), 1, 2 * kHour, 2 * kHour},
        {"the repeated hour", local(10, 25, 2, 30), 2, 2 * kHour, kHour},
        {"after the repeated hour", local(10, 25, 3, 0), 1, kHour, kHour},
    };
    for (const Case& c : cases) {
        const Instants instants = clock.to_instants(c.local);
        EXPECT_EQ(instants.count, c.count) << c.what;
        EXPECT_EQ(c.local - instants.earlier, c.earlier_offset) << c.what;
        EXPECT_EQ(c.local - instants.later, c.later_offset) << c.what;
    }
    EXPECT_EQ(clock.to_local(Europe2026::kWinter - 1), local(10, 25, 2, 59) + 59);
    EXPECT_EQ(clock.to_local(Europe2026::kWinter), local(10, 25, 2, 0));
}

/// The instants of records written every six minutes from `from` on, local
/// time as airlog stamps them.
std::vector<Seconds> read_in_order(const std::vector<Seconds>& stamps) {
    const Europe2026 zone;
    const LocalTime clock(zone);
    StampResolver resolver(clock);
    std::vector<Seconds> instants;
    for (Seconds stamp : stamps) instants.push_back(resolver.instant(stamp));
    return instants;
}

TEST(StampResolver, ALogAcrossTheChangesReadsStraightOn) {
    // What airlog writes every six minutes from 00:00 to 05:00 local time on
    // the two days of change: the autumn hour from 02:00 twice.
    struct Case {
        const char* what;
        std::vector<Seconds> stamps;
    } cases[2];
    cases[0].what = "spring";
    cases[1].what = "autumn";
    for (Seconds t = Europe2026::kSummer - 2 * kHour; t < Europe2026::kSummer + 3 * kHour; t += 360)
        cases[0].stamps.push_back(t + (t >= Europe2026::kSummer ? 2 : 1) * kHour);
    for (Seconds t = Europe2026::kWinter - 3 * kHour; t < Europe2026::kWinter + 3 * kHour; t += 360)
        cases[1].stamps.push_back(t + (t >= Europe2026::kWinter ? 1 : 2) * kHour);
    for (const Case& c : cases) {
        const std::vector<Seconds> instants = read_in_order(c.stamps);
        for (std::size_t i = 1; i < instants.size(); ++i) ASSERT_EQ(instants[i] - instants[i - 1], 360) << c.what << " " << i;
    }
}

TEST(StampResolver, AClockSetBackStillGoesBackAndTheDigestSaysWhere) {
    std::vector<Seconds> stamps;
    for (int i = 0; i < 10; ++i) stamps.push_back(local(3, 2, 10, 0) + i * 360);
    for (int i = 0; i < 10; ++i) stamps.push_back(local(3, 1, 10, 0) + i * 360);    // a day back
    for (int i = 0; i < 10; ++i) stamps.push_back(local(3, 1, 11, 0) + i * 360);    // an hour on from there
    for (int i = 0; i < 10; ++i) stamps.push_back(local(3, 1, 11, 30) + i * 360);   // half an hour back
    SeriesDigest digest;
    for (Seconds instant : read_in_order(stamps)) digest.add({instant, 1.0});
    EXPECT_EQ(digest.steps_back().count, 2u);
    EXPECT_EQ(digest.steps_back().largest, kDay + 9 * 360);
    EXPECT_EQ(digest.steps_back().at, local(3, 1, 10, 0) - kHour);
    // Each stretch drawn in file order: the day, the day before, and its
    // two overlapping stretches.
    const auto runs = digest.runs();
    ASSERT_EQ(runs.size(), 3u);
    EXPECT_EQ(runs[0].front().first.time, local(3, 2, 10, 0) - kHour);
    EXPECT_EQ(runs[1].front().first.time, local(3, 1, 10, 0) - kHour);
    EXPECT_EQ(runs[2].front().first.time, local(3, 1, 11, 30) - kHour);
}

TEST(LocalTime, AYearOfRecordsTakesAFewLookUpsADay) {
    const Europe2026 zone;
    const LocalTime clock(zone);
    StampResolver resolver(clock);
    const Seconds start = local(1, 1, 0, 0);
    for (Seconds t = start; t < start + 365 * kDay; t += 360) resolver.instant(t);
    EXPECT_LT(zone.look_ups, 365 * 10);
}

}  // namespace
}  // namespace airlog::plot
