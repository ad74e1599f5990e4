// A record's moment as ISO 8601 text: the stamp as written and the offset
// that the machine's time zone had then.
#pragma once

#include <string>

#include "plot/civil_time.hpp"

namespace airlog::ship {

/// `2026-12-20T14:03:22+01:00`: the stamp as written and its offset east of
/// UTC, in seconds.
std::string format_iso8601(plot::Seconds stamp, plot::Seconds offset);

}  // namespace airlog::ship
