// The start-up dialogue, the error box and the reports, in a real terminal.
#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>
#include <string>
#include <thread>
#include <filesystem>

#include "e2e/instrument_pane.hpp"

namespace airlog::testing {
namespace {

const std::string kPortPrompt = "Inserire il numero della porta seriale: ";
const std::string kLogPrompt = "Inserire 0 per accodare al vecchio Log, 1 per crearne uno nuovo: ";

/// The columns first to first + count - 1 of a row, counted in characters.
std::string columns(const std::string& row, std::size_t first, std::size_t count) {
    std::u32string wide;
    for (std::size_t i = 0; i < row.size();) {
        const auto c = static_cast<unsigned char>(row[i]);
        // The first byte of a UTF-8 sequence tells its length: below 0x80 one byte, below 0xE0
        // two, below 0xF0 three, otherwise four.
        const int len = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        // The mask keeps the first byte's payload bits, and each later byte adds six. For "│",
        // bytes E2 94 82, the mask is 0x0F and leaves 2; then 2 becomes 0x94, and 0x94 becomes
        // 0x2502.
        char32_t cp = len == 1 ? c : c & (0x3F >> (len - 1));
        // The bound on i + k keeps a sequence cut off at the row's end from being read past it.
        for (int k = 1; k < len && i + k < row.size(); ++k) cp = (cp << 6) | (row[i + k] & 0x3F);
        wide += cp;
        i += len;
    }
    // Rows come without trailing blanks; padding lets substr() reach any column and makes a
    // missing one read as a space.
    wide.resize(std::max(wide.size(), first + count), U' ');
    std::string out;
    for (char32_t cp : wide.substr(first, count)) {
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            // The reverse of the decoding: 0x2502 gives E2, 94 and 82 again.
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }
    return out;
}

/// Runs the program in a pane, keeping the terminal's modes from before and
/// after it and its exit status in files of the directory.
std::string wrapped(const std::string& redirect = "") {
    return "stty -g > modes-before; " + shell_quote(kBinary) + " " + redirect +
           "; echo $? > status; stty -g > modes-after; sleep 60";
}

using DialogueTest = EndToEndTest;

// Follows the dialogue from the banner to a cancel at the log question, with the screen rows
// checked by number: the banner fills rows 0 to 4, the questions stand on 5 and 6, and the cancel
// report starts on 7.
TEST_F(DialogueTest, BannerPromptsEchoAndCancelAtTheSecondQuestion) {
    TmuxSession term(wrapped(), dir.path());
    ASSERT_TRUE(term.wait_for_text("della porta seriale:")) << term.dump();
    auto rows = term.screen();
    ASSERT_GE(rows.size(), 6u);
    EXPECT_EQ(rows[0], "");
    EXPECT_EQ(rows[1], "Acquisizione da seriale 9600,N,8,1 1800 dati positivi/negativi in 6 minuti");
    EXPECT_EQ(rows[2], "");
    EXPECT_EQ(rows[3], "Esegue la media a 4 decimali e accoda il dato sul file air-voltage.log");
    EXPECT_EQ(rows[4], "");
    EXPECT_EQ(rows[5] + " ", kPortPrompt);
    // The port prompt is 40 characters long with its final space, so the cursor waits in column
    // 40.
    EXPECT_EQ(term.cursor(), std::make_pair(5, 40));

    // "12x" loses its x to Backspace and its 2 to Left; the 7 then makes it "17".
    term.type("12x");
    term.press("BSpace");
    term.press("Left");  // erases like Backspace
    term.type("7");
    ASSERT_TRUE(term.wait_for_text(kPortPrompt + "17")) << term.dump();
    term.press("Enter");
    ASSERT_TRUE(term.wait_for_text("per crearne uno nuovo:")) << term.dump();
    EXPECT_EQ(term.screen()[6] + " ", kLogPrompt);

    // The answer is left without Enter, so the cancel comes while the question is still open.
    term.type("0");
    term.press("M-c");
    ASSERT_TRUE(term.wait_for_text("MAIN (22) in airlog")) << term.dump();
    rows = term.screen();
    EXPECT_EQ(rows[6], kLogPrompt + "0");
    EXPECT_EQ(rows[7], "Cancelled at: ASK_LINE (0)");
    EXPECT_EQ(rows[8], "MAIN (22) in airlog");
    EXPECT_EQ(status(term), 0);
    expect_modes_restored();
    // Nothing was evaluated or prepared: no log was made.
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "air-voltage.log"));
}

