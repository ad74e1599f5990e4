// Axis ticks: round value steps, and calendar steps for spans from minutes to
// years, each tick on a round calendar time and labelled for its step.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "plot/ticks.hpp"

namespace airlog::plot {
namespace {

Seconds at(int year, int month, int day, int hour = 0, int minute = 0, int second = 0) {
    return seconds_from_civil({year, month, day, hour, minute, second});
}

constexpr int kMaxTicks = 16;  // about what a wide chart asks for

// The start, 10:02:17, lies on no round minute, so the first tick has to be the next multiple of
// the step: 10:03 for one minute, 10:05 for five, 12:00 for two hours. The context holds what the
// label leaves out: the date under a clock time, the year under a month and day, nothing once the
// label carries the year itself.
TEST(TimeTicks, TheStepSuitsTheSpan) {
    const Seconds from = at(2026, 1, 14, 10, 2, 17);
    struct Case {
        const char* span;
        Seconds length;
        TimeStep step;
        const char* first_label;
        const char* first_context;
    } cases[] = {
        {"ten minutes", 10 * kMinute, {TimeUnit::minute, 1}, "10:03", "2026-01-14"},
        {"an hour", kHour, {TimeUnit::minute, 5}, "10:05", "2026-01-14"},
        {"six hours", 6 * kHour, {TimeUnit::minute, 30}, "10:30", "2026-01-14"},
        {"a day", kDay, {TimeUnit::hour, 2}, "12:00", "2026-01-14"},
        {"three days", 3 * kDay, {TimeUnit::hour, 6}, "12:00", "2026-01-14"},
        {"a week", 7 * kDay, {TimeUnit::hour, 12}, "12:00", "2026-01-14"},
        {"seventeen days", 17 * kDay, {TimeUnit::day, 2}, "01-15", "2026"},
        {"a quarter", 92 * kDay, {TimeUnit::week, 1}, "01-19", "2026"},
        {"half a year", 182 * kDay, {TimeUnit::week, 2}, "01-19", "2026"},
        {"three years", 3 * 365 * kDay, {TimeUnit::month, 3}, "2026-04", ""},
        {"five years", 5 * 365 * kDay, {TimeUnit::month, 6}, "2026-07", ""},
        {"ten years", 3652 * kDay, {TimeUnit::year, 1}, "2027", ""},
        {"a century", 36525 * kDay, {TimeUnit::year, 10}, "2030", ""},
    };
    for (const Case& c : cases) {
        const TimeAxis axis = choose_time_ticks(from, from + c.length, kMaxTicks);
        EXPECT_EQ(axis.step, c.step) << c.span;
        // Stops the test here if ticks are lacking, because front() on an empty vector below would
        // be undefined.
        ASSERT_GE(axis.ticks.size(), 2u) << c.span;
        EXPECT_LE(axis.ticks.size(), static_cast<std::size_t>(kMaxTicks)) << c.span;
        EXPECT_EQ(axis.ticks.front().label, c.first_label) << c.span;
        EXPECT_EQ(axis.ticks.front().context, c.first_context) << c.span;
        for (std::size_t i = 0; i < axis.ticks.size(); ++i) {
            const Seconds t = axis.ticks[i].time;
            EXPECT_GE(t, from) << c.span;
            EXPECT_LE(t, from + c.length) << c.span;
            if (i > 0) {
                EXPECT_GT(t, axis.ticks[i - 1].time) << c.span;
            }
            const CivilTime civil = civil_from_seconds(t);
            switch (c.step.unit) {
                // Day 0, 1970-01-01, was a Thursday, so Mondays are the days that leave 4 when
                // divided by 7. 2026-01-19 is day 20472, and 20472 - 4 = 14 * 1462, which suits
                // the two-week step as well. The day check that follows also holds for weeks
                // because the counts used, 1 and 2, both divide 4; a count of 3 would fail it.
                case TimeUnit::week: EXPECT_EQ((t / kDay - 4) % (7 * c.step.count), 0) << "a Monday"; [[fallthrough]];
                // Day steps are counted from the epoch, not from the start of the month:
                // 2026-01-15 is day 20468, an even number, so a two-day step may begin there.
                case TimeUnit::day: EXPECT_EQ(t % (c.step.count * kDay), 0) << c.span; break;
                case TimeUnit::month:
                    EXPECT_EQ(t % kDay, 0) << c.span;
                    EXPECT_EQ(civil.day, 1) << c.span;
                    // Months count from January, so a step of three allows only January, April,
                    // July and October.
                    EXPECT_EQ((civil.month - 1) % c.step.count, 0) << c.span;
                    break;
                case TimeUnit::year:
                    EXPECT_EQ(t % kDay, 0) << c.span;
                    // Month and day folded into one number: 101 is January 1.
                    EXPECT_EQ(civil.month * 100 + civil.day, 101) << c.span;
                    EXPECT_EQ(civil.year % c.step.count, 0) << c.span;
                    break;
                // Minute and hour steps get no alignment check of their own; the first label and
                // the range checks cover them.
                default: break;
            }
        }
    }
}

// The span grows by 1.3 percent a turn, some 1,640 spans from 8 seconds to 400 years, so that the
// lengths just before and after each change of step are tried, where the tick count is most likely
// to leave its limits.
TEST(TimeTicks, EverySpanGetsAtLeastFiveTicksAndNoMoreThanFit) {
    const Seconds from = at(2026, 1, 14, 10, 2, 17);
    for (double span = 8; span < 400.0 * 365 * kDay; span *= 1.013) {
        const TimeAxis axis = choose_time_ticks(from, from + static_cast<Seconds>(span), kMaxTicks);
        ASSERT_GE(axis.ticks.size(), 5u) << span << " s";
        ASSERT_LE(axis.ticks.size(), static_cast<std::size_t>(kMaxTicks)) << span << " s";
    }
}

// With room for 8 ticks, two-hour steps would need 12 over this day, while three-hour steps give
// exactly 8. 2026 is no leap year, so midnight leads from February 28 straight to March 1.
TEST(TimeTicks, TheDateUnderTheClockIsWrittenWhereItChanges) {
    const TimeAxis axis = choose_time_ticks(at(2026, 2, 28, 13, 0), at(2026, 3, 1, 13, 0), 8);
    ASSERT_EQ(axis.step, (TimeStep{TimeUnit::hour, 3}));
    std::string seen;
    // An empty context means the date is the same as at the tick before; otherwise it is joined to
    // the label with a slash.
    for (const TimeTick& tick : axis.ticks) seen += tick.label + (tick.context.empty() ? "" : "/" + tick.context) + " ";
    EXPECT_EQ(seen, "15:00/2026-02-28 18:00 21:00 00:00/2026-03-01 03:00 06:00 09:00 12:00 ");
}

// Times before 1970 are negative, where integer division rounds up towards zero instead of down,
// so a calendar conversion that forgot this would misplace 1969-12. The tick for 1970-01 is second
// 0 itself.
TEST(TimeTicks, MonthsCrossTheYearAndBeforeTheEpoch) {
    const TimeAxis axis = choose_time_ticks(at(1969, 11, 15), at(1970, 3, 2), 6);
    ASSERT_EQ(axis.step, (TimeStep{TimeUnit::month, 1}));
    std::string seen;
    for (const TimeTick& tick : axis.ticks) seen += tick.label + " ";
    EXPECT_EQ(seen, "1969-12 1970-01 1970-02 1970-03 ");
}

// Both ends move outwards to a multiple of the step: with 0.5, 6.4461 goes down to 6 while 9.5 is
// already a multiple and stays. A single value has no range to divide, so its axis must be widened
// before a step can be chosen.
TEST(ValueTicks, RoundStepsAroundTheData) {
    struct Case {
        double low, high;
        double axis_low, axis_high, step;
        int decimals;
    } cases[] = {
        {6.4461, 9.5, 6, 9.5, 0.5, 1},
        {0, 1, 0, 1, 0.2, 1},
        {-0.0123, 0.0456, -0.02, 0.05, 0.01, 2},
        {6.8583, 6.8583, 5.5, 8, 0.5, 1},  // one value: an axis around it
        {1000, 1e6, 0, 1e6, 2e5, 0},
        {-3.25, -3.2, -3.25, -3.2, 0.01, 2},
    };
    for (const Case& c : cases) {
        const ValueAxis axis = choose_value_ticks(c.low, c.high);
        // Compared with a tolerance because steps such as 0.01 have no exact binary form, so their
        // multiples may be off in the last digits.
        EXPECT_NEAR(axis.low, c.axis_low, 1e-9) << c.low << " to " << c.high;
        EXPECT_NEAR(axis.high, c.axis_high, 1e-9) << c.low << " to " << c.high;
        EXPECT_NEAR(axis.step, c.step, 1e-12) << c.low << " to " << c.high;
        EXPECT_EQ(axis.decimals, c.decimals) << c.low << " to " << c.high;
        ASSERT_FALSE(axis.ticks.empty());
        EXPECT_NEAR(axis.ticks.front(), axis.low, 1e-9);
        EXPECT_NEAR(axis.ticks.back(), axis.high, 1e-9);
        EXPECT_LE(axis.ticks.size(), 11u);
    }
}

// The difference of the ends, 2e308, exceeds the largest double and becomes infinity, so a step
// taken from it directly would be useless. The comparison of low and high also fails if either is
// NaN.
TEST(ValueTicks, MeansAtTheEndsOfTheRangeStillGiveAnAxis) {
    const ValueAxis axis = choose_value_ticks(-1e308, 1e308);
    ASSERT_EQ(axis.ticks.size(), 2u);
    EXPECT_LT(axis.low, axis.high);
}

// A label times ten to the exponent gives the value: "100" with exponent -6 is 0.0001. The first
// and last labels belong to the rounded axis, not to the data, so -250000 to 900000 in steps of
// 200000 reads -400000 to 1000000.
TEST(ValueTicks, LabelsFarFromOneShareAFactor) {
    struct Case {
        double low, high;
        int exponent;
        const char* first;
        const char* last;
    } cases[] = {
        {6.4461, 9.5, 0, "6.0", "9.5"},
        {-250000, 900000, 0, "-400000", "1000000"},
        {1e12, 1.000004e12, 12, "1.000000", "1.000004"},  // the log's widest means
        {-3e12, 5e12, 12, "-4", "6"},
        {0.0001, 0.0004, -6, "100", "400"},                 // no finer than the records
        {6.8583, 6.8584, 0, "6.8583", "6.8584"},
    };
    for (const Case& c : cases) {
        const ValueLabels labels = value_labels(choose_value_ticks(c.low, c.high));
        EXPECT_EQ(labels.exponent, c.exponent) << c.low << " to " << c.high;
        ASSERT_FALSE(labels.labels.empty());
        EXPECT_EQ(labels.labels.front(), c.first) << c.low << " to " << c.high;
        EXPECT_EQ(labels.labels.back(), c.last) << c.low << " to " << c.high;
    }
}

// Negative zero prints without its sign, and 0.2 * 3, slightly above 0.6 in binary, must not show
// its stray digits.
TEST(ValueTicks, Labels) {
    EXPECT_EQ(format_value(6.85834, 4), "6.8583");
    EXPECT_EQ(format_value(-0.0, 1), "0.0");
    EXPECT_EQ(format_value(0.2 * 3, 1), "0.6");
    EXPECT_EQ(format_value(-12, 0), "-12");
}

}  // namespace
}  // namespace airlog::plot
