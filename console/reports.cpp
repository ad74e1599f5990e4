/*
 * Turns a failed operation, a cancel key or an internal failure into text for the error stream,
 * listing the running routines from the innermost outwards. A raiser fills in an error, with the
 * catalogue supplying the rest, and gets back an answer or is unwound by OrderlyEnd. On Quit the
 * exit status and the end request are set before the throw, so the catcher finds both in place.
 * Cancelling only makes the request and returns, which leaves the unwinding to the code that was
 * waiting. The unrecoverable path throws nothing of its own and ends the console directly.
 */
#include "console/reports.hpp"

#include <algorithm>
#include <array>
#include <fstream>
#include <vector>

#include "console/alert_box.hpp"

namespace airlog::console {
namespace {

struct CatalogueEntry {
    int code;
    int general_code;
    std::string_view operation;  // empty where the raiser names it
    bool can_retry;
    bool can_substitute;
};

// Only 1003 offers Retry. 1340 and 1341 pair general code 5 with can_substitute, so report_error
// answers them without a box; for the other entries that flag changes nothing there.
constexpr std::array<CatalogueEntry, 13> kCatalogue = {{
    {1001, 12, "", false, true},
    {1003, 14, "", true, false},
    {1070, 1, "==", false, true},
    {1080, 1, "-", false, true},
    {1081, 1, "+", false, true},
    {1082, 1, "-", false, true},
    {1083, 1, "*", false, true},
    {1084, 1, "/", false, true},
    {1085, 1, "%", false, true},
    {1088, 1, "^", false, true},
    {1340, 5, "/", false, true},
    {1341, 5, "%", false, true},
    {1449, 7, "&", false, true},
}};

constexpr int kZeroDivisor = 5;
constexpr int kUndefinedFunction = 1001;

// Returns views of literals, so the result outlives the call. A general code without a case gives
// an empty text, which error_message leaves out.
std::string_view description_of(int general_code) {
    switch (general_code) {
        case 1: return "Argument error";
        case kZeroDivisor: return "Zero divisor";
        case 7: return "Syntax error";
        case 12: return "Undefined function";
        case 14: return "Variable does not exist";
        default: return "";
    }
}

// Routines of the console itself, which the error report does not list: it
// names where the error arose and the callers of that routine.
constexpr std::array<std::string_view, 1> kConsoleRoutines = {"ASK_LINE"};

constexpr std::string_view kCrLf = "\r\n";
constexpr std::size_t kCancelEntryLimit = 140;
constexpr std::size_t kUnrecoverableEntryLimit = 157;  // the line feed included
constexpr std::string_view kInternalErrorLog = "qz_out.log";
constexpr std::size_t kLogRuleWidth = 72;

bool is_blank_text(std::string_view text) {
    return text.find_first_not_of(" \t\r\n") == std::string_view::npos;
}

std::string dos_error_suffix(const RuntimeError& error) {
    return "(DOS Error " + std::to_string(error.os_error) + ")";
}

std::string module_part(const Routine& routine) {
    return routine.module.empty() ? std::string() : " in " + routine.module;
}

}  // namespace

// A code outside the catalogue keeps general code 0 and no flags, so its box offers Quit alone.
// The caller's operation wins over the catalogue's: 1340 with an empty operation gets "/".
RuntimeError make_runtime_error(int code, std::string operation) {
    RuntimeError error;
    error.code = code;
    error.operation = std::move(operation);
    const auto* entry = std::find_if(kCatalogue.begin(), kCatalogue.end(),
                                     [code](const CatalogueEntry& e) { return e.code == code; });
    if (entry == kCatalogue.end()) return error;
    error.general_code = entry->general_code;
    error.description = description_of(entry->general_code);
    if (error.operation.empty()) error.operation = entry->operation;
    error.can_retry = entry->can_retry;
    error.can_substitute = entry->can_substitute;
    return error;
}

std::string error_message(const RuntimeError& error) {
    std::string text = error.severity >= 2 ? "Error" : "Warning";
    text += ' ';
    text += error.subsystem.empty() ? "???" : error.subsystem;
    text += error.code != 0 ? "/" + std::to_string(error.code) : "/???";
    if (!error.description.empty()) text += "  " + error.description;
    if (!is_blank_text(error.file_name))
        text += ": " + error.file_name;
    else if (!is_blank_text(error.operation))
        text += ": " + error.operation;
    return text;
}

Reports::Reports(Console& console) : console_(console) {}

ErrorAnswer Reports::report_error(const RuntimeError& error) {
    if (error.general_code == kZeroDivisor && error.can_substitute) return ErrorAnswer::zero;

    const std::string message = error_message(error);
    std::vector<std::string> choices = {"Quit"};
    if (error.can_retry) choices.emplace_back("Retry");
    if (error.can_default) choices.emplace_back("Default");

    // Only the box's copy joins the suffix with a semicolon; the written report uses a space.
    const std::string box_message = error.os_error != 0 ? message + ";" + dos_error_suffix(error) : message;
    Keyboard& keyboard = console_.keyboard();
    int chosen = 0;
    // A result of 0 is no choice and brings the box up again. The end request is tested first, so
    // it overrides even a chosen Retry and leaves the exit status unchanged.
    do {
        chosen = alert_box(console_, box_message, choices);
        // A cancel key while the box waited has already written its report.
        if (keyboard.end_requested()) throw OrderlyEnd{};
    } while (chosen == 0);

    // Choices count from 1 and shift with the flags, hence the comparison by label: choice 2 is
    // Default when only can_default is set, but Retry when can_retry is set too.
    const std::string& answer = choices[static_cast<std::size_t>(chosen - 1)];
    // No error of this program allows a default; the raisers take it as 0.
    if (answer == "Retry") return ErrorAnswer::retry;
    if (answer == "Default") return ErrorAnswer::zero;

    std::string report(kCrLf);
    report += message;
    if (error.os_error != 0) report += " " + dos_error_suffix(error);
    auto called_from = [&report](std::string_view name, int statement) {
        report += kCrLf;
        report += "Called from ";
        report += name;
        report += "(" + std::to_string(statement) + ")  ";
    };
    // For code 1001 the operation itself becomes the first "Called from" line, with statement 0,
    // ahead of the frames on the stack.
    if (error.code == kUndefinedFunction) called_from(error.operation, 0);
    for (const Routine& routine : console_.routines().innermost_first()) {
        if (std::find(kConsoleRoutines.begin(), kConsoleRoutines.end(), routine.name) != kConsoleRoutines.end())
            continue;
        called_from(routine.name, routine.statement);
    }
    console_.error_write(report);

    exit_status_ = 1;
    keyboard.request_end();
    throw OrderlyEnd{};
}

// Unlike the error report, this one does not leave out the console's own routines. A routine MAIN
// at statement 12 in module airlog is listed as "MAIN (12) in airlog".
void Reports::report_cancel() {
    std::string report(kCrLf);
    report += "Cancelled at: ";
    for (const Routine& routine : console_.routines().innermost_first()) {
        std::string entry = routine.name + " (" + std::to_string(routine.statement) + ")" + module_part(routine);
        // The limit covers the entry without its CR LF, so a line takes at most 142 bytes.
        if (entry.size() > kCancelEntryLimit) entry.resize(kCancelEntryLimit);
        report += entry;
        report += kCrLf;
    }
    console_.error_write(report);
    console_.keyboard().request_end();
}

void Reports::report_unrecoverable(int number, std::string_view text, std::string_view program_path,
                                   std::string_view timestamp) {
    // Binary, so that each line gets exactly the CR LF written here.
    std::ofstream log(std::string(kInternalErrorLog), std::ios::binary | std::ios::app);
    // A log that cannot be written is skipped; the error stream still gets it all.
    auto to_log = [&log](std::string_view bytes) {
        if (log) log.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    };
    to_log("Application Internal Error - ");
    to_log(program_path);
    to_log(kCrLf);
    to_log("Terminated at: ");
    to_log(timestamp);
    to_log(kCrLf);

    const std::string headline = "Unrecoverable error " + std::to_string(number) + ": " + std::string(text);
    std::string report(kCrLf);
    report += headline;
    report += kCrLf;
    to_log(headline);
    to_log(kCrLf);

    for (const Routine& routine : console_.routines().innermost_first()) {
        std::string entry = "Called from " + routine.name + "(" + std::to_string(routine.statement) + ")" +
                            module_part(routine);
        // One byte is reserved for the line feed, so the text is cut at 156 bytes. The log gets
        // the same cut text, but ends it with CR LF.
        if (entry.size() > kUnrecoverableEntryLimit - 1) entry.resize(kUnrecoverableEntryLimit - 1);
        report += entry;
        report += '\n';
        to_log(entry);
        to_log(kCrLf);
    }
    console_.error_write(report);

    to_log(std::string(kLogRuleWidth, '-'));
    to_log(kCrLf);
    // Closing here hands the buffered log text to the file before the console's end begins.
    log.close();

    console_.end();
}

}  // namespace airlog::console
