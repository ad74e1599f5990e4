// Serial devices through the terminal interface. Port n is /dev/ttyS<n-1>
// unless the environment variable AIRLOG_COM<n> names another device (a USB
// adapter, a /dev/serial/by-id link, a pseudo-terminal).
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <map>

#include "link/file_access.hpp"
#include "link/serial_link.hpp"
#include "link/serial_platform.hpp"

namespace airlog::link {
namespace {

// Every descriptor the layer holds, so that a signal handler can close them
// all without taking a lock or touching the heap. A slot holds the
// descriptor plus one, so that the zero it starts with marks it free.
constexpr int kMaxDevices = 256;
static_assert(std::atomic<int>::is_always_lock_free);
std::atomic<int> g_devices[kMaxDevices];
// How often each slot has been taken. A handle names a slot and the round in
// which it was taken, so that a handle whose descriptor was closed under it
// can never reach a device opened later in the same slot.
int g_rounds[kMaxDevices];

using Handle = SerialPlatform::Handle;
constexpr int kMaxRound = 0x7FFFFF;

Handle register_device(int fd) {
    for (int slot = 0; slot < kMaxDevices; ++slot) {
        int expected = 0;
        if (g_devices[slot].compare_exchange_strong(expected, fd + 1)) {
            g_rounds[slot] = g_rounds[slot] % kMaxRound + 1;
            return static_cast<Handle>(g_rounds[slot]) * kMaxDevices + slot;
        }
    }
    return SerialPlatform::kInvalidHandle;
}

bool current(Handle handle) {
    return handle >= 0 && g_rounds[handle % kMaxDevices] == handle / kMaxDevices;
}

// The handle's descriptor, or -1 once it has been closed.
int descriptor(Handle handle) {
    return current(handle) ? g_devices[handle % kMaxDevices].load() - 1 : -1;
}

// Takes the descriptor out of the table: -1 when it is gone already.
int take_descriptor(Handle handle) {
    return current(handle) ? g_devices[handle % kMaxDevices].exchange(0) - 1 : -1;
}

// The one place where a call interrupted by a signal is made again. The call
// is a callable so that a wait can recompute what is left of its time.
template <typename Call>
auto retry_interrupted(Call call) {
    for (;;) {
        auto result = call();
        if (result != -1 || errno != EINTR) return result;
    }
}

std::string device_path(int port) {
    const std::string variable = "AIRLOG_COM" + std::to_string(port);
    if (const char* named = std::getenv(variable.c_str()); named != nullptr && *named != '\0') return named;
    return "/dev/ttyS" + std::to_string(port - 1);
}

struct RateEntry {
    std::uint32_t baud;
    speed_t speed;
};

constexpr RateEntry kRates[] = {
    {50, B50},         {75, B75},         {110, B110},       {134, B134},       {150, B150},
    {200, B200},       {300, B300},       {600, B600},       {1200, B1200},     {1800, B1800},
    {2400, B2400},     {4800, B4800},     {9600, B9600},     {19200, B19200},   {38400, B38400},
    {57600, B57600},   {115200, B115200}, {230400, B230400},
#ifdef B460800
    {460800, B460800},
#endif
#ifdef B500000
    {500000, B500000},
#endif
#ifdef B576000
    {576000, B576000},
#endif
#ifdef B921600
    {921600, B921600},
#endif
#ifdef B1000000
    {1000000, B1000000},
#endif
#ifdef B1152000
    {1152000, B1152000},
#endif
#ifdef B1500000
    {1500000, B1500000},
#endif
#ifdef B2000000
    {2000000, B2000000},
#endif
#ifdef B2500000
    {2500000, B2500000},
#endif
#ifdef B3000000
    {3000000, B3000000},
#endif
#ifdef B3500000
    {3500000, B3500000},
#endif
#ifdef B4000000
    {4000000, B4000000},
#endif
};

bool speed_of(std::uint32_t baud, speed_t& speed) {
    for (const auto& entry : kRates)
        if (entry.baud == baud) {
            speed = entry.speed;
            return true;
        }
    return false;
}

// Raw 8-bit input and output with the link's line settings; the caller's
// read timing (VMIN, VTIME) is left as it was.
bool make_line_settings(termios& t, const LineSettings& settings, std::uint32_t& error) {
    t.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON |
                                        IXOFF | IXANY | INPCK | IGNPAR);
#ifdef IUCLC
    t.c_iflag &= ~static_cast<tcflag_t>(IUCLC);
#endif
#ifdef IMAXBEL
    t.c_iflag &= ~static_cast<tcflag_t>(IMAXBEL);
#endif
    t.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    t.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHOE | ECHOK | ECHONL | ICANON | ISIG | IEXTEN);

