// The zone's rules on Windows: the system's time zone, or one of the zones
// Windows knows by name (as the time zone settings and tzutil /l list them),
// with the rules of each year the system holds for it.
#ifndef _WIN32_WINNT
#define _WIN32_WINNT 0x0602
#endif
#include <windows.h>

#include <string>

#include "plot/time_zone.hpp"

namespace airlog::plot {
namespace {

std::wstring widened(const std::string& text) {
    if (text.empty()) return {};
    const int length = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(length > 0 ? length : 0), L'\0');
    if (length > 0) MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), length);
    return wide;
}

bool same_name(const wchar_t* a, const std::wstring& b) { return CompareStringOrdinal(a, -1, b.c_str(), -1, TRUE) == CSTR_EQUAL; }

class SystemZone final : public ZoneRules {
public:
    explicit SystemZone(const DYNAMIC_TIME_ZONE_INFORMATION& zone) : zone_(zone) {}

    Seconds offset_at(Seconds instant) const override {
        // The system converts from 1601 on; earlier and far later instants
        // take the offset of the nearest year it can.
        constexpr Seconds kFirst = -11644473600;   // 1601-01-01
        constexpr Seconds kLast = 253402300799;    // 9999-12-31 23:59:59
        if (instant < kFirst + kDay) instant = kFirst + kDay;
        if (instant > kLast - kDay) instant = kLast - kDay;
        const CivilTime utc = civil_from_seconds(instant);
        SYSTEMTIME universal{};
        universal.wYear = static_cast<WORD>(utc.year);
        universal.wMonth = static_cast<WORD>(utc.month);
        universal.wDay = static_cast<WORD>(utc.day);
        universal.wHour = static_cast<WORD>(utc.hour);
        universal.wMinute = static_cast<WORD>(utc.minute);
        universal.wSecond = static_cast<WORD>(utc.second);
        // The rules of the instant's year, as the system keeps them for each year.
        if (year_ != utc.year) {
            year_ = utc.year;
            if (!GetTimeZoneInformationForYear(static_cast<USHORT>(utc.year), &zone_, &rules_)) rules_ = {};
        }
        SYSTEMTIME local{};
        if (!SystemTimeToTzSpecificLocalTime(&rules_, &universal, &local)) return 0;
        const CivilTime shown{local.wYear, local.wMonth, local.wDay, local.wHour, local.wMinute, local.wSecond};
        return seconds_from_civil(shown) - instant;
    }

private:
    mutable DYNAMIC_TIME_ZONE_INFORMATION zone_;  // the system takes it by a pointer to non-const
    mutable int year_ = 0;
    mutable TIME_ZONE_INFORMATION rules_{};
};

}  // namespace

ZoneLookup system_zone(const std::string& zone) {
    DYNAMIC_TIME_ZONE_INFORMATION found{};
    if (zone.empty()) {
        if (GetDynamicTimeZoneInformation(&found) == TIME_ZONE_ID_INVALID)
            return {nullptr, "the system's time zone cannot be read"};
        return {std::make_unique<SystemZone>(found), {}};
    }
    const std::wstring wanted = widened(zone);
    for (DWORD i = 0;; ++i) {
        DYNAMIC_TIME_ZONE_INFORMATION candidate{};
        if (EnumDynamicTimeZoneInformation(i, &candidate) != ERROR_SUCCESS) break;
        if (same_name(candidate.TimeZoneKeyName, wanted) || same_name(candidate.StandardName, wanted))
            return {std::make_unique<SystemZone>(candidate), {}};
    }
    return {nullptr, "unknown time zone " + zone};
}

}  // namespace airlog::plot
