// Runs the instrument simulator as a process and reads what it sends through
// the slave side of its pseudo-terminal, as the serial link does.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

// Checks a separate program from the outside, by its output, its terminal, its timing and its exit
// status. A test starts it through Simulator, reads the device path it prints, opens that path as
// a Line and compares the bytes that arrive. The path has to be read first, and it is the opening
// of the terminal that sets the lines going. Simulator and Line both read through receive(), which
// puts a time limit on waiting, so a silent child fails a test instead of hanging it. Destructors
// close the descriptors, end the child and remove scratch folders.
extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

std::string simulator_path() {
    const std::string airlog = AIRLOG_BINARY;
    // The program is looked for beside the airlog binary: "/b/airlog" gives "/b/airlog-sim".
    // Without a slash, rfind() gives npos, and npos + 1 wraps to 0, which leaves the bare name.
    return airlog.substr(0, airlog.rfind('/') + 1) + "airlog-sim";
}

// Sole owner of a descriptor, with -1 for none. Moving leaves -1 behind, so a descriptor is closed
// once.
class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Fd& operator=(Fd&& other) noexcept {
        // The old descriptor passes to the source and is closed when that is destroyed, which for
        // a temporary is at the end of the statement.
        std::swap(fd_, other.fd_);
        return *this;
    }
    ~Fd() { reset(); }

    int get() const { return fd_; }
    void reset() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_;
};

// Bytes from a descriptor until `done` holds, EOF or an error, or the timeout;
// never more than `limit`. `times`, when given, gets the arrival time of every
// byte.
struct Received {
    std::string bytes;
    // False after a timeout, which lets a test tell a terminal that hung up from one that merely
    // went quiet.
    bool ended = false;  // EOF or a read error (a hung-up terminal gives EIO)
};

// The limit must not be reached before `done` holds: read() would then be asked for 0 bytes and
// its 0 taken for the end. Line::read() keeps to this by using one count for both.
Received receive(int fd, const std::function<bool(const std::string&)>& done, std::chrono::milliseconds timeout,
                 std::vector<Clock::time_point>* times = nullptr, std::size_t limit = SIZE_MAX) {
    Received got;
    const auto deadline = Clock::now() + timeout;
    while (!done(got.bytes)) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left <= 0ms) break;
        pollfd entry{fd, POLLIN, 0};
        // A timeout or an interrupted poll goes round again, where the deadline decides. A hang-up
        // is reported by poll() even though only POLLIN is asked for, and the read below then
        // finds the end.
        if (::poll(&entry, 1, static_cast<int>(left.count())) <= 0) continue;
        char buffer[256];
        const ssize_t n = ::read(fd, buffer, std::min(sizeof buffer, limit - got.bytes.size()));
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
        if (n <= 0) {
            got.ended = true;
            break;
        }
        got.bytes.append(buffer, static_cast<std::size_t>(n));
        // Bytes that came in one read share one time, so a gap shows only between separate reads.
        if (times) times->insert(times->end(), static_cast<std::size_t>(n), Clock::now());
    }
    return got;
}

auto at_least(std::size_t count) {
    return [count](const std::string& bytes) { return bytes.size() >= count; };
}

// For reading until the terminal or pipe ends, or the time is up.
auto never() {
    return [](const std::string&) { return false; };
}

// A string literal's bytes, NUL bytes included.
template <std::size_t N>
std::string bytes(const char (&literal)[N]) {
    // Only the literal's closing NUL is left out. A string made from the pointer alone would stop
    // at the first NUL inside.
    return std::string(literal, N - 1);
}

std::string repeat(const std::string& text, int times) {
    std::string result;
    for (int i = 0; i < times; ++i) result += text;
    return result;
}

