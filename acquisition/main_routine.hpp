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

class LogStore;

/// `MAIN`, storing its records through `store`. Never returns: it leaves
/// through console::OrderlyEnd.
[[noreturn]] void run_main(Services& services, LogStore& store);

/// The first step of the orderly end, whatever brought the end about (Esc,
/// a cancel key, Quit, a signal, the console closed): one last attempt to
/// store the records still waiting, announced as any store; those that
/// still cannot be stored are listed on the error stream, each line as the
/// log would hold it, after "Attenzione: <k> dati non salvati su ...:" (and
/// on the screen too when the end came by a key). True when records are
/// lost.
bool store_at_end(Services& services, LogStore& store);

/// The regular poll before `MAIN`, `MAIN` itself and the orderly end: the
/// waiting records' last store (store_at_end), open ports closed, the
/// console ended. Gives the exit status: 1 when records were lost and the
/// end had no status of its own.
int run_program(Services& services);

}  // namespace airlog::acquisition
