#include "common/console_wake_win32.hpp"

#include <atomic>

namespace airlog::common {
namespace {

// Read by the control handler's thread as well as by the program's.
std::atomic<HANDLE> g_input{nullptr};
std::atomic<HANDLE> g_event{nullptr};

}  // namespace

void set_console_wake(HANDLE console_input, HANDLE wake_event) noexcept {
    g_input.store(console_input);
    g_event.store(wake_event);
}

std::size_t console_wake_handles(std::span<HANDLE, 2> out) noexcept {
    std::size_t count = 0;
    if (HANDLE input = g_input.load()) out[count++] = input;
    if (HANDLE event = g_event.load()) out[count++] = event;
    return count;
}

void wake_program() noexcept {
    if (HANDLE event = g_event.load()) SetEvent(event);
}

}  // namespace airlog::common
