// What waiting costs the program on a terminal, measured on build/airlog in a
// pseudo-terminal with a pseudo-terminal instrument: the system calls it
// makes per reading besides the serial reads (target at most 2; the floor is
// 1, the pause after each reading), how often it wakes up a second while a
// question waits with nothing typed (target at most 1), and how long Esc
// takes to end it while the instrument sends and while it is silent (target
// 0.2 s). The system calls are counted by tracing the process (ptrace).
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr const char* kLine = "1234\r\n";
constexpr long kLineBytes = 6;

std::string binary_path = AIRLOG_BINARY;

// The program in a terminal of its own, with an instrument on port 5; what it
// draws is read all the time, so that it never waits for the terminal.
class Run {
public:
    Run() {
        char pattern[] = "/tmp/airlog-wait-bench-XXXXXX";
        if (::mkdtemp(pattern) == nullptr) std::exit(2);
        dir_ = pattern;
        char name[256];
        int slave = -1;
        if (::openpty(&instrument_, &slave, name, nullptr, nullptr) != 0) std::exit(2);
        instrument_slave_ = slave;
        device_ = name;
        winsize size{};
        size.ws_row = 25;
        size.ws_col = 80;
        pid_ = ::forkpty(&terminal_, nullptr, nullptr, &size);
        if (pid_ < 0) std::exit(2);
        if (pid_ == 0) {
            if (::chdir(dir_.c_str()) != 0) ::_exit(126);
            ::setenv("AIRLOG_COM5", device_.c_str(), 1);
            ::setenv("LANG", "C.UTF-8", 1);
            ::execl(binary_path.c_str(), binary_path.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        reader_ = std::thread([this] { read_terminal(); });
    }
    ~Run() {
        if (pid_ > 0 && !ended_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        stop_ = true;
        reader_.join();
        ::close(terminal_);
        ::close(instrument_);
        ::close(instrument_slave_);
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }

    pid_t pid() const { return pid_; }
    const std::string& device() const { return device_; }

    bool wait_for(const std::string& text, std::chrono::milliseconds limit = 5s) {
        const auto deadline = Clock::now() + limit;
        while (Clock::now() < deadline) {
            {
                std::lock_guard lock(mutex_);
                if (shown_.find(text) != std::string::npos) return true;
            }
            std::this_thread::sleep_for(5ms);
        }
        return false;
    }
    void type(const std::string& keys) {
        [[maybe_unused]] const ssize_t n = ::write(terminal_, keys.data(), keys.size());
    }
    bool answer_questions() {
        if (!wait_for("porta seriale:")) return false;
        type("5\r");
        if (!wait_for("nuovo:")) return false;
        type("1\r");
        // The program empties the line's queues as it opens the port.
        std::this_thread::sleep_for(300ms);
        return true;
    }
    /// Sends readings at `per_second` until `stop` is set.
    void send_readings(double per_second, const std::atomic<bool>& stop) {
        const auto step = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / per_second));
        auto next = Clock::now();
        char drain[256];
        while (!stop) {
            [[maybe_unused]] const ssize_t n = ::write(instrument_, kLine, kLineBytes);
            while (::read(instrument_, drain, sizeof drain) > 0) {
            }
            next += step;
            std::this_thread::sleep_until(next);
        }
    }
    void make_instrument_non_blocking() { ::fcntl(instrument_, F_SETFL, ::fcntl(instrument_, F_GETFL) | O_NONBLOCK); }

    /// Seconds until the program has ended, or -1 after `limit`.
    double seconds_to_end(std::chrono::milliseconds limit = 5s) {
        const auto start = Clock::now();
        while (Clock::now() - start < limit) {
            if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
                ended_ = true;
                return std::chrono::duration<double>(Clock::now() - start).count();
            }
            std::this_thread::sleep_for(1ms);
        }
        return -1;
    }

private:
    void read_terminal() {
        char buffer[4096];
        while (!stop_) {
            pollfd p{terminal_, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) continue;
            const ssize_t n = ::read(terminal_, buffer, sizeof buffer);
            if (n <= 0) {
                std::this_thread::sleep_for(10ms);
                continue;
            }
            std::lock_guard lock(mutex_);
            shown_.append(buffer, static_cast<std::size_t>(n));
        }
    }

    std::string dir_;
    std::string device_;
    int instrument_ = -1;
    int instrument_slave_ = -1;
    int terminal_ = -1;
    pid_t pid_ = -1;
    bool ended_ = false;
    std::atomic<bool> stop_{false};
    std::thread reader_;
    std::mutex mutex_;
    std::string shown_;
};

struct Calls {
    long serial_reads = 0;
    long serial_bytes = 0;
    long other = 0;
    long wake_ups = 0;  // returns from calls that wait
};

bool waits(long nr) {
    switch (nr) {
        case SYS_pselect6: case SYS_ppoll: case SYS_nanosleep: case SYS_clock_nanosleep: case SYS_read:
#ifdef SYS_poll
        case SYS_poll:
#endif
#ifdef SYS_select
        case SYS_select:
#endif
            return true;
        default:
            return false;
    }
}

