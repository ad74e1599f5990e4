// How the program leaves a real terminal, whatever ends it: the report whole,
// the shell's next output on a fresh line below everything, the terminal's
// Alt setting given back; and what it asks of the terminal and sends to it
// in a character set other than UTF-8.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "e2e/terminal_pane.hpp"

namespace airlog::testing {
namespace {

using namespace std::chrono_literals;

struct EndCase {
    const char* name;
    bool acquiring;                                  // answers 5 and 1 with an instrument
    bool box;                                        // the alert box is shown first
    std::function<void(TerminalPane&, const std::string& pid)> end;
    int status;
    std::vector<std::string> last_rows;  // the rows just above the shell's output
};

void keys(TerminalPane& pane, const char* names) { pane.press(names); }
void signal(const std::string& pid, const char* name) { run_command(std::string("kill -") + name + " " + pid); }

TEST(TerminalEnd, EveryEndLeavesTheReportWholeAndTheShellBelowIt) {
    const std::vector<EndCase> cases = {
        {"Esc during the acquisition", true, false, [](auto& p, auto&) { keys(p, "Escape"); }, 0,
         {"Inserire 0 per accodare al vecchio Log, 1 per crearne uno nuovo: 1"}},
        {"Alt+C at the question", false, false, [](auto& p, auto&) { keys(p, "M-c"); }, 0,
         {"Cancelled at: ASK_LINE (0)", "MAIN (21) in airlog"}},
        {"Alt+C while the box waits", false, true, [](auto& p, auto&) { keys(p, "M-c"); }, 0,
         {kPortPrompt + "COM3", "Cancelled at: MAIN (21) in airlog"}},
        {"Quit in the box", false, true, [](auto& p, auto&) { keys(p, "Enter"); }, 1,
         {"Error BASE/1003  Variable does not exist: COM3", "Called from MAIN(21)"}},
        {"SIGINT during the acquisition", true, false, [](auto&, auto& pid) { signal(pid, "INT"); }, 0,
         {"Cancelled at: LEGGEDASERIALE (77) in airlog", "MAIN (35) in airlog"}},
        // The shell says how the program ended, on a row of its own.
        {"SIGTERM at the question", false, false, [](auto&, auto& pid) { signal(pid, "TERM"); }, 128 + 15,
         {kPortPrompt.substr(0, kPortPrompt.size() - 1), "Terminated"}},
        {"SIGHUP at the question", false, false, [](auto&, auto& pid) { signal(pid, "HUP"); }, 128 + 1,
         {kPortPrompt.substr(0, kPortPrompt.size() - 1), "Hangup"}},
        // The box goes as it does for a cancel key, and the end is orderly.
        {"SIGTERM while the box waits", false, true, [](auto&, auto& pid) { signal(pid, "TERM"); }, 128 + 15,
         {kPortPrompt + "COM3", "Terminated"}},
        {"SIGUSR1 during the acquisition", true, false, [](auto&, auto& pid) { signal(pid, "USR1"); }, 128 + 10,
         {"Inserire 0 per accodare al vecchio Log, 1 per crearne uno nuovo: 1", "User defined signal 1"}},
    };
    for (const EndCase& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        TerminalPane pane(program("C.UTF-8", c.acquiring ? instrument("--rate 50 --value 4") : ""), dir.path());
        ASSERT_TRUE(pane.wait_for_text("della porta seriale:")) << pane.dump();
        if (c.acquiring) {
            pane.type("5");
            pane.press("Enter");
            ASSERT_TRUE(pane.wait_for_text("per crearne uno nuovo:")) << pane.dump();
            pane.type("1");
            pane.press("Enter");
            ASSERT_TRUE(acquiring(dir)) << pane.dump();
        }
        if (c.box) {
            pane.type("COM3");
            pane.press("Enter");
            ASSERT_TRUE(pane.wait_for_text("Variable does not exist: COM3")) << pane.dump();
        }
        ASSERT_FALSE(dir.read("pid").empty());
        c.end(pane, dir.read("pid"));
        ASSERT_TRUE(pane.wait_for_text(kAfter)) << pane.dump();
        EXPECT_EQ(std::atoi(dir.read("status").c_str()), c.status);

        // The shell's output starts a row of its own, right below the last
        // rows the program wrote, and nothing follows it.
        auto rows = pane.rows();
        while (!rows.empty() && rows.back().empty()) rows.pop_back();
        ASSERT_FALSE(rows.empty());
        EXPECT_EQ(rows.back(), kAfter) << pane.dump();
        ASSERT_GT(rows.size(), c.last_rows.size());
        const std::vector<std::string> above(rows.end() - 1 - static_cast<long>(c.last_rows.size()), rows.end() - 1);
        EXPECT_EQ(above, c.last_rows) << pane.dump();

        // The terminal's Alt setting was asked for at the start and given
        // back at the end.
        const std::string bytes = pane.bytes();
        const auto asked = bytes.find("\x1b[?1036s\x1b[?1036h");
        EXPECT_LT(asked, bytes.find("Inserire"));
        EXPECT_NE(bytes.rfind("\x1b[?1036r"), std::string::npos);
        EXPECT_GT(bytes.rfind("\x1b[?1036r"), asked);
    }
}

TEST(TerminalCharacterSet, WithoutUtf8TheBoxIsDrawnInAsciiAndEveryByteIsOne) {
    TempDir dir;
    TerminalPane pane("export LC_ALL=C; " + program("C"), dir.path());
    ASSERT_TRUE(pane.wait_for_text("della porta seriale:")) << pane.dump();
    pane.type("COM3");
    pane.press("Enter");
    ASSERT_TRUE(pane.wait_for_text("Variable does not exist: COM3")) << pane.dump();
    const auto rows = pane.rows();
    ASSERT_GE(rows.size(), 15u);
    const std::string edge = std::string(13, ' ') + "+" + std::string(52, '-') + "+";
    EXPECT_EQ(rows[10], edge) << pane.dump();
    EXPECT_EQ(rows[14], edge) << pane.dump();
    EXPECT_EQ(rows[12], std::string(13, ' ') + "|" + std::string(52, ' ') + "|") << pane.dump();
    for (unsigned char b : pane.bytes()) ASSERT_LT(b, 0x80) << "a byte of a UTF-8 sequence reached the terminal";
    pane.type("q");
    EXPECT_TRUE(pane.wait_for_text(kAfter)) << pane.dump();
}

}  // namespace
}  // namespace airlog::testing
