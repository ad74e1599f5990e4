/*
 * Writes a stamp's date and clock as they stand and appends the offset as a sign, hours and
 * minutes.
 */
#include "ship/local_time.hpp"


namespace airlog::ship {

std::string format_iso8601(plot::Seconds stamp, plot::Seconds offset) {
    const plot::CivilTime time = plot::civil_from_seconds(stamp);
    std::string text = plot::format_date(time) + 'T' + plot::format_clock(time);
    text += offset < 0 ? '-' : '+';
    // The sign is already written, so the digits come from the absolute value: -12600 gives 210
    // minutes and the text `-03:30`.
    const plot::Seconds minutes = (offset < 0 ? -offset : offset) / 60;
    const plot::Seconds hours = minutes / 60;
    text += static_cast<char>('0' + hours / 10);
    text += static_cast<char>('0' + hours % 10);
    text += ':';
    text += static_cast<char>('0' + minutes % 60 / 10);
    text += static_cast<char>('0' + minutes % 10);
    return text;
}

}  // namespace airlog::ship
