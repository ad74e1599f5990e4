// The seam between the console's logic (screen, keyboard) and the system's
// console: the Windows console on Windows, a terminal elsewhere. Each system
// has one implementation, chosen by the build; `make_console_platform` gives it.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace airlog::console {

/// One character cell: a Unicode character and a colour attribute in the
/// console's format (low four bits foreground, high four background; bit 0
/// blue, bit 1 green, bit 2 red, bit 3 bright). 7 is light grey on black.
struct Cell {
    char16_t ch = u' ';
    std::uint8_t attr = 7;
    friend bool operator==(const Cell&, const Cell&) = default;
};

inline constexpr Cell kBlankCell{u' ', 7};
/// Marks a cell whose shown content is unknown, so the next update sends it.
/// No text of the program produces this character.
inline constexpr Cell kUnknownCell{u'\uFFFF', 0xFF};

/// A rectangle of cells, inclusive on all four sides.
struct Rect {
    int top = 0;
    int left = 0;
    int bottom = -1;
    int right = -1;
    bool empty() const { return bottom < top || right < left; }
    int height() const { return empty() ? 0 : bottom - top + 1; }
    int width() const { return empty() ? 0 : right - left + 1; }
    friend bool operator==(const Rect&, const Rect&) = default;
};

/// How the start of the console went.
enum class StartResult {
    ok,
    no_console,  ///< no console at all: "Can't allocate console"
    no_output,   ///< "Can't allocate console (output)"
    no_input,    ///< "Can't allocate console (input)"
};

/// What the console shows when the program takes it over.
struct ScreenInfo {
    int rows = 24;
    int cols = 80;
    int cursor_row = 0;
    int cursor_col = 0;
    /// rows * cols cells, row by row: what the console shows, or kUnknownCell
    /// where it cannot be read back.
    std::vector<Cell> cells;
};

/// Mouse record flags and buttons, in the console's terms (the values of the
/// Windows console's MOUSE_EVENT records).
namespace mouse {
inline constexpr std::uint32_t kLeftButton = 0x0001;    // FROM_LEFT_1ST_BUTTON_PRESSED
inline constexpr std::uint32_t kRightButton = 0x0002;   // RIGHTMOST_BUTTON_PRESSED
inline constexpr std::uint32_t kSecondButton = 0x0004;  // FROM_LEFT_2ND_BUTTON_PRESSED
inline constexpr std::uint32_t kMoved = 0x0001;         // MOUSE_MOVED
inline constexpr std::uint32_t kDoubleClick = 0x0002;   // DOUBLE_CLICK
inline constexpr std::uint32_t kWheeled = 0x0004;       // MOUSE_WHEELED
inline constexpr std::uint32_t kHWheeled = 0x0008;      // MOUSE_HWHEELED
}  // namespace mouse

/// One console input record, already turned into the program's terms.
struct InputRecord {
    enum class Kind : std::uint8_t {
        nothing,  ///< a record that gives no event (a key release, say); it still takes a poll
        key,      ///< a key code, handed out `repeat` times
        mouse,    ///< a mouse record, interpreted by the keyboard logic
        focus,    ///< a focus change
    };
    Kind kind = Kind::nothing;
    int key = 0;
    int repeat = 1;
    // Mouse records: position (column x, row y), buttons down and flags.
    int x = 0;
    int y = 0;
    std::uint32_t buttons = 0;
    std::uint32_t flags = 0;
};

/// The system's console. Every call is made from the program's one thread.
/// Failures of output calls are not reported: the cells sent count as shown.
class ConsolePlatform {
public:
    virtual ~ConsolePlatform() = default;

    /// Takes the console over: finds it, opens its output and input, sets the
    /// input mode, installs the break handler. Nothing is drawn yet.
    virtual StartResult start() = 0;

    /// Reads the console's size, cursor and visible cells. False when the
    /// console cannot be queried: nothing is to be shown then.
    virtual bool query_screen(ScreenInfo& info) = 0;

    /// A new size when the console was resized since the last call.
    virtual bool take_resize(int& rows, int& cols) = 0;

    /// Whether the standard error stream is this console.
    virtual bool stderr_is_console() = 0;

    /// Scrolls the whole display up by `rows` rows, the new bottom rows blank
    /// in colour 7, as part of the update in progress. False when the
    /// console cannot scroll itself: the caller then sends the changed cells.
    virtual bool scroll_up(int rows) = 0;

    /// Sends a rectangle of cells, row by row, as they are to be shown.
    virtual void write_cells(const Rect& rect, std::span<const Cell> cells) = 0;

