#include <windows.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <string>

#include "common/console_wake_win32.hpp"
#include "link/file_access.hpp"
#include "link/serial_link.hpp"
#include "link/serial_platform.hpp"

namespace airlog::link {
namespace {

// Every device this process holds open, with the control block last read
// from it. A fixed array of atomics, so that the console's close handler,
// which runs on a thread of its own, can close the devices while the
// program's thread may be inside a read.
struct Device {
    std::atomic<std::intptr_t> handle{SerialPlatform::kInvalidHandle};
    DCB control{};
    bool control_read = false;
    DCB original{};  // as the device was when opened
    bool original_kept = false;
    // The wait for a first byte that a read was asked for, and the constant
    // time-out the device has now: a longer wait is taken in slices.
    DWORD wait_ms = 0;
    DWORD slice_ms = 0;
    bool slice_applied = false;
};
constexpr std::size_t kMaxDevices = 256;
std::array<Device, kMaxDevices> devices;

// The longest slice of a read's wait: between slices a key, a break or a
// closed window cuts the wait short, as a signal cuts a read short on POSIX.
constexpr DWORD kSliceMs = 100;

using Clock = std::chrono::steady_clock;

std::int64_t ms_until(Clock::time_point deadline) {
    return std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
}

// Waits up to `limit_ms` for input on the console or its wake event; gives
// whether either came. Without a console it only sleeps.
bool wait_on_console(DWORD limit_ms) {
    std::array<HANDLE, 2> handles{};
    const std::size_t count = common::console_wake_handles(handles);
    if (count == 0) {
        if (limit_ms > 0) Sleep(limit_ms);
        return false;
    }
    const DWORD woken = WaitForMultipleObjects(static_cast<DWORD>(count), handles.data(), FALSE, limit_ms);
    return woken < WAIT_OBJECT_0 + count;
}

// Whether the console has input waiting or its wake event is set; never
// blocks. Without a console nothing cuts a wait short.
bool console_wants_program() { return wait_on_console(0); }

// Sleeps until the deadline, or less when the console wants the program.
void wait_for_console(Clock::time_point deadline) {
    const std::int64_t left = ms_until(deadline);
    if (left > 0) wait_on_console(static_cast<DWORD>(left));
}

HANDLE as_system(SerialPlatform::Handle handle) { return reinterpret_cast<HANDLE>(handle); }

Device* device_of(SerialPlatform::Handle handle) {
    if (handle == SerialPlatform::kInvalidHandle) return nullptr;
    for (Device& d : devices)
        if (d.handle.load() == handle) return &d;
    return nullptr;
}

// The system handle of a device this layer holds; the null handle, on which
// every call fails, for one it does not (closed already, perhaps by the close
// handler), so that a stale number never reaches a handle reused since.
HANDLE held(SerialPlatform::Handle handle) { return device_of(handle) ? as_system(handle) : nullptr; }

bool succeeded(BOOL ok, std::uint32_t& error) {
    error = ok ? 0 : GetLastError();
    return ok != 0;
}

bool fail(DWORD code, std::uint32_t& error) {
    error = code;
    return false;
}

BYTE parity_field(Parity parity) {
    switch (parity) {
        case Parity::odd: return ODDPARITY;
        case Parity::even: return EVENPARITY;
        case Parity::mark: return MARKPARITY;
        case Parity::space: return SPACEPARITY;
        case Parity::none: break;
    }
    return NOPARITY;
}

class Win32Serial final : public SerialPlatform {
public:
    Handle open(int port, std::uint32_t& error) override {
        const std::wstring name = L"\\\\.\\COM" + std::to_wstring(port);
        const HANDLE device = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                          FILE_FLAG_NO_BUFFERING, nullptr);
        if (device == INVALID_HANDLE_VALUE) {
            error = GetLastError();
            return kInvalidHandle;
        }
        const auto handle = reinterpret_cast<Handle>(device);
        for (Device& d : devices) {
            std::intptr_t free = kInvalidHandle;
            if (d.handle.compare_exchange_strong(free, handle)) {
                d.control_read = false;
                d.original_kept = false;
                d.wait_ms = 0;
                d.slice_applied = false;
                error = 0;
                return handle;
            }
        }
        CloseHandle(device);
        error = ERROR_TOO_MANY_OPEN_FILES;
        return kInvalidHandle;
    }

    bool keep_settings(Handle handle, std::uint32_t& error) override {
        Device* d = device_of(handle);
        if (d == nullptr) return fail(ERROR_INVALID_HANDLE, error);
        DCB control{};
        control.DCBlength = sizeof(DCB);
        if (!succeeded(GetCommState(held(handle), &control), error)) return false;
        d->original = control;
        d->original_kept = true;
        return true;
    }

    bool restore_settings(Handle handle, std::uint32_t& error) override {
        Device* d = device_of(handle);
        if (d == nullptr) return fail(ERROR_INVALID_HANDLE, error);
        if (!d->original_kept) return true;
        DCB control = d->original;
        return succeeded(SetCommState(held(handle), &control), error);
    }

