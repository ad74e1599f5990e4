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
    std::uint8_t erase_;
    std::string pending_;
    std::int64_t started_ms_ = 0;
};

}  // namespace airlog::console
