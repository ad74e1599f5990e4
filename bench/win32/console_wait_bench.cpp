// What waiting costs the program in a Windows console, measured on the
// console and serial layers driven as the program drives them: a question
// waiting with nothing typed (the keyboard's wait for a key, for 10 s: the
// wake-ups a second, target at most 1, and the processor time), and the time
// from Esc written into the console's input to the end of the acquisition's
// line reading, with the instrument on COM5 sending five lines a second and
// silent (target 0.2 s). tools/run-windows-bench gives it a console (under
// Wine, a terminal) and joins COM5 and COM15, the instrument's end.
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>
#include <vector>

#include "acquisition/clock.hpp"
#include "acquisition/line_reader.hpp"
#include "bench/win32/forwarding_console.hpp"
#include "bench/win32/process_time.hpp"
#include "console/console.hpp"
#include "console/keyboard.hpp"
#include "console/reports.hpp"
#include "link/serial_link.hpp"
#include "link/serial_platform.hpp"
#include "tests/support/win32/com_peer.hpp"

namespace {

using namespace airlog;
using WallClock = std::chrono::steady_clock;

constexpr int kPort = 5;
constexpr double kQuestionSeconds = 10;
constexpr int kEscRuns = 10;

double seconds_since(WallClock::time_point start) {
    return std::chrono::duration<double>(WallClock::now() - start).count();
}

/// Counts the console layer's waits: each return is a wake-up.
class WaitCountingConsole final : public bench::ForwardingConsole {
public:
    using ForwardingConsole::ForwardingConsole;
    long waits = 0;
    void wait_for_input(int limit_ms) override {
        ForwardingConsole::wait_for_input(limit_ms);
        ++waits;
    }
    void idle() override {
        ForwardingConsole::idle();
        ++waits;
    }
};

bool started(console::Console& console) {
    if (console.start() == console::StartResult::ok) return true;
    std::fprintf(stderr,
                 "console_wait_bench: no console for this process: run it on a terminal (under Wine: "
                 "tools/run-windows-bench)\n");
    return false;
}

bool measure_question() {
    WaitCountingConsole counting(console::make_console_platform());
    console::Console console(counting);
    if (!started(console)) return false;
    const double cpu_before = bench::process_cpu_seconds();
    const auto start = WallClock::now();
    console.keyboard().read_key(true, kQuestionSeconds, console::Events::keys);
    const double wall = seconds_since(start);
    const double cpu = bench::process_cpu_seconds() - cpu_before;
    console.end();
    std::printf("waiting question, nothing typed: %.1f wake-ups a second (target <= 1), %.3f s of processor time "
                "in %.1f s (%.2f%% of one core)\n",
                static_cast<double>(counting.waits) / wall, cpu, wall, 100 * cpu / wall);
    return true;
}

// Esc as the console's keyboard gives it: a key press and its release.
bool type_esc() {
    const HANDLE input = CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                     nullptr, OPEN_EXISTING, 0, nullptr);
    if (input == INVALID_HANDLE_VALUE) return false;
    INPUT_RECORD records[2]{};
    for (int i = 0; i < 2; ++i) {
        records[i].EventType = KEY_EVENT;
        KEY_EVENT_RECORD& key = records[i].Event.KeyEvent;
        key.bKeyDown = i == 0;
        key.wRepeatCount = 1;
        key.wVirtualKeyCode = VK_ESCAPE;
        key.wVirtualScanCode = 1;
        key.uChar.UnicodeChar = 27;
    }
    DWORD written = 0;
    const bool ok = WriteConsoleInputW(input, records, 2, &written) && written == 2;
    CloseHandle(input);
    return ok;
}

// Reads lines as the acquisition does until Esc ends it, Esc being typed
// at a different moment of the instrument's rhythm each run; gives each
// run's delay in seconds, none when a run failed.
std::vector<double> esc_delays(link::SerialLink& link, testing::ComPeer& instrument, bool sending) {
    std::vector<double> delays;
    auto clock = acquisition::make_system_clock();
    for (int run = 0; run < kEscRuns; ++run) {
        auto platform = console::make_console_platform();
        console::Console console(*platform);
        if (!started(console)) return {};
        link.flush(kPort);
        acquisition::LineReader reader(link, console, *clock);
        std::atomic<bool> done{false};
        std::atomic<bool> typed{false};
        WallClock::time_point typed_at{};
        std::thread instrument_thread([&] {
            while (sending && !done.load()) {
                instrument.send("1234\r\n");
                Sleep(200);
            }
        });
        std::thread typist([&] {
            Sleep(static_cast<DWORD>(1500 + run * 97 % 1000));
            typed_at = WallClock::now();
            typed.store(type_esc());
        });
        WallClock::time_point ended{};
        try {
            for (;;) reader.read(kPort);
        } catch (const console::OrderlyEnd&) {
            ended = WallClock::now();
        }
        typist.join();
        done.store(true);
        instrument_thread.join();
        console.end();
        if (!typed.load()) return {};
        delays.push_back(std::chrono::duration<double>(ended - typed_at).count());
    }
    return delays;
}

bool measure_esc(link::SerialLink& link, testing::ComPeer& instrument, bool sending) {
    std::vector<double> delays = esc_delays(link, instrument, sending);
    if (delays.empty()) {
        std::fprintf(stderr, "console_wait_bench: Esc could not be written into the console's input\n");
        return false;
    }
    std::sort(delays.begin(), delays.end());
    std::printf("Esc to the end, instrument %s: median %.3f s, worst %.3f s over %zu runs (target 0.2 s)\n",
                sending ? "sending" : "silent", delays[delays.size() / 2], delays.back(), delays.size());
    return true;
}

}  // namespace

int main() {
    // Each figure shows as soon as it is measured.
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    if (!measure_question()) return 1;

    testing::ComPeer instrument;
    auto serial = link::make_serial_platform();
    link::SerialLink link(*serial);
    if (!instrument.open() || !link.open(kPort) || !link.configure(kPort, 9600, "N", 8, 1)) {
        std::fprintf(stderr,
                     "console_wait_bench: COM5 and COM15 do not open: run it through tools/run-windows-bench, "
                     "which joins them with a pseudo-terminal pair\n");
        return 1;
    }
    if (!measure_esc(link, instrument, true) || !measure_esc(link, instrument, false)) return 1;
    link.close(kPort);
    return 0;
}
