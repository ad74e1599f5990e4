// The terminal console's waits on a real pseudo-terminal: a wait sleeps until
// a key, a resize, a break or its limit, and a look at the keyboard finds the
// keys typed before the start as well as those typed while it slept.
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "console/console_platform.hpp"

namespace airlog::console {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Child side: a line for the test, after the console's own bytes.
void say(const std::string& text) {
    const std::string line = "\n@" + text + "\n";
    [[maybe_unused]] const ssize_t n = ::write(STDOUT_FILENO, line.data(), line.size());
}

long ms_since(Clock::time_point start) {
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

// Child side: one wait with a limit of `limit_ms`; says what ended it.
void wait_once(ConsolePlatform& console, int limit_ms) {
    const auto start = Clock::now();
    int rows = 0;
    int cols = 0;
    console.wait_for_input(limit_ms);
    const long took = ms_since(start);
    if (console.has_input()) {
        InputRecord records[4];
        const std::size_t n = console.read_input(records);
        say("key " + std::to_string(n > 0 ? records[0].key : -1) + " " + std::to_string(took));
    } else if (console.take_resize(rows, cols)) {
        say("resize " + std::to_string(rows) + "x" + std::to_string(cols) + " " + std::to_string(took));
    } else if (take_pending_break()) {
        say("break " + std::to_string(took));
    } else {
        say("limit " + std::to_string(took));
    }
}

class Child {
public:
    Child() {
        winsize size{};
        size.ws_row = 24;
        size.ws_col = 80;
        pid_ = ::forkpty(&master_, nullptr, nullptr, &size);
        if (pid_ == 0) {
            // A key typed before the start waits in the terminal.
            std::this_thread::sleep_for(300ms);
            auto console = make_console_platform();
            if (console->start() != StartResult::ok) ::_exit(10);
            say("started");
            if (console->has_input()) {
                InputRecord records[4];
                const std::size_t n = console->read_input(records);
                say("early " + std::to_string(n > 0 ? records[0].key : -1));
            }
            for (int i = 0; i < 3; ++i) wait_once(*console, 8000);
            wait_once(*console, 300);
            console->end();
            ::_exit(0);
        }
    }
    ~Child() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        ::close(master_);
    }
    void type(const std::string& keys) {
        [[maybe_unused]] const ssize_t n = ::write(master_, keys.data(), keys.size());
    }
    int master() const { return master_; }
    pid_t pid() const { return pid_; }

    /// The next "@" line the child said, or "" after 10 s.
    std::string next() {
        const auto deadline = Clock::now() + 10s;
        for (;;) {
            if (const auto at = seen_.find("\n@"); at != std::string::npos) {
                if (const auto end = seen_.find('\n', at + 2); end != std::string::npos) {
                    std::string line = seen_.substr(at + 2, end - at - 2);
                    while (!line.empty() && line.back() == '\r') line.pop_back();
                    seen_.erase(0, end);
                    return line;
                }
            }
            if (Clock::now() >= deadline) return "";
            pollfd p{master_, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) continue;
            char buffer[1024];
            const ssize_t n = ::read(master_, buffer, sizeof buffer);
            if (n <= 0) return "";
            seen_.append(buffer, static_cast<std::size_t>(n));
        }
    }

private:
    int master_ = -1;
    pid_t pid_ = -1;
    std::string seen_;
};

// The number after the words, and the words.
std::pair<std::string, long> split(const std::string& line) {
    const auto blank = line.rfind(' ');
    if (blank == std::string::npos) return {line, -1};
    return {line.substr(0, blank), std::atol(line.c_str() + blank + 1)};
}

TEST(TerminalWait, AWaitEndsOnAKeyAResizeOrABreakAndElseAtItsLimit) {
    Child child;
    ASSERT_GT(child.pid(), 0);
    child.type("a");
    ASSERT_EQ(child.next(), "started");
    EXPECT_EQ(child.next(), "early 97");

    // Each wait has 8 s; each event comes after 0.3 s and ends it well before.
    std::this_thread::sleep_for(300ms);
    child.type("k");
    auto [what, took] = split(child.next());
    EXPECT_EQ(what, "key 107");
    EXPECT_LT(took, 4000);

    std::this_thread::sleep_for(300ms);
    winsize size{};
    size.ws_row = 12;
    size.ws_col = 41;
    ::ioctl(child.master(), TIOCSWINSZ, &size);
    std::tie(what, took) = split(child.next());
    EXPECT_EQ(what, "resize 12x41");
    EXPECT_LT(took, 4000);

    std::this_thread::sleep_for(300ms);
    ::kill(child.pid(), SIGINT);
    std::tie(what, took) = split(child.next());
    EXPECT_EQ(what, "break");
    EXPECT_LT(took, 4000);

    // Nothing comes: the wait ends at its limit, not before.
    std::tie(what, took) = split(child.next());
    EXPECT_EQ(what, "limit");
    EXPECT_GE(took, 250);
}

}  // namespace
}  // namespace airlog::console
