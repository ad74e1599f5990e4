/*
 * Places the ticks of a plot's axes and writes their labels. For values, choose_value_ticks gets a
 * step from nice_number and widens the ends to multiples of it; value_labels then turns that axis
 * into text through format_value. For time, choose_time_ticks tries steps from fine to coarse:
 * rough_length rules out the hopeless ones, make_ticks builds the others, and label runs only once
 * a step is settled. Nothing is kept between calls.
 */
#include "plot/ticks.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace airlog::plot {
namespace {

constexpr int kMostValueTicks = 50;
constexpr double kFinestStep = 1e-4;  // the records' own precision
constexpr int kMostDecimals = 4;

// Rounds the quotient up, on both sides of 1970, by flooring the negated value: 7 / 3 gives 3 and
// -7 / 3 gives -2.
std::int64_t ceil_div(std::int64_t a, std::int64_t b) { return -floor_div(-a, b); }

/// About how long a step is, to rule out steps with far too many ticks
/// before making them.
double rough_length(const TimeStep& step) {
    switch (step.unit) {
        case TimeUnit::second: return step.count;
        case TimeUnit::minute: return step.count * 60.0;
        case TimeUnit::hour: return step.count * 3600.0;
        case TimeUnit::day: return step.count * 86400.0;
        case TimeUnit::week: return step.count * 7 * 86400.0;
        case TimeUnit::month: return step.count * 30.44 * 86400.0;
        case TimeUnit::year: return step.count * 365.25 * 86400.0;
    }
    return 1;
}

// The exact length in seconds, or 0 for months and years, which tells make_ticks to walk the
// calendar instead.
Seconds fixed_length(const TimeStep& step) {
    switch (step.unit) {
        case TimeUnit::second: return step.count;
        case TimeUnit::minute: return step.count * kMinute;
        case TimeUnit::hour: return step.count * kHour;
        case TimeUnit::day: return step.count * kDay;
        case TimeUnit::week: return step.count * 7 * kDay;
        default: return 0;
    }
}

std::string two_digits(int value) { return {static_cast<char>('0' + value / 10 % 10), static_cast<char>('0' + value % 10)}; }

std::string year_text(int year) {
    std::string text = std::to_string(year);
    while (text.size() < 4) text.insert(text.begin(), '0');
    return text;
}

/// The label and the context (what is written under it) of a tick.
void label(TimeTick& tick, const TimeStep& step) {
    const CivilTime time = civil_from_seconds(tick.time);
    switch (step.unit) {
        case TimeUnit::second:
            tick.label = format_clock(time);
            tick.context = format_date(time);
            break;
        case TimeUnit::minute:
        case TimeUnit::hour:
            tick.label = two_digits(time.hour) + ":" + two_digits(time.minute);
            tick.context = format_date(time);
            break;
        case TimeUnit::day:
        case TimeUnit::week:
            tick.label = two_digits(time.month) + "-" + two_digits(time.day);
            tick.context = year_text(time.year);
            break;
        // The context stays empty from here on, since these labels already carry the year.
        case TimeUnit::month:
            tick.label = year_text(time.year) + "-" + two_digits(time.month);
            break;
        case TimeUnit::year:
            tick.label = year_text(time.year);
            break;
    }
}

/// The ticks of `step` on [start, end]; false when there would be more than
/// `max_ticks`.
bool make_ticks(const TimeStep& step, Seconds start, Seconds end, int max_ticks, std::vector<TimeTick>& ticks) {
    // choose_time_ticks passes the same vector for each step it tries, so the ticks of a failed
    // attempt must go first.
    ticks.clear();
    auto add = [&](Seconds time) {
        // Refuses the first tick beyond the limit, so a step that is too fine costs no more than
        // max_ticks entries.
        if (static_cast<int>(ticks.size()) == max_ticks) return false;
        ticks.push_back(TimeTick{time, {}, {}});
        return true;
    };
    if (const Seconds length = fixed_length(step); length > 0) {
        // Weeks start on Mondays; 1970-01-05, day 4, was one. The other fixed
        // steps divide a day, so multiples of them fall on round clock times.
        const Seconds offset = step.unit == TimeUnit::week ? 4 * kDay : 0;
        // Weeks are shifted by the offset before rounding and back after it: from day 0, ceil(-4 /
        // 7) is 0, which gives day 4.
        for (Seconds t = ceil_div(start - offset, length) * length + offset; t <= end; t += length)
            if (!add(t)) return false;
        return true;
    }
    const CivilTime from = civil_from_seconds(start);
    const bool months = step.unit == TimeUnit::month;
    // Counted in months or years from year 0, so that 3-month steps fall on
    // quarters and 10-year steps on decades.
    std::int64_t index = months ? static_cast<std::int64_t>(from.year) * 12 + (from.month - 1) : from.year;
    // February 2026 has index 24313; 3-month steps take it up to 24315, which is April 2026.
    index = ceil_div(index, step.count) * step.count;
    for (;; index += step.count) {
        // Floor division keeps the remainder within 0 to 11 for negative indexes too: 24315 gives
        // year 2026, remainder 3, month 4.
        const int year = static_cast<int>(months ? floor_div(index, 12) : index);
        const int month = months ? static_cast<int>(index - floor_div(index, 12) * 12) + 1 : 1;
        const Seconds t = days_from_civil(year, month, 1) * kDay;
        if (t < start) continue;  // the first of the month before `start`'s time of day
        if (t > end) break;
        if (!add(t)) return false;
    }
    return true;
}

}  // namespace