    /// Cursor form: 0 hidden, 1 normal (13% of the cell), 2 insert (50%),
    /// 3 (99%), 4 (66%).
    virtual void set_cursor_form(int form) = 0;

    virtual void set_cursor_position(int row, int col) = 0;

    /// Ends an update: whatever the calls since the last one produced reaches
    /// the console now, in one write where the console allows it.
    virtual void present() = 0;

    /// Sounds the bell: 700 Hz for 164 ms where the console plays tones.
    virtual void beep() = 0;

    /// Writes bytes unchanged to the standard error stream.
    virtual void write_stderr(std::string_view bytes) = 0;

    /// Whether input records are waiting; never blocks. Records that come
    /// just after a look that found none may stay unseen for a few
    /// milliseconds, or until the next wait for input.
    virtual bool has_input() = 0;

    /// Reads up to `out.size()` waiting input records; gives how many. Only
    /// called after `has_input` said yes; may give 0.
    virtual std::size_t read_input(std::span<InputRecord> out) = 0;

    /// One idle step of a wait: gives up the processor for about 20 ms, or
    /// less when input arrives.
    virtual void idle() = 0;

    /// A wait for input: gives up the processor until input arrives, a break,
    /// resize or other signal comes, or about `limit_ms` have passed, as far
    /// as the console can tell these apart; at the least one idle step.
    virtual void wait_for_input(int limit_ms) {
        (void)limit_ms;
        idle();
    }

    /// Whether input, a break, a resize or a continue has been signalled and
    /// not yet looked at, as far as the console can tell without a system
    /// call; false where it cannot (the regular look then finds it).
    virtual bool input_signalled() { return false; }

    /// Whether the console goes away when the program ends: a window of its
    /// own, which no other process shares. Its last words then wait for a
    /// key. Consoles that outlive the program (a terminal, a shared window)
    /// say no.
    virtual bool closes_with_program() { return false; }

    /// The console's row (in its own coordinates) of the lowest text shown,
    /// -1 when nothing is shown; the console is left below it at the end.
    /// Consoles that keep their cursor where the program left it ignore it.
    virtual void set_text_bottom(int row) { (void)row; }

    /// Mouse reports wanted (true) or not. Consoles that always report the
    /// mouse ignore it.
    virtual void set_mouse_reporting(bool on) = 0;

    /// Gives the console back as it was taken over, as far as the system
    /// allows; the text shown stays.
    virtual void end() = 0;
};

/// The console of the system this program was built for.
std::unique_ptr<ConsolePlatform> make_console_platform();

/// The break flag shared with the system's break handler, which runs on a
/// thread or in a signal handler of its own: it only sets the flag.
void set_pending_break() noexcept;
/// Tests and clears the break flag.
bool take_pending_break() noexcept;
/// Tests the break flag without clearing it.
bool pending_break() noexcept;

/// An end asked for by the system rather than by a key: on POSIX a signal
/// that asks the process to end (SIGTERM, SIGHUP, SIGUSR1, SIGUSR2,
/// SIGALRM), on Windows the console window closed, log-off or shut-down.
/// Whoever sees it (a signal handler, the system's thread) only records it
/// and wakes the wait it interrupts; the next look at the keyboard makes it
/// an end request, and the program ends the orderly way (waiting records
/// stored, ports closed, the console given back) with no report. `cause` is
/// the system's own number for it (the signal), never 0; the first counts.
void request_outside_end(int cause) noexcept;
/// The cause recorded by `request_outside_end`; 0 while there is none.
int outside_end_cause() noexcept;
/// Called by `main` once the orderly end is done. After an outside end the
/// process ends as the system's default for its cause would have ended it
/// (POSIX: the signal raised again with its default action, so whoever
/// started the program sees it killed by that signal); otherwise, and where
/// the system has no such default, gives `exit_status` back for `main`.
int end_as_asked(int exit_status);

/// Counts the times the program went on after it was stopped; safe in a
/// signal handler. Whatever is timed across a stop (the instrument's
/// silence) counts afresh from the continue.
void note_resumed() noexcept;
std::uint32_t resumed_count() noexcept;

/// A hook that the system's handler for the close or shut-down of the
/// console calls before the process ends, to close devices. It must be safe
/// to call from a signal handler.
using CloseHook = void (*)() noexcept;
void set_close_hook(CloseHook hook) noexcept;
CloseHook close_hook() noexcept;

}  // namespace airlog::console
