// The run-time error report, the cancellation report, the unrecoverable-error
// report and the orderly end.
#pragma once

#include <string>
#include <string_view>

#include "console/console.hpp"

namespace airlog::console {

/// One failed operation, as it is raised to `report_error`.
struct RuntimeError {
    int severity = 2;  ///< 1 warning, 2 error
    std::string subsystem = "BASE";
    int code = 0;
    int general_code = 0;
    std::string description;
    std::string operation;
    std::string file_name;
    int os_error = 0;
    bool can_retry = false;
    bool can_substitute = false;
    bool can_default = false;
};

/// The error of the catalogue with this code (1001, 1003, 1070, 1080 to 1088,
/// 1340, 1341, 1449), its general code, description and flags filled in.
RuntimeError make_runtime_error(int code, std::string operation);

/// "Error BASE/1003  Variable does not exist: COM3" and the like.
std::string error_message(const RuntimeError& error);

/// What the error report answers when it returns.
enum class ErrorAnswer {
    zero,   ///< take the whole number 0 as the result (a zero divisor)
    retry,  ///< repeat the failed operation
};

/// Thrown to leave the program's routines for the orderly end; the program's
/// entry catches it, closes the ports and ends the console.
struct OrderlyEnd {};

class Reports {
public:
    explicit Reports(Console& console);

    /// The error report. Returns zero or retry; after "Quit", or when an end
    /// request is pending once the box returns, throws OrderlyEnd.
    ErrorAnswer report_error(const RuntimeError& error);

    /// The cancellation report ("Cancelled at: " and the running routines),
    /// then the end request. Installed as the keyboard's cancel handler.
    void report_cancel();

    /// The unrecoverable-error report, to the error stream and to
    /// "qz_out.log" in the working directory, then the console's end. The
    /// caller ends the process with exit status 1. `timestamp` is the local
    /// date and time as "yyyy-mm-dd hh:mm:ss".
    void report_unrecoverable(int number, std::string_view text, std::string_view program_path,
                              std::string_view timestamp);

    int exit_status() const { return exit_status_; }
    /// For the program's own ends that are not reports (a port that cannot
    /// be set up): the status the orderly end hands back.
    void set_exit_status(int status) { exit_status_ = status; }

private:
    Console& console_;
    int exit_status_ = 0;
};

}  // namespace airlog::console
