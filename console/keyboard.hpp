// The keyboard: console events to key codes, the type-ahead buffer, the
// cancel keys, the regular poll and the answer editor.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "console/console_platform.hpp"
#include "console/routines.hpp"
#include "console/screen.hpp"

namespace airlog::console {

/// Key codes the program acts on.
namespace key {
inline constexpr int kHome = 1;
inline constexpr int kPageDown = 3;
inline constexpr int kRight = 4;
inline constexpr int kUp = 5;
inline constexpr int kEnd = 6;
inline constexpr int kDelete = 7;
inline constexpr int kBackspace = 8;
inline constexpr int kTab = 9;
inline constexpr int kCtrlEnter = 10;
inline constexpr int kEnter = 13;
inline constexpr int kPageUp = 18;
inline constexpr int kLeft = 19;
inline constexpr int kInsert = 22;
inline constexpr int kDown = 24;
inline constexpr int kEsc = 27;
inline constexpr int kF1 = 28;
inline constexpr int kSpace = 32;
inline constexpr int kCtrlBackspace = 127;
inline constexpr int kBreak = 256;  ///< Ctrl+Break or a close, through the pending break
inline constexpr int kShiftTab = 271;
inline constexpr int kAltEnter = 284;
inline constexpr int kAltBase = 256;  ///< left Alt with a letter or digit: 256 + US scan code
inline constexpr int kAltA = 286;
inline constexpr int kAltC = 302;  ///< the cancel key
inline constexpr int kAltD = 288;
inline constexpr int kF11 = -40;
inline constexpr int kF12 = -41;
/// F2 to F10 are -1 to -9.
constexpr int function_key(int n) { return n == 1 ? kF1 : n <= 10 ? -(n - 1) : n == 11 ? kF11 : kF12; }
inline constexpr int kMouseMove = 1001;
inline constexpr int kLeftDown = 1002;
inline constexpr int kLeftUp = 1003;
inline constexpr int kRightDown = 1004;
inline constexpr int kRightUp = 1005;
inline constexpr int kLeftDouble = 1006;
inline constexpr int kRightDouble = 1007;
inline constexpr int kSecondDown = 1008;
inline constexpr int kSecondUp = 1009;
inline constexpr int kSecondDouble = 1010;
inline constexpr int kWheelAway = 1014;
inline constexpr int kWheelToward = 1015;
}  // namespace key

/// Which events a read wants.
enum class Events { keys, all };

/// Where the end of the program came from: a key (Esc, a cancel key, the
/// alert box's choice), or outside (a signal, the console window closed,
/// log-off, shut-down), when nobody may be watching the screen.
enum class EndCause { key, outside };

class Keyboard {
public:
    static constexpr std::size_t kTypeAheadSize = 50;
    static constexpr std::size_t kQueueSize = 32;
    static constexpr std::size_t kAnswerLimit = 255;

    Keyboard(ConsolePlatform& platform, Screen& screen, RoutineStack& routines);

    /// Called when a cancel key is seen (it writes the cancellation report
    /// and makes the end request).
    void set_cancel_handler(std::function<void()> handler) { on_cancel_ = std::move(handler); }

    /// The regular poll: takes at most one console event, acts on a cancel
    /// key, stores any other event in the type-ahead buffer. Never blocks.
    /// An outside end (see `request_outside_end`) becomes the end request.
    void poll();

    /// One key code, or 0 when there is none. With `wait`, repeats in idle
    /// steps of 20 ms until a wanted event comes, `limit_seconds` (0: none)
    /// runs out or an end request is pending.
    int read_key(bool wait, double limit_seconds, Events wanted);

    /// `print_line` of the prompt, then one line edited and echoed after it;
    /// gives the text without the Enter, at most 255 bytes. With `given`, its
    /// bytes are taken as the keys typed, without waiting for any: the
    /// screen and the answer are those of the same keys typed and Enter.
    std::string ask_line(std::string_view prompt, std::optional<std::string_view> given = std::nullopt);
    const std::string& last_answer() const { return last_answer_; }

    /// The last wait of a console that closes with the program: drops what
    /// was typed before, then waits, whatever the end request, for any key
    /// (a cancel key too, which cancels nothing now) or a break or close.
    void wait_for_closing_key();

    /// The cell of the latest mouse record that moved the pointer.
    std::pair<int, int> mouse_position() const { return {mouse_row_, mouse_col_}; }

    /// Whether something waits for the next look (see
    /// ConsolePlatform::input_signalled); costs no system call.
    bool input_signalled() const { return outside_end_cause() != 0 || platform_.input_signalled(); }
    bool end_requested() const { return end_requested_; }
    /// The program is to end; never withdrawn. The first request's cause
    /// is the one kept.
    void request_end(EndCause cause = EndCause::key) {
        if (!end_requested_) end_cause_ = cause;
        end_requested_ = true;
    }
    EndCause end_cause() const { return end_cause_; }

private:
    /// One event, as the type-ahead buffer keeps it.
    struct Event {
        enum class Kind : std::uint8_t { key, mouse, focus };
        Kind kind = Kind::key;
        int code = 0;
    };

    std::optional<Event> read_console_event();
    std::optional<Event> examine_mouse(const InputRecord& record, bool& done);
    void take_event(const Event& event);
    void store(const Event& event);
    std::optional<Event> take_oldest();
    void drop_queue_head();
    /// One key of the answer editor; false for the Enter that ends it.
    bool edit_answer(std::string& answer, int code);

    ConsolePlatform& platform_;
    Screen& screen_;
    RoutineStack& routines_;
    std::function<void()> on_cancel_;
    std::string last_answer_;
    bool end_requested_ = false;
    EndCause end_cause_ = EndCause::key;
    int mouse_row_ = 0;
    int mouse_col_ = 0;
    std::uint32_t mouse_buttons_ = 0;  // the buttons known to be down

    // Records read from the console in one call, handed out one per poll.
    std::array<InputRecord, kQueueSize> queue_{};
    std::size_t queue_head_ = 0;
    std::size_t queue_count_ = 0;
    int head_given_ = 0;  // times the head key record was handed out

    // The type-ahead ring; one slot stays free, so it holds at most 49.
    std::array<Event, kTypeAheadSize> ring_{};
    std::size_t ring_head_ = 0;  // oldest entry
    std::size_t ring_tail_ = 0;  // next free slot
};

}  // namespace airlog::console