// The reader's end of the simulator's terminal, raw like the serial link's.
// Unless told otherwise it purges the line's input on opening, as the serial
// link does, which is the simulator's cue for the first line.
class Line {
public:
    // O_NOCTTY keeps the terminal from becoming the test's controlling terminal, whose hang-up
    // would signal the test itself. O_NONBLOCK keeps a read from waiting beyond the time limit.
    explicit Line(const std::string& path, bool purge = true)
        : fd_(::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK)) {
        // Without raw settings the terminal would hold bytes back until a line feed, echo them to
        // the simulator and could turn carriage returns into line feeds, so byte comparisons would
        // fail.
        termios settings{};
        if (fd_.get() < 0 || ::tcgetattr(fd_.get(), &settings) != 0) {
            ADD_FAILURE() << "cannot open " << path << ": " << std::strerror(errno);
            return;
        }
        ::cfmakeraw(&settings);
        ::tcsetattr(fd_.get(), TCSANOW, &settings);
        if (purge) ::tcflush(fd_.get(), TCIFLUSH);
    }

    Received read(std::size_t count, std::chrono::milliseconds timeout = 5s,
                  std::vector<Clock::time_point>* times = nullptr) {
        // The count is also the limit, so surplus bytes stay in the terminal for the next read.
        // That is how a test can find lines beyond those it expected.
        return receive(fd_.get(), at_least(count), timeout, times, count);
    }
    Received read_until(const std::function<bool(const std::string&)>& done) {
        return receive(fd_.get(), done, 5s);
    }
    // Waits out the whole window unless the terminal ends, so an empty result means that nothing
    // came in that time.
    Received read_for(std::chrono::milliseconds window) { return receive(fd_.get(), never(), window); }

private:
    Fd fd_;
};

// The simulator as a child process; killed at the end of the test if it is
// still running.
class Simulator {
public:
    explicit Simulator(const std::vector<std::string>& args) {
        int out[2];
        int err[2];
        // Close-on-exec keeps the pipe ends out of the child, apart from the two copies that dup2
        // makes below as its standard output and error.
        if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) {
            ADD_FAILURE() << "pipe: " << std::strerror(errno);
            return;
        }
        out_ = Fd(out[0]);
        err_ = Fd(err[0]);
        // The write ends are closed when the constructor returns. If the test kept them, the pipes
        // would never reach their end after the child exits.
        Fd out_write(out[1]);
        Fd err_write(err[1]);

        const std::string path = simulator_path();
        std::vector<std::string> words{path};
        words.insert(words.end(), args.begin(), args.end());
        std::vector<char*> argv;
        // The pointers lead into `words`, so it must be complete before this loop and stay
        // untouched until the spawn.
        for (auto& word : words) argv.push_back(word.data());
        argv.push_back(nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out_write.get(), STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&actions, err_write.get(), STDERR_FILENO);
        // posix_spawn() returns its error number instead of setting errno, hence strerror(failed)
        // below.
        const int failed = ::posix_spawn(&pid_, path.c_str(), &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (failed != 0) {
            // With -1 the destructor and wait_exit() leave the process alone.
            pid_ = -1;
            ADD_FAILURE() << "cannot start " << path << " (" << std::strerror(failed)
                          << "): airlog-sim must be built before this test";
        }
    }
    Simulator(const Simulator&) = delete;
    Simulator& operator=(const Simulator&) = delete;

