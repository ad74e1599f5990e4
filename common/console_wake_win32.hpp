// What cuts the program's waits short on Windows: the console's input handle,
// signalled while input records wait in it, and an event that the console's
// control handler sets for a break, a close, a log-off or a shut-down. The
// console layer names both once it has them; a serial read waiting for the
// instrument waits on them too, so that a key is looked at at once.
#pragma once

#include <windows.h>

#include <cstddef>
#include <span>

namespace airlog::common {

/// Names the console's input handle and the wake event; null handles for
/// none (the console given back).
void set_console_wake(HANDLE console_input, HANDLE wake_event) noexcept;

/// The handles that are named, input first; gives how many (0 to 2).
std::size_t console_wake_handles(std::span<HANDLE, 2> out) noexcept;

/// Sets the wake event, from any thread.
void wake_program() noexcept;

}  // namespace airlog::common
