// The zone's rules on POSIX systems: the C library's local time, with TZ set
// to the zone asked for.
#include <time.h>

#include <cstdlib>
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

bool is_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

/// Reads a zone abbreviation at `at`: three or more letters, or <...>.
bool abbreviation(const std::string& text, std::size_t& at) {
    const std::size_t start = at;
    if (at < text.size() && text[at] == '<') {
        const std::size_t end = text.find('>', at);
        if (end == std::string::npos || end - at - 1 < 3) return false;
        for (std::size_t i = at + 1; i < end; ++i)
            if (!is_letter(text[i]) && !is_digit(text[i]) && text[i] != '+' && text[i] != '-') return false;
        at = end + 1;
        return true;
    }
    while (at < text.size() && is_letter(text[at])) ++at;
    return at - start >= 3;
}

/// Reads an offset at `at`: [+-]hh[:mm[:ss]].
bool offset(const std::string& text, std::size_t& at) {
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) ++at;
    const std::size_t start = at;
    while (at < text.size() && is_digit(text[at])) ++at;
    if (at == start || at - start > 2) return false;
    for (int part = 0; part < 2 && at < text.size() && text[at] == ':'; ++part) {
        if (at + 2 >= text.size() || !is_digit(text[at + 1]) || !is_digit(text[at + 2])) return false;
        at += 3;
    }
    return true;
}

/// A POSIX TZ rule: std offset [dst [offset] [,start,end]].
bool is_rule(const std::string& text) {
    std::size_t at = 0;
    if (!abbreviation(text, at) || !offset(text, at)) return false;
    if (at == text.size()) return true;
    if (!abbreviation(text, at)) return false;
    if (at < text.size() && text[at] != ',' && !offset(text, at)) return false;
    if (at == text.size()) return true;
    // The rules of the change: two, after commas.
    const std::size_t second = text.find(',', at + 1);
    return text[at] == ',' && second != std::string::npos && second > at + 1 && second + 1 < text.size() &&
           text.find(',', second + 1) == std::string::npos;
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
    return is_rule(zone);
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
