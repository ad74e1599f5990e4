// The instrument's end of a COM port pair (COM15, joined to COM5 under Wine
// by the relay of tests/wine/run-unit-tests.sh), opened and set raw with
// plain system calls so that the serial layer is not used to check itself.
#pragma once

#include <windows.h>

#include <string_view>

namespace airlog::testing {

class ComPeer {
public:
    ComPeer() {
        handle_ = CreateFileW(L"\\\\.\\COM15", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        if (handle_ == INVALID_HANDLE_VALUE) return;
        DCB control{};
        control.DCBlength = sizeof(DCB);
        GetCommState(handle_, &control);
        control.BaudRate = 9600;
        control.ByteSize = 8;
        control.Parity = NOPARITY;
        control.StopBits = ONESTOPBIT;
        control.fBinary = 1;
        control.fOutX = 0;
        control.fInX = 0;
        SetCommState(handle_, &control);
        // A relay that stops taking bytes must not hold a send up for ever.
        COMMTIMEOUTS timeouts{};
        timeouts.WriteTotalTimeoutConstant = 2000;
        SetCommTimeouts(handle_, &timeouts);
    }
    ~ComPeer() {
        if (open()) CloseHandle(handle_);
    }
    ComPeer(const ComPeer&) = delete;
    ComPeer& operator=(const ComPeer&) = delete;

    bool open() const { return handle_ != INVALID_HANDLE_VALUE; }

    /// Sends every byte; false when a write fails or is not taken in time.
    bool send(std::string_view bytes) {
        std::size_t done = 0;
        while (done < bytes.size()) {
            DWORD written = 0;
            const auto count = static_cast<DWORD>(bytes.size() - done);
            if (!WriteFile(handle_, bytes.data() + done, count, &written, nullptr) || written == 0) return false;
            done += written;
        }
        return true;
    }

private:
    HANDLE handle_ = INVALID_HANDLE_VALUE;
};

}  // namespace airlog::testing
