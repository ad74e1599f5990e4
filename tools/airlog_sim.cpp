// airlog-sim: plays the instrument on a pseudo-terminal, so that airlog can be
// run and tested without the instrument. It prints the terminal's device path
// and the matching AIRLOG_COM<n>=<path> line, then sends readings as the
// instrument does (signed whole numbers in ASCII, CR LF, five a second by
// default), with faults on request: among them a drop-out, the instrument
// unplugged and plugged in again on a new terminal.

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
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
Lines are sent only while a reader has the terminal open, starting once it
has purged the line's input after opening the terminal, or --purge-wait-ms
after it opened it if it purges nothing (so that a reader that purges the
line on opening loses none). SIGINT, SIGTERM and SIGHUP end the simulator.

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
                         escapes \r \n \t \\ \xHH and octal \0 to \377, or
                         "pause:T", T ms with nothing sent; blank lines and
                         lines starting with # are skipped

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
  --drop-after N         drop out once, as an unplugged adapter: after N
                         lines, once the reader has taken them, close the
                         terminal (the reader's side hangs up), wait --drop-ms,
                         then make a new terminal and carry on from the next
                         line; the new terminal's two lines, as at the
                         start, follow on standard output
  --drop-ms T            length of the drop-out in ms (default 2000)
  --drop-mid-line        the drop-out falls inside the line after the N-th,
                         once the reader has taken its first bytes (as
                         --stall-every splits it); that line is not sent
                         again
  --count N              send N lines, then keep the terminal open until
                         ended by a signal
  --exit-after-count     with --count: exit once the reader has taken them

Other:
  --port N               the port number n of AIRLOG_COM<n> (1 to 256,
                         default 5)
  --link PATH            keep a symbolic link PATH to the current terminal,
                         named by the AIRLOG_COM<n>= line: it is gone during
                         a drop-out (as the device of an unplugged adapter),
                         then points at the new terminal (made in one step),
                         and it is removed at the end
  --purge-wait-ms T      how long a new reader may take to purge the line
                         before the first line goes all the same, in ms
                         (default 2000); a reader known to purge (airlog)
                         is given a long one, so that a busy machine
                         slowing its set-up costs it no line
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
    std::optional<std::uint64_t> drop_after;
    std::uint32_t drop_ms = 2000;
    bool drop_mid_line = false;
    std::string link;
    std::optional<std::uint64_t> count;
    bool exit_after_count = false;
    std::uint32_t purge_wait_ms = 2000;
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
    bool drop_ms_given = false;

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
        } else if (name == "--drop-after") {
            options.drop_after = parse_whole<std::uint64_t>(name, value(), 0, kMaxCount);
        } else if (name == "--drop-ms") {
            options.drop_ms = parse_whole<std::uint32_t>(name, value(), 0, 86'400'000);
            drop_ms_given = true;
        } else if (name == "--purge-wait-ms") {
            options.purge_wait_ms = parse_whole<std::uint32_t>(name, value(), 0, 86'400'000);
        } else if (name == "--drop-mid-line") {
            flag();
            options.drop_mid_line = true;
        } else if (name == "--link") {
            options.link = value();
            if (options.link.empty()) throw UsageError{"--link needs a path"};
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
    if ((drop_ms_given || options.drop_mid_line) && !options.drop_after) {
        throw UsageError{std::string(drop_ms_given ? "--drop-ms" : "--drop-mid-line") + " needs --drop-after"};
    }
    return options;
}