    ~Simulator() {
        // Once the exit has been collected the process number may belong to another process, so it
        // is killed only before that. Waiting afterwards leaves no zombie.
        if (pid_ > 0 && !exit_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }

    /// The next line of standard output, without its line feed; empty after 5 s.
    std::string output_line() {
        // One read can bring several lines. What follows the first line feed stays in output_ for
        // the next call, and an unfinished line stays there too.
        if (output_.find('\n') == std::string::npos) {
            output_ += receive(out_.get(), [](const std::string& b) { return b.find('\n') != std::string::npos; }, 5s)
                           .bytes;
        }
        const auto end = output_.find('\n');
        if (end == std::string::npos) return {};
        std::string line = output_.substr(0, end);
        output_.erase(0, end + 1);
        return line;
    }
    /// All of standard output and of standard error, up to their end.
    std::string all_output() { return std::exchange(output_, {}) + receive(out_.get(), never(), 5s).bytes; }
    // The end comes when the child exits, so this also waits for that, for 5 s at most.
    std::string all_errors() { return receive(err_.get(), never(), 5s).bytes; }

    /// The slave's path from the first two output lines, checked against each other.
    std::string slave_path(int port = 5) {
        // Takes two lines from the output, so it can be called once for each terminal the
        // simulator announces.
        const std::string path = output_line();
        EXPECT_EQ(output_line(), "AIRLOG_COM" + std::to_string(port) + "=" + path);
        return path;
    }
    Line connect() { return Line(slave_path()); }

    /// The exit status, or nullopt while it still runs after the timeout (or
    /// when a signal killed it: -1).
    std::optional<int> wait_exit(std::chrono::milliseconds timeout = 3s) {
        // Looks every 10 ms without blocking. The status can be collected from the system only
        // once, so it is kept in exit_ and later calls return it at once. With a timeout of 0
        // there is a single look.
        const auto deadline = Clock::now() + timeout;
        while (!exit_ && pid_ > 0) {
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                exit_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            } else if (Clock::now() >= deadline) {
                break;
            } else {
                std::this_thread::sleep_for(10ms);
            }
        }
        return exit_;
    }
    bool running() { return !wait_exit(0ms); }
    void signal(int number) { ::kill(pid_, number); }

private:
    pid_t pid_ = -1;
    std::optional<int> exit_;
    Fd out_;
    Fd err_;
    std::string output_;  // read from standard output, not yet handed out
};

