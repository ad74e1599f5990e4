// airlog-sim: plays the instrument on a pseudo-terminal, so that airlog can be
// run and tested without the instrument. It prints the terminal's device path
// and the matching AIRLOG_COM<n>=<path> line, then sends readings as the
// instrument does (signed whole numbers in ASCII, CR LF, five a second by
// default), with faults on request.

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <numbers>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

constexpr const char* kHelp = R"(Usage: airlog-sim [options]

Creates a pseudo-terminal and plays the instrument on it. The first two lines
on standard output are the terminal's device path and AIRLOG_COM<n>=<path>.
Lines are sent only while a reader has the terminal open. SIGINT, SIGTERM and
SIGHUP end the simulator.

Where the values come from (one of):
  --value V              the whole number V on every line
  --pattern P            ramp, sine or random between --min and --max
                         (default: sine)
  --min A, --max B       the range of the pattern (default 0 and 1000)
  --period N             lines per cycle of the sine (default 50)
  --seed S               seed of the random values and of --odd-bytes
                         (default 1)
  --file F               one line of F after the other, cycled: a whole
                         number (any count of digits, "-" for negatives), or
                         "raw:" and bytes sent exactly as written, with the
                         escapes \r \n \t \\ \xHH and octal \0 to \377; blank
                         lines and lines starting with # are skipped

Pace:
  --rate R               lines a second, fractional allowed (default 5);
                         0 sends as fast as the reader takes them
  --burst                the same as --rate 0

Faults:
  --stall-every K        pause inside every K-th line, after the first half
                         of its digits (after its first byte if it has none)
  --stall-ms T           length of that pause in ms (default 1500)
  --odd-bytes            now and then put blanks, '+', '.', ',', letters,
                         bytes of 128 and above and NUL bytes between the
                         characters of a number line; the reading is unchanged
  --lf-only              end number lines with LF alone (raw lines unchanged)
  --hangup-after N       close the terminal after N lines, once the reader
                         has taken them, and exit
  --count N              send N lines, then keep the terminal open until
                         ended by a signal
  --exit-after-count     with --count: exit once the reader has taken them

Other:
  --port N               the port number n of AIRLOG_COM<n> (1 to 256,
                         default 5)
  --help                 show this text
Options take their value as the next argument or after "=".
)";

volatile std::sig_atomic_t stop_requested = 0;

void request_stop(int) { stop_requested = 1; }

bool stopping() { return stop_requested != 0; }

struct UsageError {
    std::string message;
};

struct Failure {
    std::string message;
};

Failure system_failure(const std::string& operation) {
    return Failure{operation + ": " + std::strerror(errno)};
}

enum class Source { constant, ramp, sine, random, file };

struct Options {
    bool help = false;
    int port = 5;
    double rate = 5.0;
    Source source = Source::sine;
    std::int64_t value = 0;
    std::int64_t min = 0;
    std::int64_t max = 1000;
    std::uint64_t period = 50;
    std::uint64_t seed = 1;
    std::string file;
    std::uint64_t stall_every = 0;  // 0: no stalls
    std::uint32_t stall_ms = 1500;
    bool odd_bytes = false;
    bool lf_only = false;
    std::optional<std::uint64_t> hangup_after;
    std::optional<std::uint64_t> count;
    bool exit_after_count = false;
};

template <typename Int>
Int parse_whole(std::string_view option, std::string_view text, Int low, Int high) {
    Int result{};
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), result);
    if (text.empty() || error != std::errc{} || end != text.data() + text.size() || result < low ||
        result > high) {
        throw UsageError{std::string(option) + " wants a whole number from " + std::to_string(low) +
                         " to " + std::to_string(high) + ", not '" + std::string(text) + "'"};
    }
    return result;
}

double parse_rate(std::string_view text) {
    double result = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), result);
    // Slower than one line in 1000 s would overflow the clock's arithmetic.
    if (text.empty() || error != std::errc{} || end != text.data() + text.size() ||
        !std::isfinite(result) || result < 0 || (result > 0 && result < 0.001)) {
        throw UsageError{"--rate wants 0 or a number of lines a second from 0.001 up, not '" +
                         std::string(text) + "'"};
    }
    return result;
}