// Takes one failed lookup through each way of answering its box: Retry and Escape bring the box
// back, Quit ends the program with status 1 and the report on the error stream.
TEST_F(DialogueTest, VariableErrorBoxRetryEscThenQuit) {
    TmuxSession term(wrapped("2> errors"), dir.path());
    ASSERT_TRUE(term.wait_for_text("della porta seriale:")) << term.dump();
    term.type("COM3");
    term.press("Enter");
    const std::string message = "Error BASE/1003  Variable does not exist: COM3";
    ASSERT_TRUE(term.wait_for_text(message)) << term.dump();

    // The box spans columns 13 to 66: two borders around 52 columns. The message has 46 characters
    // and starts in column 17, which leaves three blanks on either side.
    auto check_box = [&] {
        auto rows = term.screen();
        ASSERT_GE(rows.size(), 15u) << term.dump();
        EXPECT_EQ(columns(rows[10], 13, 54), "┌" + std::string() + [] {
            std::string s;
            for (int i = 0; i < 52; ++i) s += "─";
            return s;
        }() + "┐") << term.dump();
        EXPECT_EQ(columns(rows[11], 17, message.size()), message);
        EXPECT_EQ(columns(rows[11], 13, 1), "│");
        EXPECT_EQ(columns(rows[11], 66, 1), "│");
        EXPECT_EQ(columns(rows[13], 32, 6), " Quit ");
        EXPECT_EQ(columns(rows[13], 40, 7), " Retry ");
        EXPECT_EQ(columns(rows[14], 13, 1), "└");
        EXPECT_EQ(columns(rows[14], 66, 1), "┘");
    };
    check_box();
    // The selected button is drawn blue, the others red.
    auto coloured = term.screen_with_colours();
    // "44m" and "41m" are the ends of the terminal's escape sequences for a blue and a red
    // background; the first must stand directly before the Quit label.
    EXPECT_NE(coloured[13].find("44m Quit "), std::string::npos) << coloured[13];
    EXPECT_NE(coloured[13].find("41m"), std::string::npos) << coloured[13];

    term.type("r");  // Retry: the lookup fails again and the same box comes back
    // The box that comes back looks just like the one before, so there is no new text to wait for,
    // and a fixed pause gives the program time to redraw.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    check_box();
    term.press("Escape");  // no choice: the box is drawn again
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    check_box();
    term.press("Enter");  // Quit
    EXPECT_EQ(status(term), 1) << term.dump();
    EXPECT_EQ(dir.read("errors"), "\r\n" + message + "\r\nCalled from MAIN(21)  ");
    // The box is gone and the screen is as it was under it.
    auto rows = term.screen();
    EXPECT_EQ(rows[5], kPortPrompt + "COM3");
    for (int r = 10; r <= 14; ++r) EXPECT_EQ(rows[r], "") << r;
    expect_modes_restored();
}

// setsid starts the program in a new session, which has no controlling terminal, and all three
// standard streams are redirected, so no console can be found. With -w it waits and passes on the
// program's status.
TEST(NoTerminal, UnrecoverableReportAndInternalErrorLog) {
    TempDir dir;
    const std::string command = "cd " + shell_quote(dir.path().string()) + " && timeout -k 5 60 setsid -w " + shell_quote(kBinary) +
                                " </dev/null >out 2>errors; echo $?";
    EXPECT_EQ(run_command(command), "1\n");
    EXPECT_EQ(dir.read("errors"), "\r\nUnrecoverable error 10001: Can't allocate console\r\n");
    const std::string log = dir.read("qz_out.log");
    // The log names the program by its path, which goes into a regular expression here; a
    // backslash is put before each special character, so a dot in the path matches just a dot.
    const std::regex expected("Application Internal Error - " + std::regex_replace(kBinary, std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)") +
                              "\r\nTerminated at: \\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2}\r\n"
                              "Unrecoverable error 10001: Can't allocate console\r\n-{72}\r\n");
    EXPECT_TRUE(std::regex_match(log, expected)) << log;
    EXPECT_EQ(dir.read("out"), "");
}

}  // namespace
}  // namespace airlog::testing
