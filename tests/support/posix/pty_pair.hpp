// A pseudo-terminal pair that stands in for a serial port and the instrument
// on its far end: the program opens the slave as its port, the test writes
// the instrument's bytes into the master. POSIX only.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace airlog::testing {

class PtyPair {
public:
    /// Opens a new pair. Throws std::system_error when the system has none.
    PtyPair();
    ~PtyPair();
    PtyPair(const PtyPair&) = delete;
    PtyPair& operator=(const PtyPair&) = delete;

    /// The slave's device path, to be opened as the serial port.
    const std::string& slave_path() const { return slave_path_; }
    /// A descriptor of the slave held by the pair for its whole life, so that
    /// the line stays up between opens and its settings can be read
    /// (tcgetattr) while the program holds the port.
    int slave_fd() const { return slave_fd_; }
    /// The master, non-blocking: a write to it gives EAGAIN, never waits,
    /// once the slave's queue is full.
    int master_fd() const { return master_fd_; }

    /// How long `send` waits for room in the slave's queue at the most.
    static constexpr std::chrono::milliseconds kSendLimit{5000};

    /// Sends the bytes as the instrument would and waits (up to `wait`) until
    /// they are in the slave's input queue, which the pair fills a moment
    /// after the write. Pass 0 while something reads the slave, which would
    /// empty the queue under the wait. In canonical mode only complete lines
    /// are counted, so the wait may run out. Throws std::system_error when
    /// the write fails, or when the queue has had no room for kSendLimit
    /// (nobody reads it).
    void send(std::string_view bytes, std::chrono::milliseconds wait = std::chrono::milliseconds(2000));
    /// Bytes waiting in the slave's input queue.
    int waiting() const;

    /// Closes the master, as an instrument's cable being pulled: the slave
    /// is hung up.
    void hang_up();

private:
    int master_fd_ = -1;
    int slave_fd_ = -1;
    std::string slave_path_;
};

/// Points the environment variable AIRLOG_COM<port> at a device for the life
/// of the object; the variable's earlier state is restored afterwards.
class ScopedPortDevice {
public:
    ScopedPortDevice(int port, const std::string& device);
    ~ScopedPortDevice();
    ScopedPortDevice(const ScopedPortDevice&) = delete;
    ScopedPortDevice& operator=(const ScopedPortDevice&) = delete;

private:
    std::string name_;
    std::optional<std::string> previous_;
};

}  // namespace airlog::testing