Options parse_options(int argc, char** argv) {
    constexpr auto kMaxWhole = std::numeric_limits<std::int64_t>::max();
    constexpr auto kMinWhole = std::numeric_limits<std::int64_t>::min();
    constexpr auto kMaxCount = std::numeric_limits<std::uint64_t>::max();

    Options options;
    std::vector<std::string> sources;  // --value, --pattern, --file, in the order given
    bool range_given = false;
    bool stall_ms_given = false;

    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        std::string_view name = arg;
        std::optional<std::string_view> inline_value;
        if (const auto equals = arg.find('='); arg.starts_with("--") && equals != std::string_view::npos) {
            name = arg.substr(0, equals);
            inline_value = arg.substr(equals + 1);
        }
        const auto value = [&]() -> std::string_view {
            if (inline_value) return *inline_value;
            if (i + 1 >= argc) throw UsageError{std::string(name) + " needs a value"};
            return argv[++i];
        };
        const auto flag = [&] {
            if (inline_value) throw UsageError{std::string(name) + " takes no value"};
        };

        if (name == "--help" || name == "-h") {
            flag();
            options.help = true;
        } else if (name == "--port") {
            options.port = parse_whole<int>(name, value(), 1, 256);
        } else if (name == "--rate") {
            options.rate = parse_rate(value());
        } else if (name == "--burst") {
            flag();
            options.rate = 0;
        } else if (name == "--value") {
            options.value = parse_whole(name, value(), kMinWhole, kMaxWhole);
            options.source = Source::constant;
            sources.emplace_back(name);
        } else if (name == "--pattern") {
            const std::string_view pattern = value();
            if (pattern == "ramp") {
                options.source = Source::ramp;
            } else if (pattern == "sine") {
                options.source = Source::sine;
            } else if (pattern == "random") {
                options.source = Source::random;
            } else {
                throw UsageError{"--pattern wants ramp, sine or random, not '" + std::string(pattern) + "'"};
            }
            sources.emplace_back(name);
        } else if (name == "--min") {
            options.min = parse_whole(name, value(), kMinWhole, kMaxWhole);
            range_given = true;
        } else if (name == "--max") {
            options.max = parse_whole(name, value(), kMinWhole, kMaxWhole);
            range_given = true;
        } else if (name == "--period") {
            options.period = parse_whole<std::uint64_t>(name, value(), 1, kMaxCount);
            range_given = true;
        } else if (name == "--seed") {
            options.seed = parse_whole<std::uint64_t>(name, value(), 0, kMaxCount);
        } else if (name == "--file") {
            options.file = value();
            if (options.file.empty()) throw UsageError{"--file needs a file name"};
            options.source = Source::file;
            sources.emplace_back(name);
        } else if (name == "--stall-every") {
            options.stall_every = parse_whole<std::uint64_t>(name, value(), 1, kMaxCount);
        } else if (name == "--stall-ms") {
            options.stall_ms = parse_whole<std::uint32_t>(name, value(), 0, 86'400'000);
            stall_ms_given = true;
        } else if (name == "--odd-bytes") {
            flag();
            options.odd_bytes = true;
        } else if (name == "--lf-only") {
            flag();
            options.lf_only = true;
        } else if (name == "--hangup-after") {
            options.hangup_after = parse_whole<std::uint64_t>(name, value(), 0, kMaxCount);
        } else if (name == "--count") {
            options.count = parse_whole<std::uint64_t>(name, value(), 0, kMaxCount);
        } else if (name == "--exit-after-count") {
            flag();
            options.exit_after_count = true;
        } else {
            throw UsageError{"unknown option '" + std::string(arg) + "'"};
        }
    }

    if (options.help) return options;
    if (sources.size() > 1) {
        throw UsageError{sources[0] + " and " + sources[1] + " both choose the values; give one of them"};
    }
    const bool pattern = options.source == Source::ramp || options.source == Source::sine ||
                         options.source == Source::random;
    if (range_given && !pattern) throw UsageError{"--min, --max and --period go with --pattern"};
    if (options.min > options.max) {
        throw UsageError{"--min " + std::to_string(options.min) + " is above --max " + std::to_string(options.max)};
    }
    if (stall_ms_given && options.stall_every == 0) throw UsageError{"--stall-ms needs --stall-every"};
    if (options.exit_after_count && !options.count) throw UsageError{"--exit-after-count needs --count"};
    return options;
}

// One line of a --file: either a number, sent with the line end, or raw bytes.
struct FileLine {
    bool raw = false;
    std::string bytes;
};

std::optional<int> hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return std::nullopt;
}

