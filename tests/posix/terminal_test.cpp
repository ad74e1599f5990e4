// The terminal console on a real pseudo-terminal: each case runs the console
// in a child process whose controlling terminal is the pair's slave, while
// the test types into the master and reads what the child reports.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "console/console_platform.hpp"
#include "support/posix/pty_pair.hpp"

namespace airlog::console {
namespace {

using namespace std::chrono_literals;
using testing::PtyPair;

int g_report_fd = -1;

// Child side: a line for the test. Async-signal-safe, so a close hook may use it.
void say(const char* text) noexcept {
    [[maybe_unused]] ssize_t n = ::write(g_report_fd, text, std::strlen(text));
    n = ::write(g_report_fd, "\n", 1);
}
void say(const std::string& text) { say(text.c_str()); }

bool same_modes(const termios& a, const termios& b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag && a.c_lflag == b.c_lflag &&
           std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

// Child side: records until `count` keys came or the time ran out.
std::vector<int> read_keys(ConsolePlatform& console, std::size_t count, std::chrono::milliseconds limit) {
    std::vector<int> keys;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (keys.size() < count && std::chrono::steady_clock::now() < deadline) {
        if (!console.has_input()) {
            console.idle();
            continue;
        }
        InputRecord records[8];
        const std::size_t n = console.read_input(records);
        for (std::size_t i = 0; i < n; ++i)
            if (records[i].kind == InputRecord::Kind::key) keys.push_back(records[i].key);
    }
    return keys;
}

// A child process with the pair's slave as its controlling terminal and
// standard streams, running `body`; its exit code is the body's result.
class TerminalChild {
public:
    TerminalChild(PtyPair& pty, const std::function<int()>& body) : pty_(pty) {
        int fds[2];
        if (::pipe(fds) != 0) throw std::runtime_error("pipe");
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(fds[0]);
            g_report_fd = fds[1];
            ::setsid();
            const int slave = ::open(pty.slave_path().c_str(), O_RDWR);  // becomes the controlling terminal
            if (slave < 0) ::_exit(90);
            ::dup2(slave, 0);
            ::dup2(slave, 1);
            ::dup2(slave, 2);
            ::_exit(body());
        }
        ::close(fds[1]);
        report_fd_ = fds[0];
    }
    ~TerminalChild() {
        if (pid_ > 0 && !reaped_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        ::close(report_fd_);
    }
    TerminalChild(const TerminalChild&) = delete;
    TerminalChild& operator=(const TerminalChild&) = delete;

    pid_t pid() const { return pid_; }

    /// Waits until the child reported a line starting with `prefix`; gives it.
    std::string wait_for(const std::string& prefix, std::chrono::milliseconds limit = 5s) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        for (;;) {
            for (std::size_t start = 0, end; (end = reports_.find('\n', start)) != std::string::npos; start = end + 1) {
                const std::string line = reports_.substr(start, end - start);
                if (line.starts_with(prefix)) {
                    reports_.erase(0, end + 1);
                    return line;
                }
            }
            if (std::chrono::steady_clock::now() >= deadline || !pump(10)) return "(no report " + prefix + ")";
        }
    }

    /// The child's wait status once it ended.
    int status(std::chrono::milliseconds limit = 5s) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        int status = 0;
        while (::waitpid(pid_, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() >= deadline) return -1;
            pump(10);
        }
        reaped_ = true;
        while (pump(0)) {
        }
        return status;
    }

    /// What the child wrote to its terminal so far.
    const std::string& output() const { return output_; }

private:
    // Reads what is waiting on the master (so the child never blocks on a full
    // terminal) and on the report pipe; false once the pipe is closed.
    bool pump(int timeout_ms) {
        pollfd fds[2] = {{pty_.master_fd(), POLLIN, 0}, {report_fd_, POLLIN, 0}};
        if (::poll(fds, 2, timeout_ms) <= 0) return true;
        char buffer[4096];
        if (fds[0].revents & POLLIN) {
            const ssize_t n = ::read(pty_.master_fd(), buffer, sizeof buffer);
            if (n > 0) output_.append(buffer, static_cast<std::size_t>(n));
        }
        if (fds[1].revents & (POLLIN | POLLHUP)) {
            const ssize_t n = ::read(report_fd_, buffer, sizeof buffer);
            if (n <= 0) return false;
            reports_.append(buffer, static_cast<std::size_t>(n));
        }
        return true;
    }