// Splits x into a power of ten and a fraction from 1 up to 10, then swaps the fraction for a round
// one: 2.2 becomes 2 with round and 5 without.
double nice_number(double x, bool round) {
    const double exponent = std::floor(std::log10(x));
    const double power = std::pow(10.0, exponent);
    const double fraction = x / power;
    double nice;
    if (round)
        nice = fraction < 1.5 ? 1 : fraction < 3 ? 2 : fraction < 7 ? 5 : 10;
    else
        nice = fraction <= 1 ? 1 : fraction <= 2 ? 2 : fraction <= 5 ? 5 : 10;
    return nice * power;
}

ValueAxis choose_value_ticks(double low, double high, int wanted) {
    // A single value 5 becomes the range 4 to 6. At 1e17 adding 1 no longer changes a double, so
    // the span stays 0 and the next branch takes over.
    if (high <= low) {
        low -= 1;
        high += 1;
    }
    ValueAxis axis;
    double span = high - low;
    // A wanted below 2 ends here as well, because the step is found by dividing by wanted - 1.
    if (!std::isfinite(span) || span <= 0 || wanted < 2) {
        // Means near the ends of the double range: no round steps, just the ends.
        axis.low = low;
        axis.high = high;
        // Halving before subtracting keeps the step finite where high - low overflows.
        axis.step = high / 2 - low / 2;
        axis.decimals = 0;
        axis.ticks = {low, high};
        return axis;
    }
    // From 3.2 to 17.9 with 6 wanted, 14.7 / 5 = 2.94 becomes a step of 2, the ends become 2 and
    // 18, and 9 ticks result: wanted is a guide, not a limit.
    axis.step = std::max(kFinestStep, nice_number(span / (wanted - 1), true));
    // A hair of slack, so that a mean on a tick is not pushed a step out by
    // the rounding of the division.
    axis.low = std::floor(low / axis.step + 1e-9) * axis.step;
    axis.high = std::ceil(high / axis.step - 1e-9) * axis.step;
    // A step of 0.05 has a logarithm of about -1.3, floored to -2, hence 2 decimals; steps of 1
    // and more get 0.
    axis.decimals = std::max(0, static_cast<int>(-std::floor(std::log10(axis.step))));
    const double steps = std::round((axis.high - axis.low) / axis.step);
    // Compared as a double before the cast, since NaN or a huge value does not fit an int; both
    // get the cap. This counts steps, so there is one tick more.
    const int count = steps >= 0 && steps < kMostValueTicks ? static_cast<int>(steps) : kMostValueTicks;
    // Multiplying from the low end keeps rounding errors from piling up tick by tick.
    for (int i = 0; i <= count; ++i) axis.ticks.push_back(axis.low + i * axis.step);
    return axis;
}

std::string format_value(double value, int decimals) {
    if (value == 0) value = 0;  // no "-0.0"
    char text[64];
    // The limit on fixed notation keeps long numbers from outgrowing the buffer. NaN fails the
    // comparison and takes the general form.
    const auto result = std::abs(value) < 1e15
                            ? std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, decimals)
                            : std::to_chars(text, text + sizeof text, value, std::chars_format::general, 6);
    return result.ec == std::errc{} ? std::string(text, result.ptr) : std::string("?");
}

