#include "console/win_key_records.hpp"

#include <algorithm>
#include <array>

#include "common/cp437.hpp"
#include "console/keyboard.hpp"

namespace airlog::console {
namespace {

// Virtual key codes of the Windows console.
constexpr std::uint16_t kVkCancel = 0x03;  // Ctrl+Break
constexpr std::uint16_t kVkBack = 0x08;
constexpr std::uint16_t kVkTab = 0x09;
constexpr std::uint16_t kVkReturn = 0x0D;
constexpr std::uint16_t kVkMenu = 0x12;  // either Alt key
constexpr std::uint16_t kVkEscape = 0x1B;
constexpr std::uint16_t kVkPrior = 0x21;
constexpr std::uint16_t kVkNext = 0x22;
constexpr std::uint16_t kVkEnd = 0x23;
constexpr std::uint16_t kVkHome = 0x24;
constexpr std::uint16_t kVkLeft = 0x25;
constexpr std::uint16_t kVkUp = 0x26;
constexpr std::uint16_t kVkRight = 0x27;
constexpr std::uint16_t kVkDown = 0x28;
constexpr std::uint16_t kVkInsert = 0x2D;
constexpr std::uint16_t kVkDelete = 0x2E;
constexpr std::uint16_t kVkF1 = 0x70;

// A key named by its virtual key code, with its code alone and with each
// modifier. The keypad's keys with NumLock off arrive with the grey keys'
// virtual key codes, so they need no entries of their own.
struct NamedKey {
    std::uint16_t vk;
    int plain;
    int shift;
    int ctrl;
    int alt;
};

constexpr NamedKey same_with_any_modifier(std::uint16_t vk, int code) { return {vk, code, code, code, code}; }

constexpr std::uint16_t function_vk(int n) { return static_cast<std::uint16_t>(kVkF1 + n - 1); }

constexpr std::array<NamedKey, 26> kNamedKeys{{
    {kVkReturn, key::kEnter, key::kEnter, key::kCtrlEnter, key::kAltEnter},
    {kVkBack, key::kBackspace, key::kBackspace, key::kCtrlBackspace, key::kBackspace},
    {kVkTab, key::kTab, key::kShiftTab, key::kTab, key::kTab},
    same_with_any_modifier(kVkEscape, key::kEsc),
    same_with_any_modifier(kVkLeft, key::kLeft),
    same_with_any_modifier(kVkRight, key::kRight),
    same_with_any_modifier(kVkUp, key::kUp),
    same_with_any_modifier(kVkDown, key::kDown),
    same_with_any_modifier(kVkHome, key::kHome),
    same_with_any_modifier(kVkEnd, key::kEnd),
    same_with_any_modifier(kVkPrior, key::kPageUp),
    same_with_any_modifier(kVkNext, key::kPageDown),
    same_with_any_modifier(kVkInsert, key::kInsert),
    same_with_any_modifier(kVkDelete, key::kDelete),
    same_with_any_modifier(function_vk(1), key::function_key(1)),
    same_with_any_modifier(function_vk(2), key::function_key(2)),
    same_with_any_modifier(function_vk(3), key::function_key(3)),
    same_with_any_modifier(function_vk(4), key::function_key(4)),
    same_with_any_modifier(function_vk(5), key::function_key(5)),
    same_with_any_modifier(function_vk(6), key::function_key(6)),
    same_with_any_modifier(function_vk(7), key::function_key(7)),
    same_with_any_modifier(function_vk(8), key::function_key(8)),
    same_with_any_modifier(function_vk(9), key::function_key(9)),
    same_with_any_modifier(function_vk(10), key::function_key(10)),
    same_with_any_modifier(function_vk(11), key::function_key(11)),
    same_with_any_modifier(function_vk(12), key::function_key(12)),
}};

// The letter and digit keys of the US layout by scan code: the rows 1 to 0,
// Q to P, A to L and Z to M.
bool is_letter_or_digit_scan(std::uint16_t scan) {
    return (scan >= 2 && scan <= 11) || (scan >= 16 && scan <= 25) || (scan >= 30 && scan <= 38) ||
           (scan >= 44 && scan <= 50);
}

int character_code(char16_t ch) {
    const int byte = unicode_to_cp437(ch);
    return byte >= 0 ? byte : kNoCp437Base + static_cast<int>(ch);
}

InputRecord key_record(int code, int repeat) {
    InputRecord r;
    r.kind = InputRecord::Kind::key;
    r.key = code;
    r.repeat = std::max(repeat, 1);
    return r;
}

}  // namespace

InputRecord key_event_record(const WinKeyEvent& event) {
    const std::uint32_t state = event.control_keys;
    const bool shift = (state & control_key::kShift) != 0;
    const bool ctrl = (state & (control_key::kLeftCtrl | control_key::kRightCtrl)) != 0;
    const bool alt = (state & (control_key::kLeftAlt | control_key::kRightAlt)) != 0;
    const bool left_alt_alone =
        (state & control_key::kLeftAlt) != 0 && (state & control_key::kRightAlt) == 0 && !ctrl;

    if (!event.key_down) {
        // Alt held while digits are typed on the keypad enters a character by
        // its number; the console hands it over with the release of Alt.
        if (event.virtual_key == kVkMenu && (state & control_key::kNumLock) != 0 && event.unicode_char != 0)
            return key_record(character_code(event.unicode_char), event.repeat_count);
        return {};
    }

    // Ctrl+Break arrives through the control handler as the pending break.
    if (event.virtual_key == kVkCancel) return {};

    for (const NamedKey& named : kNamedKeys) {
        if (named.vk != event.virtual_key) continue;
        // Ctrl with Alt is AltGr: the key counts as pressed alone.
        const int code = alt && !ctrl   ? named.alt
                         : ctrl && !alt ? named.ctrl
                         : shift        ? named.shift
                                        : named.plain;
        return key_record(code, event.repeat_count);
    }

    // Left Alt with a letter or digit goes by the key's place, whatever the
    // layout, so that the cancel key is the same key everywhere.
    if (left_alt_alone && is_letter_or_digit_scan(event.scan_code))
        return key_record(key::kAltBase + event.scan_code, event.repeat_count);

    if (event.unicode_char == 0) return {};
    return key_record(character_code(event.unicode_char), event.repeat_count);
}

InputRecord mouse_event_record(const WinMouseEvent& event) {
    InputRecord r;
    r.kind = InputRecord::Kind::mouse;
    r.x = event.x;
    r.y = event.y;
    r.buttons = event.button_state;
    r.flags = event.event_flags;
    return r;
}

InputRecord focus_event_record() {
    InputRecord r;
    r.kind = InputRecord::Kind::focus;
    return r;
}

}  // namespace airlog::console