    PtyPair& pty_;
    pid_t pid_ = -1;
    int report_fd_ = -1;
    bool reaped_ = false;
    std::string reports_;
    std::string output_;
};

termios modes_of(int fd) {
    termios t{};
    ::tcgetattr(fd, &t);
    return t;
}

TEST(TerminalTest, RawWhileRunningAndGivenBackExactly) {
    PtyPair pty;
    const termios before = modes_of(pty.slave_fd());
    TerminalChild child(pty, [] {
        const termios saved = modes_of(0);
        auto console = make_console_platform();
        if (console->start() != StartResult::ok) return 10;
        const termios raw = modes_of(0);
        const bool is_raw = (raw.c_lflag & (ICANON | ECHO | ISIG | IEXTEN)) == 0 &&
                            (raw.c_iflag & (ICRNL | IXON | IXOFF)) == 0 && (raw.c_oflag & OPOST) == 0;
        say(is_raw ? "raw yes" : "raw no");
        // Ctrl+C, Ctrl+Z, Ctrl+S and Ctrl+Q are keys; Ctrl+\ (no key of its
        // own) raises no signal; CR stays CR.
        std::string keys = "keys";
        for (int key : read_keys(*console, 6, 3s)) keys += " " + std::to_string(key);
        say(keys);
        console->end();
        console->end();
        say(same_modes(saved, modes_of(0)) ? "restored yes" : "restored no");
        return 0;
    });
    EXPECT_EQ(child.wait_for("raw"), "raw yes");
    pty.send("\x03\x1a\x13\x11\x1c\ra", 0ms);
    EXPECT_EQ(child.wait_for("keys"), "keys 3 26 19 17 13 97");
    EXPECT_EQ(child.wait_for("restored"), "restored yes");
    const int status = child.status();
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_TRUE(same_modes(before, modes_of(pty.slave_fd())));
}

TEST(TerminalTest, EscapeAloneBecomesEscOnceTheWaitHasPassed) {
    PtyPair pty;
    TerminalChild child(pty, [] {
        auto console = make_console_platform();
        if (console->start() != StartResult::ok) return 10;
        say("ready");
        const auto started = std::chrono::steady_clock::now();
        std::string keys = "keys";
        for (int key : read_keys(*console, 2, 3s)) keys += " " + std::to_string(key);
        say(keys);
        const auto waited = std::chrono::steady_clock::now() - started;
        say(waited < 2s ? "in time" : "too slow");
        console->end();
        return 0;
    });
    child.wait_for("ready");
    pty.send("\x1b[D", 0ms);  // Left arrow
    std::this_thread::sleep_for(100ms);
    pty.send("\x1b", 0ms);
    EXPECT_EQ(child.wait_for("keys"), "keys 19 27");
    EXPECT_EQ(child.wait_for("in"), "in time");
    EXPECT_EQ(child.status(), 0);
}

TEST(TerminalTest, WithoutATerminalThereIsNoConsole) {
    PtyPair pty;
    TerminalChild child(pty, [] {
        // A new session has no controlling terminal, and standard input is not one.
        const pid_t inner = ::fork();
        if (inner == 0) {
            ::setsid();
            const int null = ::open("/dev/null", O_RDWR);
            ::dup2(null, 0);
            auto console = make_console_platform();
            ::_exit(console->start() == StartResult::no_console ? 0 : 1);
        }
        int status = 0;
        ::waitpid(inner, &status, 0);
        say(WIFEXITED(status) && WEXITSTATUS(status) == 0 ? "no console" : "console found");
        return 0;
    });
    EXPECT_EQ(child.wait_for("no"), "no console");
}

TEST(TerminalTest, InterruptAndQuitSignalsAreBreaks) {
    PtyPair pty;
    TerminalChild child(pty, [] {
        auto console = make_console_platform();
        if (console->start() != StartResult::ok) return 10;
        take_pending_break();
        for (int round = 0; round < 2; ++round) {
            say("ready");
            const auto deadline = std::chrono::steady_clock::now() + 3s;
            bool seen = false;
            while (!seen && std::chrono::steady_clock::now() < deadline) {
                console->idle();
                seen = take_pending_break();
            }
            say(seen ? "break" : "none");
        }
        console->end();
        return 0;
    });
    for (int signal_number : {SIGINT, SIGQUIT}) {
        child.wait_for("ready");
        ::kill(child.pid(), signal_number);
        EXPECT_EQ(child.wait_for("b"), "break") << signal_number;
    }
    const int status = child.status();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST(TerminalTest, ResizeGivesTheNewSize) {
    PtyPair pty;
    winsize size{};
    size.ws_row = 20;
    size.ws_col = 60;
    ::ioctl(pty.master_fd(), TIOCSWINSZ, &size);
    TerminalChild child(pty, [] {
        auto console = make_console_platform();
        if (console->start() != StartResult::ok) return 10;
        ScreenInfo info;
        console->query_screen(info);
        say("size " + std::to_string(info.rows) + "x" + std::to_string(info.cols));
        int rows = 0;
        int cols = 0;
        const auto deadline = std::chrono::steady_clock::now() + 3s;
        bool resized = false;
        while (!resized && std::chrono::steady_clock::now() < deadline) {
            console->idle();
            resized = console->take_resize(rows, cols);
        }
        say("resized " + std::to_string(rows) + "x" + std::to_string(cols));
        console->end();
        return 0;
    });
    EXPECT_EQ(child.wait_for("size"), "size 20x60");
    size.ws_row = 12;
    size.ws_col = 41;
    ::ioctl(pty.master_fd(), TIOCSWINSZ, &size);
    EXPECT_EQ(child.wait_for("resized"), "resized 12x41");
    EXPECT_EQ(child.status(), 0);
}

TEST(TerminalTest, GoingOnAfterAStopSetsTheRawModesAgainAndRepaints) {
    PtyPair pty;
    const termios cooked = modes_of(pty.slave_fd());
    TerminalChild child(pty, [] {
        auto console = make_console_platform();
        if (console->start() != StartResult::ok) return 10;
        say("started");
        int rows = 0;
        int cols = 0;
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        bool repaint = false;
        while (!repaint && std::chrono::steady_clock::now() < deadline) {
            console->idle();
            repaint = console->take_resize(rows, cols);
        }
        const termios now = modes_of(0);
        say(repaint && (now.c_lflag & (ICANON | ECHO | ISIG)) == 0 ? "raw again" : "still cooked");
        console->end();
        return 0;
    });
    ASSERT_EQ(child.wait_for("started"), "started");
    // As a shell does while the program is stopped: its own modes back.
    ::kill(child.pid(), SIGSTOP);
    ::tcsetattr(pty.slave_fd(), TCSANOW, &cooked);
    ::kill(child.pid(), SIGCONT);
    EXPECT_EQ(child.wait_for("raw"), "raw again");
    EXPECT_EQ(child.status(), 0);
}

// A signal that asks for the end only records it and cuts the wait short;
// the end that follows gives the terminal back, and the process then ends
// killed by that signal.
TEST(TerminalTest, AnEndSignalEndsTheWaitThenTheEndGivesTheTerminalBackAndTheSignalEndsTheProcess) {
    for (int signal_number : {SIGTERM, SIGHUP, SIGUSR1, SIGUSR2, SIGALRM}) {
        SCOPED_TRACE(signal_number);
        PtyPair pty;
        const termios before = modes_of(pty.slave_fd());
        TerminalChild child(pty, [] {
            auto console = make_console_platform();
            if (console->start() != StartResult::ok) return 10;
            console->set_mouse_reporting(true);
            say("ready");
            while (outside_end_cause() == 0) console->wait_for_input(60000);
            say("end asked for");
            console->end();
            return end_as_asked(0);
        });
        child.wait_for("ready");
        ::kill(child.pid(), signal_number);
        EXPECT_EQ(child.wait_for("end asked"), "end asked for");
        const int status = child.status();
        ASSERT_TRUE(WIFSIGNALED(status)) << status;
        EXPECT_EQ(WTERMSIG(status), signal_number);
        EXPECT_TRUE(same_modes(before, modes_of(pty.slave_fd())));
        // Mouse reports were switched off again on the way out.
        const std::string& out = child.output();
        EXPECT_NE(out.rfind("\x1b[?1000l"), std::string::npos);
        EXPECT_GT(out.rfind("\x1b[?1000l"), out.rfind("\x1b[?1000h"));
    }
}

}  // namespace
}  // namespace airlog::console