class TempDir {
public:
    TempDir() {
        // mkdtemp() replaces the X's in place, so the string holds the real path only after the
        // call.
        std::string pattern = (std::filesystem::temp_directory_path() / "airlog-sim-test-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "mkdtemp: " << std::strerror(errno);
        path_ = pattern;
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    ~TempDir() {
        std::error_code ignored;
        // The overload with an error code is used because a destructor must not throw.
        std::filesystem::remove_all(path_, ignored);
    }

    const std::filesystem::path& path() const { return path_; }
    std::string write(const std::string& name, const std::string& contents) const {
        const auto file = path_ / name;
        // The stream closes at the end of the statement, so the simulator finds the whole file.
        // Writing a name again replaces its contents.
        std::ofstream(file, std::ios::binary) << contents;
        return file.string();
    }

private:
    std::filesystem::path path_;
};

// Counts only lines ended by "\r\n": "10\r\n-3\r\n4" gives 10 and -3. A line without a number
// makes stoll() throw, which fails the test.
std::vector<long long> numbers_in(const std::string& bytes) {
    std::vector<long long> numbers;
    std::size_t start = 0;
    for (std::size_t end; (end = bytes.find("\r\n", start)) != std::string::npos; start = end + 2) {
        numbers.push_back(std::stoll(bytes.substr(start, end - start)));
    }
    return numbers;
}

std::size_t count_of(const std::string& bytes, const std::string& needle) {
    std::size_t count = 0;
    // Goes on after each match, so matches do not overlap. The needle must not be empty, or the
    // search would stay in one place.
    for (auto at = bytes.find(needle); at != std::string::npos; at = bytes.find(needle, at + needle.size())) ++count;
    return count;
}

TEST(Simulator, PrintsTheSlavePathAndTheMatchingPortLine) {
    const struct {
        std::vector<std::string> args;
        // Both spellings of an option, with a space and with '=', are covered. 256 is the highest
        // port; 257 is among the refused options further down.
        int port;
    } cases[] = {{{}, 5}, {{"--port", "12"}, 12}, {{"--port=256"}, 256}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.port);
        Simulator sim(c.args);
        const std::string path = sim.slave_path(c.port);
        ASSERT_TRUE(path.starts_with("/dev/")) << path;
        Fd slave(::open(path.c_str(), O_RDWR | O_NOCTTY));
        EXPECT_TRUE(::isatty(slave.get())) << path;
    }
}

TEST(Simulator, SendsExactlyTheLinesAsked) {
    TempDir dir;
    // Six of these lines are sent, as the comment and the blank line do not count, so a count of 7
    // comes round to "7" again. Number lines lose the spaces around them and get a line ending;
    // raw lines are sent as their escapes say, with nothing added.
    const std::string file = dir.write("lines.txt",
                                       "# a comment, then a blank line\n"
                                       "\n"
                                       "7\n"
                                       "raw:12\\x00-3\\r\\n\n"
                                       "  -45  \r\n"
                                       "raw:\\r\\n\n"
                                       "raw:+5\\n\\x8a\\0011\\r\\n\n"
                                       "12345678901234567890\n");
    // The ramp from -2 to 1 has four values, so its fifth line is -2 again. With --lf-only the raw
    // line keeps its own "\r\n" while the number lines change.
    const struct {
        const char* name;
        std::vector<std::string> args;
        std::string expected;
    } cases[] = {
        {"constant", {"--value", "-123", "--count", "3"}, repeat("-123\r\n", 3)},
        {"lowest value", {"--value=-9223372036854775808", "--count", "1"}, "-9223372036854775808\r\n"},
        {"line feed only", {"--value", "42", "--lf-only", "--count", "2"}, "42\n42\n"},
        {"ramp wraps", {"--pattern", "ramp", "--min", "-2", "--max", "1", "--count", "6"},
         "-2\r\n-1\r\n0\r\n1\r\n-2\r\n-1\r\n"},
        {"file, cycled",
         {"--file", file, "--count", "7"},
         bytes("7\r\n12\0-3\r\n-45\r\n\r\n+5\n\x8a\001" "1\r\n12345678901234567890\r\n7\r\n")},
        {"file, line feed only on number lines",
         {"--file", file, "--count", "3", "--lf-only"},
         bytes("7\n12\0-3\r\n-45\n")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = c.args;
        args.push_back("--burst");
        Simulator sim(args);
        Line line = sim.connect();
        EXPECT_EQ(line.read(c.expected.size()).bytes, c.expected);
        // The read before took only the expected length, so a line too many would turn up here.
        EXPECT_EQ(line.read_for(300ms).bytes, "") << "more than the count";
        EXPECT_TRUE(sim.running()) << "the terminal stays open after the count";
    }
}

TEST(Simulator, PatternsStayInTheirRange) {
    // Starts a new process for each call, so two equal results come from the seed and not from
    // shared state.
    const auto values_of = [](std::vector<std::string> args, int count) {
        args.insert(args.end(), {"--burst", "--count", std::to_string(count)});
        Simulator sim(args);
        Line line = sim.connect();
        return numbers_in(line.read_until([count](const std::string& b) {
            return count_of(b, "\r\n") >= static_cast<std::size_t>(count);
        }).bytes);
    };

    const std::vector<std::string> random{"--pattern", "random", "--min", "10", "--max", "20", "--seed", "7"};
    const auto first = values_of(random, 60);
    ASSERT_EQ(first.size(), 60u);
    EXPECT_TRUE(std::all_of(first.begin(), first.end(), [](long long v) { return v >= 10 && v <= 20; }));
    // There are 11 possible values; more than 5 different ones in 60 draws rules out a constant or
    // a nearly stuck pattern.
    EXPECT_GT(std::set<long long>(first.begin(), first.end()).size(), 5u);
    EXPECT_EQ(values_of(random, 60), first) << "the same seed gives the same values";

    const auto sine = values_of({"--pattern", "sine", "--min", "-100", "--max", "100", "--period", "20"}, 20);
    ASSERT_EQ(sine.size(), 20u);
    EXPECT_EQ(sine.front(), 0);
    EXPECT_EQ(*std::max_element(sine.begin(), sine.end()), 100);
    EXPECT_EQ(*std::min_element(sine.begin(), sine.end()), -100);
}

TEST(Simulator, OddBytesLeaveTheReadingsAlone) {
    Simulator sim({"--value", "-123", "--odd-bytes", "--burst", "--count", "40"});
    Line line = sim.connect();
    const std::string bytes = line.read_until([](const std::string& b) { return count_of(b, "\r\n") >= 40; }).bytes;

    std::string kept;
    // With everything but digits, minus, CR and LF removed, exactly the 40 readings must remain.
    // An added byte from that set would alter a reading and show up here.
    std::copy_if(bytes.begin(), bytes.end(), std::back_inserter(kept), [](char c) {
        return (c >= '0' && c <= '9') || c == '-' || c == '\r' || c == '\n';
    });
    EXPECT_EQ(kept, repeat("-123\r\n", 40));
    EXPECT_NE(bytes.find('\0'), std::string::npos);
    EXPECT_TRUE(std::any_of(bytes.begin(), bytes.end(), [](char c) { return static_cast<unsigned char>(c) >= 128; }));
    EXPECT_NE(bytes.find_first_of(" +"), std::string::npos);
}

TEST(Simulator, StallPausesInsideEveryKthLine) {
    Simulator sim({"--value", "123", "--stall-every", "2", "--stall-ms", "400", "--burst", "--count", "2"});
    Line line = sim.connect();
    std::vector<Clock::time_point> times;
    ASSERT_EQ(line.read(10, 5s, &times).bytes, "123\r\n123\r\n");

    // The pause falls in the second line, after its first two digits.
    std::size_t longest = 1;
    // Finds the byte with the longest wait before it. The ASSERT above guarantees ten times, so
    // the fixed indices below exist.
    for (std::size_t i = 1; i < times.size(); ++i) {
        if (times[i] - times[i - 1] > times[longest] - times[longest - 1]) longest = i;
    }
    // The first line is bytes 0 to 4, and the second has its digits at 5, 6 and 7, so a pause
    // after two digits comes before byte 7.
    EXPECT_EQ(longest, 7u);
    EXPECT_GE(times[7] - times[6], 350ms);
}

TEST(Simulator, FilePausesSendNothingForTheirTime) {
    TempDir dir;
    const std::string file = dir.write("lines.txt", "1\npause:500\npause:0\n2\n");
    Simulator sim({"--file", file, "--burst", "--count", "3"});
    Line line = sim.connect();
    std::vector<Clock::time_point> times;
    ASSERT_EQ(line.read(9, 5s, &times).bytes, "1\r\n2\r\n1\r\n") << "pauses are no lines";
    // Byte 3 is the "2", sent after the pause of 500 ms. Byte 6 is the first line again, and no
    // pause stands between it and the "2", so that gap must be short.
    EXPECT_GE(times[3] - times[2], 450ms);
    EXPECT_LT(times[6] - times[5], 400ms);
}

TEST(Simulator, PacesTheLinesAtTheRate) {
    // At 12.5 lines a second a line is due every 80 ms, so six lines span 400 ms. The bound of 350
    // ms leaves room for a late first reading, and there is no upper bound for a slow machine to
    // break.
    Simulator sim({"--value", "1", "--rate", "12.5", "--count", "6"});
    Line line = sim.connect();
    std::vector<Clock::time_point> times;
    ASSERT_EQ(line.read(18, 5s, &times).bytes, repeat("1\r\n", 6));
    EXPECT_GE(times.back() - times.front(), 350ms) << "five intervals of 80 ms";
}

TEST(Simulator, HangsUpAfterTheLinesAndEnds) {
    Simulator sim({"--value", "9", "--hangup-after", "2", "--burst"});
    Line line = sim.connect();
    // Reads on past the second line, so a third one would be caught as well as the hang-up.
    const Received got = line.read_until(never());
    EXPECT_EQ(got.bytes, "9\r\n9\r\n");
    EXPECT_TRUE(got.ended) << "the reader sees a hung-up terminal";
    EXPECT_EQ(sim.wait_exit(), 0);
}

TEST(Simulator, ExitsAfterTheCountOnceTheLinesAreTaken) {
    Simulator sim({"--value", "4", "--count", "3", "--burst", "--exit-after-count"});
    Line line = sim.connect();
    const Received got = line.read_until(never());
    // All nine bytes have to come out before the end, so the simulator may not close its terminal
    // while lines are still unread.
    EXPECT_EQ(got.bytes, "4\r\n4\r\n4\r\n");
    EXPECT_TRUE(got.ended);
    EXPECT_EQ(sim.wait_exit(), 0);
}

TEST(Simulator, DropsOutThenCarriesOnOnANewTerminal) {
    TempDir dir;
    const std::string link = (dir.path() / "ttyInstrument").string();
    // Cut inside a line, "102" gets only as far as "10" and is not repeated: the new terminal
    // starts at 103. Cut between lines, nothing is lost and it starts at 102.
    const struct {
        const char* name;
        bool mid_line;
        bool linked;
        std::string before;  // what the first terminal gives before its end
        std::string after;   // the first lines of the new one
    } cases[] = {
        {"between lines", false, false, "100\r\n101\r\n", "102\r\n103\r\n"},
        {"inside a line, through a link", true, true, "100\r\n101\r\n10", "103\r\n104\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args{"--pattern", "ramp", "--min",      "100", "--max",     "999",
                                      "--burst",   "--drop-after", "2", "--drop-ms", "400"};
        if (c.mid_line) args.push_back("--drop-mid-line");
        if (c.linked) args.insert(args.end(), {"--link", link});
        Simulator sim(args);
        // The port line names the link when there is one, while the line before it gives the
        // device itself. slave_path() expects the two to agree, so the lines are read one by one
        // here.
        const auto named = [&](const std::string& device) { return c.linked ? link : device; };

        const std::string first = sim.output_line();
        ASSERT_EQ(sim.output_line(), "AIRLOG_COM5=" + named(first));
        if (c.linked) {
            EXPECT_EQ(std::filesystem::read_symlink(link), first);
        }
        Line line(named(first));
        const Received got = line.read_until(never());
        EXPECT_EQ(got.bytes, c.before);
        EXPECT_TRUE(got.ended) << "the reader sees a hung-up terminal";
        const auto lost = Clock::now();
        if (c.linked) {
            // symlink_status() looks at the link itself. A plain exists() would follow it, and a
            // link left pointing at a vanished terminal would pass for a removed one.
            EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(link)));
        }

        const std::string second = sim.output_line();
        // The time starts when the reader notices the end, which may be a little after the drop
        // itself, so 300 ms is asked of the 400.
        EXPECT_GE(Clock::now() - lost, 300ms) << "the drop-out lasts its time";
        ASSERT_EQ(sim.output_line(), "AIRLOG_COM5=" + named(second));
        if (c.linked) {
            EXPECT_EQ(std::filesystem::read_symlink(link), second);
        }
        Line again(named(second));
        EXPECT_EQ(again.read(c.after.size()).bytes, c.after) << "on from the next line";

        sim.signal(SIGTERM);
        EXPECT_EQ(sim.wait_exit(), 0);
        EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(link))) << "the link goes at the end";
    }
}

