/*
 * Checks the runtime error catalogue, the message text built from it, and the error, cancel and
 * unrecoverable reports, all on a Console that runs over a recording double. The harness enters
 * MAIN on the routine stack and hands keys to the error box, one at each wait. A reported error
 * then either comes back as an answer or ends in an OrderlyEnd exception, and the tests compare
 * the bytes on standard error, the exit status and the request to end. The unrecoverable reports
 * also write qz_out.log in the current directory, so those tests run in a temporary one.
 */
#include "console/reports.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "console/alert_box.hpp"
#include "console/console.hpp"
#include "support/recording_console.hpp"

namespace airlog::console {
namespace {

using testing::RecordingConsole;

TEST(RuntimeErrorCatalogue, CodesGiveTheirClassDescriptionAndFlags) {
    struct Case {
        int code;
        std::string operation;
        int general_code;
        std::string description;
        std::string expected_operation;
        bool retry, substitute;
    };
    // With an empty operation the catalogue fills in the operator that belongs to the code, such
    // as == for 1070 or % for 1341. An operation that is passed in, such as & for 1449, is kept.
    // Of these codes, 1003 alone allows a retry, and it is also the one that allows no substitute.
    const std::vector<Case> cases = {
        {1001, "ABC", 12, "Undefined function", "ABC", false, true},
        {1003, "COM3", 14, "Variable does not exist", "COM3", true, false},
        {1070, "", 1, "Argument error", "==", false, true},
        {1080, "", 1, "Argument error", "-", false, true},
        {1081, "", 1, "Argument error", "+", false, true},
        {1082, "", 1, "Argument error", "-", false, true},
        {1083, "", 1, "Argument error", "*", false, true},
        {1084, "", 1, "Argument error", "/", false, true},
        {1085, "", 1, "Argument error", "%", false, true},
        {1088, "", 1, "Argument error", "^", false, true},
        {1340, "/", 5, "Zero divisor", "/", false, true},
        {1341, "", 5, "Zero divisor", "%", false, true},
        {1449, "&", 7, "Syntax error", "&", false, true},
    };
    for (const auto& c : cases) {
        const RuntimeError e = make_runtime_error(c.code, c.operation);
        EXPECT_EQ(e.severity, 2) << c.code;
        EXPECT_EQ(e.subsystem, "BASE") << c.code;
        EXPECT_EQ(e.code, c.code);
        EXPECT_EQ(e.general_code, c.general_code) << c.code;
        EXPECT_EQ(e.description, c.description) << c.code;
        EXPECT_EQ(e.operation, c.expected_operation) << c.code;
        EXPECT_EQ(e.can_retry, c.retry) << c.code;
        EXPECT_EQ(e.can_substitute, c.substitute) << c.code;
        EXPECT_FALSE(e.can_default) << c.code;
        EXPECT_EQ(e.os_error, 0) << c.code;
        EXPECT_TRUE(e.file_name.empty()) << c.code;
    }
}

TEST(ErrorMessage, PartsInOrder) {
    // A default error with its subsystem cleared has neither subsystem nor code to show, and each
    // is printed as three question marks.
    RuntimeError bare;
    bare.subsystem.clear();
    RuntimeError warning = make_runtime_error(1003, "X");
    // The severity picks the first word: 1 gives Warning, while the 2 set by the catalogue gives
    // Error.
    warning.severity = 1;
    RuntimeError with_file = make_runtime_error(1003, "X");
    // A file name takes the place of the operation in the message. One made of nothing but white
    // space, as in the next error, counts as missing and the operation is shown after all.
    with_file.file_name = "LOG.TXT";
    RuntimeError blank_file = make_runtime_error(1003, "X");
    blank_file.file_name = " \t\r\n";
    // A blank operation takes its colon with it, so the message ends after the description. A
    // missing description likewise takes its two leading blanks with it.
    RuntimeError blank_operation = make_runtime_error(1003, " \t");
    RuntimeError no_description = make_runtime_error(1070, "");
    no_description.description.clear();

    const std::vector<std::pair<RuntimeError, std::string>> cases = {
        {make_runtime_error(1003, "COM3"), "Error BASE/1003  Variable does not exist: COM3"},
        {make_runtime_error(1070, ""), "Error BASE/1070  Argument error: =="},
        {make_runtime_error(1449, "&"), "Error BASE/1449  Syntax error: &"},
        {make_runtime_error(1001, "ABC"), "Error BASE/1001  Undefined function: ABC"},
        {warning, "Warning BASE/1003  Variable does not exist: X"},
        {with_file, "Error BASE/1003  Variable does not exist: LOG.TXT"},
        {blank_file, "Error BASE/1003  Variable does not exist: X"},
        {blank_operation, "Error BASE/1003  Variable does not exist"},
        {no_description, "Error BASE/1070: =="},
        {bare, "Error ???" "/???"},
    };
    for (const auto& [error, expected] : cases) EXPECT_EQ(error_message(error), expected);
}

InputRecord key_record(int code) {
    InputRecord r;
    r.kind = InputRecord::Kind::key;
    r.key = code;
    return r;
}

// A started console whose error stream is not the screen, with MAIN running
// and input handed over one key per wait; `boxes` counts the waits at which
// the error box stood on the screen with Quit selected.
struct ReportHarness {
    // Members are destroyed in reverse order, so MAIN is released while the console whose routine
    // stack it was entered on still exists, and the recording console goes last. Keep this order
    // when adding members.
    RecordingConsole rc;
    std::unique_ptr<Console> console;
    std::unique_ptr<Reports> reports;
    std::unique_ptr<RoutineStack::Entered> main;
    std::vector<int> keys;
    std::size_t next_key = 0;
    int boxes_with_quit_selected = 0;

