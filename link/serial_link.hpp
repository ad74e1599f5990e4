// Numbered serial ports 1 to 256 with their line settings, purge and timed
// receive.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "link/serial_platform.hpp"

namespace airlog::link {

/// The outcome of the last operation on a port.
enum class SerialError : int {
    none = 0,
    wrong_port = 1,
    not_open = 2,
    timeout = 3,
    bad_parameter = 5,
    busy = 6,
    other = 7,
    already_open = 8,
    no_such_port = 12,
};

/// The port table. Operations report through their results and the port's
/// last error; they never tell the operator anything.
class SerialLink {
public:
    static constexpr int kPorts = 256;
    /// The most bytes one read of a device takes.
    static constexpr std::size_t kReadAhead = 4096;

    explicit SerialLink(SerialPlatform& platform);
    ~SerialLink();
    SerialLink(const SerialLink&) = delete;
    SerialLink& operator=(const SerialLink&) = delete;

    bool open(std::int64_t port);
    /// `parity`: its first character counts (N, O, E, M, S in either case;
    /// empty is N). Data bits 0 means 8; stop bits 0 means 1; baud 0 keeps
    /// the current rate.
    bool configure(std::int64_t port, std::int64_t baud, std::string_view parity,
                   std::int64_t data_bits, std::int64_t stop_bits);
    /// Selector 1 input queue, 2 output queue, 3 both.
    bool flush(std::int64_t port, std::int64_t selector = 3);
    /// Receives at most `count` bytes (a negative count: the buffer's length)
    /// into the start of `buffer`, waiting up to `timeout_ms` for the first.
    /// Gives the number received, or -1 with the buffer unchanged. One read
    /// of the device takes all that is waiting (up to kReadAhead bytes); the
    /// receives after it hand those out without asking the device again.
    int receive(std::int64_t port, std::string& buffer, std::int64_t count, std::int64_t timeout_ms);
    /// Puts back the settings the device had when it was opened, then closes
    /// it; a failure to put them back is not reported.
    bool close(std::int64_t port);
    /// Closes every open port in ascending order; failures are not reported.
    void close_all();

    /// Wrong port (1) for a number outside 1 to 256.
    SerialError last_error(std::int64_t port) const;
    std::uint32_t last_platform_error(std::int64_t port) const;
    /// The system's text for the last platform error of the port.
    std::string last_error_text(std::int64_t port) const;
    /// Whether the port's last operation failed because its device has gone
    /// (see SerialPlatform::device_lost).
    bool device_lost(std::int64_t port) const;
    /// The system's text for the loss of the port's device when it says more
    /// than that the device has gone; empty otherwise.
    std::string loss_reason(std::int64_t port) const;
    /// Whether the port's last open failed because another program holds it.
    bool held_elsewhere(std::int64_t port) const;
    /// The port's device as the operator knows it (/dev/ttyS8); empty where
    /// the port's number is its name, and for a number outside 1 to 256.
    std::string device_name(std::int64_t port) const;

private:
    struct Port {
        bool open = false;
        SerialPlatform::Handle handle = SerialPlatform::kInvalidHandle;
        std::int64_t applied_timeout_ms = 0;
        SerialError last_error = SerialError::none;
        std::uint32_t platform_error = 0;
        // Bytes read from the device and not yet received: [taken, read_ahead.size()).
        std::vector<std::uint8_t> read_ahead;
        std::size_t taken = 0;
        std::size_t waiting() const { return read_ahead.size() - taken; }
        void drop_waiting() {
            read_ahead.clear();
            taken = 0;
        }
    };
    Port* record(std::int64_t port);
    const Port* record(std::int64_t port) const;
    /// The record of an open port; nullptr for a wrong port, or after
    /// recording not open.
    Port* open_record(std::int64_t port);
    void record_failure(Port& port, std::uint32_t platform_error);
    static void record_success(Port& port);
    static void record_kind(Port& port, SerialError kind);

    SerialPlatform& platform_;
    std::array<Port, kPorts> ports_{};
};

}  // namespace airlog::link