// Turns the text after "raw:" into its bytes; nullopt for a bad escape.
std::optional<std::string> unescape(std::string_view text) {
    std::string bytes;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\') {
            bytes += text[i];
            continue;
        }
        if (++i == text.size()) return std::nullopt;
        const char c = text[i];
        if (c == 'r') {
            bytes += '\r';
        } else if (c == 'n') {
            bytes += '\n';
        } else if (c == 't') {
            bytes += '\t';
        } else if (c == '\\') {
            bytes += '\\';
        } else if (c == 'x') {
            // At most two hex digits, so that "\x001" is NUL then "1".
            int byte = 0;
            int digits = 0;
            while (digits < 2 && i + 1 < text.size() && hex_digit(text[i + 1])) {
                byte = byte * 16 + *hex_digit(text[++i]);
                ++digits;
            }
            if (digits == 0) return std::nullopt;
            bytes += static_cast<char>(byte);
        } else if (c >= '0' && c <= '7') {
            int byte = c - '0';
            for (int digits = 1; digits < 3 && i + 1 < text.size() && text[i + 1] >= '0' && text[i + 1] <= '7';
                 ++digits) {
                byte = byte * 8 + (text[++i] - '0');
            }
            if (byte > 255) return std::nullopt;
            bytes += static_cast<char>(byte);
        } else {
            return std::nullopt;
        }
    }
    return bytes;
}

bool is_number_text(std::string_view text) {
    if (text.starts_with('-')) text.remove_prefix(1);
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::vector<FileLine> load_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw UsageError{"cannot read --file '" + path + "': " + std::strerror(errno)};
    std::vector<FileLine> lines;
    std::string text;
    for (int number = 1; std::getline(in, text); ++number) {
        if (text.ends_with('\r')) text.pop_back();
        const auto where = [&] { return path + ":" + std::to_string(number) + ": "; };
        if (text.starts_with("raw:")) {
            auto bytes = unescape(std::string_view(text).substr(4));
            if (!bytes) throw UsageError{where() + "bad escape in '" + text + "'"};
            if (bytes->empty()) throw UsageError{where() + "raw: line without bytes"};
            lines.push_back({true, std::move(*bytes)});
            continue;
        }
        const auto first = text.find_first_not_of(" \t");
        if (first == std::string::npos || text[first] == '#') continue;
        const auto last = text.find_last_not_of(" \t");
        const std::string trimmed = text.substr(first, last - first + 1);
        if (!is_number_text(trimmed)) {
            throw UsageError{where() + "'" + trimmed + "' is neither a whole number nor a raw: line"};
        }
        lines.push_back({false, trimmed});
    }
    if (in.bad()) throw UsageError{"cannot read --file '" + path + "': " + std::strerror(errno)};
    if (lines.empty()) throw UsageError{"--file '" + path + "' has no lines to send"};
    return lines;
}

// Makes the bytes of each line, from the values' source and the odd-byte fault.
class LineMaker {
public:
    LineMaker(const Options& options, std::vector<FileLine> file_lines)
        : options_(options),
          file_lines_(std::move(file_lines)),
          values_(options.seed),
          odd_(options.seed ^ 0x6f64642d62797465u) {}

    std::string line(std::uint64_t index) {
        if (options_.source == Source::file) {
            const FileLine& entry = file_lines_[index % file_lines_.size()];
            if (entry.raw) return entry.bytes;
            return finish(entry.bytes);
        }
        return finish(std::to_string(value(index)));
    }

private:
    std::int64_t value(std::uint64_t index) {
        // The width of min..max, 0 when it is the whole 64-bit range.
        const std::uint64_t span =
            static_cast<std::uint64_t>(options_.max) - static_cast<std::uint64_t>(options_.min) + 1;
        const auto offset = [&](std::uint64_t n) { return span == 0 ? n : n % span; };
        switch (options_.source) {
        case Source::constant:
            return options_.value;
        case Source::ramp:
            return static_cast<std::int64_t>(static_cast<std::uint64_t>(options_.min) + offset(index));
        case Source::random:
            return static_cast<std::int64_t>(static_cast<std::uint64_t>(options_.min) + offset(values_()));
        case Source::sine: {
            const long double low = static_cast<long double>(options_.min);
            const long double high = static_cast<long double>(options_.max);
            const long double phase = 2 * std::numbers::pi_v<long double> *
                                      static_cast<long double>(index % options_.period) /
                                      static_cast<long double>(options_.period);
            const long double x = std::round((low + high) / 2 + (high - low) / 2 * std::sin(phase));
            if (x >= high) return options_.max;
            if (x <= low) return options_.min;
            return static_cast<std::int64_t>(x);
        }
        case Source::file:
            break;
        }
        return 0;
    }

    std::string finish(const std::string& number) {
        std::string text = options_.odd_bytes ? with_odd_bytes(number) : number;
        text += options_.lf_only ? "\n" : "\r\n";
        return text;
    }