// Traces the process for `span` and counts its system calls; the serial
// reads are the reads on the descriptor that names the instrument's device.
Calls trace(pid_t pid, const std::string& device, std::chrono::milliseconds span) {
    Calls calls;
    if (::ptrace(PTRACE_SEIZE, pid, nullptr, reinterpret_cast<void*>(PTRACE_O_TRACESYSGOOD)) != 0) {
        std::perror("ptrace");
        std::exit(3);
    }
    ::ptrace(PTRACE_INTERRUPT, pid, nullptr, nullptr);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ::ptrace(PTRACE_SYSCALL, pid, nullptr, nullptr);
    const auto end = Clock::now() + span;
    long entered_nr = -1;
    bool entered_serial = false;
    while (Clock::now() < end) {
        if (::waitpid(pid, &status, 0) != pid || WIFEXITED(status) || WIFSIGNALED(status)) break;
        int deliver = 0;
        if (WIFSTOPPED(status) && WSTOPSIG(status) == (SIGTRAP | 0x80)) {
            __ptrace_syscall_info info{};
            ::ptrace(PTRACE_GET_SYSCALL_INFO, pid, reinterpret_cast<void*>(sizeof info), &info);
            if (info.op == PTRACE_SYSCALL_INFO_ENTRY) {
                entered_nr = static_cast<long>(info.entry.nr);
                entered_serial = false;
                if (entered_nr == SYS_read) {
                    std::error_code ignored;
                    const auto target = std::filesystem::read_symlink(
                        "/proc/" + std::to_string(pid) + "/fd/" + std::to_string(info.entry.args[0]), ignored);
                    entered_serial = target.string() == device;
                }
                if (entered_serial)
                    ++calls.serial_reads;
                else
                    ++calls.other;
            } else if (info.op == PTRACE_SYSCALL_INFO_EXIT) {
                if (entered_serial && info.exit.rval > 0) calls.serial_bytes += info.exit.rval;
                if (!entered_serial && waits(entered_nr)) ++calls.wake_ups;
            }
        } else if (WIFSTOPPED(status) && (status >> 16) == 0) {
            deliver = WSTOPSIG(status);  // a signal for the program: let it through
        }
        ::ptrace(PTRACE_SYSCALL, pid, nullptr, reinterpret_cast<void*>(static_cast<long>(deliver)));
    }
    return calls;
}

void system_calls_per_reading() {
    Run run;
    if (!run.answer_questions()) std::exit(4);
    run.make_instrument_non_blocking();
    std::atomic<bool> stop{false};
    std::thread instrument([&] { run.send_readings(50, stop); });
    std::this_thread::sleep_for(500ms);
    const Calls calls = trace(run.pid(), run.device(), 4s);
    stop = true;
    instrument.join();
    const double readings = static_cast<double>(calls.serial_bytes) / kLineBytes;
    std::printf("acquisition at 50 readings/s: %.0f readings, %.2f serial reads per byte, "
                "%.2f other system calls per reading (target <= 2)\n",
                readings, calls.serial_bytes > 0 ? static_cast<double>(calls.serial_reads) / static_cast<double>(calls.serial_bytes) : 0.0,
                readings > 0 ? static_cast<double>(calls.other) / readings : 0.0);
}

void wake_ups_at_a_question() {
    Run run;
    if (!run.wait_for("porta seriale:")) std::exit(4);
    std::this_thread::sleep_for(200ms);
    const auto span = 5s;
    const Calls calls = trace(run.pid(), run.device(), span);
    const double seconds = std::chrono::duration<double>(span).count();
    std::printf("waiting question, nothing typed: %.1f wake-ups a second (target <= 1), %.1f system calls a second\n",
                static_cast<double>(calls.wake_ups) / seconds, static_cast<double>(calls.other) / seconds);
}

void esc_latency(bool sending) {
    std::vector<double> times;
    for (int i = 0; i < 5; ++i) {
        Run run;
        if (!run.answer_questions()) std::exit(4);
        run.make_instrument_non_blocking();
        std::atomic<bool> stop{false};
        std::thread instrument;
        if (sending) instrument = std::thread([&] { run.send_readings(5, stop); });
        // At varying moments of the instrument's cycle and of the receive's wait.
        std::this_thread::sleep_for(std::chrono::milliseconds(700 + 170 * i));
        run.type("\x1b");
        times.push_back(run.seconds_to_end());
        stop = true;
        if (instrument.joinable()) instrument.join();
    }
    std::sort(times.begin(), times.end());
    std::printf("Esc to the end, instrument %s: median %.3f s, worst %.3f s (target 0.2 s)\n",
                sending ? "sending 5 readings/s" : "silent", times[times.size() / 2], times.back());
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1) binary_path = argv[1];
    ::signal(SIGPIPE, SIG_IGN);
    system_calls_per_reading();
    wake_ups_at_a_question();
    esc_latency(true);
    esc_latency(false);
    return 0;
}
