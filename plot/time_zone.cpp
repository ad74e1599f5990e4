/*
 * Converts between local stamps and instants. look_up does the full search with the zone's rules;
 * to_instants and to_local put caches in front of it or of the rules, and StampResolver picks one
 * instant where a stamp has two, using the record before.
 */
#include "plot/time_zone.hpp"

namespace airlog::plot {

Instants LocalTime::look_up(Seconds local) const {
    // Zones change their offset at most once in a day or so: the offsets a
    // day before and a day after are the only ones that can apply.
    const Seconds before = rules_.offset_at(local - kDay);
    const Seconds after = rules_.offset_at(local + kDay);
    Instants found{0, local - before, local - before};
    // An offset counts only if the zone really uses it at the instant it leads to. With +2 h
    // turning to +1 h, 02:30 passes both ways, as 00:30 and 01:30 UTC; in a skipped hour neither
    // passes.
    auto consider = [&](Seconds offset) {
        const Seconds instant = local - offset;
        if (rules_.offset_at(instant) != offset) return;
        if (found.count == 0) {
            found.earlier = found.later = instant;
        } else if (instant < found.earlier) {
            found.earlier = instant;
        } else {
            found.later = instant;
        }
        ++found.count;
    };
    consider(before);
    // Equal offsets are tried once, or an ordinary time would count as repeated.
    if (after != before) consider(after);
    return found;
}

bool LocalTime::uniform(Seconds from, Seconds length, Seconds& offset) const {
    // Only the first and last second are looked up. offset is written even when the answer is
    // false, so callers must drop it then.
    const Instants first = look_up(from);
    const Instants last = look_up(from + length - 1);
    offset = from - first.earlier;
    return first.count == 1 && last.count == 1 && from + length - 1 - last.earlier == offset;
}

Instants LocalTime::to_instants(Seconds local) const {
    const Seconds day = floor_div(local, kDay);
    if (day_ != day) {
        day_ = day;
        Seconds offset = 0;
        day_offset_ = uniform(day * kDay, kDay, offset) ? std::optional(offset) : std::nullopt;
    }
    if (day_offset_) return {1, local - *day_offset_, local - *day_offset_};
    // The day of a change: hour by hour, and the changing hour record by record.
    const Seconds hour = floor_div(local, kHour);
    if (hour_ != hour) {
        hour_ = hour;
        Seconds offset = 0;
        hour_offset_ = uniform(hour * kHour, kHour, offset) ? std::optional(offset) : std::nullopt;
    }
    if (hour_offset_) return {1, local - *hour_offset_, local - *hour_offset_};
    return look_up(local);
}

Seconds LocalTime::to_local(Seconds instant) const {
    const Seconds hour = floor_div(instant, kHour);
    if (utc_hour_ != hour) {
        utc_hour_ = hour;
        // Both ends of the UTC hour must agree; otherwise each instant asks the rules itself.
        const Seconds start = rules_.offset_at(hour * kHour);
        utc_hour_offset_ = rules_.offset_at(hour * kHour + kHour - 1) == start ? std::optional(start) : std::nullopt;
    }
    return instant + (utc_hour_offset_ ? *utc_hour_offset_ : rules_.offset_at(instant));
}

Seconds StampResolver::instant(Seconds local_stamp) {
    const Instants instants = local_.to_instants(local_stamp);
    // After 02:59:59 on the first pass, a stamp of 02:00:00 would go back, so it takes the later
    // instant. An equal stamp stays on the same pass.
    const Seconds chosen =
        instants.count == 2 && previous_ && instants.earlier < *previous_ ? instants.later : instants.earlier;
    previous_ = chosen;
    return chosen;
}

}  // namespace airlog::plot