TEST(Simulator, AReaderThatStopsReadingHoldsNothingUpPastAStop) {
    const std::vector<std::string> cases[] = {
        {"--burst"},
        {"--burst", "--drop-after", "5"},
        {"--burst", "--drop-after", "5", "--drop-mid-line"},
        {"--burst", "--hangup-after", "5"},
        {"--burst", "--count", "5", "--exit-after-count"},
    };
    for (const auto& args : cases) {
        SCOPED_TRACE(args.back());
        Simulator sim(args);
        Line line = sim.connect();  // open, never read
        // Leaves time for the unread bytes to fill the terminal, or for the asked lines to be sent
        // and the simulator to be waiting on the reader.
        std::this_thread::sleep_for(800ms);
        sim.signal(SIGTERM);
        // The stop has to get through although the reader still holds the terminal open and has
        // taken nothing.
        EXPECT_EQ(sim.wait_exit(1500ms), 0);
    }
}

TEST(Simulator, SendsOnlyWhileAReaderIsThere) {
    // Each reader purges the line on opening, as the serial link does, so
    // lines sent while nobody listens would be lost. The lines are far enough
    // apart that the first reader is gone before the fourth is due, and the
    // gap between the readers is long enough for two.
    Simulator sim({"--value", "1", "--count", "6", "--rate", "4"});
    const std::string path = sim.slave_path();
    // Longer than the 250 ms between lines, so a simulator that sent without a reader would
    // already have used up part of the count.
    std::this_thread::sleep_for(300ms);
    ASSERT_TRUE(sim.running()) << "nobody has opened the terminal yet";

    // Held by pointer so that the terminal can be closed in the middle of the test.
    auto first = std::make_unique<Line>(path);
    EXPECT_EQ(first->read(9).bytes, repeat("1\r\n", 3));
    first.reset();
    std::this_thread::sleep_for(600ms);
    ASSERT_TRUE(sim.running()) << "the reader has gone";

    Line second(path);
    // Three of the six lines were taken by the first reader. Getting all three others shows that
    // none was sent or counted during the gap.
    EXPECT_EQ(second.read(9).bytes, repeat("1\r\n", 3)) << "the rest of the count";
    EXPECT_EQ(second.read_for(600ms).bytes, "");
}

