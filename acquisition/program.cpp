// The program's entry: the command line is read; then the console, the
// serial port table, the reports and the clock are made ready, and `MAIN`
// runs until the orderly end.
#include <cstdio>
#include <memory>
#include <string>

#include "acquisition/arguments.hpp"
#include "acquisition/clock.hpp"
#include "acquisition/command_line.hpp"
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

void put(const std::string& text, std::FILE* stream) {
    std::fputs(text.c_str(), stream);
    std::fflush(stream);
}

}  // namespace

int main(int argc, char** argv) {
    using namespace airlog;

    // Help, version and a bad command line are answered before anything of
    // the console or the ports is touched.
    const acquisition::CommandLine command =
        acquisition::parse_command_line(acquisition::program_arguments(argc, argv));
    switch (command.action) {
        case acquisition::CommandLine::Action::help:
            put(acquisition::usage_text(), stdout);
            return 0;
        case acquisition::CommandLine::Action::version:
            put(acquisition::version_text(), stdout);
            return 0;
        case acquisition::CommandLine::Action::bad_usage:
            put("airlog: " + acquisition::text_for_stream(command.error) + "\n" + acquisition::usage_text(), stderr);
            return acquisition::kBadUsageStatus;
        case acquisition::CommandLine::Action::run:
            break;
    }

    auto clock = acquisition::make_system_clock();
    auto serial_devices = link::make_serial_platform();
    link::SerialLink serial(*serial_devices);
    console::set_close_hook(&link::close_serial_devices_now);

    auto console_platform = console::make_console_platform();
    console::Console console(*console_platform);
    console::Reports reports(console);
    console.keyboard().set_cancel_handler([&reports] { reports.report_cancel(); });

    if (const auto started = console.start(); started != console::StartResult::ok) {
        const acquisition::LocalStamp now = clock->local_now();
        const std::string timestamp =
            acquisition::format_date(now.date, "yyyy-mm-dd", true) + " " + acquisition::format_time(now.time);
        reports.report_unrecoverable(kConsoleFailure, start_failure_text(started), argv[0] ? argv[0] : "",
                                     timestamp);
        return 1;
    }

    acquisition::Services services{console, reports, serial, *clock, command.answers};
    // An end that a signal asked for ends the process by that signal, once
    // the orderly end is done.
    return console::end_as_asked(acquisition::run_program(services));
}
