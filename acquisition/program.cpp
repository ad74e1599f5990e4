// The program's entry: the console, the serial port table, the reports and
// the clock are made ready, then `MAIN` runs until the orderly end.
#include <memory>
#include <string>

#include "acquisition/clock.hpp"
#include "acquisition/main_routine.hpp"
#include "acquisition/record.hpp"
#include "console/console.hpp"
#include "console/reports.hpp"
#include "link/serial_link.hpp"

namespace {

const char* start_failure_text(airlog::console::StartResult result) {
    using airlog::console::StartResult;
    switch (result) {
        case StartResult::no_output: return "Can't allocate console (output)";
        case StartResult::no_input: return "Can't allocate console (input)";
        default: return "Can't allocate console";
    }
}

constexpr int kConsoleFailure = 10001;

}  // namespace

int main(int /*argc*/, char** argv) {
    using namespace airlog;

    auto clock = acquisition::make_system_clock();
    auto serial_devices = link::make_serial_platform();
    link::SerialLink serial(*serial_devices);
    console::set_close_hook(&link::close_serial_devices_now);

    auto console_platform = console::make_console_platform();
    console::Console console(*console_platform);
    console::Reports reports(console);
    console.keyboard().set_cancel_handler([&reports] { reports.report_cancel(); });

    if (const auto started = console.start(); started != console::StartResult::ok) {
        const std::string timestamp = acquisition::format_date(clock->local_date(), "yyyy-mm-dd", true) + " " +
                                      acquisition::format_time(clock->local_time());
        reports.report_unrecoverable(kConsoleFailure, start_failure_text(started), argv[0] ? argv[0] : "",
                                     timestamp);
        return 1;
    }

    acquisition::Services services{console, reports, serial, *clock};
    return acquisition::run_program(services);
}
