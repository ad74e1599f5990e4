// Every signal handler of the program. Each runs with every other signal
// held back, keeps errno as it found it, and does no more than set a flag,
// except the stop, which gives the terminal back before the process stops.
#include "console/signals_posix.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "console/console_platform.hpp"

namespace airlog::console {
namespace signals {

volatile std::sig_atomic_t g_resized = 0;
volatile std::sig_atomic_t g_continued = 0;
volatile std::sig_atomic_t g_given_back = 0;
volatile std::sig_atomic_t g_input_ready = 0;

namespace {

// The terminal, for the stop handler.
volatile std::sig_atomic_t g_terminal_fd = -1;
volatile std::sig_atomic_t g_output_fd = -1;
termios g_modes_before{};

// The leave sequence in two buffers: the handler reads the one that
// `g_leave_index` names while the other is being filled.
constexpr std::size_t kLeaveCapacity = 128;
char g_leave[2][kLeaveCapacity]{};
volatile std::sig_atomic_t g_leave_length[2] = {0, 0};
volatile std::sig_atomic_t g_leave_index = 0;

// The terminal's descriptor and its flags with O_ASYNC, while input is signalled.
volatile std::sig_atomic_t g_signalled_fd = -1;
volatile std::sig_atomic_t g_signalled_flags = 0;

// The signals that end the program the orderly way, as SIGTERM does.
constexpr int kEndSignals[] = {SIGTERM, SIGHUP, SIGUSR1, SIGUSR2, SIGALRM};

// Keeps errno as the interrupted code had it.
class KeptErrno {
public:
    KeptErrno() : saved_(errno) {}
    ~KeptErrno() { errno = saved_; }
    KeptErrno(const KeptErrno&) = delete;
    KeptErrno& operator=(const KeptErrno&) = delete;

private:
    int saved_;
};

extern "C" void on_break(int) {
    KeptErrno kept;
    set_pending_break();
}

// One signal per look at the keyboard: the handler stops further ones until
// the input is read. A signal makes a wait that it interrupts start again
// (a serial read's time-out, say), so a held key must not do so for ever.
extern "C" void on_input(int) {
    KeptErrno kept;
    g_input_ready = 1;
    if (const int fd = g_signalled_fd; fd >= 0) ::fcntl(fd, F_SETFL, g_signalled_flags & ~O_ASYNC);
}

extern "C" void on_resize(int) { g_resized = 1; }

// Going on after a stop: the terminal's modes and what it shows are no longer
// known, so they are set and drawn again as after a resize.
extern "C" void on_continue(int) {
    note_resumed();
    g_continued = 1;
    g_resized = 1;
}

extern "C" void on_end(int signal_number) { request_outside_end(signal_number); }

// Stopped by SIGTSTP: the terminal is given back as at the end (its modes,
// the cursor below the text, mouse reports off, its Alt setting), then the
// process stops as the signal's default would. It goes on here after the
// continue, and is taken over again at the next look at the keyboard. A
// process whose group has no shell to continue it is not stopped at all; it
// goes on at once and so is taken over again too.
extern "C" void on_stop(int signal_number) {
    KeptErrno kept;
    if (const int fd = g_terminal_fd; fd >= 0) {
        if (const int out = g_output_fd; out >= 0) {
            const int index = g_leave_index;
            [[maybe_unused]] const ssize_t written =
                ::write(out, g_leave[index], static_cast<std::size_t>(g_leave_length[index]));
        }
        ::tcsetattr(fd, TCSADRAIN, &g_modes_before);
        g_given_back = 1;
    }
    struct sigaction ours {};
    struct sigaction stop {};
    stop.sa_handler = SIG_DFL;
    sigemptyset(&stop.sa_mask);
    ::sigaction(signal_number, &stop, &ours);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal_number);
    ::raise(signal_number);
    // Held back in this handler: letting it through stops the process here.
    sigset_t before;
    ::sigprocmask(SIG_UNBLOCK, &only, &before);
    ::sigprocmask(SIG_SETMASK, &before, nullptr);
    ::sigaction(signal_number, &ours, nullptr);
    note_resumed();
    g_continued = 1;
    g_resized = 1;
}

struct Installed {
    int signal_number;
    struct sigaction before;
};

// SIGIO, SIGINT, SIGQUIT, SIGWINCH, SIGCONT, SIGTSTP and the five end signals.
constexpr std::size_t kInstalled = 11;
Installed g_installed[kInstalled]{};
std::size_t g_installed_count = 0;

// Without SA_RESTART: the wait that a signal interrupts (a serial read
// waiting for the instrument, say) ends, so that the program looks at the
// keyboard at once.
void install(int signal_number, void (*handler)(int)) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigfillset(&action.sa_mask);
    action.sa_flags = 0;
    struct sigaction before {};
    if (::sigaction(signal_number, &action, &before) == 0 && g_installed_count < kInstalled)
        g_installed[g_installed_count++] = {signal_number, before};
}

void ignore(int signal_number) {
    struct sigaction action {};
    action.sa_handler = SIG_IGN;
    sigemptyset(&action.sa_mask);
    ::sigaction(signal_number, &action, nullptr);
}

}  // namespace

