// The display settings and the record line.
#pragma once

#include <string>
#include <string_view>

#include "acquisition/clock.hpp"
#include "acquisition/value.hpp"

namespace airlog::acquisition {

/// The settings that shape dates and numbers, fixed before the questions.
struct DisplaySettings {
    std::string date_format = "mm/dd/yy";
    bool century = false;
    int decimals = 2;

    /// At most the first 10 characters of a format are used.
    void set_date_format(std::string_view format);
    /// Four year letters already mean four digits: this changes only a
    /// format with two.
    void set_century(bool on);
};

/// The date in the format: runs of y, m and d (either case) become the year
/// (four digits for four letters, else the last two), the month and the day
/// (two digits each); every other character is copied.
std::string format_date(const LocalDate& date, std::string_view format, bool century);

/// hh:mm:ss, 24-hour.
std::string format_time(const LocalTime& time);

/// Date, blank, time, " , ", the mean's number text.
std::string record_line(const LocalDate& date, const LocalTime& time, const DisplaySettings& settings,
                        const Value& mean);

}  // namespace airlog::acquisition
