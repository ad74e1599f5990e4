// Calendar arithmetic on the log's time stamps. A stamp is taken as written,
// with no time zone: seconds counted from 1970-01-01 00:00:00 on the
// proleptic Gregorian calendar, so that stamps compare and subtract simply.
#pragma once

#include <cstdint>
#include <string>

namespace airlog::plot {

/// Seconds from 1970-01-01 00:00:00 of a civil date and time (no time zone).
using Seconds = std::int64_t;

constexpr Seconds kMinute = 60;
constexpr Seconds kHour = 60 * kMinute;
constexpr Seconds kDay = 24 * kHour;

struct CivilTime {
    int year = 1970;
    int month = 1;  // 1 to 12
    int day = 1;    // 1 to the month's length
    int hour = 0;
    int minute = 0;
    int second = 0;
};

/// a / b rounded down (b > 0), for stamps before 1970.
std::int64_t floor_div(std::int64_t a, std::int64_t b);

bool is_leap_year(int year);
/// The number of days in `month` (1 to 12) of `year`.
int days_in_month(int year, int month);

/// Days from 1970-01-01 to the date (negative before it).
std::int64_t days_from_civil(int year, int month, int day);
/// The stamp of a civil time, which must be valid.
Seconds seconds_from_civil(const CivilTime& time);
/// The civil time of a stamp.
CivilTime civil_from_seconds(Seconds stamp);

/// `yyyy-mm-dd hh:mm:ss`, as the log writes it.
std::string format_stamp(Seconds stamp);
/// `yyyy-mm-dd`.
std::string format_date(const CivilTime& time);
/// `hh:mm:ss`.
std::string format_clock(const CivilTime& time);

}  // namespace airlog::plot
