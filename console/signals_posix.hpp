// The terminal console's signals: every handler of the program, the flags
// they set for the console to take at its next look, and what they need to
// give the terminal back while the program is stopped. Only the terminal
// console uses this.
#pragma once

#include <signal.h>
#include <termios.h>

#include <csignal>
#include <string_view>

namespace airlog::console::signals {

/// Set by the handlers, taken by the console at its next look.
extern volatile std::sig_atomic_t g_resized;    ///< a resize, or a continue (the screen is drawn again)
extern volatile std::sig_atomic_t g_continued;  ///< going on after a stop: the modes are set again
/// The stop gave the terminal back (modes, mouse, Alt setting): the continue
/// takes it over again as at the start.
extern volatile std::sig_atomic_t g_given_back;
/// The terminal has input (SIGIO), so that a look at the keyboard costs no
/// system call while nothing was typed.
extern volatile std::sig_atomic_t g_input_ready;

/// Every handler the program has while it holds the console, installed
/// before the terminal goes raw; the ones before are put back when the
/// guard ends. A key (SIGIO), a break (SIGINT, SIGQUIT), a resize, a
/// continue and an outside end (SIGTERM, SIGHUP, SIGUSR1, SIGUSR2, SIGALRM)
/// cut short the wait they interrupt; SIGTSTP gives the terminal back while
/// the program is stopped. SIGPIPE and SIGXFSZ are ignored for the rest of
/// the process: a write to a closed pipe or past the file-size limit fails
/// with its error (EPIPE, EFBIG) instead of killing the program mid-write.
class Handlers {
public:
    Handlers();
    ~Handlers();
    Handlers(const Handlers&) = delete;
    Handlers& operator=(const Handlers&) = delete;
};

/// The terminal as the program took it over: its descriptor, its modes
/// before, and the descriptor written to. A stop gives these back.
void keep_terminal(int fd, const termios& modes_before, int output_fd);
/// The terminal is given back for good: the handlers leave it alone.
void forget_terminal();
/// The bytes that leave the terminal to the shell from where the program
/// last drew (see TerminalOutput::leave_sequence), kept ready for a stop.
void keep_leave_sequence(std::string_view bytes);

/// The signals that a wait lets through while it sleeps and holds back
/// between its look at the flags and the sleep.
sigset_t waking_signals();

/// The terminal's descriptor signals SIGIO when input arrives (a file
/// description of the program's own, so the shell's is left alone). False
/// when the system cannot do that for it.
bool signal_input(int fd);
/// Input is signalled again (after a read took what the signal announced).
void signal_input_again();
void stop_signalling_input();

}  // namespace airlog::console::signals
