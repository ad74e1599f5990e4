// Turns the bytes a terminal sends for keys and mouse reports into input
// records, one byte at a time.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "console/console_platform.hpp"

namespace airlog::console {

/// Decodes xterm-compatible, tmux/screen, rxvt and Linux console key
/// sequences (CSI and SS3 forms with xterm modifier parameters), SGR mouse
/// reports, UTF-8 characters (to their code page 437 byte, or a code above
/// 255 when the code page lacks them), and ESC followed by another key within
/// 50 ms as that key with left Alt.
class KeyDecoder {
public:
    static constexpr std::int64_t kEscapeWaitMs = 50;
    /// A character that code page 437 lacks gives this plus its code point,
    /// above every key and mouse code.
    static constexpr int kUnicodeKeyBase = 0x10000;

    /// `erase` is the terminal's erase character (termios VERASE), read as
    /// Backspace like byte 8.
    explicit KeyDecoder(std::uint8_t erase = 127);

    /// Feeds one byte that arrived at `now_ms`; completed records are appended
    /// to `out`. A byte arriving after the escape wait has passed first ends
    /// what is pending, as `expire` would.
    void feed(std::uint8_t byte, std::int64_t now_ms, std::vector<InputRecord>& out);

    /// Ends what is pending once the escape wait has passed: a lone ESC gives
    /// Esc, an unfinished sequence gives what it can.
    void expire(std::int64_t now_ms, std::vector<InputRecord>& out);

    /// The time at which `expire` will end something, or -1 when nothing is pending.
    std::int64_t deadline() const;

private:
    void take(std::uint8_t byte, std::int64_t now_ms, std::vector<InputRecord>& out);
    void ground(std::uint8_t byte, std::int64_t now_ms, std::vector<InputRecord>& out);
    void escape(std::uint8_t byte, std::int64_t now_ms, std::vector<InputRecord>& out);
    void utf8(std::uint8_t byte, std::int64_t now_ms, std::vector<InputRecord>& out);
    void finish_csi(std::vector<InputRecord>& out, std::int64_t now_ms);
    void mouse(int code, int x, int y, bool release, std::int64_t now_ms, std::vector<InputRecord>& out);
    int plain_key(std::uint8_t byte) const;

    std::uint8_t erase_;
    std::string pending_;     // an unfinished escape sequence or UTF-8 character
    std::int64_t last_ms_ = 0;  // arrival of the latest pending byte
    bool discarding_ = false;   // skipping the rest of an over-long sequence
    // Mouse buttons held, as the terminal reported them, and the latest press
    // for telling double clicks.
    std::uint32_t buttons_ = 0;
    std::uint32_t last_press_button_ = 0;
    int last_press_x_ = -1;
    int last_press_y_ = -1;
    std::int64_t last_press_ms_ = 0;
};

}  // namespace airlog::console
