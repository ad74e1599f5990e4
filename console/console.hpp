// The console as a whole: start and end, the screen, the keyboard, the error
// stream and the list of running routines.
#pragma once

#include <string_view>

#include "console/console_platform.hpp"
#include "console/keyboard.hpp"
#include "console/routines.hpp"
#include "console/screen.hpp"

namespace airlog::console {

class Console {
public:
    explicit Console(ConsolePlatform& platform);

    /// Makes the console ready, screen and keyboard alike. Anything but ok
    /// means there is no console; the caller makes the unrecoverable report.
    StartResult start();
    /// Brings the console up to date and gives it back. Safe to call twice.
    void end();

    Screen& screen() { return screen_; }
    Keyboard& keyboard() { return keyboard_; }
    RoutineStack& routines() { return routines_; }
    ConsolePlatform& platform() { return platform_; }

    /// The error stream: through the screen when standard error is the
    /// console, else unchanged to standard error (also before the start).
    void error_write(std::string_view bytes);

private:
    ConsolePlatform& platform_;
    RoutineStack routines_;
    Screen screen_;
    Keyboard keyboard_;
    bool started_ = false;
    bool stderr_console_ = false;
    bool ended_ = false;
};

}  // namespace airlog::console
