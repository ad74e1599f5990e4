#include "console/keyboard.hpp"

#include <algorithm>
#include <chrono>

namespace airlog::console {
namespace {

// The name under which a waiting answer input appears in the routine list.
constexpr std::string_view kAnswerRoutine = "ASK_LINE";

// The wheel state's high word holds the turn as a signed 16-bit number; any
// value above this is a turn toward the operator.
constexpr std::uint32_t kWheelAwayMax = 16777215;

// A wait with nothing to do looks again at least this often.
constexpr int kLongestWaitMs = 2000;

struct MouseButton {
    std::uint32_t bit;
    int down;
    int up;
    int double_click;
};

// In the order in which changes are reported.
constexpr std::array<MouseButton, 3> kMouseButtons = {{
    {mouse::kLeftButton, key::kLeftDown, key::kLeftUp, key::kLeftDouble},
    {mouse::kRightButton, key::kRightDown, key::kRightUp, key::kRightDouble},
    {mouse::kSecondButton, key::kSecondDown, key::kSecondUp, key::kSecondDouble},
}};

/// Mouse reports are asked for while a read that wants them waits.
class MouseReporting {
public:
    explicit MouseReporting(ConsolePlatform& platform) : platform_(platform) {}
    ~MouseReporting() {
        if (on_) platform_.set_mouse_reporting(false);
    }
    MouseReporting(const MouseReporting&) = delete;
    MouseReporting& operator=(const MouseReporting&) = delete;

    void turn_on() {
        if (on_) return;
        platform_.set_mouse_reporting(true);
        on_ = true;
    }

private:
    ConsolePlatform& platform_;
    bool on_ = false;
};

}  // namespace

Keyboard::Keyboard(ConsolePlatform& platform, Screen& screen, RoutineStack& routines)
    : platform_(platform), screen_(screen), routines_(routines) {}

void Keyboard::drop_queue_head() {
    queue_head_ = (queue_head_ + 1) % kQueueSize;
    --queue_count_;
    head_given_ = 0;
}

std::optional<Keyboard::Event> Keyboard::read_console_event() {
    if (take_pending_break()) return Event{Event::Kind::key, key::kBreak};
    if (queue_count_ == 0) {
        if (!platform_.has_input()) return std::nullopt;
        queue_head_ = 0;
        head_given_ = 0;
        queue_count_ = std::min(platform_.read_input(queue_), kQueueSize);
        if (queue_count_ == 0) return std::nullopt;
    }
    InputRecord record = queue_[queue_head_];
    switch (record.kind) {
        case InputRecord::Kind::key:
            // A key record stays at the head until it was handed out as often
            // as it repeats.
            if (++head_given_ >= std::max(record.repeat, 1)) drop_queue_head();
            if (record.key == 0) return std::nullopt;
            return Event{Event::Kind::key, record.key};
        case InputRecord::Kind::focus:
            drop_queue_head();
            return Event{Event::Kind::focus, 0};
        case InputRecord::Kind::mouse: {
            // The console reports places in its own cells; the screen's grid
            // may be larger, with the console showing a window of it.
            record.x += screen_.window_left();
            record.y += screen_.window_top();
            bool done = true;
            auto event = examine_mouse(record, done);
            if (done) drop_queue_head();
            return event;
        }
        case InputRecord::Kind::nothing:
            break;
    }
    drop_queue_head();
    return std::nullopt;
}

std::optional<Keyboard::Event> Keyboard::examine_mouse(const InputRecord& record, bool& done) {
    if ((record.flags & mouse::kHWheeled) != 0) return std::nullopt;
    if ((record.flags & mouse::kWheeled) != 0)
        return Event{Event::Kind::mouse, record.buttons <= kWheelAwayMax ? key::kWheelAway : key::kWheelToward};
    if (record.x != mouse_col_ || record.y != mouse_row_) {
        mouse_col_ = record.x;
        mouse_row_ = record.y;
        // A click at a new place is a move first and, examined again, the click.
        done = record.flags == mouse::kMoved;
        return Event{Event::Kind::mouse, key::kMouseMove};
    }
    for (const MouseButton& b : kMouseButtons) {
        const bool down_now = (record.buttons & b.bit) != 0;
        const bool down_before = (mouse_buttons_ & b.bit) != 0;
        if (down_now && !down_before) {
            mouse_buttons_ |= b.bit;
            return Event{Event::Kind::mouse, (record.flags & mouse::kDoubleClick) != 0 ? b.double_click : b.down};
        }
        if (!down_now && down_before) {
            mouse_buttons_ &= ~b.bit;
            return Event{Event::Kind::mouse, b.up};
        }
    }
    return std::nullopt;
}

void Keyboard::take_event(const Event& event) {
    const bool cancel = event.kind == Event::Kind::key && (event.code == key::kBreak || event.code == key::kAltC);
    if (!cancel) {
        store(event);
    } else if (on_cancel_) {
        on_cancel_();
    } else {
        // No report to write: the cancel still ends every wait.
        request_end();
    }
}

void Keyboard::store(const Event& event) {
    const std::size_t waiting = (ring_tail_ + kTypeAheadSize - ring_head_) % kTypeAheadSize;
    if (event.kind == Event::Kind::mouse && event.code == key::kMouseMove && waiting > 0) {
        const Event& newest = ring_[(ring_tail_ + kTypeAheadSize - 1) % kTypeAheadSize];
        if (newest.kind == Event::Kind::mouse && newest.code == key::kMouseMove) return;
    }
    if (waiting == kTypeAheadSize - 1) return;  // full: the event is lost
    ring_[ring_tail_] = event;
    ring_tail_ = (ring_tail_ + 1) % kTypeAheadSize;
}

std::optional<Keyboard::Event> Keyboard::take_oldest() {
    if (ring_head_ == ring_tail_) return std::nullopt;
    const Event event = ring_[ring_head_];
    ring_head_ = (ring_head_ + 1) % kTypeAheadSize;
    return event;
}

void Keyboard::poll() {
    // A resize (or a repaint after a stop) is taken at every look at the
    // keyboard, so that it shows at once in every state of the program.
    screen_.refresh_if_resized();
    // An end the system asked for ends every wait, as a cancel does, but
    // with no report.
    if (outside_end_cause() != 0) {
        request_end(EndCause::outside);
        return;
    }
    if (auto event = read_console_event()) take_event(*event);
}

int Keyboard::read_key(bool wait, double limit_seconds, Events wanted) {
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    const bool limited = wait && limit_seconds >= 0.01;
    // Whole milliseconds; limits beyond a few years count as none at all.
    const auto limit = std::chrono::milliseconds(static_cast<std::int64_t>(std::min(limit_seconds, 1e11) * 1000));
    MouseReporting reporting(platform_);
    while (true) {
        poll();
        if (auto event = take_oldest()) {
            if (event->kind == Event::Kind::key) return event->code;
            if (event->kind == Event::Kind::mouse && wanted == Events::all) return event->code;
        }
        if (!wait || end_requested_) return 0;
        if (limited && Clock::now() - start >= limit) return 0;
        if (wanted == Events::all) reporting.turn_on();
        int wait_ms = kLongestWaitMs;
        if (limited)
            wait_ms = static_cast<int>(std::clamp<std::int64_t>(
                (limit - std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start)).count(), 1,
                kLongestWaitMs));
        // Records read from the console already are looked at first.
        if (queue_count_ == 0) platform_.wait_for_input(wait_ms);
    }
}