TEST(Simulator, AReaderThatPurgesNothingGetsTheFirstLineAfterTwoSeconds) {
    Simulator sim({"--value", "8", "--burst", "--count", "1"});
    const std::string path = sim.slave_path();
    // Taken before the terminal is opened, so the measured time cannot come out shorter than the
    // simulator's own wait.
    const auto opened = Clock::now();
    Line line(path, /*purge=*/false);
    EXPECT_EQ(line.read(3).bytes, "8\r\n");
    EXPECT_GE(Clock::now() - opened, 1900ms);
}

TEST(Simulator, SignalsEndItCleanly) {
    for (const int number : {SIGINT, SIGTERM}) {
        for (const bool connected : {false, true}) {
            SCOPED_TRACE(std::string(strsignal(number)) + (connected ? ", while sending" : ", waiting for a reader"));
            Simulator sim({"--rate", "50"});
            const std::string path = sim.slave_path();
            // Stays empty in the waiting case. In the other it lives until after wait_exit(), so
            // the simulator ends because of the signal and not because its reader left.
            std::optional<Line> line;
            if (connected) {
                line.emplace(path);
                // One byte received proves that sending is under way before the signal goes out.
                EXPECT_FALSE(line->read(1).bytes.empty());
            }
            sim.signal(number);
            EXPECT_EQ(sim.wait_exit(), 0);
        }
    }
}