Handlers::Handlers() {
    g_installed_count = 0;
    // Ignored for good: a write past the file-size limit then fails with
    // EFBIG, and the record waits like any other that cannot be stored.
    ignore(SIGXFSZ);
    // Ignored for good too: standard error sent to a closed pipe fails the
    // report's write with EPIPE, and the end still runs.
    ignore(SIGPIPE);
    install(SIGIO, on_input);
    install(SIGINT, on_break);
    install(SIGQUIT, on_break);
    install(SIGWINCH, on_resize);
    install(SIGCONT, on_continue);
    install(SIGTSTP, on_stop);
    for (int signal_number : kEndSignals) install(signal_number, on_end);
}

Handlers::~Handlers() {
    while (g_installed_count > 0) {
        const Installed& entry = g_installed[--g_installed_count];
        ::sigaction(entry.signal_number, &entry.before, nullptr);
    }
}

void keep_terminal(int fd, const termios& modes_before, int output_fd) {
    g_terminal_fd = -1;
    g_modes_before = modes_before;
    g_output_fd = output_fd;
    g_terminal_fd = fd;
}

void forget_terminal() {
    g_terminal_fd = -1;
    g_output_fd = -1;
}

void keep_leave_sequence(std::string_view bytes) {
    const int next = 1 - g_leave_index;
    const std::size_t n = std::min(bytes.size(), kLeaveCapacity);
    std::memcpy(g_leave[next], bytes.data(), n);
    g_leave_length[next] = static_cast<std::sig_atomic_t>(n);
    g_leave_index = next;
}

sigset_t waking_signals() {
    sigset_t set;
    sigemptyset(&set);
    for (int signal_number : {SIGIO, SIGWINCH, SIGCONT, SIGINT, SIGQUIT}) sigaddset(&set, signal_number);
    for (int signal_number : kEndSignals) sigaddset(&set, signal_number);
    return set;
}

bool signal_input(int fd) {
    if (::fcntl(fd, F_SETOWN, ::getpid()) != 0) return false;
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags == -1) return false;
    g_signalled_flags = flags | O_ASYNC;
    g_signalled_fd = fd;
    if (::fcntl(fd, F_SETFL, flags | O_ASYNC) == 0) return true;
    g_signalled_fd = -1;
    return false;
}

void signal_input_again() {
    if (const int fd = g_signalled_fd; fd >= 0) ::fcntl(fd, F_SETFL, static_cast<int>(g_signalled_flags));
}

void stop_signalling_input() {
    const int fd = g_signalled_fd;
    g_signalled_fd = -1;
    if (fd >= 0) ::fcntl(fd, F_SETFL, g_signalled_flags & ~O_ASYNC);
}

}  // namespace signals

// The process ends killed by the signal that asked for the end, now that the
// orderly end is done: with its default action, so the status is the one
// the system gives for it (128 + the signal in a shell).
int end_as_asked(int exit_status) {
    const int cause = outside_end_cause();
    if (cause <= 0) return exit_status;
    struct sigaction by_default {};
    by_default.sa_handler = SIG_DFL;
    sigemptyset(&by_default.sa_mask);
    ::sigaction(cause, &by_default, nullptr);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, cause);
    ::sigprocmask(SIG_UNBLOCK, &only, nullptr);
    ::raise(cause);
    return 128 + cause;
}

}  // namespace airlog::console
