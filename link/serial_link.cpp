#include "link/serial_link.hpp"

#include <algorithm>
#include <limits>
#include <optional>
#include <vector>

namespace airlog::link {
namespace {

std::optional<Parity> parity_of(std::string_view text) {
    const char first = text.empty() ? '\0' : text.front();
    switch (first) {
    case '\0':
    case 'N':
    case 'n': return Parity::none;
    case 'O':
    case 'o': return Parity::odd;
    case 'E':
    case 'e': return Parity::even;
    case 'M':
    case 'm': return Parity::mark;
    case 'S':
    case 's': return Parity::space;
    default: return std::nullopt;
    }
}

std::optional<int> data_bits_of(std::int64_t bits) {
    if (bits == 0) return 8;
    if (bits >= 5 && bits <= 8) return static_cast<int>(bits);
    return std::nullopt;
}

std::optional<int> stop_bits_of(std::int64_t bits) {
    if (bits == 0 || bits == 1) return 1;
    if (bits == 2) return 2;
    return std::nullopt;
}

// The rate goes to the device unchecked. One that does not fit the device's
// 32-bit field becomes the largest value rather than wrapping round, so that
// it cannot turn into 0 ("keep the rate") or a plausible rate by accident:
// the device refuses it instead.
std::uint32_t baud_of(std::int64_t baud) {
    if (baud < 0 || baud > std::numeric_limits<std::uint32_t>::max())
        return std::numeric_limits<std::uint32_t>::max();
    return static_cast<std::uint32_t>(baud);
}

}  // namespace

SerialLink::SerialLink(SerialPlatform& platform) : platform_(platform) {}

SerialLink::~SerialLink() { close_all(); }

SerialLink::Port* SerialLink::record(std::int64_t port) {
    if (port < 1 || port > kPorts) return nullptr;
    return &ports_[static_cast<std::size_t>(port - 1)];
}

SerialLink::Port* SerialLink::open_record(std::int64_t port) {
    Port* p = record(port);
    if (p != nullptr && !p->open) {
        record_kind(*p, SerialError::not_open);
        return nullptr;
    }
    return p;
}

const SerialLink::Port* SerialLink::record(std::int64_t port) const {
    if (port < 1 || port > kPorts) return nullptr;
    return &ports_[static_cast<std::size_t>(port - 1)];
}

void SerialLink::record_failure(Port& port, std::uint32_t platform_error) {
    port.platform_error = platform_error;
    port.last_error = platform_error == 0 ? SerialError::none
                                          : static_cast<SerialError>(platform_.error_kind(platform_error));
}

void SerialLink::record_success(Port& port) { record_kind(port, SerialError::none); }

void SerialLink::record_kind(Port& port, SerialError kind) {
    port.last_error = kind;
    port.platform_error = 0;
}

bool SerialLink::open(std::int64_t port) {
    Port* p = record(port);
    if (p == nullptr) return false;
    if (p->open) {
        record_kind(*p, SerialError::already_open);
        return false;
    }
    std::uint32_t error = 0;
    p->handle = platform_.open(static_cast<int>(port), error);
    if (p->handle == SerialPlatform::kInvalidHandle) {
        record_failure(*p, error);
        return false;
    }
    p->open = true;
    p->drop_waiting();
    // A device that is no terminal cannot be read; configure says so.
    (void)platform_.keep_settings(p->handle, error);
    record_success(*p);
    return true;
}

bool SerialLink::configure(std::int64_t port, std::int64_t baud, std::string_view parity,
                           std::int64_t data_bits, std::int64_t stop_bits) {
    Port* p = open_record(port);
    if (p == nullptr) return false;
    std::uint32_t error = 0;
    // The device's settings are read before the arguments are looked at, so
    // a device that cannot be queried reports that rather than a bad argument.
    if (!platform_.read_settings(p->handle, error)) {
        record_failure(*p, error);
        return false;
    }
    const auto line_parity = parity_of(parity);
    const auto line_data_bits = data_bits_of(data_bits);
    const auto line_stop_bits = stop_bits_of(stop_bits);
    if (!line_parity || !line_data_bits || !line_stop_bits) {
        record_kind(*p, SerialError::bad_parameter);
        return false;
    }
    const LineSettings settings{baud_of(baud), *line_parity, *line_data_bits, *line_stop_bits};
    if (!platform_.apply_settings(p->handle, settings, error)) {
        record_failure(*p, error);
        return false;
    }
    if (!platform_.set_read_timeout(p->handle, 0, error)) {
        record_failure(*p, error);
        return false;
    }
    p->applied_timeout_ms = 0;
    record_success(*p);
    return true;
}

bool SerialLink::flush(std::int64_t port, std::int64_t selector) {
    Port* p = open_record(port);
    if (p == nullptr) return false;
    if (selector < 1 || selector > 3) {
        record_kind(*p, SerialError::bad_parameter);
        return false;
    }
    std::uint32_t error = 0;
    // What was read ahead is part of the input queue.
    if ((selector & 1) != 0) p->drop_waiting();
    if (!platform_.purge(p->handle, (selector & 1) != 0, (selector & 2) != 0, error)) {
        record_failure(*p, error);
        return false;
    }
    record_success(*p);
    return true;
}

int SerialLink::receive(std::int64_t port, std::string& buffer, std::int64_t count, std::int64_t timeout_ms) {
    Port* p = open_record(port);
    if (p == nullptr) return -1;
    const std::size_t room = buffer.size();
    const std::size_t wanted = count < 0 ? room : std::min(room, static_cast<std::size_t>(count));
    // Bytes already read are waiting, as in the device's own queue: they are
    // handed out at once.
    if (p->waiting() == 0) {
        const std::int64_t timeout = std::max<std::int64_t>(timeout_ms, 0);
        std::uint32_t error = 0;
        // Changing the device's time-outs is a system call of its own; with
        // the reader's constant timeout it happens once, on the first receive.
        if (timeout != p->applied_timeout_ms) {
            if (!platform_.set_read_timeout(p->handle, timeout, error)) {
                record_failure(*p, error);
                return -1;
            }
            p->applied_timeout_ms = timeout;
        }
        if (wanted == 0) {
            record_kind(*p, SerialError::timeout);
            return -1;
        }
        // The bytes land in the read-ahead first: on a failure the caller's
        // buffer must stay exactly as it was, whatever the device wrote
        // before failing. One read takes what is waiting, the caller's count
        // or more.
        p->read_ahead.resize(std::max(wanted, kReadAhead));
        p->taken = 0;
        const long got = platform_.read(p->handle, p->read_ahead, error);
        p->read_ahead.resize(got > 0 ? std::min(static_cast<std::size_t>(got), p->read_ahead.size()) : 0);
        if (got < 0) {
            record_failure(*p, error);
            return -1;
        }
        if (got == 0) {
            record_kind(*p, SerialError::timeout);
            return -1;
        }
    }
    const std::size_t received = std::min(p->waiting(), wanted);
    if (received == 0) {
        record_kind(*p, SerialError::timeout);
        return -1;
    }
    std::copy_n(p->read_ahead.begin() + static_cast<std::ptrdiff_t>(p->taken), received, buffer.begin());
    p->taken += received;
    if (p->waiting() == 0) p->drop_waiting();
    record_success(*p);
    return static_cast<int>(received);
}

bool SerialLink::close(std::int64_t port) {
    Port* p = open_record(port);
    if (p == nullptr) return false;
    std::uint32_t error = 0;
    // A device that has gone cannot take its settings back; that is no
    // failure of the close.
    (void)platform_.restore_settings(p->handle, error);
    error = 0;
    p->drop_waiting();
    const bool closed = platform_.close(p->handle, error);
    // The port is given up whatever the system answered: a handle whose close
    // failed is not used again.
    p->open = false;
    p->handle = SerialPlatform::kInvalidHandle;
    if (!closed) {
        record_failure(*p, error);
        return false;
    }
    record_success(*p);
    return true;
}

void SerialLink::close_all() {
    for (std::int64_t port = 1; port <= kPorts; ++port)
        if (ports_[static_cast<std::size_t>(port - 1)].open) close(port);
}

SerialError SerialLink::last_error(std::int64_t port) const {
    const Port* p = record(port);
    return p == nullptr ? SerialError::wrong_port : p->last_error;
}

std::uint32_t SerialLink::last_platform_error(std::int64_t port) const {
    const Port* p = record(port);
    return p == nullptr ? 0 : p->platform_error;
}

std::string SerialLink::last_error_text(std::int64_t port) const {
    return platform_.error_text(last_platform_error(port));
}

bool SerialLink::device_lost(std::int64_t port) const {
    const std::uint32_t error = last_platform_error(port);
    return error != 0 && platform_.device_lost(error);
}

std::string SerialLink::loss_reason(std::int64_t port) const {
    const std::uint32_t error = last_platform_error(port);
    return device_lost(port) && platform_.loss_explained(error) ? platform_.error_text(error) : std::string();
}

std::string SerialLink::device_name(std::int64_t port) const {
    if (record(port) == nullptr) return {};
    return platform_.device_name(static_cast<int>(port));
}

bool SerialLink::held_elsewhere(std::int64_t port) const {
    const std::uint32_t error = last_platform_error(port);
    return error != 0 && platform_.held_elsewhere(error);
}

}  // namespace airlog::link