TEST(Simulator, HelpListsTheOptions) {
    Simulator sim({"--help"});
    // The output is read to its end before the exit is waited for, so a long help text cannot
    // leave the child stuck on a full pipe.
    const std::string help = sim.all_output();
    EXPECT_EQ(sim.wait_exit(), 0);
    for (const char* option : {"--port", "--rate", "--burst", "--value", "--pattern", "--min", "--max", "--seed",
                               "--file", "raw:", "--stall-every", "--stall-ms", "--odd-bytes", "--lf-only",
                               "--hangup-after", "--count", "--exit-after-count", "pause:", "--drop-after",
                               "--drop-ms", "--drop-mid-line", "--link"}) {
        EXPECT_NE(help.find(option), std::string::npos) << option;
    }
}

TEST(Simulator, RefusesBadOptionsWithStatusTwo) {
    const struct {
        std::vector<std::string> args;
        // Text the error message must contain. It is not always the option given: --stall-ms alone
        // has to point to the missing --stall-every, and --exit-after-count to --count.
        const char* named;
    } cases[] = {
        {{"--bogus"}, "--bogus"},
        {{"stray"}, "stray"},
        {{"--rate"}, "--rate"},
        {{"--rate", "-1"}, "--rate"},
        {{"--rate", "fast"}, "--rate"},
        {{"--burst=1"}, "--burst"},
        {{"--port", "0"}, "--port"},
        {{"--port", "257"}, "--port"},
        {{"--count", "3x"}, "--count"},
        {{"--value", "99999999999999999999"}, "--value"},
        {{"--pattern", "square"}, "--pattern"},
        {{"--value", "1", "--pattern", "ramp"}, "--pattern"},
        {{"--value", "1", "--min", "0"}, "--min"},
        {{"--pattern", "ramp", "--min", "5", "--max", "1"}, "--max"},
        {{"--stall-ms", "100"}, "--stall-every"},
        {{"--stall-every", "0"}, "--stall-every"},
        {{"--exit-after-count"}, "--count"},
        {{"--file", "/nonexistent/lines.txt"}, "/nonexistent/lines.txt"},
        {{"--drop-after", "-1"}, "--drop-after"},
        {{"--drop-ms", "100"}, "--drop-after"},
        {{"--drop-mid-line"}, "--drop-after"},
        {{"--link="}, "--link"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.front());
        Simulator sim(c.args);
        // Reading the errors to their end waits for the child to exit, so the empty output checked
        // next is final.
        EXPECT_NE(sim.all_errors().find(c.named), std::string::npos);
        EXPECT_EQ(sim.all_output(), "") << "no terminal is made";
        EXPECT_EQ(sim.wait_exit(), 2);
    }
}