    explicit ReportHarness(int statement = 21) {
        rc.stderr_console = false;
        console = std::make_unique<Console>(rc);
        console->start();
        reports = std::make_unique<Reports>(*console);
        // This handler and the idle hook below capture this, so a harness has to stay where it was
        // built.
        console->keyboard().set_cancel_handler([this] { reports->report_cancel(); });
        main = std::make_unique<RoutineStack::Entered>(console->routines(), "MAIN", kProgramModule);
        console->routines().statement(statement);
        rc.on_idle = [this](RecordingConsole& r) {
            // With the keys used up the hook neither counts nor presses anything. Tests that queue
            // their input on the recording console directly leave the key list empty and rely on
            // this.
            if (next_key >= keys.size()) return;
            // The Quit button of a one-line box on 25 by 80 stands on row 13.
            for (int col = 0; col < r.cols; ++col)
                if (r.at(13, col).ch == u'Q' && r.at(13, col).attr == kSelectedColour) ++boxes_with_quit_selected;
            // The key is queued after the count, so each count describes the screen as it stood
            // before that key was read.
            r.input.push_back(key_record(keys[next_key++]));
        };
    }
};

TEST(ReportError, ZeroDivisorIsAnsweredSilently) {
    for (int code : {1340, 1341}) {
        ReportHarness h;
        // Starting the console may already have recorded calls, so the count is taken here. An
        // unchanged count afterwards shows that no box was drawn: the answer is zero at once,
        // without a question.
        const auto calls_before = h.rc.calls.size();
        EXPECT_EQ(h.reports->report_error(make_runtime_error(code, "")), ErrorAnswer::zero);
        EXPECT_EQ(h.rc.calls.size(), calls_before) << code;
        EXPECT_EQ(h.rc.stderr_bytes, "");
        EXPECT_EQ(h.reports->exit_status(), 0);
        EXPECT_FALSE(h.console->keyboard().end_requested());
    }
}

TEST(ReportError, QuitWritesTheMessageAndTheCallersAndEnds) {
    struct Case {
        RuntimeError error;
        int statement;
        bool inside_ask_line;
        std::vector<int> keys;
        std::string expected;
    };
    // Enter and the space bar press the selected Quit button, and q chooses it by its letter. For
    // the undefined function the list begins with ABC(0), although no such routine was entered:
    // the name comes from the error's operation.
    const std::vector<Case> cases = {
        {make_runtime_error(1003, "COM3"), 21, false, {key::kEnter},
         "\r\nError BASE/1003  Variable does not exist: COM3\r\nCalled from MAIN(21)  "},
        {make_runtime_error(1001, "ABC"), 22, false, {'q'},
         "\r\nError BASE/1001  Undefined function: ABC\r\nCalled from ABC(0)  \r\nCalled from MAIN(22)  "},
        // The answer input is the console's own routine, not a caller.
        {make_runtime_error(1070, ""), 24, true, {key::kSpace},
         "\r\nError BASE/1070  Argument error: ==\r\nCalled from MAIN(24)  "},
    };
    for (const auto& c : cases) {
        ReportHarness h(c.statement);
        // Declared outside the condition so that ASK_LINE stays on the routine stack until the
        // iteration ends, and is therefore still running while the error is reported.
        std::unique_ptr<RoutineStack::Entered> ask;
        if (c.inside_ask_line) ask = std::make_unique<RoutineStack::Entered>(h.console->routines(), "ASK_LINE", "");
        h.keys = c.keys;
        EXPECT_THROW(h.reports->report_error(c.error), OrderlyEnd);
        EXPECT_EQ(h.rc.stderr_bytes, c.expected);
        EXPECT_EQ(h.reports->exit_status(), 1);
        EXPECT_TRUE(h.console->keyboard().end_requested());
    }
}

TEST(ReportError, OsErrorIsShownInTheBoxAndWritten) {
    ReportHarness h(24);
    RuntimeError error = make_runtime_error(1070, "");
    error.os_error = 5;
    // This replaces the harness's own hook, so its key list plays no part here. The box shows the
    // system error on a row of its own, while standard error gets it on the same line as the
    // message.
    h.rc.on_idle = [&](RecordingConsole& r) {
        EXPECT_NE(r.row_text(10).find("Error BASE/1070  Argument error: =="), std::string::npos);
        EXPECT_NE(r.row_text(11).find("(DOS Error 5)"), std::string::npos);
        r.press(key::kEnter);
    };
    EXPECT_THROW(h.reports->report_error(error), OrderlyEnd);
    EXPECT_EQ(h.rc.stderr_bytes, "\r\nError BASE/1070  Argument error: == (DOS Error 5)\r\nCalled from MAIN(24)  ");
}

TEST(ReportError, RetryIsAnAnswer) {
    ReportHarness h;
    // Quit is selected when the box opens. Tab moves to Retry and Enter takes it, so the call
    // returns instead of throwing, with nothing written and no end requested.
    h.keys = {key::kTab, key::kEnter};
    EXPECT_EQ(h.reports->report_error(make_runtime_error(1003, "COM3")), ErrorAnswer::retry);
    EXPECT_EQ(h.rc.stderr_bytes, "");
    EXPECT_EQ(h.reports->exit_status(), 0);
    EXPECT_FALSE(h.console->keyboard().end_requested());

    // Errors that allow no retry offer Quit alone: R is no choice.
    ReportHarness quit_only(24);
    // If r were accepted, the call would return an answer. The exception shows that it was passed
    // over and that the Enter after it pressed Quit.
    quit_only.keys = {'r', key::kEnter};
    EXPECT_THROW(quit_only.reports->report_error(make_runtime_error(1070, "")), OrderlyEnd);
    EXPECT_EQ(quit_only.reports->exit_status(), 1);
}

TEST(ReportError, EscShowsTheBoxAgainWithQuitSelected) {
    ReportHarness h;
    // Three waits: Quit is selected and Tab arrives, then Retry is selected and Esc arrives, then
    // the box is back with Quit selected and Enter ends it. The first and third are counted, which
    // makes two.
    h.keys = {key::kTab, key::kEsc, key::kEnter};
    EXPECT_THROW(h.reports->report_error(make_runtime_error(1003, "COM3")), OrderlyEnd);
    // Before Tab, and again after Esc; not after Tab.
    EXPECT_EQ(h.boxes_with_quit_selected, 2);
    EXPECT_EQ(h.rc.stderr_bytes, "\r\nError BASE/1003  Variable does not exist: COM3\r\nCalled from MAIN(21)  ");
}

TEST(ReportError, CancelWhileTheBoxWaitsWritesOnlyTheCancellation) {
    ReportHarness h;
    // Compared again at the end: the box has to be off the screen once the cancellation is
    // through, cell for cell and colours included.
    const std::vector<Cell> display_before = h.rc.display;
    h.keys = {key::kAltC};
    // The cancel handler has written its report by the time the box gives up. The same exception
    // as for Quit ends the call, but the exit status stays 0 and the error message itself is never
    // written.
    EXPECT_THROW(h.reports->report_error(make_runtime_error(1003, "COM3")), OrderlyEnd);
    EXPECT_EQ(h.rc.stderr_bytes, "\r\nCancelled at: MAIN (21) in airlog\r\n");
    EXPECT_EQ(h.reports->exit_status(), 0);
    EXPECT_TRUE(h.console->keyboard().end_requested());
    EXPECT_EQ(h.rc.display, display_before);
}

TEST(ReportCancel, ListsTheRunningRoutinesInnermostFirst) {
    ReportHarness h(35);
    {
        RoutineStack::Entered reader(h.console->routines(), "LEGGEDASERIALE", kProgramModule);
        // The statement number belongs to the innermost routine, so 77 goes to LEGGEDASERIALE and
        // MAIN keeps the 35 given to the harness.
        h.console->routines().statement(77);
        h.reports->report_cancel();
    }
    EXPECT_EQ(h.rc.stderr_bytes, "\r\nCancelled at: LEGGEDASERIALE (77) in airlog\r\nMAIN (35) in airlog\r\n");
    EXPECT_TRUE(h.console->keyboard().end_requested());
    EXPECT_EQ(h.reports->exit_status(), 0);

    ReportHarness long_name;
    // An entry is cut at 140 characters. With a name of 200 the cut falls inside the name, so the
    // statement number that would follow it is lost too. MAIN's entry is not affected.
    const std::string name(200, 'N');
    RoutineStack::Entered routine(long_name.console->routines(), name, "");
    long_name.reports->report_cancel();
    EXPECT_EQ(long_name.rc.stderr_bytes,
              "\r\nCancelled at: " + name.substr(0, 140) + "\r\nMAIN (21) in airlog\r\n");
}

TEST(ReportCancel, AltCAtTheFirstQuestion) {
    ReportHarness h;
    h.rc.type("COM");
    h.rc.press(key::kAltC);
    // ask_line enters ASK_LINE on the stack itself, which is why it heads the report. Alt+C runs
    // the cancel handler from inside the wait, and the call then returns normally with the end
    // requested.
    h.console->keyboard().ask_line("Porta?");
    EXPECT_EQ(h.rc.stderr_bytes, "\r\nCancelled at: ASK_LINE (0)\r\nMAIN (21) in airlog\r\n");
    EXPECT_TRUE(h.console->keyboard().end_requested());
    EXPECT_EQ(h.reports->exit_status(), 0);
}

// Runs a test in a fresh temporary working directory and restores the old one.
class InWorkingDirectory : public ::testing::Test {
protected:
    void SetUp() override {
        previous_ = std::filesystem::current_path();
        // The clock value goes into the directory name to keep apart the directories of tests that
        // run one after another.
        const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
        dir_ = std::filesystem::temp_directory_path() / ("airlog-reports-" + std::to_string(stamp));
        std::filesystem::create_directories(dir_);
        std::filesystem::current_path(dir_);
    }
    void TearDown() override {
        // The process has to leave the directory before it is removed, since some systems refuse
        // to delete a current directory. The removal takes an error code, so a failed clean-up
        // does not throw.
        std::filesystem::current_path(previous_);
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }
    static std::string read_log() {
        // Binary mode keeps CR LF as written, so the tests can compare line ends. A log that does
        // not exist reads as an empty string.
        std::ifstream in("qz_out.log", std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    std::filesystem::path previous_;
    std::filesystem::path dir_;
};

const std::string kRule = std::string(72, '-') + "\r\n";

TEST_F(InWorkingDirectory, UnrecoverableBeforeTheConsoleStarts) {
    RecordingConsole rc;
    rc.start_result = StartResult::no_output;
    Console console(rc);
    // The start fails on purpose. The report must then reach the standard error stream directly,
    // and with no routine entered it has no caller lines. The log alone carries the program path,
    // the time and the closing rule.
    ASSERT_EQ(console.start(), StartResult::no_output);
    Reports reports(console);
    reports.report_unrecoverable(10001, "Can't allocate console (output)", "/opt/airlog/airlog",
                                 "2024-03-05 07:08:09");
    EXPECT_EQ(rc.stderr_bytes, "\r\nUnrecoverable error 10001: Can't allocate console (output)\r\n");
    EXPECT_EQ(read_log(),
              "Application Internal Error - /opt/airlog/airlog\r\n"
              "Terminated at: 2024-03-05 07:08:09\r\n"
              "Unrecoverable error 10001: Can't allocate console (output)\r\n" +
                  kRule);
}

TEST_F(InWorkingDirectory, UnrecoverableListsRoutinesAndAppendsToTheLog) {
    {
        // The inner scope closes this file, and so flushes it, before the report opens the same
        // log to append to it.
        std::ofstream earlier("qz_out.log", std::ios::binary);
        earlier << "earlier\r\n";
    }
    RecordingConsole rc;
    rc.stderr_console = false;
    Console console(rc);
    ASSERT_EQ(console.start(), StartResult::ok);
    Reports reports(console);
    RoutineStack::Entered main(console.routines(), "MAIN", kProgramModule);
    console.routines().statement(35);
    const std::string name(200, 'P');
    RoutineStack::Entered pause(console.routines(), name, "");
    reports.report_unrecoverable(10002, "Out of memory", "airlog", "2024-12-31 23:59:59");

    // A caller line is at most 156 characters long. The prefix "Called from " takes 12 of them,
    // which leaves 144 of the 200 in the name.
    const std::string cut = "Called from " + name.substr(0, 156 - 12);
    // Caller lines end in a bare line feed on standard error but in CR LF in the log, so the two
    // expected texts cannot share one string.
    EXPECT_EQ(rc.stderr_bytes,
              "\r\nUnrecoverable error 10002: Out of memory\r\n" + cut + "\nCalled from MAIN(35) in airlog\n");
    EXPECT_EQ(read_log(),
              "earlier\r\n"
              "Application Internal Error - airlog\r\n"
              "Terminated at: 2024-12-31 23:59:59\r\n"
              "Unrecoverable error 10002: Out of memory\r\n" +
                  cut + "\r\nCalled from MAIN(35) in airlog\r\n" + kRule);
    EXPECT_TRUE(rc.ended);
    EXPECT_EQ(reports.exit_status(), 0);  // the caller ends the process with 1
}

TEST_F(InWorkingDirectory, UnrecoverableWithALogThatCannotBeOpened) {
    // A directory that already has the log's name makes opening the file fail. The report still
    // has to reach standard error and the console still has to be ended.
    std::filesystem::create_directory("qz_out.log");
    RecordingConsole rc;
    rc.stderr_console = false;
    Console console(rc);
    console.start();
    Reports reports(console);
    reports.report_unrecoverable(10001, "Can't allocate console", "airlog", "2024-01-01 00:00:00");
    EXPECT_EQ(rc.stderr_bytes, "\r\nUnrecoverable error 10001: Can't allocate console\r\n");
    EXPECT_TRUE(rc.ended);
}

}  // namespace
}  // namespace airlog::console
