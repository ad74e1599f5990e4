/*
 * Hands hand-made key, mouse and focus events to the translating functions and checks the
 * InputRecord that comes back. Key presses run through one table of raw fields and expected codes;
 * releases, repeat counts and the mouse and focus records have tests of their own. The events are
 * plain values built in place, so a row can state any mix of key, character and modifier state.
 */
#include "console/win_key_records.hpp"

#include <gtest/gtest.h>

#include "console/keyboard.hpp"

namespace airlog::console {
namespace {

namespace ck = control_key;
using Kind = InputRecord::Kind;

// One key press and the code it must give. The fields from vk to state stand in the order
// key_event_record takes them, so the test passes them straight on.
struct KeyCase {
    const char* what;
    std::uint16_t vk;
    std::uint16_t scan;
    // Stays 0 for keys that send no character, such as the arrows; those rows are told apart by vk
    // and scan.
    char16_t ch;
    std::uint32_t state;
    int expected;  // 0: the record gives no key
};

// Records as the console sends them for key presses.
constexpr KeyCase kKeyDowns[] = {
    {"a", 'A', 30, u'a', 0, 'a'},
    {"Shift+a", 'A', 30, u'A', ck::kShift, 'A'},
    {"caps lock a", 'A', 30, u'A', ck::kCapsLock, 'A'},
    {"digit", '7', 8, u'7', ck::kNumLock, '7'},
    {"space", 0x20, 57, u' ', 0, 32},
    {"e acute", 0xDE, 40, u'\u00E9', 0, 130},
    {"euro, outside the code page", 'E', 18, u'\u20AC', ck::kRightAlt | ck::kLeftCtrl, kNoCp437Base + 0x20AC},
    {"copyright, Latin-1 outside the code page", 0, 0, u'\u00A9', 0, kNoCp437Base + 0xA9},
    // A character whose code point equals a key code must not become that key.
    {"I ogonek is not Alt+C", 0xBA, 26, u'\u012E', ck::kShift, kNoCp437Base + 0x12E},
    {"Enter", 0x0D, 28, u'\r', 0, key::kEnter},
    {"keypad Enter", 0x0D, 28, u'\r', ck::kEnhanced | ck::kNumLock, key::kEnter},
    {"Ctrl+Enter", 0x0D, 28, u'\n', ck::kLeftCtrl, key::kCtrlEnter},
    {"Alt+Enter", 0x0D, 28, u'\r', ck::kLeftAlt, key::kAltEnter},
    {"Ctrl+M", 'M', 50, u'\r', ck::kRightCtrl, key::kEnter},
    {"Backspace", 0x08, 14, u'\b', 0, key::kBackspace},
    {"Ctrl+Backspace", 0x08, 14, u'\x7F', ck::kLeftCtrl, key::kCtrlBackspace},
    {"Ctrl+H", 'H', 35, u'\b', ck::kLeftCtrl, key::kBackspace},
    {"Tab", 0x09, 15, u'\t', 0, key::kTab},
    {"Shift+Tab", 0x09, 15, u'\t', ck::kShift, key::kShiftTab},
    {"Esc", 0x1B, 1, u'\x1B', 0, key::kEsc},
    {"Ctrl+[", 0xDB, 26, u'\x1B', ck::kLeftCtrl, key::kEsc},
    {"grey Left", 0x25, 75, 0, ck::kEnhanced, key::kLeft},
    {"keypad 4 without NumLock", 0x25, 75, 0, 0, key::kLeft},
    {"Ctrl+S", 'S', 31, u'\x13', ck::kLeftCtrl, key::kLeft},
    {"Right", 0x27, 77, 0, ck::kEnhanced, key::kRight},
    {"Up", 0x26, 72, 0, ck::kEnhanced, key::kUp},
    {"Down", 0x28, 80, 0, ck::kEnhanced, key::kDown},
    {"Home", 0x24, 71, 0, ck::kEnhanced, key::kHome},
    {"End", 0x23, 79, 0, ck::kEnhanced, key::kEnd},
    {"Page Up", 0x21, 73, 0, ck::kEnhanced, key::kPageUp},
    {"Page Down", 0x22, 81, 0, ck::kEnhanced, key::kPageDown},
    {"Insert", 0x2D, 82, 0, ck::kEnhanced, key::kInsert},
    {"keypad Delete without NumLock", 0x2E, 83, 0, 0, key::kDelete},
    {"keypad 4 with NumLock", 0x64, 75, u'4', ck::kNumLock, '4'},
    {"F1", 0x70, 59, 0, 0, key::kF1},
    {"F2", 0x71, 60, 0, 0, -1},
    {"F10", 0x79, 68, 0, 0, -9},
    {"F11", 0x7A, 87, 0, 0, key::kF11},
    {"F12", 0x7B, 88, 0, 0, key::kF12},
    {"Ctrl+C", 'C', 46, u'\x03', ck::kLeftCtrl, 3},
    {"Ctrl+A", 'A', 30, u'\x01', ck::kRightCtrl, 1},
    {"Ctrl+Z", 'Z', 44, u'\x1A', ck::kLeftCtrl, 26},
    {"left Alt+C cancels", 'C', 46, u'c', ck::kLeftAlt, key::kAltC},
    {"left Alt+Shift+C cancels", 'C', 46, u'C', ck::kLeftAlt | ck::kShift, key::kAltC},
    {"left Alt+C with caps lock", 'C', 46, u'C', ck::kLeftAlt | ck::kCapsLock, key::kAltC},
    {"left Alt+D", 'D', 32, u'd', ck::kLeftAlt, key::kAltD},
    {"left Alt+A", 'A', 30, u'a', ck::kLeftAlt, key::kAltA},
    {"left Alt+1", '1', 2, u'1', ck::kLeftAlt, key::kAltBase + 2},
    {"left Alt+M", 'M', 50, u'm', ck::kLeftAlt, key::kAltBase + 50},
    // The place decides: on a French layout the key at A's place sends q.
    {"left Alt by place, AZERTY", 'Q', 30, u'q', ck::kLeftAlt, key::kAltA},
    {"AltGr+C is a character", 'C', 46, u'c', ck::kRightAlt | ck::kLeftCtrl, 'c'},
    {"right Alt+C is a character", 'C', 46, u'c', ck::kRightAlt, 'c'},
    {"left Ctrl+Alt+C is a character", 'C', 46, u'c', ck::kLeftAlt | ck::kLeftCtrl, 'c'},
    {"AltGr+Q on a German layout", 'Q', 16, u'@', ck::kRightAlt | ck::kLeftCtrl, '@'},
    {"Shift alone", 0x10, 42, 0, ck::kShift, 0},
    {"Ctrl alone", 0x11, 29, 0, ck::kLeftCtrl, 0},
    {"Alt alone", 0x12, 56, 0, ck::kLeftAlt, 0},
    {"Ctrl+Break comes as the break", 0x03, 70, u'\x03', ck::kLeftCtrl | ck::kEnhanced, 0},
    {"keypad 5 without NumLock", 0x0C, 76, 0, 0, 0},
    {"left Alt with a keypad digit", 0x64, 75, 0, ck::kLeftAlt | ck::kNumLock, 0},
};

// Modifiers decide how a row is read. Left Alt alone goes by scan code, so M at scan 50 gives
// kAltBase + 50, and the key at scan 30 gives kAltA even when it sends q. With Ctrl added, or with
// right Alt, the character counts instead, so AltGr+C stays 'c'. Characters outside the code page
// are moved up by kNoCp437Base: the euro sign gives kNoCp437Base + 0x20AC.
TEST(WinKeyRecords, KeyDownsGiveTheKeyTable) {
    for (const KeyCase& c : kKeyDowns) {
        // All rows share the same checks, so a failure needs the row's text to show which key went
        // wrong.
        SCOPED_TRACE(c.what);
        const InputRecord r = key_event_record({true, 1, c.vk, c.scan, c.ch, c.state});
        // A row without a key checks the kind alone; the key and repeat fields are not looked at
        // for it.
        if (c.expected == 0) {
            EXPECT_EQ(r.kind, Kind::nothing);
        } else {
            EXPECT_EQ(r.kind, Kind::key);
            EXPECT_EQ(r.key, c.expected);
            EXPECT_EQ(r.repeat, 1);
        }
    }
}

TEST(WinKeyRecords, ReleasesGiveNothingButAnAltKeypadCharacter) {
    // A release can carry the same character as its press, so the down flag has to silence it, or
    // each letter would arrive twice.
    EXPECT_EQ(key_event_record({false, 1, 'A', 30, u'a', 0}).kind, Kind::nothing);
    EXPECT_EQ(key_event_record({false, 1, 0x0D, 28, u'\r', 0}).kind, Kind::nothing);
    // The release of Alt after Alt+1,3,0 on the keypad carries the character.
    const InputRecord alt_130 = key_event_record({false, 1, 0x12, 56, u'\u00E9', ck::kNumLock});
    EXPECT_EQ(alt_130.kind, Kind::key);
    // The same code as the e acute press in the table, so typing it by number or by key makes no
    // difference to the reader.
    EXPECT_EQ(alt_130.key, 130);
    // Without NumLock, or without a character, the release is only a release.
    EXPECT_EQ(key_event_record({false, 1, 0x12, 56, u'\u00E9', 0}).kind, Kind::nothing);
    // These two releases each lack one of the two conditions, first the NumLock bit and then the
    // character, to show that both are required.
    EXPECT_EQ(key_event_record({false, 1, 0x12, 56, 0, ck::kNumLock}).kind, Kind::nothing);
}

TEST(WinKeyRecords, RepeatCountIsCarriedAndNeverBelowOne) {
    EXPECT_EQ(key_event_record({true, 5, 'X', 45, u'x', 0}).repeat, 5);
    // The count must also survive for a key without a character, since holding an arrow down is
    // the common case of repeats.
    EXPECT_EQ(key_event_record({true, 3, 0x25, 75, 0, ck::kEnhanced}).repeat, 3);
    // A count of 0 is raised to 1, so code that loops over the count still handles the press once.
    EXPECT_EQ(key_event_record({true, 0, 'X', 45, u'x', 0}).repeat, 1);
}

TEST(WinKeyRecords, MouseAndFocusRecordsKeepTheirFields) {
    const InputRecord m = mouse_event_record({12, 7, 0x00780000u | mouse::kLeftButton, ck::kShift, mouse::kDoubleClick});
    EXPECT_EQ(m.kind, Kind::mouse);
    EXPECT_EQ(m.x, 12);
    EXPECT_EQ(m.y, 7);
    // The bits above the button bit must come through too: the value is kept whole, not masked
    // down to the buttons.
    EXPECT_EQ(m.buttons, 0x00780000u | mouse::kLeftButton);
    EXPECT_EQ(m.flags, mouse::kDoubleClick);
    EXPECT_EQ(focus_event_record().kind, Kind::focus);
}

}  // namespace
}  // namespace airlog::console
