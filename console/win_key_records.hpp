// The Windows console's input records (key, mouse and focus events) turned
// into the program's input records. Plain data in, plain data out: the
// console layer copies the record's fields here, so the key table can be
// checked on any system.
#pragma once

#include <cstdint>

#include "console/console_platform.hpp"

namespace airlog::console {

/// Bits of a console record's control key state.
namespace control_key {
inline constexpr std::uint32_t kRightAlt = 0x0001;
inline constexpr std::uint32_t kLeftAlt = 0x0002;
inline constexpr std::uint32_t kRightCtrl = 0x0004;
inline constexpr std::uint32_t kLeftCtrl = 0x0008;
inline constexpr std::uint32_t kShift = 0x0010;
inline constexpr std::uint32_t kNumLock = 0x0020;
inline constexpr std::uint32_t kScrollLock = 0x0040;
inline constexpr std::uint32_t kCapsLock = 0x0080;
inline constexpr std::uint32_t kEnhanced = 0x0100;
}  // namespace control_key

/// The fields of a KEY_EVENT record.
struct WinKeyEvent {
    bool key_down = true;
    int repeat_count = 1;
    std::uint16_t virtual_key = 0;
    std::uint16_t scan_code = 0;
    char16_t unicode_char = 0;
    std::uint32_t control_keys = 0;
};

/// The fields of a MOUSE_EVENT record.
struct WinMouseEvent {
    int x = 0;  ///< column
    int y = 0;  ///< row
    std::uint32_t button_state = 0;
    std::uint32_t control_keys = 0;
    std::uint32_t event_flags = 0;
};

/// Key codes given to characters that code page 437 lacks: this base plus
/// the UTF-16 code unit, above every other key and event code.
inline constexpr int kNoCp437Base = 0x10000;

/// The key code of a key record, as a key record with the record's repeat
/// count (at least 1), or a `nothing` record when the key gives no code
/// (a release, a modifier alone, a key without a character).
InputRecord key_event_record(const WinKeyEvent& event);

/// A mouse record with the event's position, buttons and flags as they are.
InputRecord mouse_event_record(const WinMouseEvent& event);

/// A focus record.
InputRecord focus_event_record();

}  // namespace airlog::console
