// The answers given on the command line, in a real terminal: the same screen,
// bytes and log as the same answers typed; a question without its option
// waits; a bad answer gives the typed answer's box. And the help, the
// version and a bad command line, which touch neither terminal nor files.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "e2e/instrument_pane.hpp"
#include "e2e/terminal_pane.hpp"

namespace airlog::testing {
namespace {

const std::string kEnvironment = "export LANG=C.UTF-8 TZ=UTC; ";

/// The program with `arguments`, against the simulator sending -3.
std::string logger(const std::string& arguments) {
    return kEnvironment + with_instrument("--rate 400 --value -3", shell_quote(kBinary) + arguments);
}

/// The program with `arguments`, without an instrument, its errors kept.
std::string alone(const std::string& arguments) {
    // The status is taken straight after the program, before another command can replace it; the
    // sleep keeps the pane open so that its screen can still be read.
    return kEnvironment + "stty -g > modes-before; " + shell_quote(kBinary) + arguments +
           " 2> errors; echo $? > status; stty -g > modes-after; sleep 60";
}

/// The text with every date and time stamp made the same.
std::string unstamped(const std::string& text) {
    static const std::regex stamp(R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2})");
    // The replacement has the stamp's 19 characters, so whatever follows on the row keeps its
    // column.
    return std::regex_replace(text, stamp, "YYYY-MM-DD hh:mm:ss");
}

using CommandLineEndToEnd = EndToEndTest;

// Runs the program twice side by side, once with options and once with typed answers. Each run has
// its own folder, since both append to a log of the same name, and both logs start with the same
// earlier line to show that answer 0 keeps it.
TEST_F(CommandLineEndToEnd, AnswersOnTheCommandLineGiveTheTypedRunsBytes) {
    TempDir typed_dir;
    dir.write("air-voltage.log", "earlier record\r\n");
    typed_dir.write("air-voltage.log", "earlier record\r\n");
    TerminalPane given(logger(" --port 5 --log 0"), dir.path());
    TerminalPane typed(logger(""), typed_dir.path());
    answer(typed, "5", "0");

    ASSERT_TRUE(given.wait_for_text(kRecordSuffix, kRecordWait)) << given.dump();
    ASSERT_TRUE(typed.wait_for_text(kRecordSuffix, kRecordWait)) << typed.dump();
    const auto rows = given.rows();
    ASSERT_GE(rows.size(), 8u);
    EXPECT_EQ(rows[5], kPortPrompt + "5");
    EXPECT_EQ(rows[6], kLogPrompt + "0");
    // The simulator sends a constant -3, so the mean is known in advance and the stamp is the one
    // part that differs between runs.
    EXPECT_EQ(unstamped(rows[7]), "YYYY-MM-DD hh:mm:ss , -3.0000" + kRecordSuffix);
    // The runs may finish in different seconds, so the screens are compared with their stamps
    // levelled.
    EXPECT_EQ(unstamped(given.dump()), unstamped(typed.dump()));

    // Cutting the suffix off the row leaves the 29 characters that go to the log: 19 of stamp and
    // 10 of " , -3.0000".
    const std::string record = rows[7].substr(0, rows[7].size() - kRecordSuffix.size());
    const std::string logged = "earlier record\r\n" + record + "\r\n";
    EXPECT_EQ(log_once(logged), logged);
    const std::string typed_log = typed_dir.read("air-voltage.log");
    EXPECT_EQ(unstamped(typed_log), unstamped(logged));

    given.press("Escape");
    typed.press("Escape");
    EXPECT_EQ(status(given), 0);
    // The shell writes this text after the program has ended; waiting for it in both panes means
    // that the byte streams compared below are complete.
    ASSERT_TRUE(typed.wait_for_text("$ after")) << typed.dump();
    ASSERT_TRUE(given.wait_for_text("$ after")) << given.dump();
    // Guards the comparison that follows, which two empty streams would also pass.
    EXPECT_NE(given.bytes().find(kRecordSuffix), std::string::npos);
    EXPECT_EQ(unstamped(given.bytes()), unstamped(typed.bytes()));
    expect_modes_restored();
}

// Gives the port but no log answer. The expression is echoed as written, not as 5, and the program
// must then stop at the log question as if the first answer had been typed.
TEST_F(CommandLineEndToEnd, PortAloneWaitsAtTheSecondQuestion) {
    TerminalPane term(alone(" --port 2+3"), dir.path());
    ASSERT_TRUE(term.wait_for_text("per crearne uno nuovo:")) << term.dump();
    EXPECT_EQ(term.row(5), kPortPrompt + "2+3");
    // The row is read without its trailing blanks, so the prompt's final space is added back
    // before comparing.
    EXPECT_EQ(term.row(6) + " ", kLogPrompt);
    // The cursor stands just past that final space, which shows that the blank was really written.
    EXPECT_EQ(term.cursor(), std::make_pair(6, static_cast<int>(kLogPrompt.size())));
    term.type("1");
    // Cancels with "1" typed but not entered, so the answer is never taken and no log may appear.
    term.press("M-c");
    EXPECT_EQ(status(term), 0) << term.dump();
    EXPECT_EQ(dir.read("errors"), "\r\nCancelled at: ASK_LINE (0)\r\nMAIN (22) in airlog\r\n");
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "air-voltage.log"));
    expect_modes_restored();
}