TEST(Simulator, ALinkThatCannotBeMadeEndsItWithStatusOne) {
    TempDir dir;
    const std::string file = dir.write("not-a-link", "kept");
    // One path is taken by an ordinary file, the other lies in a folder that does not exist. The
    // options themselves are valid, hence status 1 and not 2.
    for (const std::string& link : {file, (dir.path() / "missing" / "tty").string()}) {
        SCOPED_TRACE(link);
        Simulator sim({"--link", link});
        EXPECT_NE(sim.all_errors().find(link), std::string::npos);
        EXPECT_EQ(sim.wait_exit(), 1);
    }
    std::ifstream kept(file);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "kept") << "a file in the way is left alone";
}

TEST(Simulator, RefusesBadFilesWithStatusTwo) {
    TempDir dir;
    const struct {
        std::string contents;
        // Mostly the number of the offending line between colons, as it follows the file's path in
        // the message. The octal \400 is 256, one more than a byte holds, and 86400001 ms is one
        // more than a day.
        const char* named;
    } cases[] = {
        {"12a\n", ":1:"},
        {"+5\n", ":1:"},
        {"5\nraw:\\q\n", ":2:"},
        {"raw:\\x\n", ":1:"},
        {"raw:\\400\n", ":1:"},
        {"raw:\n", ":1:"},
        {"# only a comment\n\n", "no lines"},
        {"1\npause:\n", ":2:"},
        {"pause:-5\n", ":1:"},
        {"pause:86400001\n", ":1:"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.contents);
        // The same file is rewritten for each case; the simulator of the case before has ended by
        // then.
        const std::string file = dir.write("bad.txt", c.contents);
        Simulator sim({"--file", file});
        const std::string errors = sim.all_errors();
        EXPECT_NE(errors.find(file), std::string::npos) << errors;
        EXPECT_NE(errors.find(c.named), std::string::npos) << errors;
        EXPECT_EQ(sim.wait_exit(), 2);
    }
}

}  // namespace