    bool read_settings(Handle handle, std::uint32_t& error) override {
        Device* d = device_of(handle);
        if (d == nullptr) return fail(ERROR_INVALID_HANDLE, error);
        DCB control{};
        control.DCBlength = sizeof(DCB);
        if (!succeeded(GetCommState(held(handle), &control), error)) return false;
        d->control = control;
        d->control_read = true;
        return true;
    }

    bool apply_settings(Handle handle, const LineSettings& settings, std::uint32_t& error) override {
        Device* d = device_of(handle);
        if (d == nullptr) return fail(ERROR_INVALID_HANDLE, error);
        if (!d->control_read && !read_settings(handle, error)) return false;
        DCB control = d->control;
        if (settings.baud != 0) control.BaudRate = settings.baud;
        control.Parity = parity_field(settings.parity);
        control.ByteSize = static_cast<BYTE>(settings.data_bits);
        control.StopBits = settings.stop_bits == 2 ? TWOSTOPBITS : ONESTOPBIT;
        // Raw bytes in and out: no parity checking or replacement, no flow
        // control of either kind, NULs delivered, line errors not aborting
        // reads; DTR and RTS raised while the port is open.
        control.fBinary = 1;
        control.fParity = 0;
        control.fOutxCtsFlow = 0;
        control.fOutxDsrFlow = 0;
        control.fDtrControl = DTR_CONTROL_ENABLE;
        control.fDsrSensitivity = 0;
        control.fTXContinueOnXoff = 1;
        control.fOutX = 0;
        control.fInX = 0;
        control.fErrorChar = 0;
        control.fNull = 0;
        control.fRtsControl = RTS_CONTROL_ENABLE;
        control.fAbortOnError = 0;
        control.ErrorChar = '?';
        if (!succeeded(SetCommState(held(handle), &control), error)) return false;
        d->control = control;
        return true;
    }

    // The wait asked for is kept; the device waits at most a slice of it at
    // a time (see read).
    bool set_read_timeout(Handle handle, std::int64_t timeout_ms, std::uint32_t& error) override {
        Device* d = device_of(handle);
        if (d == nullptr) return fail(ERROR_INVALID_HANDLE, error);
        const auto wait = static_cast<DWORD>(std::clamp<std::int64_t>(timeout_ms, 0, MAXDWORD - 1));
        if (!set_slice(*d, handle, std::min(wait, kSliceMs), error)) return false;
        d->wait_ms = wait;
        return true;
    }

    bool purge(Handle handle, bool input, bool output, std::uint32_t& error) override {
        const DWORD flags = (input ? PURGE_RXCLEAR : 0) | (output ? PURGE_TXCLEAR : 0);
        return succeeded(PurgeComm(held(handle), flags), error);
    }

    // A wait longer than a slice is taken a slice at a time, up to the time
    // asked for in all; after a slice that brought nothing, input on the
    // console or its wake event (a key, a break, a closed window) ends the
    // read at once with nothing and no error: cut short, as a signal cuts a
    // read short on POSIX, for the caller to look at the keyboard now. While
    // bytes come every read returns with them and costs no look.
    long read(Handle handle, std::span<std::uint8_t> buffer, std::uint32_t& error) override {
        Device* d = device_of(handle);
        if (d == nullptr || d->wait_ms <= kSliceMs) {
            const long got = read_once(handle, buffer, error);
            return got == 0 && gone(handle, error) ? -1 : got;
        }
        const auto deadline = Clock::now() + std::chrono::milliseconds(d->wait_ms);
        for (;;) {
            const std::int64_t left = ms_until(deadline);
            if (left <= 0) return 0;
            const auto slice = static_cast<DWORD>(std::min<std::int64_t>(left, kSliceMs));
            if (!set_slice(*d, handle, slice, error)) return -1;
            const auto started = Clock::now();
            const long got = read_once(handle, buffer, error);
            if (got > 0) return got;
            if (got < 0 ? device_lost(error) : gone(handle, error)) {
                // A lost device has the whole wait taken, however soon it
                // answered (a hung-up port's reads may come back at once or
                // after their time), so that a caller reading again at once
                // never spins; the console still cuts the wait short.
                wait_for_console(deadline);
                return -1;
            }
            if (got < 0) return got;
            // A device that answers at once with nothing is not waiting:
            // the read ends as that answer did, and the caller does not
            // spin in here.
            const bool early = Clock::now() - started < std::chrono::milliseconds(slice / 2);
            if (early || console_wants_program()) return 0;
        }
    }

    bool close(Handle handle, std::uint32_t& error) override {
        Device* d = device_of(handle);
        std::intptr_t expected = handle;
        // The close handler may take it first; then it is closed already.
        if (d == nullptr || !d->handle.compare_exchange_strong(expected, kInvalidHandle))
            return fail(ERROR_INVALID_HANDLE, error);
        return succeeded(CloseHandle(as_system(handle)), error);
    }

    // \\.\COM<n> is what the port's number says already.
    std::string device_name(int) const override { return {}; }

