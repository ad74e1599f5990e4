// The zone's rules on POSIX systems: the C library's local time, with TZ set
// to the zone asked for.
#include <time.h>

#include <cstdlib>
#include <regex>
#include <sys/stat.h>

#include "plot/time_zone.hpp"

namespace airlog::plot {
namespace {

class SystemZone final : public ZoneRules {
public:
    Seconds offset_at(Seconds instant) const override {
        const time_t t = static_cast<time_t>(instant);
        tm local{};
        if (localtime_r(&t, &local) == nullptr) return 0;
        return local.tm_gmtoff;
    }
};

bool is_file(const std::string& path) {
    struct stat status{};
    return stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

/// Whether the C library will read `zone` as the zone meant: a file of the
/// time zone database, or a rule such as CET-1CEST,M3.5.0,M10.5.0/3. An
/// unknown name would silently be taken as UTC.
bool known_zone(std::string zone) {
    if (!zone.empty() && zone.front() == ':') zone.erase(0, 1);
    if (zone.empty()) return false;
    if (zone.front() == '/') return is_file(zone);
    const char* directory = std::getenv("TZDIR");
    if (is_file(std::string(directory != nullptr && *directory != '\0' ? directory : "/usr/share/zoneinfo") + "/" +
                zone))
        return true;
    if (zone == "UTC" || zone == "GMT") return true;
    static const std::regex rule(
        R"(([A-Za-z]{3,}|<[A-Za-z0-9+-]{3,}>)[+-]?\d{1,2}(:\d{2}){0,2})"
        R"((([A-Za-z]{3,}|<[A-Za-z0-9+-]{3,}>)([+-]?\d{1,2}(:\d{2}){0,2})?(,[^,]+,[^,]+)?)?)");
    return std::regex_match(zone, rule);
}

}  // namespace

ZoneLookup system_zone(const std::string& zone) {
    if (!zone.empty()) {
        if (!known_zone(zone)) return {nullptr, "unknown time zone " + zone};
        setenv("TZ", zone.c_str(), 1);
    }
    tzset();
    return {std::make_unique<SystemZone>(), {}};
}

}  // namespace airlog::plot