void Keyboard::wait_for_closing_key() {
    // Keys typed while the program worked (Esc's own repeats among them)
    // must not close the window before its last words are read.
    ring_head_ = ring_tail_ = 0;
    queue_count_ = 0;
    while (platform_.has_input()) {
        if (platform_.read_input(queue_) == 0) break;
    }
    queue_count_ = 0;
    // The window's close button, or the system's end, ends it too.
    while (outside_end_cause() == 0) {
        if (auto event = read_console_event(); event && event->kind == Event::Kind::key) return;
        if (queue_count_ == 0) platform_.wait_for_input(kLongestWaitMs);
    }
}

bool Keyboard::edit_answer(std::string& answer, int code) {
    if (code == key::kBackspace || code == key::kLeft) {
        if (!answer.empty()) {
            answer.pop_back();
            screen_.write("\b");
        }
    } else if (code >= key::kSpace && code <= 255 && code != key::kCtrlBackspace) {
        const char byte = static_cast<char>(static_cast<unsigned char>(code));
        // A full answer still shows what is typed, but keeps no more.
        if (answer.size() < kAnswerLimit) answer += byte;
        screen_.write(std::string_view(&byte, 1));
    } else if (code == key::kEnter) {
        return false;
    }
    return true;
}

std::string Keyboard::ask_line(std::string_view prompt, std::optional<std::string_view> given) {
    screen_.print_line(prompt);
    std::string answer;
    {
        RoutineStack::Entered waiting(routines_, kAnswerRoutine, "");
        if (given) {
            // One look at the keyboard, as a typed answer has at least: a
            // cancel key pressed before acts here.
            poll();
            for (const char byte : *given) {
                if (end_requested_) break;
                edit_answer(answer, static_cast<unsigned char>(byte));
            }
        } else {
            while (!end_requested_ && edit_answer(answer, read_key(true, 0, Events::keys))) {
            }
        }
    }
    last_answer_ = answer;
    return answer;
}

}  // namespace airlog::console
