// The reader of the instrument's lines: `LEGGEDASERIALE`.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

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

/// The instrument's line settings.
inline constexpr std::int64_t kBaud = 9600;
inline constexpr const char* kParity = "N";
inline constexpr std::int64_t kDataBits = 8;
inline constexpr std::int64_t kStopBits = 1;

/// Opens the port, gives it the instrument's line settings and purges both
/// of its queues: the set-up at start and after the device came back.
/// Each step is marked as MAIN's statement on `statements` when one is
/// given. False when the open or the settings fail; the port may then be
/// left open.
bool set_up_port(link::SerialLink& link, std::int64_t port, console::RoutineStack* statements);

/// A line about a port: `lead`, the port's number and, where its device has
/// a name of its own, that name in brackets ("Porta seriale 9 (/dev/ttyS8)"),
/// then `text`, then the system's `reason`. It fits one row of the screen:
/// the reason is cut first, then the device's name from its start.
std::string port_line(const link::SerialLink& link, std::string_view lead, std::int64_t port, std::string_view text,
                      std::string_view reason = {});

/// What the operator is told about the flow of bytes: a silence, bytes that
/// never make a line, and their end. Works on plain tick counts.
class FlowWatch {
public:
    static constexpr std::uint32_t kNoticeAfterMs = 10000;

    enum class Notice { none, silence, no_line_end, flowing_again };

    /// Starts watching afresh, as if a byte had just come.
    void restart(std::uint32_t now);
    /// The program was stopped and goes on now: the time it stood still is
    /// no silence of the device, so both counts start again from now. What
    /// was told stays told.
    void resume(std::uint32_t now);
    /// After each receive: whether it brought a byte and whether that byte
    /// completed a line. Gives the notice due, if any.
    Notice after_receive(std::uint32_t now, bool got_byte, bool line_complete);

private:
    std::uint32_t last_byte_ = 0;
    std::uint32_t unfinished_since_ = 0;  ///< the first byte after the last line
    bool unfinished_ = false;
    bool silence_shown_ = false;
    bool no_line_end_shown_ = false;
    bool told_ = false;  ///< a notice has been shown since the last line
};

/// Reads one reading after another from a serial port, polling the keyboard
/// after every receive: Esc and the cancel keys end the program from there.
/// A device that goes away is opened again until it is back; a silence and
/// bytes that make no line are announced.
class LineReader {
public:
    static constexpr std::int64_t kReceiveTimeoutMs = 1000;
    static constexpr std::uint32_t kReopenEveryMs = 1000;

    LineReader(link::SerialLink& link, console::Console& console, Clock& clock);

    /// One line's reading (`LEGGEDASERIALE`). Throws console::OrderlyEnd on
    /// Esc or a cancel key.
    Value read(std::int64_t port);

private:
    void poll_keys();
    void wait_out(std::uint32_t started, std::uint32_t span_ms);
    void announce_failure(std::int64_t port);
    void announce(std::int64_t port, FlowWatch::Notice notice);
    /// Closes the port of a device that has gone and opens it again, about
    /// once a second, until it is back. Only Esc or a cancel key ends it.
    void reconnect(std::int64_t port);
    void say(std::int64_t port, std::string_view text, std::string_view reason = {});
    /// The port's settings applied again, as at the start but without the
    /// purge: another program may have changed them under the open port.
    void reapply_settings(std::int64_t port);

    link::SerialLink& link_;
    console::Console& console_;
    Clock& clock_;
    FlowWatch watch_;
    bool failure_shown_ = false;
    bool cut_short_before_ = false;  ///< the last receive ended early with nothing and no error
    std::uint32_t resumed_ = 0;      ///< the continues seen so far
};

}  // namespace airlog::acquisition