    // Bytes that a reader of readings must drop without changing the value.
    std::string with_odd_bytes(const std::string& number) {
        static constexpr char kOdd[] = {' ', '+', '.', ',', 'A', 'e', 'x', '\x80', '\xb0', '\xff', '\0'};
        std::string text;
        for (std::size_t i = 0; i <= number.size(); ++i) {
            if (odd_() % 4 == 0) text += kOdd[odd_() % sizeof kOdd];
            if (i < number.size()) text += number[i];
        }
        return text;
    }

    const Options& options_;
    std::vector<FileLine> file_lines_;
    std::mt19937_64 values_;
    std::mt19937 odd_;
};

// Where a stalled line pauses: after the first half of its digits (rounded
// up), or after its first byte when it has no digit.
std::size_t stall_point(std::string_view line) {
    const auto is_digit = [](char c) { return c >= '0' && c <= '9'; };
    const auto digits = static_cast<std::size_t>(std::count_if(line.begin(), line.end(), is_digit));
    if (digits == 0) return std::min<std::size_t>(1, line.size());
    std::size_t seen = 0;
    for (std::size_t i = 0; i < line.size(); ++i) {
        if (is_digit(line[i]) && ++seen == (digits + 1) / 2) return i + 1;
    }
    return line.size();
}

class Descriptor {
public:
    explicit Descriptor(int fd = -1) : fd_(fd) {}
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    Descriptor(Descriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Descriptor& operator=(Descriptor&&) = delete;
    ~Descriptor() { reset(); }

    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    void reset() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_;
};

void set_raw(int fd, const std::string& what) {
    termios settings{};
    if (::tcgetattr(fd, &settings) != 0) throw system_failure("tcgetattr " + what);
    ::cfmakeraw(&settings);
    settings.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB | CRTSCTS);
    settings.c_cflag |= CS8 | CLOCAL | CREAD;
    ::cfsetispeed(&settings, B9600);
    ::cfsetospeed(&settings, B9600);
    if (::tcsetattr(fd, TCSANOW, &settings) != 0) throw system_failure("tcsetattr " + what);
}

// The master side of a new pseudo-terminal, non-blocking, and its slave's path.
struct Pty {
    Descriptor master;
    std::string slave_path;
};

Pty open_pty() {
    Pty pty{Descriptor(::posix_openpt(O_RDWR | O_NOCTTY)), {}};
    if (!pty.master) throw system_failure("posix_openpt");
    const int fd = pty.master.get();
    if (::grantpt(fd) != 0) throw system_failure("grantpt");
    if (::unlockpt(fd) != 0) throw system_failure("unlockpt");
    const char* name = ::ptsname(fd);
    if (name == nullptr) throw system_failure("ptsname");
    pty.slave_path = name;
    if (::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK) != 0) throw system_failure("fcntl master");
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    set_raw(fd, "master");

    // Setting the slave to the instrument's line settings needs it open once;
    // closing it again also makes the master report a hang-up until a reader
    // opens it, which is how the simulator sees that a reader is there.
    Descriptor slave(::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (!slave) throw system_failure("open " + pty.slave_path);
    set_raw(slave.get(), pty.slave_path);
    return pty;
}

// Polls the master once. A signal counts as no event, so that every caller,
// looping, sees the stop request within one timeout.
short poll_master(int master, short events, int timeout_ms) {
    pollfd entry{master, events, 0};
    if (::poll(&entry, 1, timeout_ms) <= 0) return 0;
    return entry.revents;
}

bool reader_present(int master) { return (poll_master(master, 0, 0) & POLLHUP) == 0; }

// Sleeps until the deadline in short steps; false when asked to stop.
bool sleep_until(Clock::time_point deadline) {
    while (!stopping()) {
        const auto now = Clock::now();
        if (now >= deadline) return true;
        std::this_thread::sleep_for(std::min<Clock::duration>(deadline - now, 20ms));
    }
    return false;
}

bool wait_for_reader(int master) {
    while (!reader_present(master)) {
        if (!sleep_until(Clock::now() + 20ms)) return false;
    }
    return true;
}

enum class Sent { all, reader_gone, stopped };

