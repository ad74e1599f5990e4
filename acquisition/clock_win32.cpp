#include <windows.h>
// After windows.h, which it needs; the lean windows.h leaves it out.
#include <mmsystem.h>

#include "acquisition/clock.hpp"

namespace airlog::acquisition {
namespace {

class Win32Clock final : public Clock {
public:
    LocalStamp local_now() override {
        SYSTEMTIME now;
        GetLocalTime(&now);
        return {{now.wYear, now.wMonth, now.wDay}, {now.wHour, now.wMinute, now.wSecond}};
    }

    std::uint32_t tick_ms() override { return timeGetTime(); }

    void sleep_ms(int ms) override { Sleep(ms > 0 ? static_cast<DWORD>(ms) : 0); }
};

}  // namespace

std::unique_ptr<Clock> make_system_clock() { return std::make_unique<Win32Clock>(); }

}  // namespace airlog::acquisition
