// Axis ticks: round values (1, 2 or 5 times a power of ten) for the means, and
// calendar steps for time (seconds up to years), since months and years have
// no fixed length.
#pragma once

#include <string>
#include <vector>

#include "plot/civil_time.hpp"

namespace airlog::plot {

struct ValueAxis {
    double low = 0;   // the axis' ends: multiples of step around the data
    double high = 1;
    double step = 1;
    int decimals = 0;  // for the labels: as many as the step needs
    std::vector<double> ticks;
};

/// A round number near `x` > 0 (1, 2, 5 or 10 times a power of ten): the
/// nearest such when `round`, else the smallest not below it.
double nice_number(double x, bool round);

/// About `wanted` round ticks covering [low, high] (low <= high). A single
/// value gets an axis around it.
ValueAxis choose_value_ticks(double low, double high, int wanted = 6);

/// A value with `decimals` decimals (far from zero, in exponent form).
std::string format_value(double value, int decimals);

/// The labels of a value axis' ticks. Where the largest tick lies above 10^6
/// or below 10^-3 in magnitude, they share a factor 10^exponent (a multiple
/// of 3) and show what is left; never with more decimals than the records
/// have (4), nor than the step needs.
struct ValueLabels {
    std::vector<std::string> labels;
    int exponent = 0;  // 0: no shared factor
};
ValueLabels value_labels(const ValueAxis& axis);

enum class TimeUnit { second, minute, hour, day, week, month, year };

struct TimeStep {
    TimeUnit unit = TimeUnit::second;
    int count = 1;
    friend bool operator==(const TimeStep&, const TimeStep&) = default;
};

struct TimeTick {
    Seconds time = 0;
    std::string label;    // "14:30", "05-17", "2026-05", "2026"
    std::string context;  // the date or year below the label, where it changes; else empty
};

struct TimeAxis {
    TimeStep step;
    std::vector<TimeTick> ticks;
};

/// The smallest step of the ladder (seconds 1, 2, 5, 10, 15, 30; minutes
/// the same; hours 1, 2, 3, 6, 12; days 1, 2, 3; weeks 1, 2; months 1, 2, 3,
/// 6; years 1, 2, 5, 10 and so on) that puts at most `max_ticks` ticks on
/// [start, end] (start < end), and those ticks, on round calendar times. No
/// step is more than 2.5 times the one before, so a span that needs more
/// than 15 ticks of one step still gets at least 5 of the next.
TimeAxis choose_time_ticks(Seconds start, Seconds end, int max_ticks);

}  // namespace airlog::plot
