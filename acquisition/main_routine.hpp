// `MAIN`: the start-up dialogue and the acquisition cycle, and the orderly
// end that follows them.
#pragma once

#include <cstdint>

#include "acquisition/clock.hpp"
#include "acquisition/command_line.hpp"
#include "console/console.hpp"
#include "console/reports.hpp"
#include "link/serial_link.hpp"

namespace airlog::acquisition {

/// What the program's logic runs on.
struct Services {
    console::Console& console;
    console::Reports& reports;
    link::SerialLink& link;
    Clock& clock;
    /// The answers given on the command line.
    GivenAnswers given = {};
};

/// The fixed values of the acquisition.
inline constexpr int kReadingsPerRecord = 1800;
inline constexpr int kPauseMs = 10;
inline constexpr const char* kLogName = "air-voltage.log";
inline constexpr const char* kRecordSuffix = "        ..... <ESC> Per uscire";

/// Gives up the processor in idle steps of 20 ms until at least `ms` have
/// passed on the clock's counter (past its wrap-around); the first step is
/// always taken. Ends early, after the current step, on an end request.
void pause_ms(Clock& clock, const console::Keyboard& keyboard, int ms);

/// `MAIN`. Never returns: it leaves through console::OrderlyEnd.
[[noreturn]] void run_main(Services& services);

/// The regular poll before `MAIN`, `MAIN` itself and the orderly end (open
/// ports closed, the console ended). Gives the exit status.
int run_program(Services& services);

}  // namespace airlog::acquisition
