#include "console/key_decoder.hpp"

#include <array>
#include <string_view>

#include "common/cp437.hpp"
#include "console/keyboard.hpp"

namespace airlog::console {
namespace {

constexpr std::uint8_t kEsc = 0x1B;
// Longest escape sequence kept; an SGR mouse report needs at most 19 bytes.
constexpr std::size_t kMaxPending = 32;
// Two presses of one button on one cell within this time make a double click.
constexpr std::int64_t kDoubleClickMs = 500;
// Wheel reports carry the turn in the high word of the button state, one
// notch being 120 units: positive away from the operator, negative toward.
constexpr std::uint32_t kWheelAwayState = 120u << 16;
constexpr std::uint32_t kWheelTowardState = static_cast<std::uint32_t>(0x10000 - 120) << 16;

enum class Event : std::uint8_t { key, focus };

struct Sequence {
    std::string_view bytes;
    int key;
    Event event = Event::key;
};

// Key sequences in their plain form: modifier parameters are removed before
// the lookup (ESC [ 1 ; 5 A is looked up as ESC [ A, ESC [ 5 ; 2 ~ as
// ESC [ 5 ~), and rxvt's modified finals ^ @ $ are looked up as ~.
constexpr std::array kSequences = {
    // Cursor keys: CSI in normal mode, SS3 in application mode (xterm,
    // tmux/screen, rxvt, Linux console).
    Sequence{"\x1b[A", key::kUp},
    Sequence{"\x1b[B", key::kDown},
    Sequence{"\x1b[C", key::kRight},
    Sequence{"\x1b[D", key::kLeft},
    Sequence{"\x1bOA", key::kUp},
    Sequence{"\x1bOB", key::kDown},
    Sequence{"\x1bOC", key::kRight},
    Sequence{"\x1bOD", key::kLeft},
    // rxvt: Shift with the cursor keys (CSI), Ctrl with them (SS3).
    Sequence{"\x1b[a", key::kUp},
    Sequence{"\x1b[b", key::kDown},
    Sequence{"\x1b[c", key::kRight},
    Sequence{"\x1b[d", key::kLeft},
    Sequence{"\x1bOa", key::kUp},
    Sequence{"\x1bOb", key::kDown},
    Sequence{"\x1bOc", key::kRight},
    Sequence{"\x1bOd", key::kLeft},
    // Home and End: xterm CSI H / F and SS3 H / F; VT220 style 1~ / 4~
    // (tmux/screen, Linux console); rxvt 7~ / 8~.
    Sequence{"\x1b[H", key::kHome},
    Sequence{"\x1bOH", key::kHome},
    Sequence{"\x1b[1~", key::kHome},
    Sequence{"\x1b[7~", key::kHome},
    Sequence{"\x1b[F", key::kEnd},
    Sequence{"\x1bOF", key::kEnd},
    Sequence{"\x1b[4~", key::kEnd},
    Sequence{"\x1b[8~", key::kEnd},
    // The editing keypad, the same on every terminal.
    Sequence{"\x1b[2~", key::kInsert},
    Sequence{"\x1b[3~", key::kDelete},
    Sequence{"\x1b[5~", key::kPageUp},
    Sequence{"\x1b[6~", key::kPageDown},
    // F1 to F4: SS3 P-S (xterm, tmux/screen); CSI P-S when modified (xterm
    // ESC [ 1 ; 2 P); CSI 11~-14~ (rxvt, older xterm); CSI [ A-D (Linux console).
    Sequence{"\x1bOP", key::function_key(1)},
    Sequence{"\x1bOQ", key::function_key(2)},
    Sequence{"\x1bOR", key::function_key(3)},
    Sequence{"\x1bOS", key::function_key(4)},
    Sequence{"\x1b[P", key::function_key(1)},
    Sequence{"\x1b[Q", key::function_key(2)},
    Sequence{"\x1b[R", key::function_key(3)},
    Sequence{"\x1b[S", key::function_key(4)},
    Sequence{"\x1b[11~", key::function_key(1)},
    Sequence{"\x1b[12~", key::function_key(2)},
    Sequence{"\x1b[13~", key::function_key(3)},
    Sequence{"\x1b[14~", key::function_key(4)},
    Sequence{"\x1b[[A", key::function_key(1)},
    Sequence{"\x1b[[B", key::function_key(2)},
    Sequence{"\x1b[[C", key::function_key(3)},
    Sequence{"\x1b[[D", key::function_key(4)},
    // F5 to F12: CSI 15~-24~ everywhere; F5 is CSI [ E on the Linux console.
    Sequence{"\x1b[15~", key::function_key(5)},
    Sequence{"\x1b[[E", key::function_key(5)},
    Sequence{"\x1b[17~", key::function_key(6)},
    Sequence{"\x1b[18~", key::function_key(7)},
    Sequence{"\x1b[19~", key::function_key(8)},
    Sequence{"\x1b[20~", key::function_key(9)},
    Sequence{"\x1b[21~", key::function_key(10)},
    Sequence{"\x1b[23~", key::function_key(11)},
    Sequence{"\x1b[24~", key::function_key(12)},
    // Shift+Tab (xterm, tmux/screen, rxvt).
    Sequence{"\x1b[Z", key::kShiftTab},
    // The numeric keypad in application mode (xterm, rxvt).
    Sequence{"\x1bOM", key::kEnter},
    Sequence{"\x1bOj", '*'},
    Sequence{"\x1bOk", '+'},
    Sequence{"\x1bOl", ','},
    Sequence{"\x1bOm", '-'},
    Sequence{"\x1bOn", '.'},
    Sequence{"\x1bOo", '/'},
    Sequence{"\x1bOp", '0'},
    Sequence{"\x1bOq", '1'},
    Sequence{"\x1bOr", '2'},
    Sequence{"\x1bOs", '3'},
    Sequence{"\x1bOt", '4'},
    Sequence{"\x1bOu", '5'},
    Sequence{"\x1bOv", '6'},
    Sequence{"\x1bOw", '7'},
    Sequence{"\x1bOx", '8'},
    Sequence{"\x1bOy", '9'},
    Sequence{"\x1bOX", '='},
    // Focus reports (xterm, tmux), when the terminal was asked for them.
    Sequence{"\x1b[I", 0, Event::focus},
    Sequence{"\x1b[O", 0, Event::focus},
};

constexpr bool unique_sequences() {
    for (std::size_t i = 0; i < kSequences.size(); ++i)
        for (std::size_t j = i + 1; j < kSequences.size(); ++j)
            if (kSequences[i].bytes == kSequences[j].bytes) return false;
    return true;
}
static_assert(unique_sequences(), "a key sequence is listed twice");

// US keyboard scan codes of the letters A to Z and the digits 0 to 9, for
// left Alt with a letter or digit (256 + scan code).
constexpr std::array<int, 26> kLetterScanCodes = {
    0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17, 0x24, 0x25, 0x26, 0x32,
    0x31, 0x18, 0x19, 0x10, 0x13, 0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C,
};
constexpr std::array<int, 10> kDigitScanCodes = {0x0B, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A};

InputRecord key_record(int code) {
    InputRecord r;
    r.kind = InputRecord::Kind::key;
    r.key = code;
    return r;
}

void emit_key(int code, std::vector<InputRecord>& out) {
    if (code != 0) out.push_back(key_record(code));
}

/// The key of ESC followed by `byte`: left Alt with that key, or 0 when the
/// key table has no code for the combination.
int alt_key(std::uint8_t byte) {
    if (byte == '\r') return key::kAltEnter;
    if (byte >= 'a' && byte <= 'z') return key::kAltBase + kLetterScanCodes[byte - 'a'];
    if (byte >= 'A' && byte <= 'Z') return key::kAltBase + kLetterScanCodes[byte - 'A'];
    if (byte >= '0' && byte <= '9') return key::kAltBase + kDigitScanCodes[byte - '0'];
    return 0;
}

const Sequence* find_sequence(std::string_view bytes) {
    for (const Sequence& s : kSequences)
        if (s.bytes == bytes) return &s;
    return nullptr;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_final(std::uint8_t byte) { return byte >= 0x40 && byte <= 0x7E; }
bool is_parameter(std::uint8_t byte) { return byte >= 0x20 && byte <= 0x3F; }

/// Splits "a;b;c" into at most `n` fields of digits; false for anything else.
template <std::size_t N>
bool split_numbers(std::string_view text, std::array<int, N>& fields, std::size_t& count) {
    count = 0;
    std::size_t start = 0;
    while (true) {
        std::size_t end = text.find(';', start);
        std::string_view field = text.substr(start, end == std::string_view::npos ? text.size() - start : end - start);
        // Five digits hold every terminal size and modifier.
        if (count == N || field.empty() || field.size() > 5) return false;
        int value = 0;
        for (char c : field) {
            if (!is_digit(c)) return false;
            value = value * 10 + (c - '0');
        }
        fields[count++] = value;
        if (end == std::string_view::npos) return true;
        start = end + 1;
    }
}

}  // namespace

KeyDecoder::KeyDecoder(std::uint8_t erase)
    // A disabled or unusable erase character leaves DEL as Backspace.
    : erase_((erase >= 1 && erase < 32 && erase != kEsc && erase != '\r' && erase != '\n') || erase == 127 ? erase
                                                                                                         : 127) {}

std::int64_t KeyDecoder::deadline() const {
    return pending_.empty() && !discarding_ ? -1 : last_ms_ + kEscapeWaitMs;
}

void KeyDecoder::feed(std::uint8_t byte, std::int64_t now_ms, std::vector<InputRecord>& out) {
    expire(now_ms, out);
    take(byte, now_ms, out);
}

void KeyDecoder::expire(std::int64_t now_ms, std::vector<InputRecord>& out) {
    if (deadline() < 0 || now_ms < deadline()) return;
    discarding_ = false;
    if (pending_.size() == 1 && pending_[0] == static_cast<char>(kEsc)) {
        emit_key(key::kEsc, out);
    } else if (pending_.size() == 2 && pending_[0] == static_cast<char>(kEsc) && pending_[1] == 'O') {
        // Nothing followed: it was Alt+Shift+O typed, not the start of SS3.
        emit_key(alt_key('O'), out);
    }
    // Any other unfinished sequence or character is dropped.
    pending_.clear();
}

void KeyDecoder::take(std::uint8_t byte, std::int64_t now_ms, std::vector<InputRecord>& out) {
    if (discarding_) {
        // The rest of an over-long sequence, up to and with its final byte.
        if (is_parameter(byte)) return;
        discarding_ = false;
        if (is_final(byte)) return;
    }
    if (pending_.empty()) {
        ground(byte, now_ms, out);
    } else if (pending_[0] == static_cast<char>(kEsc)) {
        escape(byte, now_ms, out);
    } else {
        utf8(byte, now_ms, out);
    }
}

int KeyDecoder::plain_key(std::uint8_t byte) const {
    if (byte == erase_) return key::kBackspace;
    if (byte == 127) return key::kCtrlBackspace;
    // NUL and the Ctrl combinations 28 to 31 have no key of their own; 28
    // would otherwise read as F1.
    if (byte == 0 || (byte >= 28 && byte < 32)) return 0;
    return byte;
}

void KeyDecoder::ground(std::uint8_t byte, std::int64_t now_ms, std::vector<InputRecord>& out) {
    if (byte == kEsc || (byte >= 0xC2 && byte <= 0xF4)) {
        pending_.assign(1, static_cast<char>(byte));
        last_ms_ = now_ms;
    } else if (byte < 0x80) {
        emit_key(plain_key(byte), out);
    }
    // Stray continuation bytes and bytes that never start UTF-8 are dropped.
}

void KeyDecoder::escape(std::uint8_t byte, std::int64_t now_ms, std::vector<InputRecord>& out) {
    last_ms_ = now_ms;
    const std::size_t n = pending_.size();
    if (n == 1) {
        if (byte == '[' || byte == 'O') {
            pending_ += static_cast<char>(byte);
        } else if (byte == kEsc) {
            // Esc pressed twice: the first is Esc, the second may start a sequence.
            emit_key(key::kEsc, out);
        } else {
            pending_.clear();
            // Alt with a character outside ASCII has no code; its remaining
            // UTF-8 bytes are dropped as strays.
            if (byte < 0x80) emit_key(alt_key(byte), out);
        }
        return;
    }
    const auto broken = [&] {
        pending_.clear();
        take(byte, now_ms, out);
    };
    if (pending_[1] == 'O') {
        if (is_digit(static_cast<char>(byte)) || byte == ';') {
            pending_ += static_cast<char>(byte);
            if (pending_.size() > kMaxPending) {
                pending_.clear();
                discarding_ = true;
            }
        } else if (is_final(byte)) {
            // Modifier digits (ESC O 5 A, ESC O 1 ; 2 P) are ignored.
            const char final_byte = static_cast<char>(byte);
            pending_.clear();
            const Sequence* s = find_sequence(std::string{"\x1bO"} + final_byte);
            if (s != nullptr && s->event == Event::key) emit_key(s->key, out);
        } else {
            broken();
        }
        return;
    }
    // CSI.
    if (n >= 3 && pending_[2] == 'M' && n < 6) {
        // X10 mouse report: three raw bytes follow ESC [ M.
        pending_ += static_cast<char>(byte);
        if (pending_.size() == 6) {
            const int b = static_cast<std::uint8_t>(pending_[3]) - 32;
            const int x = static_cast<std::uint8_t>(pending_[4]) - 33;
            const int y = static_cast<std::uint8_t>(pending_[5]) - 33;
            pending_.clear();
            // Button number 3 is a release of whatever was held.
            if (b >= 0 && x >= 0 && y >= 0) mouse(b, x, y, (b & 0x63) == 3, now_ms, out);
        }
        return;
    }
    if (n == 3 && pending_[2] == '[') {
        // Linux console function keys: ESC [ [ A to E.
        if (!is_final(byte)) return broken();
        const Sequence* s = find_sequence(pending_ + static_cast<char>(byte));
        pending_.clear();
        if (s != nullptr && s->event == Event::key) emit_key(s->key, out);
        return;
    }
    if (n == 2 && (byte == '[' || byte == 'M')) {
        pending_ += static_cast<char>(byte);
        return;
    }
    // rxvt ends modified keys with $ (Shift), which is otherwise an
    // intermediate byte; no key sequence continues after it.
    if (byte == '$' || is_final(byte)) {
        pending_ += static_cast<char>(byte);
        finish_csi(out, now_ms);
        pending_.clear();
    } else if (is_parameter(byte)) {
        pending_ += static_cast<char>(byte);
        if (pending_.size() > kMaxPending) {
            pending_.clear();
            discarding_ = true;
        }
    } else {
        broken();
    }
}

void KeyDecoder::finish_csi(std::vector<InputRecord>& out, std::int64_t now_ms) {
    const std::string_view body = std::string_view(pending_).substr(2);
    const char final_byte = body.back();
    const std::string_view params = body.substr(0, body.size() - 1);

    if (!params.empty() && params[0] == '<') {
        // SGR mouse report: ESC [ < button ; column ; row M (press, motion)
        // or m (release); column and row count from 1.
        std::array<int, 3> f{};
        std::size_t count = 0;
        if ((final_byte == 'M' || final_byte == 'm') && split_numbers(params.substr(1), f, count) && count == 3 &&
            f[1] >= 1 && f[2] >= 1)
            mouse(f[0], f[1] - 1, f[2] - 1, final_byte == 'm', now_ms, out);
        return;
    }

    std::array<int, 2> f{};
    std::size_t count = 0;
    if (!params.empty() && !split_numbers(params, f, count)) return;
    std::string plain = "\x1b[";
    // The key's own number stays; a modifier parameter (the second) goes, and
    // the number 1 that xterm puts before it on the lettered keys goes too.
    const bool tilde = final_byte == '~' || final_byte == '^' || final_byte == '@' || final_byte == '$';
    if (count >= 1 && (tilde || count == 1 || f[0] != 1)) plain += std::to_string(f[0]);
    plain += tilde ? '~' : final_byte;
    const Sequence* s = find_sequence(plain);
    if (s == nullptr) return;
    if (s->event == Event::focus) {
        if (params.empty()) out.push_back(InputRecord{InputRecord::Kind::focus});
        return;
    }
    emit_key(s->key, out);
}

void KeyDecoder::mouse(int code, int x, int y, bool release, std::int64_t now_ms, std::vector<InputRecord>& out) {
    InputRecord r;
    r.kind = InputRecord::Kind::mouse;
    r.x = x;
    r.y = y;
    const int number = code & 3;
    const bool motion = (code & 32) != 0;
    // Buttons 8 to 11 have no place in the console's terms.
    if ((code & 128) != 0) return;
    if ((code & 64) != 0) {
        r.flags = number < 2 ? mouse::kWheeled : mouse::kHWheeled;
        r.buttons = ((number & 1) == 0 ? kWheelAwayState : kWheelTowardState) | buttons_;
        out.push_back(r);
        return;
    }
    static constexpr std::array<std::uint32_t, 3> kButtons = {mouse::kLeftButton, mouse::kSecondButton,
                                                              mouse::kRightButton};
    const std::uint32_t button = number < 3 ? kButtons[number] : 0;
    if (motion) {
        // A move reports the button held, or number 3 for none.
        buttons_ = button == 0 ? 0 : buttons_ | button;
        r.flags = mouse::kMoved;
    } else if (release) {
        buttons_ = button == 0 ? 0 : buttons_ & ~button;
    } else if (button != 0) {
        const bool twice = button == last_press_button_ && x == last_press_x_ && y == last_press_y_ &&
                           now_ms - last_press_ms_ < kDoubleClickMs;
        buttons_ |= button;
        r.flags = twice ? mouse::kDoubleClick : 0;
        // A third quick press starts a new pair.
        last_press_button_ = twice ? 0 : button;
        last_press_x_ = x;
        last_press_y_ = y;
        last_press_ms_ = now_ms;
    } else {
        return;
    }
    r.buttons = buttons_;
    out.push_back(r);
}

void KeyDecoder::utf8(std::uint8_t byte, std::int64_t now_ms, std::vector<InputRecord>& out) {
    const auto lead = static_cast<std::uint8_t>(pending_[0]);
    const std::size_t need = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
    // The second byte also rules out overlong forms, surrogates and code
    // points above U+10FFFF.
    std::uint8_t low = 0x80;
    std::uint8_t high = 0xBF;
    if (pending_.size() == 1) {
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    }
    if (byte < low || byte > high) {
        // Malformed: what was gathered is dropped, the byte is read afresh.
        pending_.clear();
        take(byte, now_ms, out);
        return;
    }
    pending_ += static_cast<char>(byte);
    last_ms_ = now_ms;
    if (pending_.size() < need) return;
    char32_t cp = lead & (need == 2 ? 0x1F : need == 3 ? 0x0F : 0x07);
    for (std::size_t i = 1; i < need; ++i) cp = (cp << 6) | (static_cast<std::uint8_t>(pending_[i]) & 0x3F);
    pending_.clear();
    const int byte437 = unicode_to_cp437(cp);
    emit_key(byte437 >= 0 ? byte437 : kUnicodeKeyBase + static_cast<int>(cp), out);
}

}  // namespace airlog::console
