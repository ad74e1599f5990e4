// The console's control handler as the system calls it, on a thread of its
// own: the window closed (log-off and shut-down alike) becomes the orderly
// end on the program's thread, which the handler waits for. An outside end
// is for the whole process and never withdrawn, so it has a test program of
// its own.
#include "console/control_events_win32.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "console/console.hpp"
#include "console/console_platform.hpp"

namespace airlog::console {
namespace {

std::atomic<int> g_hook_calls{0};
void count_hook() noexcept { ++g_hook_calls; }

TEST(ControlEvents, ACloseIsTheOrderlyEndOnTheProgramsThreadAndTheHandlerWaitsForIt) {
    auto platform = make_console_platform();
    Console console(*platform);
    if (console.start() != StartResult::ok)
        GTEST_SKIP() << "no console for this process: run it on a terminal, as tests/wine/run-unit-tests.sh does";
    set_close_hook(&count_hook);
    EXPECT_EQ(handle_control_event(CTRL_C_EVENT), FALSE) << "Ctrl+C is a key, left to the system as a signal";

    std::atomic<DWORD> returned_at{0};
    std::atomic<BOOL> handled{FALSE};
    std::thread system([&] {
        handled = handle_control_event(CTRL_CLOSE_EVENT);
        returned_at = GetTickCount();
    });
    // A question waiting for its answer: the close ends the wait at once.
    const DWORD asked = GetTickCount();
    EXPECT_EQ(console.keyboard().read_key(true, 0, Events::keys), 0);
    EXPECT_LT(GetTickCount() - asked, 2000u);
    EXPECT_TRUE(console.keyboard().end_requested());
    EXPECT_EQ(console.keyboard().end_cause(), EndCause::outside);
    EXPECT_EQ(outside_end_cause(), static_cast<int>(CTRL_CLOSE_EVENT));

    Sleep(300);
    EXPECT_EQ(returned_at.load(), 0u) << "the handler waits while the end runs";
    console.end();
    const DWORD ended = GetTickCount();
    EXPECT_EQ(end_as_asked(1), 1) << "the exit status stays the program's";
    system.join();
    EXPECT_TRUE(handled.load());
    EXPECT_GE(returned_at.load(), ended);
    EXPECT_LT(returned_at.load() - ended, 1000u) << "and returns once the end is over";
    EXPECT_EQ(g_hook_calls.load(), 1) << "devices still open are closed before the system ends the process";
    set_close_hook(nullptr);
}

}  // namespace
}  // namespace airlog::console
