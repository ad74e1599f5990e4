// The console's control handler on Windows, which the system calls on a
// thread of its own; named here so that tests can call it as the system does.
#pragma once

#include <windows.h>

namespace airlog::console {

/// A break becomes the pending break. The window closed, log-off and
/// shut-down ask for the orderly end on the program's thread (an outside
/// end, whose cause is the event) and wait for it, within the few seconds
/// the system gives, before the system ends the process. Both wake the
/// program's thread from whatever it waits on.
BOOL WINAPI handle_control_event(DWORD event);

}  // namespace airlog::console