// One line of a --file: a number, sent with the line end, raw bytes, or a
// pause with nothing sent.
struct FileLine {
    bool raw = false;
    std::string bytes;
    std::uint32_t pause_ms = 0;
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
        if (text.starts_with("pause:")) {
            try {
                lines.push_back({false, {}, parse_whole<std::uint32_t>("pause:", text.substr(6), 0, 86'400'000)});
            } catch (const UsageError& error) {
                throw UsageError{where() + error.message};
            }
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

    /// The bytes of the index-th entry of the source, empty for a pause.
    std::string line(std::uint64_t index) {
        if (options_.source == Source::file) {
            const FileLine& entry = file_lines_[index % file_lines_.size()];
            if (entry.raw || entry.bytes.empty()) return entry.bytes;
            return finish(entry.bytes);
        }
        return finish(std::to_string(value(index)));
    }

    /// How long the index-th entry pauses, with nothing sent; nullopt for a
    /// line.
    std::optional<std::chrono::milliseconds> pause(std::uint64_t index) const {
        if (options_.source != Source::file) return std::nullopt;
        const FileLine& entry = file_lines_[index % file_lines_.size()];
        if (entry.raw || !entry.bytes.empty()) return std::nullopt;
        return std::chrono::milliseconds(entry.pause_ms);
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
    Descriptor& operator=(Descriptor&& other) noexcept {
        std::swap(fd_, other.fd_);
        return *this;
    }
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
    // In packet mode a read of the master also tells when the reader purges
    // its input, which is when the first line can go without being lost.
    int packet = 1;
    if (::ioctl(fd, TIOCPKT, &packet) != 0) throw system_failure("packet mode of the master");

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

// Reads what the reader has sent, which is of no interest but left unread
// would block the reader once the buffer is full, and the master's packet
// statuses. Whether one of them told of a purge of the reader's queues.
bool drain_master(int master) {
    bool purged = false;
    unsigned char packet[257];
    for (ssize_t n; (n = ::read(master, packet, sizeof packet)) > 0;) {
        // A first byte other than 0 is a status, and the packet holds nothing else.
        if (packet[0] != TIOCPKT_DATA && (packet[0] & (TIOCPKT_FLUSHREAD | TIOCPKT_FLUSHWRITE)) != 0) purged = true;
    }
    return purged;
}

// Sleeps until the deadline in short steps; false when asked to stop.
bool sleep_until(Clock::time_point deadline) {
    while (!stopping()) {
        const auto now = Clock::now();
        if (now >= deadline) return true;
        std::this_thread::sleep_for(std::min<Clock::duration>(deadline - now, 20ms));
    }
    return false;
}

// A reader that purges the line once it has opened and set it up would lose
// what came before: the first line waits for the purge, or `settle` for a
// reader that purges nothing. A reader slower than that to purge loses the
// lines sent meanwhile, so a reader known to purge gets a long one.
bool wait_for_reader(int master, std::chrono::milliseconds settle) {
    while (!reader_present(master)) {
        // A purge of an earlier reader's is not the new one's.
        drain_master(master);
        if (!sleep_until(Clock::now() + 20ms)) return false;
    }
    const auto deadline = Clock::now() + settle;
    while (Clock::now() < deadline) {
        if (stopping()) return false;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        const short events = poll_master(master, POLLIN | POLLPRI, static_cast<int>(std::min<long long>(left.count(), 20)));
        if ((events & (POLLIN | POLLPRI)) != 0 && drain_master(master)) return true;
        if ((events & POLLHUP) != 0) return !stopping();
    }
    return !stopping();
}

enum class Sent { all, reader_gone, stopped };

Sent send(int master, std::string_view bytes) {
    while (!bytes.empty()) {
        if (stopping()) return Sent::stopped;
        const short events = poll_master(master, POLLOUT | POLLIN | POLLPRI, 50);
        if (events & POLLHUP) return Sent::reader_gone;
        if (events & (POLLIN | POLLPRI)) drain_master(master);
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
// moved for a minute, the reader having stopped reading. A reader that reads
// ahead takes the queue in steps that may lie many seconds apart while it
// works through what it has taken.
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
        } else if (Clock::now() - last_change > 60s) {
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

// The symbolic link of --link. It is made in one step (a new link renamed
// over the old one), so that a reader opening it finds either the old
// terminal or the new one, never nothing half made.
class Link {
public:
    explicit Link(std::string path) : path_(std::move(path)) {
        struct stat status{};
        if (!path_.empty() && ::lstat(path_.c_str(), &status) == 0 && !S_ISLNK(status.st_mode)) {
            throw Failure{"--link " + path_ + " exists and is not a symbolic link"};
        }
    }
    Link(const Link&) = delete;
    Link& operator=(const Link&) = delete;
    ~Link() { remove(); }

    /// The name a reader opens: the link, or else the terminal itself.
    std::string name(const std::string& device) const { return path_.empty() ? device : path_; }

    void point_at(const std::string& device) {
        if (path_.empty()) return;
        const std::string fresh = path_ + ".new-" + std::to_string(::getpid());
        ::unlink(fresh.c_str());
        if (::symlink(device.c_str(), fresh.c_str()) != 0) throw system_failure("symlink " + fresh);
        if (::rename(fresh.c_str(), path_.c_str()) != 0) {
            const Failure failure = system_failure("rename " + fresh + " to " + path_);
            ::unlink(fresh.c_str());
            throw failure;
        }
        made_ = true;
    }

    void remove() {
        if (made_) ::unlink(path_.c_str());
        made_ = false;
    }

private:
    std::string path_;
    bool made_ = false;
};

// Prints the terminal's two lines. Later ones only when standard output takes
// them at once: a reader of the output that has stopped reading must not
// hold up the simulator.
void announce(const std::string& device, const Link& link, int port, bool first) {
    pollfd entry{STDOUT_FILENO, POLLOUT, 0};
    if (!first && (::poll(&entry, 1, 0) != 1 || (entry.revents & POLLOUT) == 0)) return;
    std::printf("%s\nAIRLOG_COM%d=%s\n", device.c_str(), port, link.name(device).c_str());
    std::fflush(stdout);
}

int run(const Options& options) {
    LineMaker maker(options, options.source == Source::file ? load_file(options.file) : std::vector<FileLine>{});
    install_signal_handlers();
    Link link(options.link);
    Pty pty = open_pty();
    link.point_at(pty.slave_path);
    announce(pty.slave_path, link, options.port, true);

    const auto interval = std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(options.rate > 0 ? 1.0 / options.rate : 0.0));
    std::uint64_t entry = 0;  // the source's next entry, a line or a pause
    std::uint64_t sent = 0;   // lines sent whole
    bool dropped = false;
    const std::chrono::milliseconds settle(options.purge_wait_ms);
    // Whether the reader there now has purged the line or had its time: a
    // reader may open the terminal before the simulator first looks.
    bool reader_ready = false;
    auto due = Clock::now();
    const auto reached = [&](const std::optional<std::uint64_t>& limit) { return limit && sent >= *limit; };

    while (!reached(options.hangup_after) && !reached(options.count)) {
        if (!reader_ready || !reader_present(pty.master.get())) {
            if (!wait_for_reader(pty.master.get(), settle)) return kExitOk;
            reader_ready = true;
            due = Clock::now();
        }
        if (!sleep_until(due)) return kExitOk;

        if (const auto pause = maker.pause(entry)) {
            if (!sleep_until(Clock::now() + *pause)) return kExitOk;
            ++entry;
            due = Clock::now();
            continue;
        }

        if (!dropped && reached(options.drop_after)) {
            if (options.drop_mid_line) {
                // The first bytes of the line, then the drop-out; the rest
                // of the line is lost with the terminal.
                const std::string line = maker.line(entry);
                const Sent outcome = send(pty.master.get(), std::string_view(line).substr(0, stall_point(line)));
                if (outcome == Sent::stopped) return kExitOk;
                if (outcome == Sent::reader_gone) {
                    reader_ready = false;
                    continue;
                }
                ++entry;
            }
            wait_until_taken(pty.slave_path);
            link.remove();
            pty.master.reset();
            dropped = true;
            if (!sleep_until(Clock::now() + std::chrono::milliseconds(options.drop_ms))) return kExitOk;
            pty = open_pty();
            reader_ready = false;
            link.point_at(pty.slave_path);
            announce(pty.slave_path, link, options.port, false);
            continue;
        }

        const std::string line = maker.line(entry);
        const bool stall = options.stall_every != 0 && (sent + 1) % options.stall_every == 0;
        const std::size_t split = stall ? stall_point(line) : line.size();
        Sent outcome = send(pty.master.get(), std::string_view(line).substr(0, split));
        if (outcome == Sent::all && stall) {
            if (!sleep_until(Clock::now() + std::chrono::milliseconds(options.stall_ms))) return kExitOk;
            outcome = send(pty.master.get(), std::string_view(line).substr(split));
        }
        if (outcome == Sent::stopped) return kExitOk;
        if (outcome == Sent::reader_gone) {  // the same line again for the next reader
            reader_ready = false;
            continue;
        }

        ++sent;
        ++entry;
        due = std::max(due + interval, Clock::now());
    }

    if (reached(options.hangup_after)) {
        if ((!reader_ready || !reader_present(pty.master.get())) && !wait_for_reader(pty.master.get(), settle))
            return kExitOk;
        wait_until_taken(pty.slave_path);
        link.remove();
        pty.master.reset();
        return kExitOk;
    }
    if (options.exit_after_count) {
        if (reader_present(pty.master.get())) wait_until_taken(pty.slave_path);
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
