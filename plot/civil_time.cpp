/*
 * Turns stamps into civil dates and times and back, and writes them as text. Both directions count
 * years from March and shift by the same 719468 days, so they undo each other for valid dates, and
 * a change to the arithmetic of one needs its match in the other. Stamps before 1970 work because
 * days and eras are split off with floor_div, which leaves remainders that are never negative.
 */
#include "plot/civil_time.hpp"

namespace airlog::plot {
namespace {

/// Appends `value` with at least `width` digits, zero-padded.
void append_padded(std::string& out, std::int64_t value, int width) {
    if (value < 0) {
        out += '-';
        value = -value;
    }
    char digits[24];
    int n = 0;
    // Digits come out lowest first and are read back in reverse; the do loop gives zero its one
    // digit. The width leaves out the sign.
    do {
        digits[n++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value > 0);
    for (int i = n; i < width; ++i) out += '0';
    while (n > 0) out += digits[--n];
}

/// Three fields joined by `separator`, the first at least `first_width` digits
/// wide, the others two.
std::string joined(std::int64_t first, int first_width, int second, int third, char separator) {
    std::string out;
    append_padded(out, first, first_width);
    out += separator;
    append_padded(out, second, 2);
    out += separator;
    append_padded(out, third, 2);
    return out;
}

}  // namespace

std::int64_t floor_div(std::int64_t a, std::int64_t b) {
    const std::int64_t q = a / b;
    // Division truncates towards zero, so an inexact quotient of mixed signs is one too high: -1 /
    // 86400 gives 0, corrected to -1.
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

bool is_leap_year(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int days_in_month(int year, int month) {
    static constexpr int kLengths[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month == 2 && is_leap_year(year)) return 29;
    return kLengths[month - 1];
}

// Counts in 400-year eras that start on 1 March, so that the leap day falls at
// the end of each year of the era.
std::int64_t days_from_civil(int year, int month, int day) {
    // January and February count to the year before: 2024-02-29 is the last day of 2023 here.
    const std::int64_t y = static_cast<std::int64_t>(year) - (month <= 2 ? 1 : 0);
    const std::int64_t era = floor_div(y, 400);
    const std::int64_t year_of_era = y - era * 400;
    const std::int64_t month_from_march = month > 2 ? month - 3 : month + 9;
    // (153 * m + 2) / 5 is the number of days before month m, counted from March: 0, then 31 for
    // April, 61 for May.
    const std::int64_t day_of_year = (153 * month_from_march + 2) / 5 + day - 1;
    const std::int64_t day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
    // An era has 146097 days, and 1970-01-01 is day 719468 from 0000-03-01.
    return era * 146097 + day_of_era - 719468;
}

Seconds seconds_from_civil(const CivilTime& time) {
    return days_from_civil(time.year, time.month, time.day) * kDay + time.hour * kHour + time.minute * kMinute +
           time.second;
}

CivilTime civil_from_seconds(Seconds stamp) {
    const std::int64_t days = floor_div(stamp, kDay);
    const std::int64_t second_of_day = stamp - days * kDay;
    const std::int64_t z = days + 719468;
    const std::int64_t era = floor_div(z, 146097);
    const std::int64_t day_of_era = z - era * 146097;
    // Takes the leap days out before dividing by 365. The last term keeps day 146096, the era's
    // closing 29 February, in year 399 instead of 400.
    const std::int64_t year_of_era =
        (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
    const std::int64_t day_of_year = day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
    const std::int64_t month_from_march = (5 * day_of_year + 2) / 153;
    CivilTime time;
    time.day = static_cast<int>(day_of_year - (153 * month_from_march + 2) / 5 + 1);
    time.month = static_cast<int>(month_from_march < 10 ? month_from_march + 3 : month_from_march - 9);
    time.year = static_cast<int>(year_of_era + era * 400 + (time.month <= 2 ? 1 : 0));
    time.hour = static_cast<int>(second_of_day / kHour);
    time.minute = static_cast<int>(second_of_day % kHour / kMinute);
    time.second = static_cast<int>(second_of_day % kMinute);
    return time;
}

std::string format_date(const CivilTime& time) { return joined(time.year, 4, time.month, time.day, '-'); }

std::string format_clock(const CivilTime& time) { return joined(time.hour, 2, time.minute, time.second, ':'); }

std::string format_stamp(Seconds stamp) {
    const CivilTime time = civil_from_seconds(stamp);
    return format_date(time) + ' ' + format_clock(time);
}

}  // namespace airlog::plot
