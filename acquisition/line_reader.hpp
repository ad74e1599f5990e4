// The reader of the instrument's lines: `LEGGEDASERIALE`.
#pragma once

#include <cstdint>
#include <string>

#include "acquisition/clock.hpp"
#include "acquisition/value.hpp"
#include "console/console.hpp"
#include "link/serial_link.hpp"

namespace airlog::acquisition {

/// Collects the accepted bytes of one line (digits, "-", CR and LF) until a
/// carriage return directly followed by a line feed is among them. A line
/// that grows past `kLimit` bytes without one is dropped whole: its bytes up
/// to the next line end are discarded.
class LineAssembler {
public:
    static constexpr std::size_t kLimit = 4096;

    /// Takes one received byte; true when the line is complete.
    bool take(std::uint8_t byte);
    const std::string& line() const { return line_; }
    void reset();

    static bool accepted(std::uint8_t byte) {
        return (byte >= '0' && byte <= '9') || byte == '\r' || byte == '\n' || byte == '-';
    }

private:
    std::string line_;
    bool dropping_ = false;
    std::uint8_t previous_ = 0;
};

/// Reads one reading after another from a serial port, polling the keyboard
/// after every receive: Esc and the cancel keys end the program from there.
class LineReader {
public:
    static constexpr std::int64_t kReceiveTimeoutMs = 1000;

    LineReader(link::SerialLink& link, console::Console& console, Clock& clock);

    /// One line's reading (`LEGGEDASERIALE`). Throws console::OrderlyEnd on
    /// Esc or a cancel key.
    Value read(std::int64_t port);

private:
    void poll_keys();
    void wait_out(std::uint32_t started);
    void announce_failure(std::int64_t port);

    link::SerialLink& link_;
    console::Console& console_;
    Clock& clock_;
    bool failure_shown_ = false;
};

}  // namespace airlog::acquisition
