// The seam between the serial port table and the system's serial devices.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

namespace airlog::link {

enum class Parity { none, odd, even, mark, space };

/// Line settings, checked by the caller.
struct LineSettings {
    std::uint32_t baud = 9600;  ///< 0 keeps the current rate
    Parity parity = Parity::none;
    int data_bits = 8;  ///< 5 to 8
    int stop_bits = 1;  ///< 1 or 2
};


/// Failing calls give false (or -1) and set `error` to the system's error
/// number, 0 when the system gave none.
class SerialPlatform {
public:
    using Handle = std::intptr_t;
    static constexpr Handle kInvalidHandle = -1;

    virtual ~SerialPlatform() = default;

    /// Opens port n's device exclusively for reading and writing; the line
    /// settings are left as they are.
    virtual Handle open(int port, std::uint32_t& error) = 0;
    /// Keeps the device's settings as they are when the port is opened, for
    /// `restore_settings` to put back when it is given up.
    virtual bool keep_settings(Handle handle, std::uint32_t& error) = 0;
    /// Puts back the settings that `keep_settings` kept, as serial terminals
    /// do when they let a device go.
    virtual bool restore_settings(Handle handle, std::uint32_t& error) = 0;
    /// Reads the device's current settings, to be changed by `apply`.
    virtual bool read_settings(Handle handle, std::uint32_t& error) = 0;
    /// Applies the line settings over those last read: raw 8-bit data, no
    /// parity checking, no flow control, DTR and RTS raised, NUL delivered.
    virtual bool apply_settings(Handle handle, const LineSettings& settings, std::uint32_t& error) = 0;
    /// Sets how a read waits: a positive timeout waits up to that many ms for
    /// the first byte and returns at once with what has arrived; 0 returns at
    /// once with what is waiting, possibly nothing.
    virtual bool set_read_timeout(Handle handle, std::int64_t timeout_ms, std::uint32_t& error) = 0;
    virtual bool purge(Handle handle, bool input, bool output, std::uint32_t& error) = 0;
    /// One read of up to `buffer.size()` bytes: all that are waiting, up to
    /// that, at once, or the first that arrives within the timeout with what
    /// came with it; gives the count (0: none arrived in time) or -1.
    virtual long read(Handle handle, std::span<std::uint8_t> buffer, std::uint32_t& error) = 0;
    virtual bool close(Handle handle, std::uint32_t& error) = 0;

    /// The device's name as the operator knows it, for the port's texts;
    /// empty where the port's number names it well enough.
    virtual std::string device_name(int port) const = 0;
    /// The error kind (a SerialError value) of a system error number.
    virtual int error_kind(std::uint32_t error) const = 0;
    /// The system's text for an error number.
    virtual std::string error_text(std::uint32_t error) const = 0;
    /// Whether a failed read's error means the device has gone: unplugged,
    /// hung up, or reset under the open handle. Such a port can only come
    /// back by being opened again.
    virtual bool device_lost(std::uint32_t error) const = 0;
    /// Whether the system's text for a lost device's error says more than
    /// that the device is no longer there.
    virtual bool loss_explained(std::uint32_t error) const = 0;
    /// Whether a failed open's error means another program holds the port.
    virtual bool held_elsewhere(std::uint32_t error) const = 0;
};

/// The serial devices of the system this program was built for.
std::unique_ptr<SerialPlatform> make_serial_platform();

/// Closes every device this process has open. Safe to call from a signal
/// handler: the close or shut-down of the console ends the process with it.
void close_serial_devices_now() noexcept;

}  // namespace airlog::link
