// The system's time zones: a zone of the database and a POSIX rule give the
// same offsets, and a name the system does not know is refused rather than
// read as UTC.
#include <gtest/gtest.h>

#include "plot/time_zone.hpp"

namespace airlog::plot {
namespace {

TEST(SystemZone, NamesAndRules) {
    constexpr Seconds kWinter = 1'767'225'600;  // 2026-01-01 00:00:00 UTC
    constexpr Seconds kSummer = 1'782'864'000;  // 2026-07-01 00:00:00 UTC
    for (const char* name : {"Europe/Rome", "CET-1CEST,M3.5.0,M10.5.0/3", "<+01>-1<+02>,M3.5.0,M10.5.0/3"}) {
        const ZoneLookup zone = system_zone(name);
        ASSERT_TRUE(zone.rules) << name << ": " << zone.error;
        EXPECT_EQ(zone.rules->offset_at(kWinter), kHour) << name;
        EXPECT_EQ(zone.rules->offset_at(kSummer), 2 * kHour) << name;
    }
    const ZoneLookup utc = system_zone("UTC");
    ASSERT_TRUE(utc.rules);
    EXPECT_EQ(utc.rules->offset_at(kSummer), 0);
    for (const char* unknown : {"Europe/Atlantis", "Mars", "/nonexistent", "CET-1CEST,M3.5.0", "CET-123", "CET:1"}) {
        const ZoneLookup zone = system_zone(unknown);
        EXPECT_FALSE(zone.rules) << unknown;
        EXPECT_EQ(zone.error, std::string("unknown time zone ") + unknown);
    }
}

}  // namespace
}  // namespace airlog::plot