Sent send(int master, std::string_view bytes) {
    while (!bytes.empty()) {
        if (stopping()) return Sent::stopped;
        const short events = poll_master(master, POLLOUT | POLLIN, 50);
        if (events & POLLHUP) return Sent::reader_gone;
        if (events & POLLIN) {
            // Whatever the reader sends is of no interest, but left unread it
            // would block the reader once the buffer is full.
            char scratch[256];
            while (::read(master, scratch, sizeof scratch) > 0) {
            }
        }
        if ((events & POLLOUT) == 0) continue;
        const ssize_t written = ::write(master, bytes.data(), bytes.size());
        if (written > 0) {
            bytes.remove_prefix(static_cast<std::size_t>(written));
        } else if (written < 0 && errno != EAGAIN && errno != EINTR) {
            throw system_failure("write to the pseudo-terminal");
        }
    }
    return Sent::all;
}

// Closing the master throws away whatever the reader has not read yet, so
// before closing wait until the slave's input queue is empty (seen twice, as
// bytes just written may still be on their way into it), or until it has not
// moved for a while, the reader having stopped reading.
void wait_until_taken(const std::string& slave_path) {
    Descriptor probe(::open(slave_path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    if (!probe) {
        // The reader holds the terminal exclusively: give it a moment instead.
        sleep_until(Clock::now() + 1s);
        return;
    }
    int empty_checks = 0;
    int last_waiting = -1;
    auto last_change = Clock::now();
    while (empty_checks < 2 && sleep_until(Clock::now() + 10ms)) {
        int waiting = 0;
        if (::ioctl(probe.get(), FIONREAD, &waiting) != 0) return;
        empty_checks = waiting == 0 ? empty_checks + 1 : 0;
        if (waiting != last_waiting) {
            last_waiting = waiting;
            last_change = Clock::now();
        } else if (Clock::now() - last_change > 3s) {
            return;
        }
    }
}

void install_signal_handlers() {
    struct sigaction action{};
    action.sa_handler = request_stop;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no SA_RESTART: a signal cuts a wait short
    for (const int signal_number : {SIGINT, SIGTERM, SIGHUP}) ::sigaction(signal_number, &action, nullptr);
    // Standard output may be a pipe that its reader has closed.
    std::signal(SIGPIPE, SIG_IGN);
}

int run(const Options& options) {
    LineMaker maker(options, options.source == Source::file ? load_file(options.file) : std::vector<FileLine>{});
    install_signal_handlers();
    Pty pty = open_pty();
    const int master = pty.master.get();
    std::printf("%s\nAIRLOG_COM%d=%s\n", pty.slave_path.c_str(), options.port, pty.slave_path.c_str());
    std::fflush(stdout);

    const auto interval = std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(options.rate > 0 ? 1.0 / options.rate : 0.0));
    std::uint64_t sent = 0;
    auto due = Clock::now();
    const auto reached = [&](const std::optional<std::uint64_t>& limit) { return limit && sent >= *limit; };

    while (!reached(options.hangup_after) && !reached(options.count)) {
        if (!reader_present(master)) {
            if (!wait_for_reader(master)) return kExitOk;
            due = Clock::now();
        }
        if (!sleep_until(due)) return kExitOk;

        const std::string line = maker.line(sent);
        const bool stall = options.stall_every != 0 && (sent + 1) % options.stall_every == 0;
        const std::size_t split = stall ? stall_point(line) : line.size();
        Sent outcome = send(master, std::string_view(line).substr(0, split));
        if (outcome == Sent::all && stall) {
            if (!sleep_until(Clock::now() + std::chrono::milliseconds(options.stall_ms))) return kExitOk;
            outcome = send(master, std::string_view(line).substr(split));
        }
        if (outcome == Sent::stopped) return kExitOk;
        if (outcome == Sent::reader_gone) continue;  // the same line again for the next reader

        ++sent;
        due = std::max(due + interval, Clock::now());
    }

    if (reached(options.hangup_after)) {
        if (!wait_for_reader(master)) return kExitOk;
        wait_until_taken(pty.slave_path);
        pty.master.reset();
        return kExitOk;
    }
    if (options.exit_after_count) {
        if (reader_present(master)) wait_until_taken(pty.slave_path);
        return kExitOk;
    }
    while (sleep_until(Clock::now() + 1s)) {
    }
    return kExitOk;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    try {
        options = parse_options(argc, argv);
        if (options.help) {
            std::fputs(kHelp, stdout);
            return kExitOk;
        }
        return run(options);
    } catch (const UsageError& error) {
        std::fprintf(stderr, "airlog-sim: %s\nTry 'airlog-sim --help' for the options.\n", error.message.c_str());
        return kExitUsage;
    } catch (const Failure& error) {
        std::fprintf(stderr, "airlog-sim: %s\n", error.message.c_str());
        return kExitFailure;
    }
}