    t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CSTOPB);
#ifdef CRTSCTS
    t.c_cflag &= ~static_cast<tcflag_t>(CRTSCTS);
#endif
#ifdef CMSPAR
    t.c_cflag &= ~static_cast<tcflag_t>(CMSPAR);
#endif
    t.c_cflag |= CREAD | CLOCAL;
    switch (settings.data_bits) {
    case 5: t.c_cflag |= CS5; break;
    case 6: t.c_cflag |= CS6; break;
    case 7: t.c_cflag |= CS7; break;
    default: t.c_cflag |= CS8; break;
    }
    if (settings.stop_bits == 2) t.c_cflag |= CSTOPB;
    switch (settings.parity) {
    case Parity::none: break;
    case Parity::odd: t.c_cflag |= PARENB | PARODD; break;
    case Parity::even: t.c_cflag |= PARENB; break;
    case Parity::mark:
    case Parity::space:
#ifdef CMSPAR
        t.c_cflag |= PARENB | CMSPAR;
        if (settings.parity == Parity::mark) t.c_cflag |= PARODD;
        break;
#else
        error = EINVAL;
        return false;
#endif
    }

    if (settings.baud != 0) {
        speed_t speed{};
        if (!speed_of(settings.baud, speed) || cfsetspeed(&t, speed) != 0) {
            error = EINVAL;
            return false;
        }
    }
    return true;
}

int remaining_ms(std::chrono::steady_clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) return 0;
    return left > INT_MAX ? INT_MAX : static_cast<int>(left);
}

