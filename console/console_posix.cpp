// The console on POSIX systems: the controlling terminal in raw mode, drawn
// with TerminalOutput and read with KeyDecoder.
#include <fcntl.h>
#include <langinfo.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/select.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <clocale>
#include <csignal>
#include <cstring>
#include <cwchar>
#include <deque>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/cp437.hpp"
#include "console/console_platform.hpp"
#include "console/key_decoder.hpp"
#include "console/signals_posix.hpp"
#include "console/terminal_output.hpp"

namespace airlog::console {
namespace {

constexpr int kDefaultRows = 24;
constexpr int kDefaultCols = 80;
constexpr int kIdleStepMs = 20;
constexpr std::size_t kReadChunk = 4096;
// After going on from a stop, the modes are checked at every look at the
// keyboard for this long: a shell may still be putting its own back.
constexpr std::int64_t kModesWatchMs = 2000;

// The one place where calls interrupted by a signal are made again.
template <typename Call>
auto retry_interrupted(Call call) {
    for (;;) {
        auto result = call();
        if (result != -1 || errno != EINTR) return result;
    }
}

// Writes all the bytes, waiting while the descriptor is not ready. A failure
// (a terminal that hung up, say) drops the rest: output failures are not
// reported.
void write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = retry_interrupted([&] { return ::write(fd, bytes.data(), bytes.size()); });
        if (n > 0) {
            bytes.remove_prefix(static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            pollfd ready{fd, POLLOUT, 0};
            if (retry_interrupted([&] { return ::poll(&ready, 1, -1); }) > 0) continue;
        }
        return;
    }
}

std::int64_t now_ms() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// A descriptor owned by the console; closed on destruction.
class Descriptor {
public:
    Descriptor() = default;
    explicit Descriptor(int fd) : fd_(fd) {}
    Descriptor(Descriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Descriptor& operator=(Descriptor&& other) noexcept {
        if (this != &other) {
            reset();
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor() { reset(); }

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    void reset() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_ = -1;
};

Descriptor duplicate(int fd) { return Descriptor(::fcntl(fd, F_DUPFD_CLOEXEC, 3)); }

// The terminal's modes, raw while the guard lives and given back exactly as
// they were when it ends.
class RawMode {
public:
    /// Empty when the modes cannot be read or set.
    static std::optional<RawMode> enter(int fd) {
        termios saved{};
        if (retry_interrupted([&] { return ::tcgetattr(fd, &saved); }) != 0) return std::nullopt;
        termios raw = saved;
        // Every key reaches the program as it is typed: no line editing or
        // echo, and Ctrl+C, Ctrl+Z, Ctrl+\, Ctrl+S and Ctrl+Q are keys, not
        // signals or flow control. Bytes arrive unchanged (CR stays CR) and
        // the output is sent exactly as the renderer made it.
        raw.c_iflag &= ~static_cast<tcflag_t>(ICRNL | INLCR | IGNCR | IXON | IXOFF | ISTRIP | BRKINT);
        raw.c_oflag &= ~static_cast<tcflag_t>(OPOST);
        raw.c_lflag &= ~static_cast<tcflag_t>(ISIG | ICANON | ECHO | IEXTEN);
        // A read gives what has arrived and never waits.
        raw.c_cc[VMIN] = 0;
        raw.c_cc[VTIME] = 0;
        if (retry_interrupted([&] { return ::tcsetattr(fd, TCSANOW, &raw); }) != 0) return std::nullopt;
        return RawMode(fd, saved, raw);
    }

    RawMode(RawMode&& other) noexcept
        : fd_(std::exchange(other.fd_, -1)), saved_(other.saved_), raw_(other.raw_) {}
    RawMode& operator=(RawMode&&) = delete;
    RawMode(const RawMode&) = delete;
    RawMode& operator=(const RawMode&) = delete;
    ~RawMode() {
        if (fd_ < 0) return;
        signals::forget_terminal();
        // After the output already written has reached the terminal; input
        // not read by then (keys typed ahead, a late mouse report) is dropped
        // rather than left for the shell.
        retry_interrupted([&] { return ::tcsetattr(fd_, TCSAFLUSH, &saved_); });
    }

    std::uint8_t erase_character() const { return static_cast<std::uint8_t>(saved_.c_cc[VERASE]); }
    const termios& modes_before() const { return saved_; }

    /// Sets the raw modes again: a shell that stopped the program may have
    /// put its own modes back meanwhile.
    void reapply() const {
        retry_interrupted([&] { return ::tcsetattr(fd_, TCSANOW, &raw_); });
    }

    void reapply_if_changed() const {
        termios now{};
        if (retry_interrupted([&] { return ::tcgetattr(fd_, &now); }) != 0) return;
        if (now.c_iflag != raw_.c_iflag || now.c_oflag != raw_.c_oflag || now.c_lflag != raw_.c_lflag ||
            now.c_cc[VMIN] != raw_.c_cc[VMIN] || now.c_cc[VTIME] != raw_.c_cc[VTIME])
            reapply();
    }

private:
    RawMode(int fd, const termios& saved, const termios& raw) : fd_(fd), saved_(saved), raw_(raw) {}
    int fd_;
    termios saved_;
    termios raw_;
};

void terminal_size(int fd, int& rows, int& cols) {
    winsize size{};
    if (::ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_row > 0 && size.ws_col > 0) {
        rows = size.ws_row;
        cols = size.ws_col;
    } else {
        rows = kDefaultRows;
        cols = kDefaultCols;
    }
}

bool names_utf8(std::string codeset) {
    std::erase_if(codeset, [](char c) { return c == '-' || c == '_'; });
    for (char& c : codeset) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    return codeset == "UTF8";
}

// The terminal's character set is the locale's. Only the character type
// category is taken from the environment, and only for as long as it takes
// to read it: the rest of the program keeps the "C" locale it started with.
// For a set other than UTF-8, each character that the screen can show is
// looked up; those the set has as one byte are sent as that byte.
void choose_character_set(TerminalOutput& output) {
    const char* current = std::setlocale(LC_CTYPE, nullptr);
    const std::string previous = current != nullptr ? current : "C";
    if (std::setlocale(LC_CTYPE, "") == nullptr) return;
    const char* codeset = ::nl_langinfo(CODESET);
    if (codeset == nullptr || names_utf8(codeset)) {
        output.use_utf8();
    } else {
        std::unordered_map<char32_t, char> bytes;
        for (int b = 0; b < 256; ++b) {
            const char32_t glyph = display_glyph(cp437_to_unicode(static_cast<std::uint8_t>(b)));
            if (glyph < 0x80) continue;
            char encoded[MB_LEN_MAX];
            std::mbstate_t state{};
            if (std::wcrtomb(encoded, static_cast<wchar_t>(glyph), &state) == 1) bytes[glyph] = encoded[0];
        }
        output.use_narrow_character_set(std::move(bytes));
    }
    std::setlocale(LC_CTYPE, previous.c_str());
}

class TerminalConsole final : public ConsolePlatform {
public:
    TerminalConsole() = default;
    ~TerminalConsole() override { end(); }
    TerminalConsole(const TerminalConsole&) = delete;
    TerminalConsole& operator=(const TerminalConsole&) = delete;

    StartResult start() override {
        if (started_) return StartResult::ok;
        // The console is the controlling terminal: standard input when it is
        // one, else /dev/tty.
        const bool stdin_is_terminal = ::isatty(STDIN_FILENO) == 1;
        Descriptor input = stdin_is_terminal
                               ? open_again(STDIN_FILENO)
                               : Descriptor(retry_interrupted(
                                     [] { return ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC); }));
        if (!input.valid()) return StartResult::no_console;

        Descriptor output = open_output(input, stdin_is_terminal);
        if (!output.valid()) return StartResult::no_output;

        // Every handler is in place before the terminal goes raw: from then
        // on no signal can leave it so.
        signals_.emplace();
        std::optional<RawMode> mode = RawMode::enter(input.get());
        if (!mode) {
            signals_.reset();
            return StartResult::no_input;
        }
        signals::keep_terminal(input.get(), mode->modes_before(), output.get());

        input_ = std::move(input);
        output_fd_ = std::move(output);
        mode_.emplace(std::move(*mode));
        decoder_ = KeyDecoder(mode_->erase_character());
        int rows = 0;
        int cols = 0;
        terminal_size(output_fd_.get(), rows, cols);
        output_.set_size(rows, cols);
        choose_character_set(output_);
        output_.take_over();
        // Input typed before the start has sent no signal: look once.
        signals::g_input_ready = 1;
        input_signalled_ = signals::signal_input(input_.get());
        started_ = true;
        signals::keep_leave_sequence(output_.leave_sequence());
        return StartResult::ok;
    }

    bool query_screen(ScreenInfo& info) override {
        if (!started_ || ended_) return false;
        // A terminal cannot be read back: every cell is unknown, and the
        // cursor is where this layer last put it.
        info.rows = output_.rows();
        info.cols = output_.cols();
        info.cursor_row = output_.cursor_row();
        info.cursor_col = output_.cursor_col();
        info.cells.assign(static_cast<std::size_t>(info.rows) * static_cast<std::size_t>(info.cols), kUnknownCell);
        return true;
    }

    bool take_resize(int& rows, int& cols) override {
        if (!started_ || ended_) return false;
        if (modes_watch_until_ != 0) watch_modes();
        if (signals::g_resized == 0) return false;
        signals::g_resized = 0;
        if (signals::g_continued != 0) {
            signals::g_continued = 0;
            mode_->reapply();
            modes_watch_until_ = now_ms() + kModesWatchMs;
            // A stop that gave the terminal back gave its Alt setting back
            // too: it is saved and set again as at the start.
            if (signals::g_given_back != 0) {
                signals::g_given_back = 0;
                output_.take_over();
            } else {
                output_.begin();
            }
            if (mouse_reporting_) output_.set_mouse_reporting(true);
        }
        terminal_size(output_fd_.get(), rows, cols);
        output_.set_size(rows, cols);
        return true;
    }

    bool stderr_is_console() override { return ::isatty(STDERR_FILENO) == 1; }

    bool scroll_up(int rows) override {
        if (!started_ || ended_) return false;
        output_.scroll_up(rows);
        return true;
    }

    void write_cells(const Rect& rect, std::span<const Cell> cells) override { output_.write_cells(rect, cells); }
    void set_text_bottom(int row) override { output_.set_text_bottom(row); }
    void set_cursor_form(int form) override { output_.set_cursor_form(form); }
    void set_cursor_position(int row, int col) override { output_.set_cursor_position(row, col); }

    void present() override {
        output_.end_update();
        send();
    }

    void beep() override {
        output_.bell();
        send();
    }

    void write_stderr(std::string_view bytes) override { write_all(STDERR_FILENO, bytes); }

    bool has_input() override {
        if (!started_ || ended_) return false;
        if (!records_.empty() || escape_due()) return true;
        if (input_signalled_) return signals::g_input_ready != 0 && !hung_up_;
        return terminal_readable(0);
    }

    bool input_signalled() override {
        if (!started_ || ended_) return false;
        return !records_.empty() || signalled();
    }

    std::size_t read_input(std::span<InputRecord> out) override {
        if (!started_ || ended_) return 0;
        if (records_.size() < out.size()) read_bytes();
        settle_sequence();
        const std::size_t n = std::min(out.size(), records_.size());
        for (std::size_t i = 0; i < n; ++i) {
            out[i] = records_.front();
            records_.pop_front();
        }
        return n;
    }

    void idle() override {
        if (!records_.empty()) return;
        int wait_ms = kIdleStepMs;
        if (const std::int64_t deadline = decoder_.deadline(); deadline >= 0)
            wait_ms = static_cast<int>(std::clamp<std::int64_t>(deadline - now_ms(), 0, kIdleStepMs));
        if (!started_ || ended_ || hung_up_) {
            ::poll(nullptr, 0, wait_ms);
            return;
        }
        // A signal ends the step early, which is what a break wants.
        pollfd terminal{input_.get(), POLLIN, 0};
        if (::poll(&terminal, 1, wait_ms) > 0) note_hang_up(terminal.revents);
    }

    // Sleeps until the terminal has input, a signal comes (a break, a resize,
    // going on after a stop) or the limit passes. The signals are held back
    // between the look at their flags and the wait, so that none that comes
    // in between is missed; the wait lets them through.
    void wait_for_input(int limit_ms) override {
        if (!records_.empty()) return;
        int wait_ms = std::max(limit_ms, 0);
        if (const std::int64_t deadline = decoder_.deadline(); deadline >= 0)
            wait_ms = static_cast<int>(std::clamp<std::int64_t>(deadline - now_ms(), 0, wait_ms));
        const sigset_t held = signals::waking_signals();
        sigset_t before;
        ::sigprocmask(SIG_BLOCK, &held, &before);
        if (!signalled()) {
            const bool watch = started_ && !ended_ && !hung_up_;
            fd_set readable;
            FD_ZERO(&readable);
            if (watch) FD_SET(input_.get(), &readable);
            timespec timeout{wait_ms / 1000, static_cast<long>(wait_ms % 1000) * 1000000L};
            // What woke the wait is looked at: input (whose signal may not
            // have come yet) or a hang-up, after which the terminal is no
            // longer watched.
            if (::pselect(watch ? input_.get() + 1 : 0, &readable, nullptr, nullptr, &timeout, &before) > 0 && watch &&
                terminal_readable(0))
                signals::g_input_ready = 1;
        }
        ::sigprocmask(SIG_SETMASK, &before, nullptr);
    }

    void set_mouse_reporting(bool on) override {
        if (!started_ || ended_) return;
        mouse_reporting_ = on;
        output_.set_mouse_reporting(on);
        send();
    }

    void end() override {
        if (!started_ || ended_) return;
        ended_ = true;
        if (input_signalled_) signals::stop_signalling_input();
        output_.finish();
        send();
        mode_.reset();
        signals_.reset();
        output_fd_.reset();
        input_.reset();
    }

private:
    // The terminal for writing: the descriptor of standard input when it was
    // opened for writing too, else the terminal opened again by its name.
    static Descriptor open_output(const Descriptor& input, bool stdin_is_terminal) {
        if (!stdin_is_terminal) return duplicate(input.get());
        const int access = ::fcntl(STDIN_FILENO, F_GETFL) & O_ACCMODE;
        if (access == O_RDWR || access == O_WRONLY) return duplicate(STDIN_FILENO);
        const char* name = ::ttyname(STDIN_FILENO);
        if (name == nullptr) return Descriptor();
        return Descriptor(retry_interrupted([&] { return ::open(name, O_WRONLY | O_NOCTTY | O_CLOEXEC); }));
    }

    void send() {
        if (output_.pending().empty()) return;
        const std::string bytes = output_.take();
        if (started_ && output_fd_.valid()) write_all(output_fd_.get(), bytes);
        if (!ended_) {
            std::string leave = output_.leave_sequence();
            if (leave != leave_) {
                signals::keep_leave_sequence(leave);
                leave_ = std::move(leave);
            }
        }
    }

    // The terminal opened again by its name, for a file description of the
    // program's own; a copy of the descriptor when that fails.
    static Descriptor open_again(int fd) {
        if (const char* name = ::ttyname(fd); name != nullptr) {
            Descriptor own(retry_interrupted([&] { return ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC); }));
            if (own.valid()) return own;
        }
        return duplicate(fd);
    }

    // A shell that stopped the program may set its own modes again around the
    // continue: for a while after it, the modes are compared with the raw ones.
    void watch_modes() {
        if (now_ms() >= modes_watch_until_) {
            modes_watch_until_ = 0;
            return;
        }
        mode_->reapply_if_changed();
    }

    // A break, a resize or a continue, or input that has signalled: what a
    // look at the keyboard is to take. Reads flags only.
    bool signalled() const {
        return signals::g_resized != 0 || pending_break() || outside_end_cause() != 0 ||
               (input_signalled_ && signals::g_input_ready != 0 && !hung_up_);
    }

    bool escape_due() const {
        const std::int64_t deadline = decoder_.deadline();
        return deadline >= 0 && now_ms() >= deadline;
    }

    bool terminal_readable(int timeout_ms) {
        if (hung_up_) return false;
        pollfd terminal{input_.get(), POLLIN, 0};
        if (retry_interrupted([&] { return ::poll(&terminal, 1, timeout_ms); }) <= 0) return false;
        note_hang_up(terminal.revents);
        return (terminal.revents & POLLIN) != 0;
    }

    // Bytes that may begin a longer sequence (Esc alone, say) are settled
    // here rather than at a later look, which may be a whole receive away:
    // the rest of a sequence comes with it or within the escape wait, so the
    // wait for it is made now, and only while such bytes are pending.
    void settle_sequence() {
        for (std::int64_t deadline = decoder_.deadline(); deadline >= 0; deadline = decoder_.deadline()) {
            const std::int64_t now = now_ms();
            if (now < deadline && !hung_up_ &&
                terminal_readable(static_cast<int>(std::min<std::int64_t>(deadline - now, kIdleStepMs * 5)))) {
                read_bytes();
                continue;
            }
            if (now_ms() < deadline) continue;
            decoded_.clear();
            decoder_.expire(now_ms(), decoded_);
            records_.insert(records_.end(), decoded_.begin(), decoded_.end());
        }
    }

    // A terminal that hung up stays readable for ever; stop asking it, so that
    // waits still wait.
    void note_hang_up(short revents) {
        if ((revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) hung_up_ = true;
    }

    void read_bytes() {
        if (hung_up_) return;
        // Cleared before the read: input that comes after it signals again.
        if (input_signalled_ && signals::g_input_ready != 0) {
            signals::g_input_ready = 0;
            signals::signal_input_again();
        }
        unsigned char buffer[kReadChunk];
        const ssize_t n = retry_interrupted([&] { return ::read(input_.get(), buffer, sizeof buffer); });
        if (n < 0 && errno == EIO) hung_up_ = true;
        if (n <= 0) return;
        // A full buffer may have left more behind.
        if (static_cast<std::size_t>(n) == sizeof buffer) signals::g_input_ready = 1;
        const std::int64_t now = now_ms();
        decoded_.clear();
        for (ssize_t i = 0; i < n; ++i) decoder_.feed(buffer[i], now, decoded_);
        records_.insert(records_.end(), decoded_.begin(), decoded_.end());
    }

    Descriptor input_;
    Descriptor output_fd_;
    std::optional<RawMode> mode_;
    std::optional<signals::Handlers> signals_;
    TerminalOutput output_;
    KeyDecoder decoder_;
    std::vector<InputRecord> decoded_;
    std::deque<InputRecord> records_;
    bool started_ = false;
    bool ended_ = false;
    bool mouse_reporting_ = false;
    bool hung_up_ = false;
    bool input_signalled_ = false;
    std::int64_t modes_watch_until_ = 0;
    std::string leave_;
};

}  // namespace

std::unique_ptr<ConsolePlatform> make_console_platform() { return std::make_unique<TerminalConsole>(); }

}  // namespace airlog::console
