// The modal message box with a row of buttons.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "console/console.hpp"

namespace airlog::console {

inline constexpr std::uint8_t kAlertColour = 0x4F;     ///< bright white on red
inline constexpr std::uint8_t kSelectedColour = 0x1F;  ///< bright white on blue

/// Shows the message (";" breaks a line) with one button per choice in the
/// middle of the screen, waits for a choice by key or mouse, removes the box
/// and gives the chosen choice counted from 1, or 0 for Esc. When an end
/// request is pending on return of the read, gives the selected choice.
int alert_box(Console& console, std::string_view message, const std::vector<std::string>& choices);

}  // namespace airlog::console