    int error_kind(std::uint32_t error) const override {
        SerialError kind = SerialError::other;
        switch (error) {
            case 0: kind = SerialError::none; break;
            case ERROR_FILE_NOT_FOUND:
            case ERROR_PATH_NOT_FOUND: kind = SerialError::no_such_port; break;
            case ERROR_ACCESS_DENIED:
            case ERROR_SHARING_VIOLATION: kind = SerialError::busy; break;
            case ERROR_TIMEOUT: kind = SerialError::timeout; break;
            default: break;
        }
        return static_cast<int>(kind);
    }

    std::string error_text(std::uint32_t error) const override { return file_error_text(error); }

    // What a read, or the state question after an empty one, fails with once
    // the device has gone: an unplugged USB adapter's driver answers with one
    // of the first five, a handle that was closed under the read with the
    // last. ERROR_NOT_READY is what Wine gives once the pseudo-terminal
    // behind a COM port has hung up (its reads themselves succeed, empty).
    bool device_lost(std::uint32_t error) const override {
        switch (error) {
            case ERROR_ACCESS_DENIED:
            case ERROR_BAD_COMMAND:
            case ERROR_GEN_FAILURE:
            case ERROR_OPERATION_ABORTED:
            case ERROR_DEVICE_NOT_CONNECTED:
            case ERROR_INVALID_HANDLE:
            case ERROR_NOT_READY: return true;
            default: return false;
        }
    }

    // Only "A device attached to the system is not functioning" says more
    // than that the device is gone: the others' texts (access denied, an
    // unknown command, an aborted operation, an invalid handle, a device not
    // ready or not connected) would only mislead.
    bool loss_explained(std::uint32_t error) const override { return error == ERROR_GEN_FAILURE; }

    // A COM port that another program holds is refused with one of these.
    bool held_elsewhere(std::uint32_t error) const override {
        return error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION;
    }

private:
    // Gives the device a constant time-out of `slice_ms` for the first byte
    // (0: a read returns at once), unless it has that already.
    static bool set_slice(Device& d, Handle handle, DWORD slice_ms, std::uint32_t& error) {
        if (d.slice_applied && d.slice_ms == slice_ms) return true;
        COMMTIMEOUTS timeouts{};
        timeouts.ReadIntervalTimeout = MAXDWORD;
        if (slice_ms > 0) {
            // With both of these at MAXDWORD a read returns as soon as a byte
            // is there, or after the constant with none. The constant itself
            // must stay below MAXDWORD for that.
            timeouts.ReadTotalTimeoutMultiplier = MAXDWORD;
            timeouts.ReadTotalTimeoutConstant = slice_ms;
        }
        timeouts.WriteTotalTimeoutMultiplier = 0;
        timeouts.WriteTotalTimeoutConstant = 1;
        if (!succeeded(SetCommTimeouts(held(handle), &timeouts), error)) return false;
        d.slice_ms = slice_ms;
        d.slice_applied = true;
        return true;
    }

    // Asks for what is waiting, or for one byte when nothing is: a read never
    // asks for more than is there or than the first byte, so that it returns
    // as soon as it has something (Wine's reads wait out the whole time-out
    // when fewer bytes wait than were asked for). What came with a first
    // byte waited for is taken by the next read.
    static long read_once(Handle handle, std::span<std::uint8_t> buffer, std::uint32_t& error) {
        DWORD received = 0;
        DWORD count = static_cast<DWORD>(std::min<std::size_t>(buffer.size(), 0x7FFFFFFF));
        if (count > 0) {
            DWORD line_errors = 0;
            COMSTAT state{};
            if (ClearCommError(held(handle), &line_errors, &state)) count = std::clamp<DWORD>(state.cbInQue, 1, count);
        }
        if (!succeeded(ReadFile(held(handle), buffer.data(), count, &received, nullptr), error)) return -1;
        return static_cast<long>(received);
    }

    // Whether a read that brought nothing came from a device that is gone
    // rather than from a silent one: Wine's read of a COM port whose
    // pseudo-terminal has hung up succeeds with no bytes after the timeout,
    // every time, and some USB adapters' drivers answer so at once once
    // unplugged. Asking the device for its state tells them apart: a device
    // that is gone refuses that too. Only such a refusal counts (its error
    // is given); any other failure of the question leaves the read as empty.
    bool gone(Handle handle, std::uint32_t& error) const {
        DWORD line_errors = 0;
        COMSTAT state{};
        std::uint32_t asked = 0;
        if (succeeded(ClearCommError(held(handle), &line_errors, &state), asked) || !device_lost(asked)) return false;
        error = asked;
        return true;
    }
};

}  // namespace

std::unique_ptr<SerialPlatform> make_serial_platform() { return std::make_unique<Win32Serial>(); }

void close_serial_devices_now() noexcept {
    for (Device& d : devices) {
        const std::intptr_t handle = d.handle.exchange(SerialPlatform::kInvalidHandle);
        if (handle != SerialPlatform::kInvalidHandle) CloseHandle(as_system(handle));
    }
}

}  // namespace airlog::link
