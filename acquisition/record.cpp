/*
 * Builds the text of dates, times, records and failure notices, and keeps a bounded queue of
 * finished records. A record line joins the date, the time and the number text as the display
 * settings ask; the queue takes such texts as they are and hands them back joined, oldest first.
 */
#include "acquisition/record.hpp"

#include <cctype>
#include <cstdio>
#include <utility>

#include "acquisition/number_text.hpp"

namespace airlog::acquisition {
namespace {

std::string digits(int value, int width) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%0*d", width, value);
    return buffer;
}

// The cast is needed because std::tolower is undefined for negative values, which bytes above 127
// may be as char.
int lower(char c) { return std::tolower(static_cast<unsigned char>(c)); }

}  // namespace

void DisplaySettings::set_date_format(std::string_view format) {
    date_format = std::string(format.substr(0, 10));
}

void DisplaySettings::set_century(bool on) { century = on; }

std::string format_date(const LocalDate& date, std::string_view format, bool century) {
    std::string out;
    for (std::size_t i = 0; i < format.size();) {
        const int c = lower(format[i]);
        std::size_t run = 1;
        while (i + run < format.size() && lower(format[i + run]) == c) ++run;
        if (c == 'y') {
            // For 2024, "yy" gives 24, or 2024 with `century` on; "yyyy" gives 2024 either way.
            // Three letters count as two.
            out += (run >= 4 || century) ? digits(date.year, 4) : digits(date.year % 100, 2);
        } else if (c == 'm') {
            out += digits(date.month, 2);
        } else if (c == 'd') {
            out += digits(date.day, 2);
        } else {
            out.append(format.substr(i, run));
        }
        i += run;
    }
    return out;
}

std::string format_time(const LocalTime& time) {
    return digits(time.hour, 2) + ":" + digits(time.minute, 2) + ":" + digits(time.second, 2);
}

std::string record_line(const LocalDate& date, const LocalTime& time, const DisplaySettings& settings,
                        const Value& mean) {
    return format_date(date, settings.date_format, settings.century) + " " + format_time(time) + " , " +
           format_number(mean, settings.decimals);
}

std::string notice_with_reason(const std::string& before, const std::string& reason, const std::string& after) {
    if (before.size() + reason.size() + after.size() <= kNoticeWidth) return before + reason + after;
    constexpr std::string_view kCut = "...";
    const std::size_t fixed = before.size() + after.size() + kCut.size();
    // With no room for even one character of the reason, it is left out whole, dots included.
    if (fixed >= kNoticeWidth) return before + after;
    const std::size_t room = kNoticeWidth - fixed;
    // The reason is longer than `room` here, so this index exists. With 40 characters of room, a
    // blank at 20 to 40 is the cut; an earlier one would lose too much, and the cut falls at 40,
    // even inside a word.
    std::size_t length = reason.rfind(' ', room);
    if (length == std::string::npos || length < room / 2) length = room;
    while (length > 0 && reason[length - 1] == ' ') --length;
    return before + reason.substr(0, length) + std::string(kCut) + after;
}

bool WaitingRecords::add(std::string record) {
    records_.push_back(std::move(record));
    // The new record goes in before the size is tested, so with a limit of 3 the fourth pushes out
    // the first; with a limit of 0 it pushes out itself.
    if (records_.size() <= limit_) return false;
    records_.pop_front();
    return true;
}

std::string WaitingRecords::joined() const {
    std::size_t length = 0;
    for (const std::string& record : records_) length += record.size();
    std::string all;
    all.reserve(length);
    for (const std::string& record : records_) all += record;
    return all;
}

}  // namespace airlog::acquisition