class PosixSerialPlatform final : public SerialPlatform {
public:
    Handle open(int port, std::uint32_t& error) override {
        const std::string path = device_path(port);
        // Non-blocking for the open only, so that a modem line that is down
        // does not hold it up.
        const int fd = retry_interrupted(
            [&] { return ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC); });
        if (fd < 0) {
            error = static_cast<std::uint32_t>(errno);
            return kInvalidHandle;
        }
        // The lock keeps out every other program that locks the port; the
        // exclusive mode keeps out those that do not (except privileged ones).
        if (retry_interrupted([&] { return ::flock(fd, LOCK_EX | LOCK_NB); }) != 0) {
            return fail_open(fd, error);
        }
        (void)::ioctl(fd, TIOCEXCL);  // not a terminal: configure reports it
        const int flags = ::fcntl(fd, F_GETFL);
        if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) return fail_open(fd, error);
        const Handle handle = register_device(fd);
        if (handle == kInvalidHandle) {
            errno = EMFILE;
            return fail_open(fd, error);
        }
        devices_[handle] = Device{};
        return handle;
    }

    bool keep_settings(Handle handle, std::uint32_t& error) override {
        Device* device = find(handle, error);
        if (device == nullptr) return false;
        termios t{};
        if (retry_interrupted([&] { return ::tcgetattr(fd_of(handle), &t); }) != 0) return fail(error);
        device->original = t;
        device->original_kept = true;
        return true;
    }

    bool restore_settings(Handle handle, std::uint32_t& error) override {
        Device* device = find(handle, error);
        if (device == nullptr) return false;
        if (!device->original_kept) return true;
        return set_attributes(handle, device->original, error);
    }

    bool read_settings(Handle handle, std::uint32_t& error) override {
        Device* device = find(handle, error);
        if (device == nullptr) return false;
        termios t{};
        if (retry_interrupted([&] { return ::tcgetattr(fd_of(handle), &t); }) != 0) return fail(error);
        device->settings = t;
        device->settings_read = true;
        return true;
    }

    bool apply_settings(Handle handle, const LineSettings& settings, std::uint32_t& error) override {
        Device* device = find(handle, error);
        if (device == nullptr) return false;
        if (!device->settings_read && !read_settings(handle, error)) return false;
        termios wanted = device->settings;
        if (!make_line_settings(wanted, settings, error)) return false;
        if (!set_attributes(handle, wanted, error)) return false;
        // A driver may fall back to another rate without a word: read back
        // what the device took and refuse a rate it did not. (The frame bits
        // are not compared: a pseudo-terminal always reports 8 data bits and
        // no parity, whatever it was given.)
        termios taken{};
        if (retry_interrupted([&] { return ::tcgetattr(fd_of(handle), &taken); }) != 0) return fail(error);
        device->settings = taken;
        if (cfgetospeed(&taken) != cfgetospeed(&wanted)) {
            error = EINVAL;
            return false;
        }
        // A device without modem lines (a pseudo-terminal) refuses this; that
        // is no fault of the line.
        int lines = TIOCM_DTR | TIOCM_RTS;
        (void)::ioctl(fd_of(handle), TIOCMBIS, &lines);
        return true;
    }

    bool set_read_timeout(Handle handle, std::int64_t timeout_ms, std::uint32_t& error) override {
        Device* device = find(handle, error);
        if (device == nullptr) return false;
        if (!device->settings_read && !read_settings(handle, error)) return false;
        termios wanted = device->settings;
        wanted.c_cc[VMIN] = 0;
        // VTIME counts tenths of a second up to 255: a timeout it can express
        // makes each receive one read(); any other is waited for with poll().
        bool by_poll = false;
        if (timeout_ms > 0 && timeout_ms % 100 == 0 && timeout_ms <= 25500) {
            wanted.c_cc[VTIME] = static_cast<cc_t>(timeout_ms / 100);
        } else {
            wanted.c_cc[VTIME] = 0;
            by_poll = timeout_ms > 0;
        }
        if (!set_attributes(handle, wanted, error)) return false;
        device->settings = wanted;
        device->poll_ms = by_poll ? timeout_ms : 0;
        return true;
    }

    bool purge(Handle handle, bool input, bool output, std::uint32_t& error) override {
        if (find(handle, error) == nullptr) return false;
        if (!input && !output) return true;
        const int queues = input && output ? TCIOFLUSH : input ? TCIFLUSH : TCOFLUSH;
        if (retry_interrupted([&] { return ::tcflush(fd_of(handle), queues); }) != 0) return fail(error);
        return true;
    }

    long read(Handle handle, std::span<std::uint8_t> buffer, std::uint32_t& error) override {
        Device* device = find(handle, error);
        if (device == nullptr) return -1;
        const int fd = fd_of(handle);
        if (device->poll_ms > 0) {
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(device->poll_ms);
            pollfd waiting{fd, POLLIN, 0};
            const int ready = ::poll(&waiting, 1, remaining_ms(deadline));
            if (ready < 0 && errno == EINTR) return 0;
            if (ready < 0) {
                fail(error);
                return -1;
            }
            if (ready == 0) return 0;
        }
        // Not retried when a signal interrupts it: the signals that reach a
        // waiting read are a key, a break, a resize or a continue, which the
        // caller is to look at now rather than after the rest of the wait. A
        // read cut short so has received nothing.
        const ssize_t got = ::read(fd, buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR) return 0;
        if (got < 0) {
            fail(error);
            return -1;
        }
        // A device that has hung up may answer every read at once with
        // nothing rather than with an error: ask whether that is so.
        if (got == 0 && hung_up(fd)) {
            error = EIO;
            return -1;
        }
        return static_cast<long>(got);
    }

    bool close(Handle handle, std::uint32_t& error) override {
        devices_.erase(handle);
        const int fd = take_descriptor(handle);
        if (fd < 0) {
            error = EBADF;
            return false;
        }
        (void)::ioctl(fd, TIOCNXCL);  // see close_serial_devices_now
        // The program sends nothing: what waits to go out is echo that
        // another program's settings made (stty sane). A close would wait
        // for the far end to take it, up to half a minute.
        (void)::tcflush(fd, TCOFLUSH);
        // Not retried: after an interrupted close the descriptor is gone all
        // the same, and closing it again could close someone else's.
        if (::close(fd) != 0) return fail(error);
        return true;
    }

    std::string device_name(int port) const override { return device_path(port); }

    int error_kind(std::uint32_t error) const override {
        const int e = static_cast<int>(error);
        if (e == 0) return static_cast<int>(SerialError::none);
        if (e == ENOENT || e == ENOTDIR || e == ENXIO || e == ENODEV) return static_cast<int>(SerialError::no_such_port);
        if (e == EACCES || e == EPERM || e == EBUSY || e == EWOULDBLOCK || e == EAGAIN)
            return static_cast<int>(SerialError::busy);
        if (e == ETIMEDOUT) return static_cast<int>(SerialError::timeout);
        return static_cast<int>(SerialError::other);
    }

    // Both layers report the system's errno, so they share its texts.
    std::string error_text(std::uint32_t error) const override { return file_error_text(error); }

    // A tty whose device was unplugged or whose far end hung up fails its
    // reads with EIO; a device node that went with its device gives ENXIO or
    // ENODEV. None of their texts says more than that the device has gone.
    bool device_lost(std::uint32_t error) const override {
        const int e = static_cast<int>(error);
        return e == EIO || e == ENXIO || e == ENODEV;
    }
    bool loss_explained(std::uint32_t) const override { return false; }

    // The exclusive mode refuses with EBUSY, the lock with EWOULDBLOCK.
    bool held_elsewhere(std::uint32_t error) const override {
        const int e = static_cast<int>(error);
        return e == EBUSY || e == EWOULDBLOCK || e == EAGAIN;
    }

