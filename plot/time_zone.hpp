// Local time: the log's stamps are written in the machine's local time, which
// a daylight-saving change moves by an hour twice a year. This unit turns
// stamps into true instants (seconds since 1970-01-01 00:00:00 UTC) and back.
// The zone's rules come from the system through a small platform layer; the
// conversions here cache the offset per local day and per hour, so that a
// log of millions of records costs a few thousand look-ups.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "plot/civil_time.hpp"

namespace airlog::plot {

/// The rules of a time zone: the offset from UTC in force at an instant.
class ZoneRules {
public:
    virtual ~ZoneRules() = default;
    /// Seconds east of UTC in force at `instant`.
    virtual Seconds offset_at(Seconds instant) const = 0;
};

/// A zone that is always the same number of seconds east of UTC.
class FixedZone final : public ZoneRules {
public:
    explicit FixedZone(Seconds offset) : offset_(offset) {}
    Seconds offset_at(Seconds) const override { return offset_; }

private:
    Seconds offset_;
};

struct ZoneLookup {
    std::unique_ptr<ZoneRules> rules;  // null when the zone is not known
    std::string error;
};

/// The system's rules for `zone`, or for the machine's own zone when `zone`
/// is empty (on POSIX systems the TZ variable, else the system's setting).
/// On POSIX systems `zone` is a zone name of the system's time zone database
/// (Europe/Rome) or a POSIX TZ rule; on Windows, a Windows time zone name
/// (W. Europe Standard Time). Only one zone can be in use in a process.
ZoneLookup system_zone(const std::string& zone);

/// The instants at which a zone's clocks show a local time.
struct Instants {
    int count = 1;         // 1; 2 in a repeated hour; 0 in a skipped one
    Seconds earlier = 0;   // the first (for count 0: the time read with the offset before the change)
    Seconds later = 0;     // the second; equal to earlier unless count is 2
};

class LocalTime {
public:
    explicit LocalTime(const ZoneRules& rules) : rules_(rules) {}

    /// The local wall-clock time of an instant, as seconds on the civil
    /// calendar (what civil_from_seconds and format_stamp take).
    Seconds to_local(Seconds instant) const;
    /// The instants of a local wall-clock time.
    Instants to_instants(Seconds local) const;

private:
    Instants look_up(Seconds local) const;
    // Whether [from, from + length) converts with one offset throughout.
    bool uniform(Seconds from, Seconds length, Seconds& offset) const;

    const ZoneRules& rules_;
    // The last local day and hour looked at, and their offset when one offset
    // holds for all of it.
    mutable std::optional<Seconds> day_, hour_;
    mutable std::optional<Seconds> day_offset_, hour_offset_;
    // The last UTC hour converted to local time, and its offset.
    mutable std::optional<Seconds> utc_hour_;
    mutable std::optional<Seconds> utc_hour_offset_;
};

/// Turns a log's stamps, in the order of the file, into instants. A stamp in
/// a repeated hour is the first pass through it unless that would go back
/// from the record before, so a log written across the autumn change reads
/// straight on; a stamp in a skipped hour is read with the offset before
/// the change.
class StampResolver {
public:
    explicit StampResolver(const LocalTime& local) : local_(local) {}
    Seconds instant(Seconds local_stamp);

    /// The log starts again (`previous` empty), or goes on after a record
    /// at the instant `previous`.
    void restart(std::optional<Seconds> previous) { previous_ = previous; }
    /// The instant of the last stamp resolved.
    std::optional<Seconds> previous() const { return previous_; }

private:
    const LocalTime& local_;
    std::optional<Seconds> previous_;
};

}  // namespace airlog::plot
