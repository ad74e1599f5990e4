// The display settings and the record line.
#pragma once

#include <cstddef>
#include <deque>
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

/// The narrowest screen's width: every line the program writes fits it.
inline constexpr std::size_t kNoticeWidth = 80;

/// A notice with the system's reason for a failure inside (before, reason,
/// after): a reason too long for one row is cut, at a blank where that
/// keeps most of it, and ends in "...", so that the notice's own text stays
/// whole.
std::string notice_with_reason(const std::string& before, const std::string& reason, const std::string& after);

/// The records that have been shown but are not in the log yet, oldest
/// first, each with its line end. At most `limit` wait: past that the
/// oldest makes room for the newest.
class WaitingRecords {
public:
    explicit WaitingRecords(std::size_t limit) : limit_(limit) {}

    /// Adds a record at the end; true when the oldest had to go for it.
    bool add(std::string record);
    /// Every waiting record, in order, as one text.
    std::string joined() const;
    std::size_t size() const { return records_.size(); }
    const std::deque<std::string>& records() const { return records_; }
    void clear() { records_.clear(); }

private:
    std::size_t limit_;
    std::deque<std::string> records_;
};

}  // namespace airlog::acquisition