private:
    struct Device {
        termios settings{};
        bool settings_read = false;
        termios original{};  ///< as the device was when opened
        bool original_kept = false;
        std::int64_t poll_ms = 0;  ///< > 0: wait with poll() before each read
    };

    // A closed descriptor is -1, so the system call on it fails with EBADF.
    static int fd_of(Handle handle) { return descriptor(handle); }

    static bool hung_up(int fd) {
        pollfd state{fd, POLLIN, 0};
        return retry_interrupted([&] { return ::poll(&state, 1, 0); }) > 0 &&
               (state.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
    }

    static bool fail(std::uint32_t& error) {
        error = static_cast<std::uint32_t>(errno);
        return false;
    }

    static Handle fail_open(int fd, std::uint32_t& error) {
        error = static_cast<std::uint32_t>(errno);
        ::close(fd);
        return kInvalidHandle;
    }

    // The handle's state, while its descriptor is open.
    Device* find(Handle handle, std::uint32_t& error) {
        const auto it = devices_.find(handle);
        if (it == devices_.end() || fd_of(handle) < 0) {
            error = EBADF;
            return nullptr;
        }
        return &it->second;
    }

    static bool set_attributes(Handle handle, const termios& t, std::uint32_t& error) {
        if (retry_interrupted([&] { return ::tcsetattr(fd_of(handle), TCSANOW, &t); }) != 0) return fail(error);
        return true;
    }

    std::map<Handle, Device> devices_;
};

}  // namespace

std::unique_ptr<SerialPlatform> make_serial_platform() { return std::make_unique<PosixSerialPlatform>(); }

void close_serial_devices_now() noexcept {
    for (auto& slot : g_devices) {
        const int stored = slot.exchange(0);
        if (stored <= 0) continue;
        // The exclusive mode outlives the descriptor on a pseudo-terminal
        // whose other end stays open, and would keep the next run out.
        (void)::ioctl(stored - 1, TIOCNXCL);
        ::close(stored - 1);
    }
}

}  // namespace airlog::link