// Brings up the same error box from an option and from a typed answer, then compares text,
// colours, cursor, error stream and final screen. The typed run stops at the port question, so it
// needs no log answer.
TEST_F(CommandLineEndToEnd, BadAnswerGivesTheTypedAnswersBox) {
    TempDir typed_dir;
    TerminalPane given(alone(" --port COM3 --log 0"), dir.path());
    TerminalPane typed(alone(""), typed_dir.path());
    ASSERT_TRUE(typed.wait_for_text("della porta seriale:")) << typed.dump();
    typed.type("COM3");
    typed.press("Enter");
    const std::string message = "Error BASE/1003  Variable does not exist: COM3";
    ASSERT_TRUE(given.wait_for_text(message)) << given.dump();
    ASSERT_TRUE(typed.wait_for_text(message)) << typed.dump();
    // Compared while both boxes are still open, since the Enter below closes them.
    EXPECT_EQ(given.screen_with_colours(), typed.screen_with_colours());
    EXPECT_EQ(given.cursor(), typed.cursor());

    given.press("Enter");
    typed.press("Enter");
    EXPECT_EQ(status(given), 1) << given.dump();
    // The shell creates the status file before echo fills it, so the test waits for content, not
    // for existence. By then the program has ended and its error file is complete.
    ASSERT_TRUE(eventually([&] { return !typed_dir.read("status").empty(); }));
    EXPECT_EQ(dir.read("errors"), "\r\n" + message + "\r\nCalled from MAIN(21)  ");
    EXPECT_EQ(dir.read("errors"), typed_dir.read("errors"));
    EXPECT_EQ(given.dump(), typed.dump());
    expect_modes_restored();
}

TEST(CommandLineRequests, HelpVersionAndBadUsageTouchNothing) {
    struct Case {
        std::string arguments;
        int status;
        std::string out_starts;  // empty: nothing on standard output
        std::string err_starts;  // empty: nothing on the error stream
    };
    // The texts are compared as beginnings, so the rest of the usage text and the digits after
    // "airlog 1." can change without touching this table. Status 2 marks a bad command line, 0 a
    // request that was met.
    const std::vector<Case> cases = {
        {"--help", 0, "usage: airlog [--port ANSWER] [--log ANSWER]\n", ""},
        {"/?", 0, "usage: airlog", ""},
        {"--version", 0, "airlog 1.", ""},
        {"--verbose", 2, "", "airlog: unknown option --verbose\nusage: airlog"},
        {"--port 5 --log", 2, "", "airlog: --log needs an answer\nusage: airlog"},
        {"5 0", 2, "", "airlog: unknown option 5\nusage: airlog"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments);
        // A fresh folder for each case, so that a file left by one cannot fail the next.
        TempDir dir;
        // No terminal and no standard input: the console is not even looked at.
        const std::string status = run_command("cd " + shell_quote(dir.path().string()) + " && LANG=C.UTF-8 timeout -k 5 20 setsid -w " +
                                               shell_quote(kBinary) + " " + c.arguments +
                                               " </dev/null >out 2>err; echo $?");
        // What comes back is the output of `echo $?`, hence the line end: "2\n" for an unknown
        // option. A run that hangs is ended by timeout, whose own status then fails the match.
        EXPECT_EQ(status, std::to_string(c.status) + "\n");
        const std::string out = dir.read("out");
        const std::string err = dir.read("err");
        EXPECT_EQ(out.substr(0, c.out_starts.size()), c.out_starts);
        EXPECT_EQ(err.substr(0, c.err_starts.size()), c.err_starts);
        // An empty beginning matches any text, so a stream expected to be silent needs this exact
        // check.
        if (c.out_starts.empty()) {
            EXPECT_EQ(out, "");
        }
        if (c.err_starts.empty()) {
            EXPECT_EQ(err, "");
        }
        // This is the file the program writes when it cannot get a console, as the test without a
        // terminal in dialogue_test.cpp shows; its absence means that the request was answered
        // before that point.
        EXPECT_FALSE(std::filesystem::exists(dir.path() / "qz_out.log"));
        EXPECT_FALSE(std::filesystem::exists(dir.path() / "air-voltage.log"));
    }
}

}  // namespace
}  // namespace airlog::testing