ValueLabels value_labels(const ValueAxis& axis) {
    ValueLabels labels;
    double largest = 0;
    for (double tick : axis.ticks) largest = std::max(largest, std::abs(tick));
    // For 25,000,000 the logarithm 7.4 / 3 floors to 2, so the exponent is 6 and the label 25;
    // 0.0005 gets -6 and reads 500. An axis of zeros must not reach the logarithm.
    if (std::isfinite(largest) && (largest > 1e6 || (largest > 0 && largest < 1e-3)))
        labels.exponent = 3 * static_cast<int>(std::floor(std::log10(largest) / 3));
    const double factor = std::pow(10.0, labels.exponent);
    int decimals = axis.decimals;
    if (labels.exponent != 0) {
        const double step = axis.step / factor;
        // The slack keeps a step of 0.1, left a hair low by the division, from getting a second
        // decimal.
        decimals = std::isfinite(step) && step > 0 ? std::max(0, static_cast<int>(-std::floor(std::log10(step) + 1e-9))) : 0;
    }
    // The records' decimals shift with the factor: an exponent of 6 leaves room for 10, one of -6
    // for none.
    decimals = std::min(decimals, std::max(0, kMostDecimals + labels.exponent));
    for (double tick : axis.ticks) labels.labels.push_back(format_value(tick / factor, decimals));
    return labels;
}

TimeAxis choose_time_ticks(Seconds start, Seconds end, int max_ticks) {
    static constexpr TimeStep kLadder[] = {
        {TimeUnit::second, 1}, {TimeUnit::second, 2}, {TimeUnit::second, 5}, {TimeUnit::second, 10},
        {TimeUnit::second, 15}, {TimeUnit::second, 30}, {TimeUnit::minute, 1}, {TimeUnit::minute, 2},
        {TimeUnit::minute, 5}, {TimeUnit::minute, 10}, {TimeUnit::minute, 15}, {TimeUnit::minute, 30},
        {TimeUnit::hour, 1},   {TimeUnit::hour, 2},   {TimeUnit::hour, 3},    {TimeUnit::hour, 6},
        {TimeUnit::hour, 12},  {TimeUnit::day, 1},    {TimeUnit::day, 2},     {TimeUnit::day, 3},
        {TimeUnit::week, 1},   {TimeUnit::week, 2},   {TimeUnit::month, 1},   {TimeUnit::month, 2},
        {TimeUnit::month, 3},  {TimeUnit::month, 6},  {TimeUnit::year, 1},
    };
    if (max_ticks < 1) max_ticks = 1;
    const double span = static_cast<double>(end - start);
    TimeAxis axis;
    auto fits = [&](const TimeStep& step) {
        // For midnight to midnight and 10 ticks, 1-hour steps (24 > 20) stop here; 2-hour steps
        // pass but make 13 ticks and fail in make_ticks; 3-hour steps make 9 and fit.
        if (span / rough_length(step) > 2.0 * max_ticks) return false;
        return make_ticks(step, start, end, max_ticks, axis.ticks);
    };
    bool found = false;
    for (const TimeStep& step : kLadder) {
        if (fits(step)) {
            axis.step = step;
            found = true;
            break;
        }
    }
    // Longer spans: 2, 5, 10, 20, 50... years.
    for (int years = 2; !found; years = static_cast<int>(nice_number(years * 1.5, false))) {
        const TimeStep step{TimeUnit::year, years};
        if (fits(step)) {
            axis.step = step;
            found = true;
        } else if (years > 100000) {  // past any span of four-digit years: give up cutting it finer
            axis.step = step;
            // The result is ignored on purpose: up to max_ticks ticks are kept, and the search
            // ends.
            make_ticks(step, start, end, max_ticks, axis.ticks);
            found = true;
        }
    }
    std::string previous;
    for (TimeTick& tick : axis.ticks) {
        label(tick, axis.step);
        // Compared with the last context shown, so 23:30, 00:00 and 00:30 show a date, the next
        // date and nothing.
        if (tick.context == previous)
            tick.context.clear();
        else
            previous = tick.context;
    }
    return axis;
}

}  // namespace airlog::plot
